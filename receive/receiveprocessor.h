#pragma once

#include "channeluniverses.h"
#include "desk/followedcontrols.h"
#include "inspector/inspectormodel.h"
#include "net/receiveddatagram.h"
#include "osc/oscdecoder.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <vector>

class BackendLog;
class OscProtocolHandler;
class SessionRecorder;

// What the received datagrams did since the results were last taken, for the GUI thread to show
// in one go.
struct ReceivedResults
{
    // How far the datagrams had got at one moment.
    struct Progress
    {
        qint64 channelMessages = 0;
        size_t rows = 0;
        QByteArray channelBuffer;
    };

    // A line for the debug log file, a protocol error for the log, or a note for the log (an
    // address of the host that no control uses, a universe dropped from the channel buffer).
    // `progress` is where a protocol error came.
    struct LogEntry
    {
        enum class Kind { FileLine, ProtocolError, Note };
        QString text;
        Kind kind = Kind::FileLine;
        Progress progress;
    };

    Progress progress;
    std::vector<InspectorRow> rows;
    // Rows of messages that were not kept: they came faster than the inspector takes them.
    qint64 rowsNotKept = 0;
    // About the memory that handling the datagrams took on the way: their bytes and what was
    // kept for each.
    qint64 handledBytes = 0;
    QHash<QString, QVariantMap> hostValues;
    std::vector<LogEntry> logEntries;
    // The channels of each universe sent to since the last take, and the universes dropped
    // from the buffer meanwhile to make room for others.
    QHash<int, QByteArray> universes;
    QList<int> droppedUniverses;
};

// Everything trimbal does with a received datagram, on whichever thread delivers them: decodes it,
// makes its inspector rows, takes the host's values for followed controls, parses /osc/channel
// into a channel buffer of its own and notes the log lines in their order, with the file's
// datagram details admitted by the log. The GUI thread takes the results now and then.
class ReceiveProcessor
{
public:
    // Addresses that no control uses are named in the log the first time each is heard, up to
    // this many; the others are counted together.
    static constexpr int maximumNamedHostAddresses = 1000;
    // Protocol errors are folded by kind (their text without the numbers and quoted parts):
    // this many kinds are told apart, the others are folded together.
    static constexpr int maximumErrorKinds = 8;
    // The first error of a kind goes to the log at once, the others of the same second are
    // counted in one line at its end.
    static constexpr qint64 errorFoldingMicroseconds = 1'000'000;

    // The recorder takes every datagram handled, while it records.
    ReceiveProcessor(BackendLog *log, SessionRecorder *recorder);
    ~ReceiveProcessor();
    ReceiveProcessor(const ReceiveProcessor &) = delete;
    ReceiveProcessor &operator=(const ReceiveProcessor &) = delete;

    // Every received datagram passes here once, in arrival order, with its sender and receive
    // time; calls are never concurrent.
    void handleReceivedDatagram(const ReceivedDatagram &datagram);

    // Null while the controls do not follow the host; the values noted so far are then dropped.
    void setFollowedControls(std::shared_ptr<const FollowedControls> controls);
    // What happened since the last take.
    ReceivedResults takeResults();
    // For a new listening: an empty channel buffer and nothing pending.
    void restart();

private:
    std::vector<qsizetype> takeHostValues(const OscDecodedPacket &decoded);
    QHash<QString, QVariantMap> takeNotedHostValues();
    void handleOscChannelReceived(int universe, int channel, uchar value);
    void noteDroppedUniverse(int universe);
    void takeUniverses(ReceivedResults &results);
    void handleOtherAddress(const QString &address, const QString &typeTags,
                            qsizetype messageOffset);
    void noteHostAddress(const QString &address, const QString &typeTags);
    void handleProtocolError(const QString &error);
    struct ErrorKind;
    ErrorKind &errorKindOf(const QString &error);
    void foldElapsedErrors(qint64 nowUs);
    void foldElapsed(ErrorKind &kind, qint64 nowUs);
    void pushProtocolError(const QString &text);
    void keepRows(std::vector<InspectorRow> &&rows);
    void placeErrorsAfterRows(size_t firstEntry);
    void writeToLogFile(const QString &text);
    int bufferByte(int index) const;

    BackendLog *log;
    SessionRecorder *recorder;
    std::unique_ptr<OscProtocolHandler> parser;

    // Held while a datagram is handled and while the results are taken.
    std::mutex mutex;
    std::shared_ptr<const FollowedControls> followed;
    ChannelUniverses universes;
    QSet<int> touchedUniverses;
    QSet<int> droppedUniverses;
    bool universeDropNoted = false;
    ReceivedResults pending;
    qint64 pendingRowBytes = 0;
    // The latest of each followed control, made into its host value only when taken: a flood
    // repeats a few controls many times over between two takes.
    QHash<QString, OscMessage> notedAddressValues;
    QHash<qint64, uchar> notedChannelValues;
    bool datagramDetailsLogged = true;
    // Of the datagram being handled: where its well-formed messages start, and its faults.
    std::vector<qsizetype> wellFormedOffsets;
    QList<OscDecodeError> faults;
    qint64 handledAtUs = 0;
    QSet<QString> namedHostAddresses;
    bool unnamedHostAddressesNoted = false;
    std::vector<ErrorKind> errorKinds;
    std::unique_ptr<ErrorKind> otherErrorKinds;
};
