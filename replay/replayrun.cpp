#include "replayrun.h"

#include "net/targethost.h"
#include "net/udpsocket.h"
#include "sessions/replayschedule.h"
#include "sessions/sessionrecorder.h"

#include <QtEndian>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopSignal = 0;
sigset_t signalsWhileWaiting;

// While packets are sent back to back, the socket is still read after every batch of this many,
// so that answers do not overflow its receive buffer.
constexpr qsizetype fastBatch = 32;
// Reads at most this many datagrams before looking at the send schedule again.
constexpr int readBatch = 256;
constexpr std::chrono::milliseconds progressInterval{100};
constexpr long sendBufferWaitNs = 100'000'000;
constexpr int receiveBufferBytes = 4 * 1024 * 1024;

void rememberSignal(int signalNumber)
{
    stopSignal = signalNumber;
}

qint64 microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

QString peerText(const sockaddr_storage &address)
{
    QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    bool isMapped = false;
    const quint32 v4 = host.toIPv4Address(&isMapped);
    if (isMapped) {
        host = QHostAddress(v4);
    }
    const quint16 port =
        address.ss_family == AF_INET6
            ? qFromBigEndian(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port)
            : qFromBigEndian(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    return hostAndPort(host.toString(), port);
}

// Waits until the socket's send buffer has room again; false when a stop signal came first.
bool waitForRoomToSend(int fd)
{
    pollfd entry{fd, POLLOUT, 0};
    const timespec wait{0, sendBufferWaitNs};
    ::ppoll(&entry, 1, &wait, &signalsWhileWaiting);
    return stopSignal == 0;
}

class Progress
{
public:
    Progress(qsizetype total, qint64 durationUs)
        : onTerminal(::isatty(STDERR_FILENO) == 1)
        , total(total)
        , durationUs(durationUs)
    {}

    void update(qsizetype sent, qsizetype answers, qint64 elapsedUs)
    {
        const Clock::time_point now = Clock::now();
        if (onTerminal) {
            if (now - lastShown >= progressInterval) {
                drawBar(sent, answers, elapsedUs);
                lastShown = now;
            }
            return;
        }
        const qsizetype tenth = total == 0 ? 10 : sent * 10 / total;
        if (tenth > lastTenth) {
            lastTenth = tenth;
            std::fprintf(stderr, "sent %lld of %lld packets at %.3f s, %lld answers\n",
                         qlonglong(sent), qlonglong(total), elapsedUs / 1e6, qlonglong(answers));
        }
    }

    void finish(qsizetype sent, qsizetype answers, qint64 elapsedUs)
    {
        if (onTerminal) {
            drawBar(sent, answers, elapsedUs);
            std::fputc('\n', stderr);
        }
    }

private:
    void drawBar(qsizetype sent, qsizetype answers, qint64 elapsedUs)
    {
        constexpr int width = 30;
        const int filled = total == 0 ? width : int(sent * width / total);
        std::fprintf(stderr, "\r[%.*s%.*s] %lld/%lld packets  %.1f/%.1f s  %lld answers ", filled,
                     "##############################", width - filled,
                     "..............................", qlonglong(sent), qlonglong(total),
                     elapsedUs / 1e6, durationUs / 1e6, qlonglong(answers));
    }

    bool onTerminal;
    qsizetype total;
    qint64 durationUs;
    Clock::time_point lastShown;
    qsizetype lastTenth = 0;
};

// Sleeps until the socket has something or `until` comes, whichever is first; a stop signal
// cuts the wait short.
void waitForSocket(int fd, Clock::time_point until)
{
    const auto left = std::max(until - Clock::now(), Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{
        seconds.count(),
        long(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    pollfd entry{fd, POLLIN, 0};
    ::ppoll(&entry, 1, &timeout, &signalsWhileWaiting);
}

// One run: packets go out when due, answers are read in between, until the end or a signal.
class ReplayLoop
{
public:
    ReplayLoop(const ReplayPlan &plan, SessionRecorder *recorder, const UdpEndpoint &endpoint)
        : plan(plan)
        , recorder(recorder)
        , endpoint(endpoint)
        , targetText(hostAndPort(plan.target.toString(), plan.targetPort))
        , total(plan.packets.size())
        , progress(total, plannedDurationUs(plan))
        , start(Clock::now())
        // With nothing to send, the run only listens for the settle time.
        , end(start +
              std::chrono::microseconds(total == 0 ? std::max(plan.minimumDurationUs, plan.settleUs)
                                                   : plan.minimumDurationUs))
    {
        schedule.startAt(start, 0);
    }

    ReplayOutcome run()
    {
        while (stopSignal == 0 && sendDuePackets()) {
            receiveWaiting();
            reportRefusal();
            progress.update(outcome.sent, outcome.received.size(), microsecondsSince(start));
            if (outcome.sent == total && Clock::now() >= end) {
                break;
            }
            waitForSocket(endpoint.descriptor(), nextWake());
        }
        if (outcome.error.isEmpty()) {
            receiveWaiting();
            reportRefusal();
            outcome.signal = stopSignal;
            progress.finish(outcome.sent, outcome.received.size(), microsecondsSince(start));
        }
        return outcome;
    }

private:
    static qint64 plannedDurationUs(const ReplayPlan &plan)
    {
        const qint64 lastDueUs =
            plan.asFastAsPossible || plan.packets.isEmpty() ? 0 : plan.dueUs.last();
        return std::max(lastDueUs + plan.settleUs, plan.minimumDurationUs);
    }

    Clock::time_point dueAt(qsizetype index) const { return schedule.dueAt(plan.dueUs[index]); }

    bool nextIsDue(qsizetype sentNow) const
    {
        if (outcome.sent == total) {
            return false;
        }
        return plan.asFastAsPossible ? sentNow < fastBatch : Clock::now() >= dueAt(outcome.sent);
    }

    // False when the run has to end: a packet could not be sent, or a signal came meanwhile.
    bool sendDuePackets()
    {
        for (qsizetype sentNow = 0; nextIsDue(sentNow); ++sentNow) {
            const QByteArray &packet = plan.packets[outcome.sent];
            const qint64 sentAt = microsecondsSince(start);
            if (!sendOne(packet)) {
                return false;
            }
            if (recorder) {
                recorder->append(SessionDirection::Sent, packet, targetText, sentAt);
            }
            if (++outcome.sent == total) {
                end = std::max(end, Clock::now() + std::chrono::microseconds(plan.settleUs));
            }
        }
        return true;
    }

    // The socket does not block, and sending back to back can fill its buffer; a stop signal
    // still ends the wait for room.
    bool sendOne(const QByteArray &packet)
    {
        for (;;) {
            switch (endpoint.send(packet, plan.target, plan.targetPort, outcome.error)) {
            case UdpEndpoint::SendResult::Sent:
                return true;
            case UdpEndpoint::SendResult::Failed:
                return false;
            case UdpEndpoint::SendResult::BufferFull:
                if (!waitForRoomToSend(endpoint.descriptor())) {
                    return false;
                }
            }
        }
    }

    void receiveWaiting()
    {
        endpoint.readWaiting(readBatch, [this](const QByteArray &packet,
                                               const sockaddr_storage &from) {
            const SessionRecord record{
                microsecondsSince(start), SessionDirection::Received, peerText(from), packet, {}};
            if (recorder) {
                recorder->append(record.direction, record.packet, record.peer, record.timeUs);
            }
            outcome.received.append(record);
        });
    }

    // Once a run: every packet after the first refusal would be refused too.
    void reportRefusal()
    {
        if (endpoint.wasRefused() && !refusalReported) {
            refusalReported = true;
            std::fprintf(stderr, "trimbal-replay: Nobody is listening on %s\n",
                         qPrintable(targetText));
        }
    }

    Clock::time_point nextWake() const
    {
        if (outcome.sent == total) {
            return end;
        }
        return plan.asFastAsPossible ? Clock::now() : dueAt(outcome.sent);
    }

    const ReplayPlan &plan;
    SessionRecorder *recorder;
    const UdpEndpoint &endpoint;
    const QString targetText;
    const qsizetype total;
    Progress progress;
    const Clock::time_point start;
    // The plan's times are scaled already.
    ReplaySchedule schedule;
    Clock::time_point end;
    ReplayOutcome outcome;
    bool refusalReported = false;
};

} // namespace

void holdStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, &signalsWhileWaiting);
    sigdelset(&signalsWhileWaiting, SIGINT);
    sigdelset(&signalsWhileWaiting, SIGTERM);
    struct sigaction action
    {};
    action.sa_handler = rememberSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

ReplayOutcome runReplay(const ReplayPlan &plan, SessionRecorder *recorder)
{
    // The kernel's default slack of 50 µs on timed waits would make every packet that much late.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    UdpEndpoint endpoint;
    const QString error = endpoint.open(plan.listenPort, receiveBufferBytes);
    if (!error.isEmpty()) {
        return {{}, 0, 0, error};
    }
    return ReplayLoop(plan, recorder, endpoint).run();
}
