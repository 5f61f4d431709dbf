#pragma once

#include "backend/sessionfile.h"

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Writes a run's packets to a session file from a thread of its own, in batches, so that the
// disk never holds up a packet that is due.
class RecordSink
{
public:
    RecordSink() = default;
    RecordSink(const RecordSink &) = delete;
    RecordSink &operator=(const RecordSink &) = delete;
    ~RecordSink();

    // Writes the header at once, so that a path that cannot be written is known before the run.
    bool open(const QString &path, const SessionHeader &header);
    void add(const SessionRecord &record);
    // Writes what is left and closes the file. The error of the first failed write, or empty.
    QString finish();

private:
    void writeBatches();

    SessionWriter writer;
    std::mutex mutex;
    std::condition_variable wake;
    QList<SessionRecord> pending;
    bool stopping = false;
    std::thread thread;
    QString failure;
};
