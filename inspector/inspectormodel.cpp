/*
 * Keeps the latest messages and faults in a ring and shows a filtered copy of them as a list
 * model. rowsOfPacket turns a packet into rows, take gives each a serial and its place in the
 * ring, and publishPendingRows, run by a timer, moves the accepted ones into shown. Serials only
 * grow, even across clear, so the limits of what is kept, cleared or published are plain serials
 * to compare. A change of filter rebuilds shown from the ring instead of waiting for new rows.
 * Texts are made from the packet's bytes only when data or a copy asks for them.
 */
#include "inspectormodel.h"

#include "addressstatsmodel.h"
#include "log/logformat.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

QString directionText(const InspectorRow &row)
{
    return row.sent ? QStringLiteral("TX") : QStringLiteral("RX");
}

QString timeText(const InspectorRow &row)
{
    return QDateTime::fromMSecsSinceEpoch(row.wallMilliseconds)
        .toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString typeTagsText(const InspectorRow &row)
{
    if (!row.isMessage()) {
        return {};
    }
    return QLatin1Char(',') + QString::fromLatin1(row.decodedMessage().typeTags);
}

QString argumentsText(const InspectorRow &row)
{
    // A fault has no arguments, so its text takes their column.
    return row.isMessage() ? oscArgumentsText(row.decodedMessage()) : row.fault;
}

// A cell shows a few hundred characters at most; the text of a large blob would cost the view
// far more to lay out and keep than it could ever show. Copied rows keep the whole text.
QString shownArgumentsText(const InspectorRow &row)
{
    return shortenedForLog(argumentsText(row), InspectorModel::shownArgumentCharacters);
}

QString timeTagText(const InspectorRow &row)
{
    return row.timeTag ? oscTimeTagText(*row.timeTag) : QString();
}

// A bundle's time tag is not waited for, so the inspector shows every message of one packet
// together; the faults come in the order of the bytes they concern.
std::vector<InspectorRow> rowsOfDecodedPacket(QByteArrayView datagram,
                                              const OscDecodedPacket &decoded)
{
    std::vector<InspectorRow> rows;
    rows.reserve(size_t(decoded.messages.size() + decoded.errors.size()));
    std::optional<OscTimeTag> bundleTimeTag;
    // Messages carry their own time tag; the bundle's is read only when a row without a message
    // will need it.
    if (!decoded.errors.isEmpty() || decoded.messages.isEmpty()) {
        bundleTimeTag = oscBundleTimeTag(datagram);
    }
    auto message = decoded.messages.cbegin();
    auto fault = decoded.errors.cbegin();
    // Merges two lists, each taken to be in order of offset: messages at 16 and 48 with a fault at
    // 32 give message, fault, message. At equal offsets the fault goes first.
    while (message != decoded.messages.cend() || fault != decoded.errors.cend()) {
        InspectorRow &row = rows.emplace_back();
        if (fault == decoded.errors.cend() ||
            (message != decoded.messages.cend() && message->offset < fault->offset)) {
            row.timeTag = message->timeTag;
            row.message = {message->offset, message->size};
            ++message;
        } else {
            row.fault = fault->text;
            row.timeTag = bundleTimeTag;
            ++fault;
        }
    }
    // A bundle with nothing in it still gets a row, so the result is never empty and rowsOfPacket
    // can divide by its size.
    if (rows.empty()) {
        InspectorRow &row = rows.emplace_back();
        row.fault = QStringLiteral("empty bundle");
        row.timeTag = bundleTimeTag;
    }
    return rows;
}

// A packet whose array holds more than its bytes costs all it holds.
qint64 heldBytes(const QByteArray &packet)
{
    // The capacity of an array that does not own its bytes is 0, so the size counts then.
    return std::max(packet.size(), packet.capacity());
}

} // namespace

qint64 wallClockMicroseconds(qint64 steadyMicroseconds)
{
    // Initialised once, even when several threads come first together, so all rows share one
    // offset. If the wall clock reads 1000 s when the steady clock reads 3 s, a steady reading of
    // 5 s becomes 1002 s.
    static const qint64 wallMinusSteady =
        QDateTime::currentMSecsSinceEpoch() * 1000 - steadyClockMicroseconds();
    return steadyMicroseconds + wallMinusSteady;
}

qint64 wallClockMilliseconds(qint64 steadyMicroseconds)
{
    return wallClockMicroseconds(steadyMicroseconds) / 1000;
}

QByteArrayView InspectorRow::addressBytes() const
{
    return isMessage() ? oscMessageAddress(packet, message) : QByteArrayView();
}

QString InspectorRow::address() const
{
    return QString::fromUtf8(addressBytes());
}

// The packet was read once already: its message decodes again as it did then.
OscMessage InspectorRow::decodedMessage() const
{
    if (!isMessage()) {
        return {};
    }
    return decodeOscMessage(packet, message).value_or(OscMessage{});
}

InspectorModel::InspectorModel(AddressStatsModel *statistics, QObject *parent)
    : QAbstractListModel(parent)
    , statistics(statistics)
    , kept(maximumRows)
{
    // The ring has all its slots from the start, empty, so that a serial's place can be indexed
    // before it is first filled; shown only reserves room.
    shown.reserve(maximumRows);
    // One run serves all the rows taken while it is pending. It is not restarted by later rows, so
    // a steady stream cannot put off publishing.
    publishTimer.setSingleShot(true);
    publishTimer.setInterval(publishIntervalMs);
    connect(&publishTimer, &QTimer::timeout, this, &InspectorModel::publishPendingRows);
}

int InspectorModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shown.size());
}

QVariant InspectorModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const InspectorRow &row = shown[size_t(index.row())];
    switch (role) {
    case TimeRole:
        return timeText(row);
    case DirectionRole:
        return directionText(row);
    case PeerRole:
        return row.peer;
    case AddressRole:
        return row.address();
    case TypeTagsRole:
        return typeTagsText(row);
    case ArgumentsRole:
        return shownArgumentsText(row);
    case TimeTagRole:
        return timeTagText(row);
    case Qt::DisplayRole:
    case LineRole:
        return rowLine(row);
    default:
        return {};
    }
}

QHash<int, QByteArray> InspectorModel::roleNames() const
{
    return {
        {TimeRole, "time"},       {DirectionRole, "direction"}, {PeerRole, "peer"},
        {AddressRole, "address"}, {TypeTagsRole, "typeTags"},   {ArgumentsRole, "arguments"},
        {TimeTagRole, "timeTag"}, {LineRole, "line"},
    };
}

int InspectorModel::getTotalCount() const
{
    // With the next serial 120, a clear at 100 and 5 rows not kept, the total is 25. It counts
    // rows the ring has dropped since, and faults too.
    return int(std::min<qint64>(nextSerial - firstSerialSinceClear + notKeptSinceClear,
                                std::numeric_limits<int>::max()));
}

// "RX /deck1/volume ,f 0.5 from 127.0.0.1:53000 at 12:00:01.250", with "[bundle <time tag>] "
// before the message as the log marks a bundle that is sent.
QString InspectorModel::rowLine(const InspectorRow &row) const
{
    QString line = directionText(row) + QLatin1Char(' ');
    if (row.timeTag) {
        line += QStringLiteral("[bundle %1] ").arg(timeTagText(row));
    }
    line += row.isMessage() ? oscMessageLine(row.decodedMessage()) : row.fault;
    line += row.sent ? QStringLiteral(" to ") : QStringLiteral(" from ");
    line += row.peer + QStringLiteral(" at ") + timeText(row);
    return line;
}

QString InspectorModel::packetText(int row) const
{
    if (row < 0 || size_t(row) >= shown.size() || !shown[size_t(row)].isMessage()) {
        return {};
    }
    const InspectorRow &shownRow = shown[size_t(row)];
    const QString line = oscMessageLine(shownRow.decodedMessage());
    return shownRow.timeTag ? QStringLiteral("[bundle %1] %2").arg(timeTagText(shownRow), line)
                            : line;
}

QString InspectorModel::copyText(const QList<int> &rows) const
{
    // A selection may come in any order and with repeats: 5, 2, 5 is copied as 2, 5. Sorting must
    // come first, since unique drops only neighbouring duplicates.
    QList<int> ordered = rows;
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    QStringList lines;
    for (const int row : std::as_const(ordered)) {
        if (row >= 0 && size_t(row) < shown.size()) {
            lines.append(rowLine(shown[size_t(row)]));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void InspectorModel::setFilterPattern(const QString &pattern)
{
    if (pattern == filterPattern) {
        return;
    }
    filterPattern = pattern;
    // A pattern that does not compile leaves no address filter, so every address is shown along
    // with the error text.
    addressFilter.reset();
    QString problem;
    if (!pattern.isEmpty()) {
        OscAddressPattern compiled(pattern);
        if (compiled.isValid()) {
            addressFilter = std::move(compiled);
        } else {
            problem = compiled.errorText();
        }
    }
    emit filterPatternChanged();
    if (problem != filterError) {
        filterError = problem;
        emit filterErrorChanged();
    }
    showMatchingRows();
}

void InspectorModel::setDirectionFilter(int filter)
{
    if (filter == directionFilter || filter < BothDirections || filter > SentOnly) {
        return;
    }
    directionFilter = filter;
    emit directionFilterChanged();
    showMatchingRows();
}

void InspectorModel::setPaused(bool pause)
{
    if (pause == paused) {
        return;
    }
    paused = pause;
    emit pausedChanged();
    if (!paused) {
        // Shows what came in during the pause at once; the timer may have run out already and
        // would not start again before the next packet.
        publishPendingRows();
    }
}

void InspectorModel::clear()
{
    beginResetModel();
    // Emptying the slots lets go of the packets they share and sets their bytes to 0, in step with
    // keptBytes.
    std::fill(kept.begin(), kept.end(), InspectorRow{});
    keptBytes = 0;
    shown.clear();
    // Serials go on from where they are; moving this mark puts all earlier ones out of reach of
    // oldestKeptSerial.
    firstSerialSinceClear = nextSerial;
    notKeptSinceClear = 0;
    unpublishedSerial = nextSerial;
    endResetModel();
    if (announcedTotal != 0) {
        announcedTotal = 0;
        emit totalCountChanged();
    }
    if (statistics) {
        statistics->clear();
    }
}

std::vector<InspectorRow> InspectorModel::rowsOfPacket(Direction direction,
                                                       const QByteArray &datagram,
                                                       const OscDecodedPacket &decoded,
                                                       const QString &peer,
                                                       qint64 steadyMicroseconds)
{
    const qint64 wallMilliseconds = wallClockMilliseconds(steadyMicroseconds);
    std::vector<InspectorRow> rows = rowsOfDecodedPacket(datagram, decoded);
    // A packet holding 1000 bytes with four rows costs each of them 250, so the ring's sum counts
    // the packet about once.
    const qint64 packetShare = heldBytes(datagram) / qint64(rows.size());
    for (InspectorRow &row : rows) {
        row.sent = direction == Direction::Sent;
        row.peer = peer;
        row.packet = datagram;
        row.wallMilliseconds = wallMilliseconds;
        // A QString takes two bytes for each UTF-16 unit, hence the doubled length of the fault.
        row.bytes = qint64(sizeof(InspectorRow)) + packetShare + 2 * row.fault.size();
    }
    return rows;
}

void InspectorModel::addPacket(Direction direction, const QByteArray &datagram,
                               const OscDecodedPacket &decoded, const QString &peer,
                               qint64 steadyMicroseconds)
{
    std::vector<InspectorRow> rows =
        rowsOfPacket(direction, datagram, decoded, peer, steadyMicroseconds);
    addRows(rows);
}

void InspectorModel::addRows(std::span<InspectorRow> rows)
{
    if (rows.empty()) {
        return;
    }
    // The rows are moved from, so the caller's span holds nothing of use afterwards.
    for (InspectorRow &row : rows) {
        take(std::move(row));
    }
    if (!publishTimer.isActive()) {
        publishTimer.start();
    }
}

void InspectorModel::countRowsNotKept(qint64 count)
{
    if (count == 0) {
        return;
    }
    notKeptSinceClear += count;
    // No row arrives here, but the new total is announced only by publishPendingRows, so the timer
    // is needed all the same.
    if (!publishTimer.isActive()) {
        publishTimer.start();
    }
}

void InspectorModel::take(InspectorRow &&row)
{
    row.serial = nextSerial++;
    // The statistics read the row before it is moved into the ring below.
    if (statistics && row.isMessage()) {
        statistics->addMessage(row);
    }
    InspectorRow &place = kept[size_t(row.serial % maximumRows)];
    // The new row replaces the one maximumRows serials before it: 900 bytes over a row of 300 add
    // 600. An emptied slot has 0 bytes, so nothing is taken off twice.
    keptBytes += row.bytes - place.bytes;
    place = std::move(row);
    // One large row may push out several small ones, oldest first, before the sum fits again.
    while (keptBytes > maximumRowBytes && firstSerialWithinBytes < nextSerial - 1) {
        letGoOfOldestRow();
    }
}

void InspectorModel::letGoOfOldestRow()
{
    const qint64 oldest = oldestKeptSerial();
    InspectorRow &place = kept[size_t(oldest % maximumRows)];
    keptBytes -= place.bytes;
    place = InspectorRow{};
    // Moves the lower limit past the freed slot, so that the next call finds the row after it.
    firstSerialWithinBytes = oldest + 1;
}

qint64 InspectorModel::oldestKeptSerial() const
{
    // The tightest of three limits wins: with the next serial 12000, a clear at 500 and the byte
    // limit at 3000, the ring's size alone would allow 2000 and the answer is 3000. Before the
    // ring has filled, the last term is negative and has no effect.
    return std::max({firstSerialSinceClear, firstSerialWithinBytes, nextSerial - maximumRows});
}

bool InspectorModel::accepts(const InspectorRow &row)
{
    if ((directionFilter == ReceivedOnly && row.sent) ||
        (directionFilter == SentOnly && !row.sent)) {
        return false;
    }
    // Without an address filter the direction alone decides, and the address need not be decoded.
    if (!addressFilter) {
        return true;
    }
    const QByteArrayView address = row.addressBytes();
    // The required space is an upper bound. The address ends where the decoder stopped writing,
    // and what lies beyond in the buffer is not part of it.
    filteredAddress.resize(addressDecoder.requiredSpace(address.size()));
    const QChar *end = addressDecoder.appendToBuffer(filteredAddress.data(), address);
    return addressFilter->matches(QStringView(filteredAddress.constData(), end));
}

void InspectorModel::publishPendingRows()
{
    // The total is announced before the check for a pause, so it keeps rising while the rows stand
    // still.
    const qint64 total = nextSerial - firstSerialSinceClear + notKeptSinceClear;
    if (total != announcedTotal) {
        announcedTotal = total;
        emit totalCountChanged();
    }
    if (paused) {
        return;
    }
    const qint64 oldest = oldestKeptSerial();
    // Shown rows are in order of serial, so those the ring has dropped form one run at the front.
    // With serials 4, 7 and 9 shown and 8 the oldest kept, rows 0 to 1 go.
    const auto firstStillKept = std::find_if(
        shown.begin(), shown.end(), [oldest](const auto &row) { return row.serial >= oldest; });
    if (firstStillKept != shown.begin()) {
        beginRemoveRows({}, 0, int(firstStillKept - shown.begin()) - 1);
        shown.erase(shown.begin(), firstStillKept);
        endRemoveRows();
    }
    freshSerials.clear();
    // Rows that came and were dropped again between two publishings are skipped, since their slots
    // now hold other rows or none.
    for (qint64 serial = std::max(unpublishedSerial, oldest); serial < nextSerial; ++serial) {
        if (accepts(kept[size_t(serial % maximumRows)])) {
            freshSerials.push_back(serial);
        }
    }
    // Rows that were refused are passed too and not tested again; a later change of filter finds
    // them through the ring.
    unpublishedSerial = nextSerial;
    if (freshSerials.empty()) {
        return;
    }
    const int first = int(shown.size());
    // The view must be told the number of rows before shown grows, which is why the serials are
    // gathered first.
    beginInsertRows({}, first, first + int(freshSerials.size()) - 1);
    for (const qint64 serial : freshSerials) {
        shown.push_back(kept[size_t(serial % maximumRows)]);
    }
    endInsertRows();
}

// While paused the rows are chosen among those that had arrived when the pause began.
void InspectorModel::showMatchingRows()
{
    beginResetModel();
    shown.clear();
    // Stops at unpublishedSerial, as publishPendingRows adds the rows after it and they would
    // otherwise appear twice. If the ring has dropped all the earlier rows during a pause, the
    // loop does not run and the view is empty.
    for (qint64 serial = oldestKeptSerial(); serial < unpublishedSerial; ++serial) {
        const InspectorRow &row = kept[size_t(serial % maximumRows)];
        if (accepts(row)) {
            shown.push_back(row);
        }
    }
    endResetModel();
}
