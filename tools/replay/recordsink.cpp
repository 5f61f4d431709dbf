#include "recordsink.h"

#include <chrono>

namespace {

// Long enough to gather packets into a few writes a second, short enough that a crash loses
// little.
constexpr std::chrono::milliseconds batchInterval{50};

} // namespace

RecordSink::~RecordSink()
{
    finish();
}

bool RecordSink::open(const QString &path, const SessionHeader &header)
{
    if (!writer.open(path, header)) {
        failure = writer.errorString();
        return false;
    }
    thread = std::thread([this] { writeBatches(); });
    return true;
}

void RecordSink::add(const SessionRecord &record)
{
    const std::lock_guard lock(mutex);
    pending.append(record);
}

QString RecordSink::finish()
{
    if (thread.joinable()) {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
        writer.close();
    }
    return failure;
}

void RecordSink::writeBatches()
{
    bool last = false;
    while (!last) {
        QList<SessionRecord> batch;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, batchInterval, [this] { return stopping; });
            batch.swap(pending);
            last = stopping;
        }
        // After a failed write the writer refuses every later one: the file keeps no holes.
        if (!batch.isEmpty() && failure.isEmpty() && !writer.write(batch)) {
            failure = writer.errorString();
        }
    }
}
