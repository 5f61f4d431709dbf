#pragma once

#include "inspectormodel.h"
#include "net/receiveddatagram.h"
#include "osc/oscdecoder.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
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

// The desk's controls whose values the host's messages give.
struct FollowedControls
{
    // How many controls follow each address, and each channelKey(universe, channel) of the
    // controls without an OSC address.
    QHash<QString, int> addresses;
    QHash<qint64, int> channels;

    static qint64 channelKey(int universe, int channel)
    {
        return (qint64(universe) << 32) | quint32(channel);
    }
    // The host key under which the desk's control of the channel that `channelKey` names follows
    // the host's values: that of a channel without an OSC address.
    static QString channelHostKey(qint64 channelKey);

    // The controls a desk of these fixture records shows: one per channel of each one's range.
    static FollowedControls ofFixtures(const QVariantList &fixtures);
    // The values a packet that trimbal sent gives these controls, by their host key, as the
    // controls would show them.
    QHash<QString, QVariantMap> valuesOfSentPacket(const OscDecodedPacket &decoded) const;
};

// The followed controls of a desk that an edit changes a fixture at a time. The records an edit
// left alone still share their data with the ones the index last read, so only the others are
// read: an edit of a large desk does not read every control anew.
class FollowedControlsIndex
{
public:
    const FollowedControls &update(const QVariantList &records);

private:
    struct Fixture
    {
        QVariantMap record;
        QStringList addresses;
        QList<qint64> channels;
    };

    static Fixture read(const QVariantMap &record);
    void add(const Fixture &fixture);
    void remove(const Fixture &fixture);

    std::vector<Fixture> fixtures;
    FollowedControls controls;
};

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

    // A line for the debug log file, or a protocol error for the log. A protocol error repeated
    // with no other entry between is one entry; `progress` is where its first report came.
    struct LogEntry
    {
        QString text;
        bool isProtocolError = false;
        qint64 times = 1;
        Progress progress;
    };

    Progress progress;
    std::vector<InspectorRow> rows;
    QHash<QString, QVariantMap> hostValues;
    std::vector<LogEntry> logEntries;
};

// Everything trimbal does with a received datagram, on whichever thread delivers them: decodes it,
// makes its inspector rows, takes the host's values for followed controls, parses /osc/channel
// into a channel buffer of its own and notes the log lines in their order, with the file's
// datagram details admitted by the log. The GUI thread takes the results now and then.
class ReceiveProcessor
{
public:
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
    void handleProtocolError(const QString &error);
    void writeToLogFile(const QString &text);
    int bufferByte(int index) const;
    const QString &peerText(const QHostAddress &address, quint16 peerPort);

    BackendLog *log;
    SessionRecorder *recorder;
    std::unique_ptr<OscProtocolHandler> parser;

    // Held while a datagram is handled and while the results are taken.
    std::mutex mutex;
    std::shared_ptr<const FollowedControls> followed;
    QByteArray channelBuffer;
    ReceivedResults pending;
    // The latest of each followed control, made into its host value only when taken: a flood
    // repeats a few controls many times over between two takes.
    QHash<QString, OscMessage> notedAddressValues;
    QHash<qint64, uchar> notedChannelValues;
    bool datagramDetailsLogged = true;
    // Floods come from few senders: the text of the latest is kept rather than made again.
    QHostAddress latestPeerAddress;
    quint16 latestPeerPort = 0;
    QString latestPeerText;
};
