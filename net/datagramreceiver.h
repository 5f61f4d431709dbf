#pragma once

#include "net/receiveddatagram.h"
#include "net/socketerrorqueue.h"

#include <QList>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct pollfd;

// How much the queue between the receive thread and its consumer may hold. The kernel's receive
// buffer carries only some thousands of small datagrams, a fraction of a second of a flood; this
// queue carries a busy consumer through seconds of it, and never grows past these bounds.
struct ReceiveQueueLimits
{
    qsizetype datagrams = 512 * 1024;
    qsizetype bytes = 32 * 1024 * 1024;
};

// Reads a bound UDP socket on a thread of its own, in batches, into a bounded queue that another
// thread takes from. Reading never waits for the consumer: when the queue is full, datagrams are
// counted and dropped.
class DatagramReceiver
{
public:
    // Called on the receive thread; each must return quickly and must not call back in.
    struct Reports
    {
        // The queue holds datagrams again after a take() left it empty (or after the start).
        std::function<void()> datagramsWaiting;
        // Errors the platform queued for datagrams sent earlier through the same socket.
        std::function<void(const QList<QueuedError> &)> errorsQueued;
        // Reading failed for a reason other than a queued error; the thread has ended.
        std::function<void(int code)> readFailed;
    };

    DatagramReceiver(int fd, ReceiveQueueLimits limits, Reports reports);
    // Stops the thread and waits for it; no report comes after this returns.
    ~DatagramReceiver();
    DatagramReceiver(const DatagramReceiver &) = delete;
    DatagramReceiver &operator=(const DatagramReceiver &) = delete;

    // Replaces what `taken` holds with up to `most` datagrams in arrival order; a list that is
    // used again keeps its room. While `more` comes back true, datagramsWaiting is not reported
    // again: the consumer is expected to come back for the rest.
    void take(qsizetype most, QList<ReceivedDatagram> &taken, bool &more);
    // Datagrams dropped because the queue was full.
    quint64 droppedDatagrams() const { return dropped.load(std::memory_order_relaxed); }
    // Datagrams the kernel dropped because the socket's buffer was full, since the socket was
    // made, as far as the datagrams read so far tell.
    quint64 droppedByKernel() const { return kernelDropped.load(std::memory_order_relaxed); }

private:
    struct ReadSlots;

    void run();
    // What one read of everything the socket held took.
    struct Drain
    {
        int datagrams = 0;
        qint64 bytes = 0;
    };
    bool readAvailable(ReadSlots &buffers, Drain &drain);
    void letDatagramsGather(pollfd &wakeUp);
    void reportQueuedErrors();
    void enqueue(std::vector<ReceivedDatagram> &fresh);

    const int fd;
    const ReceiveQueueLimits limits;
    const Reports reports;
    // What the latest read took, on the receive thread.
    std::vector<ReceivedDatagram> fresh;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::atomic<bool> stopping{false};
    std::atomic<quint64> dropped{0};
    std::atomic<quint64> kernelDropped{0};

    std::mutex queueMutex;
    std::deque<ReceivedDatagram> queue;
    qsizetype queuedBytes = 0;
    bool consumerNotified = false;

    std::thread thread;
};
