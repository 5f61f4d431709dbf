#pragma once

#include "replayschedule.h"
#include "sessionfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// A packet of a replay and what became of it.
struct ReplayedPacket
{
    enum class Outcome {
        Sent,
        // The send failed; `error` says why.
        Failed,
        // Not sent: the player's thread is to send it.
        Left,
    };

    QByteArray datagram;
    Outcome outcome = Outcome::Left;
    // Where it went: the address and port, the two as one text, and the target as the user gave
    // it.
    QHostAddress address;
    quint16 port = 0;
    QString peer;
    QString destination;
    qint64 sentAtUs = 0;
    QString error;

    static ReplayedPacket left(const QByteArray &datagram)
    {
        ReplayedPacket packet;
        packet.datagram = datagram;
        return packet;
    }
};

// The packets a replay sends, with their session times, back to back in one buffer: a session
// of a million packets takes little more than their bytes.
class ReplayPackets
{
public:
    void append(qint64 timeUs, QByteArrayView packet);
    // Gives back what growing left unused.
    void squeeze();

    qsizetype size() const { return timesUs.size(); }
    bool isEmpty() const { return timesUs.isEmpty(); }
    qint64 timeUs(qsizetype index) const { return timesUs.at(index); }
    // A copy of its own, which outlives these packets.
    QByteArray packet(qsizetype index) const;
    // The bytes of all packets, which their copies do not share.
    qsizetype byteCount() const { return bytes.size(); }

private:
    QByteArray bytes;
    // Where each packet's bytes end.
    QList<qsizetype> ends;
    QList<qint64> timesUs;
};

// Plays a session's sent packets again with their original spacing, scaled by a speed; packets
// the session received are not played. A thread of its own keeps the time and sends each packet
// when it is due, through the packet sender, so that whatever this object's thread is busy with
// never delays a packet; what became of the packets reaches this object's thread afterwards, in
// their order and in batches, through `packetsReplayed`. Reading a session file also happens off
// this object's thread.
class SessionPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY sessionChanged)
    Q_PROPERTY(QString sessionPath READ getSessionPath NOTIFY sessionChanged)
    // The session's sent packets, the ones a replay sends.
    Q_PROPERTY(int packetCount READ getPacketCount NOTIFY sessionChanged)
    // The packets the session received, which a replay does not send.
    Q_PROPERTY(int receivedPacketCount READ getReceivedPacketCount NOTIFY sessionChanged)
    // The time of the session's last line, sent or received.
    Q_PROPERTY(qint64 durationUs READ getDurationUs NOTIFY sessionChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY stateChanged)
    Q_PROPERTY(bool paused READ isPaused NOTIFY stateChanged)
    // A factor from 0.25 to 4, or 0 for as fast as possible.
    Q_PROPERTY(double speed READ getSpeed WRITE setSpeed NOTIFY speedChanged)
    Q_PROPERTY(bool loop READ getLoop WRITE setLoop NOTIFY loopChanged)
    Q_PROPERTY(qint64 positionUs READ getPositionUs NOTIFY progressChanged)
    Q_PROPERTY(int sentCount READ getSentCount NOTIFY progressChanged)

public:
    // Sends one packet, on the timing thread (or on this object's thread for a step), and says
    // what became of it. It may return Left for a packet that cannot leave from there; the
    // packets after it are then left as well until this object's thread has taken it, so that
    // they keep their order.
    using PacketSender = std::function<ReplayedPacket(const QByteArray &datagram)>;

    explicit SessionPlayer(QObject *parent = nullptr);
    ~SessionPlayer() override;

    // Taken by the next play or step. Without a sender every packet is Left.
    void setPacketSender(PacketSender sender);

    bool isLoaded() const { return !sessionPath.isEmpty(); }
    QString getSessionPath() const { return sessionPath; }
    int getPacketCount() const { return int(packets.size()); }
    int getReceivedPacketCount() const { return receivedPacketCount; }
    qint64 getDurationUs() const { return durationUs; }
    bool isPlaying() const { return state == State::Playing; }
    bool isPaused() const { return state == State::Paused; }
    double getSpeed() const;
    bool getLoop() const;
    qint64 getPositionUs() const;
    int getSentCount() const;

    void setSpeed(double speed);
    void setLoop(bool enabled);

    // Reads the session in the background; `opened` or `openFailed` tells how it went. A later
    // open wins over one still being read, whose outcome is dropped.
    Q_INVOKABLE void open(const QString &filePath);
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    // Back to the start.
    Q_INVOKABLE void stop();
    // Sends the next packet alone and pauses there.
    Q_INVOKABLE void step();

signals:
    void sessionChanged();
    void stateChanged();
    void speedChanged();
    void loopChanged();
    void progressChanged();
    // Packets of the replay as they went out, in their order; everything sent has been handed
    // over by the time a pause, a stop, a step or the end of the session is announced.
    void packetsReplayed(QList<ReplayedPacket> packets);
    // `warning` says what of the file was left out, when something was.
    void opened(QString filePath, QString warning);
    void openFailed(QString filePath, QString error);

private:
    enum class State { Stopped, Playing, Paused };

    // A session file as the player keeps it.
    struct ReadSession
    {
        QString error;
        QString warning;
        ReplayPackets packets;
        qint64 durationUs = 0;
        int receivedPacketCount = 0;
    };

    static ReadSession readSession(const QString &filePath);
    void finishOpen(quint64 request, const QString &filePath, const ReadSession &session);
    void keepTime(quint64 run, const PacketSender &sender);
    // Under the lock.
    void awaitHandOver(ReplayedPacket packet);
    void handOverReplayed();
    void handOverEveryReplayed();
    bool handOverBatch();
    void finishRun(quint64 run);
    void stopTiming();
    void setState(State next);
    // Under the lock.
    qint64 positionNow() const;

    QString sessionPath;
    ReplayPackets packets;
    qint64 durationUs = 0;
    int receivedPacketCount = 0;
    State state = State::Stopped;
    QTimer *progressTimer = nullptr;
    PacketSender packetSender;
    // The reads of session files under way, by request; only the latest request's result is
    // taken.
    std::map<quint64, std::thread> loaders;
    quint64 latestOpenRequest = 0;

    // Shared with the timing thread.
    mutable std::mutex mutex;
    std::condition_variable wake;
    ReplaySchedule schedule;
    bool asFastAsPossible = false;
    bool looping = false;
    bool timingStops = false;
    // The next packet to hand over, and how many have been sent.
    qsizetype next = 0;
    qsizetype sent = 0;
    // Where the position stands while the clock does not run it.
    qint64 heldPositionUs = 0;
    // Sent on the timing thread and not yet handed to packetsReplayed, oldest first.
    QList<ReplayedPacket> awaitingHandOver;
    // Left packets not yet taken by this object's thread.
    qsizetype leftWaiting = 0;
    bool handOverPosted = false;
    // Tells batches of an earlier run (before a stop or a new session) from the current one's.
    quint64 currentRun = 0;
    std::thread timing;
};
