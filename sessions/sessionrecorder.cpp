#include "sessionrecorder.h"

#include "log/monotonicclock.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

namespace {

// Short enough that a crash loses little, long enough that a flood is written in large batches.
constexpr std::chrono::milliseconds batchInterval{50};
// Lines reach the kernel at every batch; this often they are also pushed to the disk itself.
constexpr std::chrono::seconds syncInterval{1};
// As many as the receive queue holds: beyond it the disk is not keeping up with the network.
constexpr qsizetype maximumWaitingPackets = 512 * 1024;
constexpr qint64 maximumWaitingBytes = 64 * 1024 * 1024;
// Packets are handed over by the threads that send and receive them, a little after their
// times: a sent packet once its send returned, a received one once it was read off the queue.
// They are written in the order of their times once this much older than the newest, so that
// an answer that was handed over first still comes after its request.
constexpr qint64 reorderingMicroseconds = 200'000;

bool earlier(const SessionRecord &left, const SessionRecord &right)
{
    return left.timeUs < right.timeUs;
}

} // namespace

SessionRecorder::SessionRecorder(QObject *parent)
    : QObject(parent)
{}

SessionRecorder::~SessionRecorder()
{
    stop();
}

bool SessionRecorder::start(const QString &path, const SessionHeader &header, qint64 originUs)
{
    stop();
    filePath = path;
    const std::lock_guard lock(mutex);
    if (!writer.open(path, header)) {
        failure = writer.errorString();
        return false;
    }
    origin = originUs;
    pending.clear();
    waitingBytes = 0;
    accepting = true;
    stopping = false;
    failure.clear();
    taken.store(0, std::memory_order_relaxed);
    recording.store(true, std::memory_order_relaxed);
    thread = std::thread([this] { writeBatches(); });
    return true;
}

void SessionRecorder::append(SessionDirection direction, const QByteArray &datagram,
                             const QString &peer, qint64 timeUs)
{
    // The common case while nothing is recorded costs no lock.
    if (!recording.load(std::memory_order_relaxed)) {
        return;
    }
    {
        const std::lock_guard lock(mutex);
        if (!accepting) {
            return;
        }
        if (pending.size() < maximumWaitingPackets &&
            waitingBytes + datagram.size() <= maximumWaitingBytes) {
            pending.append({timeUs - origin, direction, peer, datagram, {}});
            waitingBytes += datagram.size();
            taken.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    fail(QStringLiteral("cannot write %1: the disk does not keep up (%2 packets or %3 MB "
                        "waiting)")
             .arg(filePath)
             .arg(maximumWaitingPackets)
             .arg(maximumWaitingBytes / (1024 * 1024)));
}

QString SessionRecorder::stop()
{
    if (thread.joinable()) {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            accepting = false;
        }
        wake.notify_one();
        thread.join();
        if (!writer.sync()) {
            fail(writer.errorString());
        }
        writer.close();
        recording.store(false, std::memory_order_relaxed);
    }
    return errorString();
}

QString SessionRecorder::errorString() const
{
    const std::lock_guard lock(mutex);
    return failure;
}

void SessionRecorder::writeBatches()
{
    auto lastSync = std::chrono::steady_clock::now();
    QList<SessionRecord> held;
    qint64 lastWrittenUs = 0;
    bool last = false;
    while (!last) {
        QList<SessionRecord> fresh;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, batchInterval, [this] { return stopping; });
            fresh.swap(pending);
            last = stopping;
        }
        held.append(std::move(fresh));
        std::stable_sort(held.begin(), held.end(), earlier);
        const qint64 ripeUntilUs =
            last ? std::numeric_limits<qint64>::max()
                 : steadyClockMicroseconds() - origin - reorderingMicroseconds;
        const auto firstUnripe =
            std::find_if(held.begin(), held.end(),
                         [ripeUntilUs](const SessionRecord &r) { return r.timeUs > ripeUntilUs; });
        QList<SessionRecord> batch(std::make_move_iterator(held.begin()),
                                   std::make_move_iterator(firstUnripe));
        held.erase(held.begin(), firstUnripe);
        // One handed over later than the reordering allows keeps the order it came in: a
        // session's times never go backwards.
        for (SessionRecord &record : batch) {
            lastWrittenUs = record.timeUs = std::max(record.timeUs, lastWrittenUs);
        }
        writeBatch(batch);
        forgetWritten(batch);
        if (!last && std::chrono::steady_clock::now() - lastSync >= syncInterval) {
            lastSync = std::chrono::steady_clock::now();
            if (!writer.sync()) {
                fail(writer.errorString());
            }
        }
    }
}

void SessionRecorder::forgetWritten(const QList<SessionRecord> &batch)
{
    qint64 bytes = 0;
    for (const SessionRecord &record : batch) {
        bytes += record.packet.size();
    }
    const std::lock_guard lock(mutex);
    waitingBytes -= bytes;
}

void SessionRecorder::writeBatch(const QList<SessionRecord> &batch)
{
    // After a failed write the writer refuses every later one, so the file keeps no holes.
    if (!batch.isEmpty() && !writer.write(batch)) {
        fail(writer.errorString());
    }
}

void SessionRecorder::fail(const QString &error)
{
    {
        const std::lock_guard lock(mutex);
        if (!failure.isEmpty()) {
            return;
        }
        failure = error;
        accepting = false;
        pending.clear();
    }
    recording.store(false, std::memory_order_relaxed);
    emit failed(error);
}
