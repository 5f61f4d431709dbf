/*
 * Sends a flood from a process of its own, so that the sending costs the benchmark process no CPU
 * time. SenderProcess starts this same executable with the send option, and runSenderCommand is
 * what then runs in the child. The child splits the flood among threads that each keep to a
 * schedule, prints one line of results, and goes on to repeat the marker until it is killed. The
 * parent polls for that line with report() and ends the child with stop(). The argument order and
 * the five fields of the line are agreed between the two halves here, so both must change
 * together.
 */
#include "sender.h"

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace receivebench {

namespace {

const QString sendOption = QStringLiteral("--send");
constexpr qint64 largestBatch = 64;
// A thread is given at most a quarter of a second of sending per second, by an estimate of what a
// loopback send costs: a fixed part and a part per byte.
constexpr double sendMicroseconds = 2.5;
// At 60,000 bytes a datagram is estimated at 2.5 + 30 = 32.5 microseconds.
constexpr double sendMicrosecondsPerByte = 0.0005;
constexpr double threadBudget = 0.25;
constexpr auto markerInterval = std::chrono::milliseconds(100);

// Multiplies the rate by the estimated cost of an average datagram and divides by the budget,
// rounding up. For 20,000 datagrams a second of 60,000 bytes that is 0.65 s of sending per second,
// 2.6 budgets, so 3 threads. The list must not be empty, as its size is a divisor here and in
// sendShare.
int threadsFor(qint64 rate, const QList<QByteArray> &datagrams)
{
    double bytes = 0;
    for (const QByteArray &datagram : datagrams) {
        bytes += datagram.size();
    }
    const double perDatagram =
        sendMicroseconds + sendMicrosecondsPerByte * bytes / datagrams.size();
    const int wanted = int(std::ceil(double(rate) * perDatagram / 1e6 / threadBudget));
    // At most half the hardware threads are used, which leaves the rest to the receiver.
    // hardware_concurrency() may return 0 when it can't tell, and the outer max then still gives
    // one.
    const int most = std::max(1, int(std::thread::hardware_concurrency()) / 2);
    return std::clamp(wanted, 1, most);
}

// One thread's part of the flood. `first` counts from the start of the whole flood, not of the
// cycle, and sendShare wraps it around the list.
struct Share
{
    qint64 first = 0;
    qint64 count = 0;
    qint64 rate = 0;
};

// Sends datagrams first, first + 1, … of the cycle at the share's rate, in batches of one
// sendmmsg call each. Behind its schedule, it sends without pause.
void sendShare(quint16 port, const QList<QByteArray> &datagrams, Share share,
               std::atomic<qint64> &failed)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The rate must be above 0, as the interval divides by it. At 200,000 a second a batch is 10
    // datagrams every 50 microseconds; at 100 a second it is one every 10 milliseconds; from
    // 1,280,000 on it stays at 64.
    const qint64 batch = std::clamp<qint64>(share.rate / 20000, 1, largestBatch);
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL * batch / share.rate);
    // Sized once and never grown, because the message headers hold pointers into `payloads`.
    std::vector<iovec> payloads(batch);
    std::vector<mmsghdr> messages(batch);
    auto due = std::chrono::steady_clock::now();
    for (qint64 sent = 0; sent < share.count;) {
        const qint64 now = std::min(batch, share.count - sent);
        for (qint64 i = 0; i < now; ++i) {
            const QByteArray &datagram = datagrams.at((share.first + sent + i) % datagrams.size());
            // iovec has no const form, but sending only reads the bytes, so the threads can share
            // one list without copying it.
            payloads[i] = iovec{const_cast<char *>(datagram.constData()),
                                static_cast<size_t>(datagram.size())};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &target;
            messages[i].msg_hdr.msg_namelen = sizeof target;
            messages[i].msg_hdr.msg_iov = &payloads[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int accepted = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(now), 0);
        // sendmmsg returns how many messages it took, or -1 if it took none. The rest count as
        // failed and are not retried: 7 taken out of 10 adds 3. A datagram the receiver's full
        // buffer drops is not counted here.
        failed += now - std::max(accepted, 0);
        sent += now;
        // Advances from the planned time rather than the present one, so a late batch is made up
        // for by the next ones: sleep_until returns at once for a time already past.
        due += interval;
        std::this_thread::sleep_until(due);
    }
    ::close(fd);
}

// Until the benchmark stops this process.
[[noreturn]] void sendMarkers(quint16 port, int marker)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QList<QByteArray> datagrams = markerDatagrams(marker);
    // The marker is repeated because a single one could be dropped while the receiver's buffer is
    // still full from the flood.
    while (true) {
        for (const QByteArray &datagram : datagrams) {
            ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                     reinterpret_cast<const sockaddr *>(&target), sizeof target);
        }
        std::this_thread::sleep_for(markerInterval);
    }
}

} // namespace

bool isSenderCommand(const QStringList &arguments)
{
    return arguments.value(1) == sendOption;
}

// bench_receive --send PORT KIND RATE COUNT MARKER
int runSenderCommand(const QStringList &arguments)
{
    // value() gives an empty string for a missing argument, which converts to 0. The check below
    // refuses that for PORT, RATE and COUNT, whereas 0 is a valid MARKER.
    const quint16 port = static_cast<quint16>(arguments.value(2).toUInt());
    const std::optional<FloodKind> kind = floodFromKey(arguments.value(3));
    const qint64 rate = arguments.value(4).toLongLong();
    const qint64 count = arguments.value(5).toLongLong();
    const int marker = arguments.value(6).toInt();
    if (port == 0 || !kind || rate <= 0 || count <= 0) {
        std::fprintf(stderr, "usage: %s --send PORT KIND RATE COUNT MARKER\n",
                     qPrintable(arguments.value(0)));
        return 2;
    }
    // Built before the clock starts, so that the reported time covers the sending alone.
    const QList<QByteArray> datagrams = floodDatagrams(*kind);
    const int threads = threadsFor(rate, datagrams);
    std::atomic<qint64> failed{0};
    std::vector<std::thread> senders;
    const auto start = std::chrono::steady_clock::now();
    for (int thread = 0; thread < threads; ++thread) {
        // Taking the difference of two rounded bounds loses no datagram: 10 over 3 threads starts
        // at 0, 3 and 6, for shares of 3, 3 and 4.
        const qint64 first = count * thread / threads;
        const qint64 share = count * (thread + 1) / threads - first;
        const qint64 shareRate = std::max<qint64>(1, rate / threads);
        // The three numbers are copied because they go out of scope with each pass of the loop.
        // What is captured by reference outlives the threads, which are joined below.
        senders.emplace_back([&, first, share, shareRate] {
            sendShare(port, datagrams, {first, share, shareRate}, failed);
        });
    }
    for (std::thread &sender : senders) {
        sender.join();
    }
    const auto end = std::chrono::steady_clock::now();
    const auto microseconds = [](std::chrono::steady_clock::duration duration) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    };
    // In order: datagrams accepted, datagrams failed, duration, end time and threads. The end is
    // steady-clock time, which on Linux is common to all processes, so the parent can compare it
    // with its own readings.
    std::printf("%lld %lld %lld %lld %d\n", static_cast<long long>(count - failed.load()),
                static_cast<long long>(failed.load()), microseconds(end - start),
                microseconds(end.time_since_epoch()), threads);
    // Output to a pipe is held in a buffer, and sendMarkers never returns, so without the flush
    // the parent would wait for the line in vain.
    std::fflush(stdout);
    sendMarkers(port, marker);
    return 0;
}

SenderProcess::SenderProcess(quint16 port, FloodKind kind, qint64 rate, qint64 count, int marker)
{
    // Only the error channel is passed through, for the usage message; standard output stays with
    // QProcess for report() to read.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {sendOption, QString::number(port), floodKey(kind), QString::number(rate),
                   QString::number(count), QString::number(marker)});
    if (!process.waitForStarted()) {
        qFatal("The sender did not start: %s", qPrintable(process.errorString()));
    }
}

SenderProcess::~SenderProcess()
{
    stop();
}

// Returns without waiting, with nullopt until the line is there, so it can be polled. A wait of 0
// lets QProcess take in pending output without an event loop. The line is consumed by the read, so
// the caller gets the report once and has to keep it.
std::optional<SenderReport> SenderProcess::report()
{
    if (!process.canReadLine()) {
        process.waitForReadyRead(0);
    }
    if (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning) {
            qFatal("The sender ended without a report");
        }
        return std::nullopt;
    }
    const QList<QByteArray> fields = process.readLine().trimmed().split(' ');
    if (fields.size() != 5) {
        qFatal("The sender's report is unreadable");
    }
    return SenderReport{fields.at(0).toLongLong(), fields.at(1).toLongLong(),
                        fields.at(2).toLongLong(), fields.at(3).toLongLong(), fields.at(4).toInt()};
}

// The child never ends by itself after its report, hence the kill. Waiting afterwards ensures that
// its markers have ceased before the caller goes on. A second call, such as the destructor's, does
// nothing.
void SenderProcess::stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace receivebench
