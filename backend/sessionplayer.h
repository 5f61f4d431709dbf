#pragma once

#include "replayschedule.h"
#include "sessionfile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

// Plays a session's sent packets again with their original spacing, scaled by a speed. A thread
// of its own keeps the time and hands the packets that are due, in batches, to this object's
// thread, which gives each to `packetDue`; packets the session received are not played. Reading
// a session file also happens off this object's thread.
class SessionPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY sessionChanged)
    Q_PROPERTY(QString sessionPath READ getSessionPath NOTIFY sessionChanged)
    // The session's sent packets, the ones a replay sends.
    Q_PROPERTY(int packetCount READ getPacketCount NOTIFY sessionChanged)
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
    explicit SessionPlayer(QObject *parent = nullptr);
    ~SessionPlayer() override;

    bool isLoaded() const { return !sessionPath.isEmpty(); }
    QString getSessionPath() const { return sessionPath; }
    int getPacketCount() const { return int(packets.size()); }
    qint64 getDurationUs() const { return durationUs; }
    bool isPlaying() const { return state == State::Playing; }
    bool isPaused() const { return state == State::Paused; }
    double getSpeed() const;
    bool getLoop() const;
    qint64 getPositionUs() const;
    int getSentCount() const;

    void setSpeed(double speed);
    void setLoop(bool enabled);

    // Reads the session in the background; `opened` or `openFailed` tells how it went.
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
    // A packet of the session to send now.
    void packetDue(QByteArray datagram);
    // `warning` says what of the file was left out, when something was.
    void opened(QString filePath, QString warning);
    void openFailed(QString filePath, QString error);

private:
    enum class State { Stopped, Playing, Paused };

    void finishOpen(const QString &filePath, const SessionReadResult &session);
    void keepTime(quint64 run);
    void sendBatch(quint64 run, qsizetype from, qsizetype to);
    void finishRun(quint64 run);
    void stopTiming();
    void setState(State next);
    // Under the lock.
    qint64 positionNow() const;

    QString sessionPath;
    QList<QByteArray> packets;
    QList<qint64> timesUs;
    qint64 durationUs = 0;
    State state = State::Stopped;
    QTimer *progressTimer = nullptr;
    std::thread loader;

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
    int batchesInFlight = 0;
    // Tells batches of an earlier run (before a stop or a new session) from the current one's.
    quint64 currentRun = 0;
    std::thread timing;
};
