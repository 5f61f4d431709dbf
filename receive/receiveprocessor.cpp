#include "receiveprocessor.h"

#include "desk/controlvalues.h"
#include "log/backendlog.h"
#include "log/logformat.h"
#include "osc/oscprotocolhandler.h"
#include "sessions/sessionrecorder.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

constexpr int rawDatagramHexDigits = 64;
// What a datagram costs on its way through the queue, the processor and the inspector besides
// its bytes, roughly.
constexpr qint64 bookkeepingBytesPerDatagram = 512;

// The error with its numbers and quoted texts taken out: "Invalid OSC channel # (must be #-#)".
// Errors of one kind differ only in those.
QString errorKindKey(const QString &error)
{
    QString key;
    key.reserve(error.size());
    bool inQuote = false;
    for (qsizetype i = 0; i < error.size(); ++i) {
        const QChar c = error.at(i);
        if (c == u'\'') {
            inQuote = !inQuote;
            if (inQuote) {
                key += QStringLiteral("'…'");
            }
            continue;
        }
        if (inQuote) {
            continue;
        }
        const bool startsNumber = c.isDigit() && (i == 0 || !error.at(i - 1).isLetterOrNumber());
        if (startsNumber) {
            key += u'#';
            while (i + 1 < error.size() && error.at(i + 1).isDigit()) {
                ++i;
            }
            continue;
        }
        key += c;
    }
    return key;
}

// The kernel's receive time, as the file's own times are written, to the microsecond:
// "2024-05-01 12:30:00.250123". The line itself is written later.
QString arrivalText(qint64 steadyMicroseconds)
{
    const qint64 wall = wallClockMicroseconds(steadyMicroseconds);
    return QDateTime::fromMSecsSinceEpoch(wall / 1000).toString(u"yyyy-MM-dd hh:mm:ss.zzz") +
           QStringLiteral("%1").arg(wall % 1000, 3, 10, QLatin1Char('0'));
}

QString countText(qint64 count)
{
    return QLocale(QLocale::English).toString(count);
}

} // namespace

// Errors of one kind within one second of the first one that was written.
struct ReceiveProcessor::ErrorKind
{
    QString key;
    bool folding = false;
    qint64 foldingSinceUs = 0;
    qint64 folded = 0;
    QString latest;
};

ReceiveProcessor::ReceiveProcessor(BackendLog *log, SessionRecorder *recorder)
    : log(log)
    , recorder(recorder)
    , parser(std::make_unique<OscProtocolHandler>())
{
    // The parser reports on the thread that handles the datagram, inside the call.
    QObject::connect(
        parser.get(), &OscProtocolHandler::oscChannelReceived, parser.get(),
        [this](int universe, int channel, uchar value) {
            handleOscChannelReceived(universe, channel, value);
        },
        Qt::DirectConnection);
    QObject::connect(
        parser.get(), &OscProtocolHandler::otherAddressReceived, parser.get(),
        [this](const QString &address, const QString &typeTags, qsizetype messageOffset) {
            handleOtherAddress(address, typeTags, messageOffset);
        },
        Qt::DirectConnection);
    QObject::connect(
        parser.get(), &OscProtocolHandler::protocolError, parser.get(),
        [this](const QString &error) { handleProtocolError(error); }, Qt::DirectConnection);
}

ReceiveProcessor::~ReceiveProcessor() = default;

void ReceiveProcessor::handleReceivedDatagram(const ReceivedDatagram &datagram)
{
    const std::lock_guard lock(mutex);
    const QByteArray &data = datagram.data;
    pending.handledBytes += data.size() + bookkeepingBytesPerDatagram;
    const QString &peer = datagram.peer;
    recorder->append(SessionDirection::Received, data, peer, datagram.receivedAtMicroseconds);
    const OscDecodedPacket decoded = decodeOscPacket(data);
    const std::vector<qsizetype> feedback = takeHostValues(decoded);
    wellFormedOffsets.clear();
    for (const OscMessage &message : decoded.messages) {
        wellFormedOffsets.push_back(message.offset);
    }
    faults = decoded.errors;
    handledAtUs = datagram.receivedAtMicroseconds;

    datagramDetailsLogged = log->admitDatagramDetails(data.size());
    if (datagramDetailsLogged) {
        // A bundle's time tag is shown, not waited for: its elements are handled at once.
        const QString timeTag = OscProtocolHandler::timeTagDescription(data);
        writeToLogFile(
            QStringLiteral("Raw OSC datagram received - Size: %1 bytes, Hex: %2, arrived %3%4")
                .arg(QString::number(data.size()), hexPrefix(data, rawDatagramHexDigits),
                     arrivalText(datagram.receivedAtMicroseconds),
                     timeTag.isEmpty() ? QString() : QStringLiteral(", ") + timeTag));
    }
    const size_t firstEntryOfDatagram = pending.logEntries.size();
    parser->handleDecodedDatagram(data, decoded, [&feedback](qsizetype messageOffset) {
        return std::find(feedback.cbegin(), feedback.cend(), messageOffset) != feedback.cend();
    });
    keepRows(InspectorModel::rowsOfPacket(InspectorModel::Direction::Received, data, decoded, peer,
                                          datagram.receivedAtMicroseconds));
    placeErrorsAfterRows(firstEntryOfDatagram);
}

// The rows are made from the decoded messages once these have been handled, but the inspector
// shows a datagram's rows before the errors found in it.
void ReceiveProcessor::placeErrorsAfterRows(size_t firstEntry)
{
    for (size_t index = firstEntry; index < pending.logEntries.size(); ++index) {
        ReceivedResults::LogEntry &entry = pending.logEntries[index];
        if (entry.kind == ReceivedResults::LogEntry::Kind::ProtocolError) {
            entry.progress.rows = pending.rows.size();
        }
    }
}

void ReceiveProcessor::setFollowedControls(std::shared_ptr<const FollowedControls> controls)
{
    const std::lock_guard lock(mutex);
    followed = std::move(controls);
    if (!followed) {
        notedAddressValues.clear();
        notedChannelValues.clear();
        return;
    }
    // What was noted for controls that no longer follow the host is not theirs to show.
    notedAddressValues.removeIf(
        [this](const auto &noted) { return !followed->addresses.contains(noted.key()); });
    notedChannelValues.removeIf(
        [this](const auto &noted) { return !followed->channels.contains(noted.key()); });
}

ReceivedResults ReceiveProcessor::takeResults()
{
    const std::lock_guard lock(mutex);
    foldElapsedErrors(steadyClockMicroseconds());
    pending.progress.rows = pending.rows.size();
    pending.progress.channelBuffer = universes.channels(0);
    pending.hostValues = takeNotedHostValues();
    takeUniverses(pending);
    pendingRowBytes = 0;
    return std::exchange(pending, ReceivedResults{});
}

void ReceiveProcessor::restart()
{
    const std::lock_guard lock(mutex);
    universes.clear();
    touchedUniverses.clear();
    droppedUniverses.clear();
    universeDropNoted = false;
    pending = ReceivedResults{};
    pendingRowBytes = 0;
    notedAddressValues.clear();
    notedChannelValues.clear();
    namedHostAddresses.clear();
    unnamedHostAddressesNoted = false;
    errorKinds.clear();
    otherErrorKinds.reset();
    parser->setProtocolType(OscProtocolHandler::OscChannelMessages);
}

// The offsets of the messages that answer the desk's controls, their values noted.
std::vector<qsizetype> ReceiveProcessor::takeHostValues(const OscDecodedPacket &decoded)
{
    std::vector<qsizetype> offsets;
    if (!followed || followed->addresses.isEmpty()) {
        return offsets;
    }
    for (const OscMessage &message : decoded.messages) {
        if (!followed->addresses.contains(message.address)) {
            continue;
        }
        offsets.push_back(message.offset);
        notedAddressValues.insert(message.address, message);
    }
    return offsets;
}

QHash<QString, QVariantMap> ReceiveProcessor::takeNotedHostValues()
{
    QHash<QString, QVariantMap> values;
    // Values are noted only while controls follow the host.
    for (auto noted = notedAddressValues.cbegin(); noted != notedAddressValues.cend(); ++noted) {
        values.insert(noted.key(), followed->hostValueOf(noted.value()));
    }
    for (auto noted = notedChannelValues.cbegin(); noted != notedChannelValues.cend(); ++noted) {
        values.insert(FollowedControls::channelHostKey(noted.key()),
                      hostValue(QStringLiteral("i"), {int(noted.value())}));
    }
    notedAddressValues.clear();
    notedChannelValues.clear();
    return values;
}

void ReceiveProcessor::handleOscChannelReceived(int universe, int channel, uchar value)
{
    ++pending.progress.channelMessages;
    const qint64 key = FollowedControls::channelKey(universe, channel);
    if (followed && followed->channels.contains(key)) {
        notedChannelValues.insert(key, value);
    }
    if (const std::optional<int> dropped = universes.set(universe, channel, value)) {
        noteDroppedUniverse(*dropped);
    }
    touchedUniverses.insert(universe);
    if (universe != 0 || channel < 1 || channel > 3 || !datagramDetailsLogged) {
        return;
    }
    writeToLogFile(QStringLiteral("OSC Channel Received - Universe: %1, Channel: %2, Value: %3")
                       .arg(universe)
                       .arg(channel)
                       .arg(static_cast<int>(value)));
    writeToLogFile(QStringLiteral("Current RGB Buffer - R: %1, G: %2, B: %3")
                       .arg(bufferByte(0))
                       .arg(bufferByte(1))
                       .arg(bufferByte(2)));
}

// The inspector keeps a bounded number of rows; while the results wait to be taken, rows beyond
// what it could keep would only be made to be dropped.
void ReceiveProcessor::keepRows(std::vector<InspectorRow> &&rows)
{
    for (InspectorRow &row : rows) {
        if (pending.rows.size() >= size_t(InspectorModel::maximumRows) ||
            pendingRowBytes + row.bytes > InspectorModel::maximumRowBytes) {
            ++pending.rowsNotKept;
            continue;
        }
        pendingRowBytes += row.bytes;
        pending.rows.push_back(std::move(row));
    }
}

// A message to an address of its own is the host talking, unless it does not decode.
// Told once a listening: a host that walks through more universes than the buffer keeps drops
// one with nearly every message.
void ReceiveProcessor::noteDroppedUniverse(int universe)
{
    droppedUniverses.insert(universe);
    if (std::exchange(universeDropNoted, true)) {
        return;
    }
    pending.logEntries.push_back(
        {QStringLiteral("Host sends more than %1 universes: the channel buffer keeps the %1 sent "
                        "to most recently, and dropped universe %2")
             .arg(ChannelUniverses::maximumUniverses)
             .arg(universe),
         ReceivedResults::LogEntry::Kind::Note,
         {}});
}

void ReceiveProcessor::takeUniverses(ReceivedResults &results)
{
    for (const int universe : std::as_const(droppedUniverses)) {
        if (!universes.contains(universe)) {
            results.droppedUniverses.append(universe);
        }
    }
    for (const int universe : std::as_const(touchedUniverses)) {
        if (universes.contains(universe)) {
            results.universes.insert(universe, universes.channels(universe));
        }
    }
    droppedUniverses.clear();
    touchedUniverses.clear();
}

void ReceiveProcessor::handleOtherAddress(const QString &address, const QString &typeTags,
                                          qsizetype messageOffset)
{
    if (std::find(wellFormedOffsets.cbegin(), wellFormedOffsets.cend(), messageOffset) !=
        wellFormedOffsets.cend()) {
        noteHostAddress(address, typeTags);
        return;
    }
    const auto fault = std::find_if(faults.cbegin(), faults.cend(), [messageOffset](const auto &f) {
        return f.offset >= messageOffset;
    });
    const QString reason = fault == faults.cend() ? QStringLiteral("malformed") : fault->text;
    handleProtocolError(
        QStringLiteral("Malformed OSC message to '%1': %2").arg(shortenedForLog(address), reason));
}

void ReceiveProcessor::noteHostAddress(const QString &address, const QString &typeTags)
{
    if (namedHostAddresses.contains(address)) {
        return;
    }
    if (namedHostAddresses.size() < maximumNamedHostAddresses) {
        namedHostAddresses.insert(address);
        pending.logEntries.push_back(
            {QStringLiteral("Host sends %1 %2, which no control of the desk uses")
                 .arg(shortenedForLog(address), shortenedForLog(typeTags)),
             ReceivedResults::LogEntry::Kind::Note,
             {}});
        return;
    }
    if (!std::exchange(unnamedHostAddressesNoted, true)) {
        pending.logEntries.push_back(
            {QStringLiteral("Host sends more than %1 addresses that no control of the desk uses; "
                            "the others are not named")
                 .arg(countText(maximumNamedHostAddresses)),
             ReceivedResults::LogEntry::Kind::Note,
             {}});
    }
}

// The first error of a kind is reported at once; the rest of its second is counted, and told in
// one entry with the latest as an example when the second is over.
void ReceiveProcessor::handleProtocolError(const QString &error)
{
    ErrorKind &kind = errorKindOf(error);
    foldElapsed(kind, handledAtUs);
    if (!kind.folding) {
        kind.folding = true;
        kind.foldingSinceUs = handledAtUs;
        pushProtocolError(error);
        return;
    }
    ++kind.folded;
    kind.latest = error;
}

ReceiveProcessor::ErrorKind &ReceiveProcessor::errorKindOf(const QString &error)
{
    const QString key = errorKindKey(error);
    const auto known = std::find_if(errorKinds.begin(), errorKinds.end(),
                                    [&key](const ErrorKind &kind) { return kind.key == key; });
    if (known != errorKinds.end()) {
        return *known;
    }
    if (errorKinds.size() < size_t(maximumErrorKinds)) {
        errorKinds.emplace_back().key = key;
        return errorKinds.back();
    }
    if (!otherErrorKinds) {
        otherErrorKinds = std::make_unique<ErrorKind>();
    }
    return *otherErrorKinds;
}

void ReceiveProcessor::foldElapsedErrors(qint64 nowUs)
{
    for (ErrorKind &kind : errorKinds) {
        foldElapsed(kind, nowUs);
    }
    if (otherErrorKinds) {
        foldElapsed(*otherErrorKinds, nowUs);
    }
}

// A second with errors folded in is told and starts the next; a second without any ends the
// folding, so that the next error is reported at once.
void ReceiveProcessor::foldElapsed(ErrorKind &kind, qint64 nowUs)
{
    if (!kind.folding || nowUs - kind.foldingSinceUs < errorFoldingMicroseconds) {
        return;
    }
    if (kind.folded == 0) {
        kind.folding = false;
        return;
    }
    if (kind.key.isEmpty()) {
        pushProtocolError(QStringLiteral("%1 more errors of other kinds in the last second; the "
                                         "latest: %2")
                              .arg(countText(kind.folded), kind.latest));
    } else {
        pushProtocolError(QStringLiteral("%1 more like \"%2\" in the last second; the latest: %3")
                              .arg(countText(kind.folded), kind.key, kind.latest));
    }
    kind.foldingSinceUs = nowUs;
    kind.folded = 0;
}

void ReceiveProcessor::pushProtocolError(const QString &text)
{
    pending.logEntries.push_back(
        {text,
         ReceivedResults::LogEntry::Kind::ProtocolError,
         {pending.progress.channelMessages, pending.rows.size(), universes.channels(0)}});
}

void ReceiveProcessor::writeToLogFile(const QString &text)
{
    pending.logEntries.push_back({text, ReceivedResults::LogEntry::Kind::FileLine, {}});
}

int ReceiveProcessor::bufferByte(int index) const
{
    return static_cast<uchar>(universes.channels(0).at(index));
}
