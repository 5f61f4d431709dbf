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
    return QLatin1Char(',') + QString::fromLatin1(row.message.typeTags);
}

QString argumentsText(const InspectorRow &row)
{
    return row.isMessage() ? oscArgumentsText(row.message) : row.fault;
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
std::vector<InspectorRow> rowsOfDecodedPacket(QByteArrayView datagram, OscDecodedPacket &&decoded)
{
    std::vector<InspectorRow> rows;
    rows.reserve(size_t(decoded.messages.size() + decoded.errors.size()));
    std::optional<OscTimeTag> bundleTimeTag;
    if (!decoded.errors.isEmpty() || decoded.messages.isEmpty()) {
        bundleTimeTag = oscBundleTimeTag(datagram);
    }
    auto message = decoded.messages.begin();
    auto fault = decoded.errors.cbegin();
    while (message != decoded.messages.end() || fault != decoded.errors.cend()) {
        InspectorRow row;
        if (fault == decoded.errors.cend() ||
            (message != decoded.messages.end() && message->offset < fault->offset)) {
            row.timeTag = message->timeTag;
            row.message = std::move(*message);
            ++message;
        } else {
            row.fault = fault->text;
            row.timeTag = bundleTimeTag;
            ++fault;
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty()) {
        InspectorRow row;
        row.fault = QStringLiteral("empty bundle");
        row.timeTag = bundleTimeTag;
        rows.push_back(std::move(row));
    }
    return rows;
}

qint64 argumentBytes(const std::vector<OscArgument> &arguments)
{
    qint64 bytes = 0;
    for (const OscArgument &argument : arguments) {
        bytes +=
            qint64(sizeof(OscArgument)) + argument.bytes.size() + argumentBytes(argument.elements);
    }
    return bytes;
}

} // namespace

qint64 wallClockMicroseconds(qint64 steadyMicroseconds)
{
    static const qint64 wallMinusSteady =
        QDateTime::currentMSecsSinceEpoch() * 1000 - steadyClockMicroseconds();
    return steadyMicroseconds + wallMinusSteady;
}

qint64 wallClockMilliseconds(qint64 steadyMicroseconds)
{
    return wallClockMicroseconds(steadyMicroseconds) / 1000;
}

InspectorModel::InspectorModel(AddressStatsModel *statistics, QObject *parent)
    : QAbstractListModel(parent)
    , statistics(statistics)
    , kept(maximumRows)
    , keptRowBytes(maximumRows)
{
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
    const InspectorRow &row = *shown[size_t(index.row())];
    switch (role) {
    case TimeRole:
        return timeText(row);
    case DirectionRole:
        return directionText(row);
    case PeerRole:
        return row.peer;
    case AddressRole:
        return row.message.address;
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
    line += row.isMessage() ? oscMessageLine(row.message) : row.fault;
    line += row.sent ? QStringLiteral(" to ") : QStringLiteral(" from ");
    line += row.peer + QStringLiteral(" at ") + timeText(row);
    return line;
}

QString InspectorModel::packetText(int row) const
{
    if (row < 0 || size_t(row) >= shown.size() || !shown[size_t(row)]->isMessage()) {
        return {};
    }
    const InspectorRow &shownRow = *shown[size_t(row)];
    const QString line = oscMessageLine(shownRow.message);
    return shownRow.timeTag ? QStringLiteral("[bundle %1] %2").arg(timeTagText(shownRow), line)
                            : line;
}

QString InspectorModel::copyText(const QList<int> &rows) const
{
    QList<int> ordered = rows;
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    QStringList lines;
    for (const int row : std::as_const(ordered)) {
        if (row >= 0 && size_t(row) < shown.size()) {
            lines.append(rowLine(*shown[size_t(row)]));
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
        publishPendingRows();
    }
}

void InspectorModel::clear()
{
    beginResetModel();
    std::fill(kept.begin(), kept.end(), nullptr);
    keptBytes = 0;
    shown.clear();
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

std::vector<InspectorRow> InspectorModel::rowsOfPacket(Direction direction, QByteArrayView datagram,
                                                       OscDecodedPacket decoded,
                                                       const QString &peer,
                                                       qint64 steadyMicroseconds)
{
    const qint64 wallMilliseconds = wallClockMilliseconds(steadyMicroseconds);
    std::vector<InspectorRow> rows = rowsOfDecodedPacket(datagram, std::move(decoded));
    for (InspectorRow &row : rows) {
        row.sent = direction == Direction::Sent;
        row.peer = peer;
        row.wallMilliseconds = wallMilliseconds;
    }
    return rows;
}

void InspectorModel::addPacket(Direction direction, QByteArrayView datagram,
                               OscDecodedPacket decoded, const QString &peer,
                               qint64 steadyMicroseconds)
{
    std::vector<InspectorRow> rows =
        rowsOfPacket(direction, datagram, std::move(decoded), peer, steadyMicroseconds);
    addRows(rows);
}

void InspectorModel::addRows(std::span<InspectorRow> rows)
{
    if (rows.empty()) {
        return;
    }
    for (InspectorRow &row : rows) {
        take(std::move(row));
    }
    if (!publishTimer.isActive()) {
        publishTimer.start();
    }
}

qint64 InspectorModel::rowBytes(const InspectorRow &row)
{
    return qint64(sizeof(InspectorRow)) + 64 + 2 * (row.message.address.size() + row.fault.size()) +
           row.message.typeTags.size() + argumentBytes(row.message.arguments);
}

void InspectorModel::countRowsNotKept(qint64 count)
{
    if (count == 0) {
        return;
    }
    notKeptSinceClear += count;
    if (!publishTimer.isActive()) {
        publishTimer.start();
    }
}

void InspectorModel::take(InspectorRow &&row)
{
    row.serial = nextSerial++;
    auto pointer = std::make_shared<const InspectorRow>(std::move(row));
    if (statistics && pointer->isMessage()) {
        statistics->addMessage(pointer);
    }
    const auto slot = size_t(pointer->serial % maximumRows);
    InspectorRowPointer &place = kept[slot];
    if (place) {
        keptBytes -= keptRowBytes[slot];
    }
    keptRowBytes[slot] = rowBytes(*pointer);
    keptBytes += keptRowBytes[slot];
    place = std::move(pointer);
    while (keptBytes > maximumRowBytes && firstSerialWithinBytes < nextSerial - 1) {
        letGoOfOldestRow();
    }
}

void InspectorModel::letGoOfOldestRow()
{
    const qint64 oldest = oldestKeptSerial();
    const auto slot = size_t(oldest % maximumRows);
    InspectorRowPointer &place = kept[slot];
    if (place) {
        keptBytes -= keptRowBytes[slot];
        place.reset();
    }
    firstSerialWithinBytes = oldest + 1;
}

qint64 InspectorModel::oldestKeptSerial() const
{
    return std::max({firstSerialSinceClear, firstSerialWithinBytes, nextSerial - maximumRows});
}

bool InspectorModel::accepts(const InspectorRow &row) const
{
    if ((directionFilter == ReceivedOnly && row.sent) ||
        (directionFilter == SentOnly && !row.sent)) {
        return false;
    }
    return !addressFilter || addressFilter->matches(row.message.address);
}

void InspectorModel::publishPendingRows()
{
    const qint64 total = nextSerial - firstSerialSinceClear + notKeptSinceClear;
    if (total != announcedTotal) {
        announcedTotal = total;
        emit totalCountChanged();
    }
    if (paused) {
        return;
    }
    const qint64 oldest = oldestKeptSerial();
    const auto firstStillKept = std::find_if(
        shown.begin(), shown.end(), [oldest](const auto &row) { return row->serial >= oldest; });
    if (firstStillKept != shown.begin()) {
        beginRemoveRows({}, 0, int(firstStillKept - shown.begin()) - 1);
        shown.erase(shown.begin(), firstStillKept);
        endRemoveRows();
    }
    std::vector<InspectorRowPointer> fresh;
    for (qint64 serial = std::max(unpublishedSerial, oldest); serial < nextSerial; ++serial) {
        const InspectorRowPointer &row = kept[size_t(serial % maximumRows)];
        if (accepts(*row)) {
            fresh.push_back(row);
        }
    }
    unpublishedSerial = nextSerial;
    if (fresh.empty()) {
        return;
    }
    const int first = int(shown.size());
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    shown.insert(shown.end(), std::make_move_iterator(fresh.begin()),
                 std::make_move_iterator(fresh.end()));
    endInsertRows();
}

// While paused the rows are chosen among those that had arrived when the pause began.
void InspectorModel::showMatchingRows()
{
    beginResetModel();
    shown.clear();
    for (qint64 serial = oldestKeptSerial(); serial < unpublishedSerial; ++serial) {
        const InspectorRowPointer &row = kept[size_t(serial % maximumRows)];
        if (accepts(*row)) {
            shown.push_back(row);
        }
    }
    endResetModel();
}
