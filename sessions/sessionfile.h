#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// Session files: a run's packets, one JSON object a line (JSON Lines, UTF-8). The first line is
// the header; every other line is one packet. docs/session-format.md describes the format
// for people who write or read these files with other tools.

inline constexpr int sessionFormatVersion = 1;

struct SessionHeader
{
    // ISO 8601 with the local offset; empty when unknown.
    QString started;
    // "127.0.0.1:8000", "[::1]:8000", "localhost:8000"; empty when unknown.
    QString target;
    // 0 when unknown.
    quint16 listenPort = 0;
    QString deskPath;
    // Lower-case hex; empty when unknown.
    QString deskSha256;

    friend bool operator==(const SessionHeader &, const SessionHeader &) = default;
};

enum class SessionDirection { Sent, Received };

struct SessionRecord
{
    // Microseconds since the session's start.
    qint64 timeUs = 0;
    SessionDirection direction = SessionDirection::Sent;
    // The other end: the target for a sent packet, the sender for a received one.
    QString peer;
    QByteArray packet;
    // For people only: writers fill it from the packet when it is empty; readers leave it empty
    // and take the packet from its bytes.
    QString text;

    friend bool operator==(const SessionRecord &, const SessionRecord &) = default;
};

// The packet in the text form of osc/oscpackettext.h: its messages as trimbal logs them, a
// bundle's after "[bundle <time tag>] " and joined by " ; "; a packet that does not decode whole
// ends with "malformed: " and the decoder's first fault.
QString sessionPacketText(const QByteArray &packet);

// The header's "started": local time with milliseconds and its offset from UTC, always written
// as ±HH:MM ("2024-05-01T12:30:00.250+02:00", "…+00:00").
QString sessionStartText(const QDateTime &time);

QByteArray sessionHeaderLine(const SessionHeader &header);
// The line's text is `record.text`, or the packet's text when that is empty.
QByteArray sessionRecordLine(const SessionRecord &record);

// Appends a session to a file. Lines are handed to the system whole, a batch at a time, so a
// crash leaves at most the last line cut short. It holds no thread affinity: a worker thread may
// own it. After a failed write it refuses every further one, so that a session never has holes.
class SessionWriter
{
public:
    // Creates or empties the file and writes the header line.
    bool open(const QString &path, const SessionHeader &header);
    bool write(const QList<SessionRecord> &records);
    bool write(const SessionRecord &record) { return write(QList<SessionRecord>{record}); }
    // Pushes what was written from the kernel's cache to the disk.
    bool sync();
    void close();

    bool isOpen() const { return file.isOpen() && !failed; }
    // What went wrong in the last failed call, with the file's name.
    QString errorString() const { return error; }

private:
    bool writeWhole(const QByteArray &lines);

    QFile file;
    bool failed = false;
    QString error;
};

struct SessionReadResult
{
    SessionHeader header;
    // The header's "check": how trimbal-replay --check holds a host's answers against the
    // session's (docs/session-format.md), as written; empty when the session names no rules.
    QJsonObject checkRules;
    QList<SessionRecord> records;
    // Set when reading failed: "line 3: the hex is not hex (…)". No records then.
    QString error;
    // Set when the file ends in a line cut short (a recording that did not end cleanly): the
    // records before it are kept and this says which line was left out.
    QString warning;

    bool ok() const { return error.isEmpty(); }
};

SessionReadResult parseSession(const QByteArray &content);
SessionReadResult readSessionFile(const QString &path);

// Takes each packet line's record as soon as the line is read.
using SessionRecordSink = std::function<void(SessionRecord &&record)>;
// The same readings, handing each record to `take` instead of keeping them in `records`, so that
// a caller that keeps only some of a long session's packets, or keeps them its own way, never
// holds them all twice. When the result is not ok, the records taken are not a session: the
// caller drops them.
SessionReadResult parseSession(const QByteArray &content, const SessionRecordSink &take);
SessionReadResult readSessionFile(const QString &path, const SessionRecordSink &take);
