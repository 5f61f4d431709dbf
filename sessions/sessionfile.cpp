#include "sessionfile.h"

#include "log/logformat.h"
#include "osc/oscbundlewalker.h"
#include "osc/oscpackettext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

constexpr char formatName[] = "trimbal-session";
// Beyond this a double no longer holds every whole number, and a JSON reader may round.
constexpr double largestExactTime = 9007199254740992.0;
// An IPv4 datagram's payload at most; a packet above it can never be sent.
constexpr qsizetype largestUdpPayload = 65507;

QString directionName(SessionDirection direction)
{
    return direction == SessionDirection::Sent ? QStringLiteral("tx") : QStringLiteral("rx");
}

// QJsonObject sorts its keys, and the lines read better with the time first, so lines are put
// together by hand from values that QJsonDocument escapes.
QByteArray jsonValueText(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QByteArray deskText(const SessionHeader &header)
{
    if (header.deskPath.isEmpty() && header.deskSha256.isEmpty()) {
        return "null";
    }
    return "{\"path\":" + jsonValueText(textOrNull(header.deskPath)) +
           ",\"sha256\":" + jsonValueText(textOrNull(header.deskSha256)) + "}";
}

QString lineError(qsizetype lineNumber, const QString &text)
{
    return QStringLiteral("line %1: %2").arg(lineNumber).arg(text);
}

// Every check of one line answers with the reason it failed, or an empty text.
QString optionalTextField(const QJsonObject &object, const char *key, QString &into)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isString()) {
        return QStringLiteral("\"%1\" must be a text or null").arg(QLatin1String(key));
    }
    into = value.toString();
    return {};
}

QString readListenPort(const QJsonObject &object, SessionHeader &header)
{
    const QJsonValue value = object.value(QLatin1String("listenPort"));
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    const double port = value.toDouble(-1);
    if (!value.isDouble() || port != std::floor(port) || port < 0 || port > 65535) {
        return QStringLiteral("\"listenPort\" must be a port number from 0 to 65535 or null");
    }
    header.listenPort = static_cast<quint16>(port);
    return {};
}

QString readDesk(const QJsonObject &object, SessionHeader &header)
{
    const QJsonValue value = object.value(QLatin1String("desk"));
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isObject()) {
        return QStringLiteral("\"desk\" must be an object with \"path\" and \"sha256\", or null");
    }
    const QJsonObject desk = value.toObject();
    QString problem = optionalTextField(desk, "path", header.deskPath);
    if (problem.isEmpty()) {
        problem = optionalTextField(desk, "sha256", header.deskSha256);
    }
    return problem.isEmpty() ? problem : QStringLiteral("in \"desk\": ") + problem;
}

QString readFormatAndVersion(const QJsonObject &object)
{
    const QJsonValue format = object.value(QLatin1String("format"));
    if (format.toString() != QLatin1String(formatName)) {
        return format.isUndefined()
                   ? QStringLiteral("not a session file: the header has no \"format\"")
                   : QStringLiteral("not a session file: \"format\" is %1, expected \"%2\"")
                         .arg(QString::fromUtf8(jsonValueText(format)), QLatin1String(formatName));
    }
    const QJsonValue version = object.value(QLatin1String("version"));
    if (version.isUndefined()) {
        return QStringLiteral("the header has no \"version\"");
    }
    if (!version.isDouble() || version.toDouble() != sessionFormatVersion) {
        return QStringLiteral("version %1 is not supported (this reader knows version %2)")
            .arg(QString::fromUtf8(jsonValueText(version)))
            .arg(sessionFormatVersion);
    }
    return {};
}

QString readCheckRules(const QJsonObject &object, QJsonObject &rules)
{
    const QJsonValue value = object.value(QLatin1String("check"));
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isObject()) {
        return QStringLiteral("\"check\" must be an object of rules, or null");
    }
    rules = value.toObject();
    return {};
}

QString readHeader(const QJsonObject &object, SessionHeader &header)
{
    for (const QString &problem :
         {readFormatAndVersion(object), optionalTextField(object, "started", header.started),
          optionalTextField(object, "target", header.target), readListenPort(object, header),
          readDesk(object, header)}) {
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    return {};
}

// A JSON reader holds numbers as doubles, which keep whole numbers exact only up to 2^53; a
// larger time is read again from the line's own digits.
std::optional<qint64> exactLargeTime(QByteArrayView line)
{
    static const QRegularExpression field(QStringLiteral("\"t_us\"\\s*:\\s*([0-9]+)\\s*[,}]"));
    const QRegularExpressionMatch match = field.match(QString::fromUtf8(line));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 time = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(time) : std::nullopt;
}

QString readTime(const QJsonValue &value, QByteArrayView line, SessionRecord &record)
{
    const QString problem = QStringLiteral(
        "\"t_us\" must be a whole number of microseconds, from 0 to 9223372036854775807");
    const double time = value.toDouble(-1);
    if (!value.isDouble() || time != std::floor(time) || time < 0) {
        return problem;
    }
    if (time < largestExactTime) {
        record.timeUs = static_cast<qint64>(time);
        return {};
    }
    const std::optional<qint64> exact = exactLargeTime(line);
    if (!exact) {
        return problem;
    }
    record.timeUs = *exact;
    return {};
}

QString readDirection(const QJsonValue &value, SessionRecord &record)
{
    if (value == QJsonValue(QStringLiteral("tx"))) {
        record.direction = SessionDirection::Sent;
    } else if (value == QJsonValue(QStringLiteral("rx"))) {
        record.direction = SessionDirection::Received;
    } else {
        return QStringLiteral("\"dir\" must be \"tx\" or \"rx\", not %1")
            .arg(QString::fromUtf8(jsonValueText(value)));
    }
    return {};
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

QString readHex(const QJsonValue &value, SessionRecord &record)
{
    if (!value.isString()) {
        return QStringLiteral("\"hex\" must be a text of hex digits");
    }
    const QString hex = value.toString();
    if (hex.isEmpty()) {
        return QStringLiteral("\"hex\" is empty: a packet has at least one byte");
    }
    for (qsizetype i = 0; i < hex.size(); ++i) {
        if (!isHexDigit(hex.at(i))) {
            return QStringLiteral("\"hex\" is not hex: character %1 is '%2'")
                .arg(i + 1)
                .arg(hex.at(i));
        }
    }
    if (hex.size() % 2 != 0) {
        return QStringLiteral("\"hex\" has an odd number of digits (%1)").arg(hex.size());
    }
    record.packet = QByteArray::fromHex(hex.toLatin1());
    return {};
}

// A line written by hand gives its packet as text; one with "hex" too is read from the bytes.
QString readTextPacket(const QJsonObject &object, const QString &text, SessionRecord &record)
{
    if (!object.value(QLatin1String("text")).isString()) {
        return QStringLiteral("\"text\" must be a packet written as text, such as "
                              "\"/deck1/play ,f 1\"");
    }
    const OscTextParseResult read = parseOscPacketText(text);
    if (!read.ok()) {
        return QStringLiteral("\"text\": ") + read.errorText();
    }
    record.packet = read.packet;
    return {};
}

// `text` is the line's "text", which only checks the packet of a line with "hex".
QString readPacket(const QJsonObject &object, SessionRecord &record, QString &text)
{
    const bool hasHex = object.contains(QLatin1String("hex"));
    if (!hasHex && !object.contains(QLatin1String("text"))) {
        return QStringLiteral("missing field \"hex\" (or \"text\")");
    }
    QString problem = optionalTextField(object, "text", text);
    if (problem.isEmpty()) {
        problem = hasHex ? readHex(object.value(QLatin1String("hex")), record)
                         : readTextPacket(object, text, record);
    }
    if (problem.isEmpty() && record.packet.size() > largestUdpPayload) {
        problem = QStringLiteral("the packet of %1 bytes is larger than UDP allows (%2)")
                      .arg(record.packet.size())
                      .arg(largestUdpPayload);
    }
    return problem;
}

// Whether a line's "text" says what its "hex" holds: as the reader prints it, as a recording
// made before bundles were marked printed it, or as a text that reads into the same bytes.
bool textAgreesWithPacket(const QString &text, const QByteArray &packet)
{
    const QString printed = sessionPacketText(packet);
    if (text == printed) {
        return true;
    }
    if (isOscBundle(packet) && printed.startsWith(u'[')) {
        const qsizetype opener = printed.indexOf(QStringLiteral("] "));
        if (opener > 0 && text == printed.sliced(opener + 2)) {
            return true;
        }
    }
    const OscTextParseResult read = parseOscPacketText(text);
    return read.ok() && read.packet == packet;
}

// The warning for a line whose "text" and "hex" disagree, empty when they agree.
QString textWarning(const QString &text, const QByteArray &packet)
{
    if (text.isEmpty() || textAgreesWithPacket(text, packet)) {
        return {};
    }
    return QStringLiteral("\"text\" %1 is not what \"hex\" holds (%2); the packet is read "
                          "from \"hex\"")
        .arg(escapeControlCharacters(shortenedForLog(text)),
             escapeControlCharacters(shortenedForLog(sessionPacketText(packet))));
}

// `warning` is set when the line's "text" and "hex" disagree. The record keeps the packet alone,
// not its text as well: a long session would otherwise be held twice.
QString readRecord(const QJsonObject &object, QByteArrayView line, SessionRecord &record,
                   QString &warning)
{
    for (const char *key : {"t_us", "dir"}) {
        if (!object.contains(QLatin1String(key))) {
            return QStringLiteral("missing field \"%1\"").arg(QLatin1String(key));
        }
    }
    QString text;
    for (const QString &problem :
         {readTime(object.value(QLatin1String("t_us")), line, record),
          readDirection(object.value(QLatin1String("dir")), record),
          readPacket(object, record, text), optionalTextField(object, "peer", record.peer)}) {
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    if (object.contains(QLatin1String("hex"))) {
        warning = textWarning(text, record.packet);
    }
    return {};
}

struct LineObject
{
    QJsonObject object;
    QString problem;
    // Not JSON at all, as opposed to JSON that says the wrong things.
    bool unreadable = false;
};

LineObject parseLine(QByteArrayView line)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return {{},
                QStringLiteral("not JSON (%1 at character %2)")
                    .arg(parseError.errorString())
                    .arg(parseError.offset + 1),
                true};
    }
    if (!document.isObject()) {
        return {{}, QStringLiteral("not a JSON object"), false};
    }
    return {document.object(), {}, false};
}

QString joinedWarnings(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty()) {
        return first + second;
    }
    return first + QStringLiteral("; ") + second;
}

// Reads a session a line at a time, in the file's order, and hands each packet on as soon as its
// line is read, so that nothing but the caller keeps the packets of a long session.
class SessionLineReader
{
public:
    explicit SessionLineReader(const SessionRecordSink &take)
        : take(take)
    {}

    // `line` is without its "\n"; `ended` says whether it had one. False once the session has
    // been refused or has ended, when no more lines are wanted.
    bool read(QByteArrayView line, bool ended);
    SessionReadResult finish();

private:
    bool readHeaderLine(QByteArrayView line);
    bool readPacketLine(QByteArrayView line, bool ended);
    bool fail(const QString &problem);

    const SessionRecordSink &take;
    SessionReadResult result;
    qsizetype lineNumber = 0;
    qsizetype records = 0;
    qint64 previousTimeUs = 0;
    qsizetype previousTimeLine = 0;
    QString firstTextWarning;
    qsizetype textWarnings = 0;
    QString cutShortWarning;
};

bool SessionLineReader::read(QByteArrayView line, bool ended)
{
    if (lineNumber == 0 && line.startsWith("\xEF\xBB\xBF")) {
        line = line.sliced(3);
    }
    // What follows the last "\n" is a line only when it holds something.
    if (line.isEmpty() && !ended) {
        return false;
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    ++lineNumber;
    return lineNumber == 1 ? readHeaderLine(line) : readPacketLine(line, ended);
}

bool SessionLineReader::readHeaderLine(QByteArrayView line)
{
    const LineObject header = parseLine(line);
    QString problem = header.problem;
    if (problem.isEmpty()) {
        problem = readHeader(header.object, result.header);
    }
    if (problem.isEmpty()) {
        problem = readCheckRules(header.object, result.checkRules);
    }
    return problem.isEmpty() || fail(problem);
}

bool SessionLineReader::readPacketLine(QByteArrayView line, bool ended)
{
    // A blank line (often the last one of a file written by hand) holds no packet.
    if (line.trimmed().isEmpty()) {
        return true;
    }
    const LineObject parsed = parseLine(line);
    // Only the file's last line can lack its "\n".
    if (parsed.unreadable && !ended) {
        cutShortWarning =
            lineError(lineNumber, QStringLiteral("cut short at the end of the file (a "
                                                 "recording that did not end cleanly); "
                                                 "the %1 packets before it are kept")
                                      .arg(records));
        return false;
    }
    SessionRecord record;
    QString warning;
    QString problem = parsed.problem;
    if (problem.isEmpty()) {
        problem = readRecord(parsed.object, line, record, warning);
    }
    if (problem.isEmpty() && records > 0 && record.timeUs < previousTimeUs) {
        problem = QStringLiteral("\"t_us\" goes backwards: %1 after %2 on line %3")
                      .arg(record.timeUs)
                      .arg(previousTimeUs)
                      .arg(previousTimeLine);
    }
    if (!problem.isEmpty()) {
        return fail(problem);
    }
    if (!warning.isEmpty() && textWarnings++ == 0) {
        firstTextWarning = lineError(lineNumber, warning);
    }
    previousTimeUs = record.timeUs;
    previousTimeLine = lineNumber;
    ++records;
    take(std::move(record));
    return true;
}

bool SessionLineReader::fail(const QString &problem)
{
    result = SessionReadResult();
    result.error = lineError(lineNumber, problem);
    return false;
}

SessionReadResult SessionLineReader::finish()
{
    if (lineNumber == 0) {
        lineNumber = 1;
        fail(QStringLiteral("the file is empty: a session starts with a header"));
    }
    if (!result.ok()) {
        return result;
    }
    if (textWarnings > 1) {
        firstTextWarning += QStringLiteral(" (and on %1 more lines)").arg(textWarnings - 1);
    }
    result.warning = joinedWarnings(firstTextWarning, cutShortWarning);
    return result;
}

SessionReadResult
collectedRecords(const std::function<SessionReadResult(const SessionRecordSink &)> &read)
{
    QList<SessionRecord> records;
    SessionReadResult result =
        read([&records](SessionRecord &&record) { records.append(std::move(record)); });
    if (result.ok()) {
        result.records = std::move(records);
    }
    return result;
}

} // namespace

QString sessionPacketText(const QByteArray &packet)
{
    return oscPacketText(packet);
}

QString sessionStartText(const QDateTime &time)
{
    const int offsetMinutes = time.offsetFromUtc() / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offsetMinutes < 0 ? QStringLiteral("-") : QStringLiteral("+"))
               .arg(std::abs(offsetMinutes) / 60, 2, 10, QLatin1Char('0'))
               .arg(std::abs(offsetMinutes) % 60, 2, 10, QLatin1Char('0'));
}

QByteArray sessionHeaderLine(const SessionHeader &header)
{
    const QJsonValue port =
        header.listenPort == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(int(header.listenPort));
    return "{\"format\":\"" + QByteArray(formatName) +
           "\",\"version\":" + QByteArray::number(sessionFormatVersion) +
           ",\"started\":" + jsonValueText(textOrNull(header.started)) +
           ",\"target\":" + jsonValueText(textOrNull(header.target)) +
           ",\"listenPort\":" + jsonValueText(port) + ",\"desk\":" + deskText(header) + "}\n";
}

QByteArray sessionRecordLine(const SessionRecord &record)
{
    const QString text = record.text.isEmpty() ? sessionPacketText(record.packet) : record.text;
    return "{\"t_us\":" + QByteArray::number(record.timeUs) + ",\"dir\":\"" +
           directionName(record.direction).toLatin1() +
           "\",\"peer\":" + jsonValueText(record.peer) + ",\"hex\":\"" + record.packet.toHex() +
           "\",\"text\":" + jsonValueText(text) + "}\n";
}

bool SessionWriter::open(const QString &path, const SessionHeader &header)
{
    file.setFileName(path);
    failed = false;
    error.clear();
    // Unbuffered: every batch goes to the system at once, so nothing waits in this process's
    // memory for a crash to lose.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        failed = true;
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return writeWhole(sessionHeaderLine(header));
}

bool SessionWriter::write(const QList<SessionRecord> &records)
{
    QByteArray lines;
    for (const SessionRecord &record : records) {
        lines.append(sessionRecordLine(record));
    }
    return writeWhole(lines);
}

bool SessionWriter::sync()
{
    if (failed || !file.isOpen()) {
        return false;
    }
    if (::fdatasync(file.handle()) != 0) {
        failed = true;
        error = QStringLiteral("cannot write %1: %2")
                    .arg(file.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void SessionWriter::close()
{
    file.close();
}

bool SessionWriter::writeWhole(const QByteArray &lines)
{
    if (failed || !file.isOpen()) {
        if (error.isEmpty()) {
            error = QStringLiteral("the session file is not open");
        }
        return false;
    }
    // Straight to the descriptor: when the disk fills up part-way, the system's reason for the
    // rest is what the error says, not a short count.
    qsizetype written = 0;
    while (written < lines.size()) {
        const ssize_t step =
            ::write(file.handle(), lines.constData() + written, size_t(lines.size() - written));
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            failed = true;
            error = QStringLiteral("cannot write %1: %2")
                        .arg(file.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        written += step;
    }
    return true;
}

SessionReadResult parseSession(const QByteArray &content, const SessionRecordSink &take)
{
    SessionLineReader reader(take);
    QByteArrayView rest = content;
    bool reading = true;
    while (reading && !rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        reading = reader.read(end < 0 ? rest : rest.first(end), end >= 0);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
    }
    return reader.finish();
}

SessionReadResult parseSession(const QByteArray &content)
{
    return collectedRecords(
        [&content](const SessionRecordSink &take) { return parseSession(content, take); });
}

// A line at a time rather than the whole file at once: the file's bytes are never all in memory
// beside the packets read from them.
SessionReadResult readSessionFile(const QString &path, const SessionRecordSink &take)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SessionReadResult result;
        result.error = QStringLiteral("cannot open: %1").arg(file.errorString());
        return result;
    }
    SessionLineReader reader(take);
    // Read until a line comes back empty: a pipe is at its end before its writer has written.
    for (bool reading = true; reading;) {
        const QByteArray line = file.readLine();
        const bool ended = line.endsWith('\n');
        reading =
            !line.isEmpty() &&
            reader.read(ended ? QByteArrayView(line).chopped(1) : QByteArrayView(line), ended);
    }
    return reader.finish();
}

SessionReadResult readSessionFile(const QString &path)
{
    return collectedRecords(
        [&path](const SessionRecordSink &take) { return readSessionFile(path, take); });
}
