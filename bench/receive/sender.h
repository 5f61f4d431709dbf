#pragma once

// The flood's sender: a process of its own (this benchmark again, with --send), so that its CPU
// time is nobody's but its own, with as many threads as the rate needs, each pacing its share in
// sendmmsg batches. It reports the rate it reached, which a run compares with the rate it asked
// for. Once the flood is sent it reports, and then sends the marker of the flood every 100 ms
// until it is stopped: from a process that the receiver cannot hold up, the marker leaves as the
// flood ends.

#include "floods.h"

#include <QProcess>
#include <QStringList>

#include <optional>

namespace receivebench {

struct SenderReport
{
    qint64 sent = 0;
    qint64 failed = 0;
    qint64 elapsedMicroseconds = 0;
    // When the last datagram was sent, on the steady clock that every process shares.
    qint64 endedAtMicroseconds = 0;
    int threads = 0;

    double reachedRate() const
    {
        return elapsedMicroseconds > 0 ? double(sent) * 1e6 / double(elapsedMicroseconds) : 0;
    }
};

// Whether the command line asks this process to be the sender.
bool isSenderCommand(const QStringList &arguments);
// Sends as the arguments say and prints the report for startSender's caller; returns the exit
// code.
int runSenderCommand(const QStringList &arguments);

class SenderProcess
{
public:
    SenderProcess(quint16 port, FloodKind kind, qint64 rate, qint64 count, int marker);
    ~SenderProcess();
    SenderProcess(const SenderProcess &) = delete;
    SenderProcess &operator=(const SenderProcess &) = delete;

    // The report, once the flood has been sent.
    std::optional<SenderReport> report();
    // Stops the markers.
    void stop();

private:
    QProcess process;
};

} // namespace receivebench
