#pragma once

#include "sessionfile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Records packets into a session file while they are sent and received. `append` only takes a
// lock and adds to a list, from any thread; a thread of the recorder's own turns the list into
// lines and writes them in batches, so that a slow disk never holds up the socket.
//
// A write that fails (a full disk, a file that went away) ends the recording: packets after it
// are not taken, so that the file never has holes, and `failed` says why. So does a disk that
// falls so far behind that the packets waiting for it would fill the memory.
class SessionRecorder : public QObject
{
    Q_OBJECT

public:
    explicit SessionRecorder(QObject *parent = nullptr);
    ~SessionRecorder() override;

    // Creates the file and writes the header at once, so that a path that cannot be written is
    // known before the first packet. Times given to `append` are microseconds on
    // std::chrono::steady_clock, as `originUs`, which becomes the session's zero. Packets are
    // written in the order of their times, whatever order they were appended in.
    bool start(const QString &path, const SessionHeader &header, qint64 originUs);
    void append(SessionDirection direction, const QByteArray &datagram, const QString &peer,
                qint64 timeUs);
    // Writes what is left, hands the file to the disk and closes it. Returns the error that
    // ended the recording, or an empty text.
    QString stop();

    bool isRecording() const { return recording.load(std::memory_order_relaxed); }
    // Packets taken since the start.
    qint64 packetCount() const { return taken.load(std::memory_order_relaxed); }
    QString path() const { return filePath; }
    // Why the latest start or recording failed; empty while all is well.
    QString errorString() const;

signals:
    // Once per recording, from whichever thread found the fault.
    void failed(QString error);

private:
    void writeBatches();
    void writeBatch(const QList<SessionRecord> &batch);
    void forgetWritten(const QList<SessionRecord> &batch);
    void fail(const QString &error);

    SessionWriter writer;
    QString filePath;
    qint64 origin = 0;
    mutable std::mutex mutex;
    std::condition_variable wake;
    QList<SessionRecord> pending;
    // Of the packets taken and not yet written, whether pending or held back for their order.
    qint64 waitingBytes = 0;
    bool accepting = false;
    bool stopping = false;
    QString failure;
    std::atomic<bool> recording{false};
    std::atomic<qint64> taken{0};
    std::thread thread;
};
