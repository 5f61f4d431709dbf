// Receive throughput: floods of valid "/osc/channel ,iii" datagrams at rising rates into a
// listening TrimbalBackend and into liblo's oscdump, side by side. A rate counts as handled when
// every datagram sent was received; kernel drops are read from "Udp RcvbufErrors" in
// /proc/net/snmp (a counter of the whole machine, so other traffic can add to it).
//
// Usage: bench_receive [seconds per rate] [rate ...]

#include "backend/trimbalbackend.h"
#include "osc/oscencoding.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The listening port of the run: whichever of trimbal's two ports is free.
quint16 benchPort = 0;
constexpr int drainIdleMs = 1000;

struct Outcome
{
    qint64 received = 0;
    qint64 kernelDrops = 0;
    qint64 failedSends = 0;
};

[[noreturn]] void fail(const char *reason)
{
    std::printf("%s\n", reason);
    std::exit(1);
}

qint64 udpReceiveBufferErrors()
{
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return -1;
    }
    // A /proc file reports a size of 0, so it is read whole rather than up to its end.
    QList<QByteArray> names;
    const QList<QByteArray> lines = snmp.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.value(0) != "Udp:") {
            continue;
        }
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        return fields.value(names.indexOf("RcvbufErrors")).toLongLong();
    }
    return -1;
}

// Sends `count` datagrams at `rate` a second from a thread of its own, paced in small batches so
// that the flood is even rather than one burst.
class Flood
{
public:
    Flood(qint64 rate, qint64 count)
        : rate(rate)
        , count(count)
    {
        for (int channel = 1; channel <= 512; ++channel) {
            datagrams.append(buildOscChannelMessage(0, channel, channel % 256));
        }
    }

    void start()
    {
        sender = std::thread([this] { run(); });
    }
    void join() { sender.join(); }
    bool isFinished() const { return finished.load(); }
    qint64 failedSends() const { return sendFailures.load(); }

private:
    void run()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(benchPort);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const qint64 batch = qMax<qint64>(1, rate / 20000);
        const auto interval = std::chrono::nanoseconds(1'000'000'000LL * batch / rate);
        auto due = std::chrono::steady_clock::now();
        for (qint64 sent = 0; sent < count;) {
            for (qint64 i = 0; i < batch && sent < count; ++i, ++sent) {
                const QByteArray &datagram = datagrams.at(sent % datagrams.size());
                if (::sendto(fd, datagram.constData(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr *>(&target), sizeof target) < 0) {
                    ++sendFailures;
                }
            }
            due += interval;
            std::this_thread::sleep_until(due);
        }
        ::close(fd);
        finished = true;
    }

    qint64 rate;
    qint64 count;
    QList<QByteArray> datagrams;
    std::thread sender;
    std::atomic<bool> finished{false};
    std::atomic<qint64> sendFailures{0};
};

// Runs the event loop until the flood is over and `received` has stopped growing.
qint64 drain(Flood &flood, qint64 expected, const std::function<qint64()> &received)
{
    QElapsedTimer idle;
    qint64 last = -1;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const qint64 now = received();
        if (now != last) {
            last = now;
            idle.restart();
        }
        if (flood.isFinished() && (now >= expected || idle.elapsed() > drainIdleMs)) {
            return now;
        }
    }
}

Outcome measureTrimbal(qint64 rate, qint64 count)
{
    TrimbalBackend backend;
    for (int index = 0; index < 2 && !backend.getIsRunning(); ++index) {
        backend.setSelectedPortIndex(index);
        backend.startEmulation();
    }
    if (!backend.getIsRunning() || (benchPort != 0 && backend.getBaudRate() != benchPort)) {
        fail("trimbal could not listen on UDP 9000 or 9001");
    }
    benchPort = static_cast<quint16>(backend.getBaudRate());
    const qint64 dropsBefore = udpReceiveBufferErrors();
    Flood flood(rate, count);
    flood.start();
    Outcome outcome;
    outcome.received = drain(flood, count, [&backend] { return backend.getPacketCount(); });
    flood.join();
    outcome.failedSends = flood.failedSends();
    outcome.kernelDrops = udpReceiveBufferErrors() - dropsBefore;
    backend.stopEmulation();
    return outcome;
}

qint64 lineCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return file.readAll().count('\n');
}

Outcome measureOscdump(qint64 rate, qint64 count, const QString &folder)
{
    const QString output = QDir(folder).filePath(QStringLiteral("oscdump_%1.txt").arg(rate));
    QProcess oscdump;
    oscdump.setStandardOutputFile(output);
    oscdump.start(QStringLiteral("oscdump"), {QStringLiteral("-L"), QString::number(benchPort)});
    if (!oscdump.waitForStarted()) {
        fail("oscdump did not start");
    }
    // Probe until oscdump prints, so that the flood does not start before it listens.
    for (QDeadlineTimer deadline(10000); lineCount(output) == 0 && !deadline.hasExpired();) {
        Flood once(1000, 1);
        once.start();
        once.join();
        QThread::msleep(50);
    }
    const qint64 probes = lineCount(output);
    const qint64 dropsBefore = udpReceiveBufferErrors();
    Flood flood(rate, count);
    flood.start();
    Outcome outcome;
    outcome.received =
        drain(flood, count + probes, [&output] { return lineCount(output); }) - probes;
    flood.join();
    outcome.failedSends = flood.failedSends();
    outcome.kernelDrops = udpReceiveBufferErrors() - dropsBefore;
    oscdump.terminate();
    oscdump.waitForFinished();
    return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const double seconds = arguments.isEmpty() ? 2.0 : arguments.takeFirst().toDouble();
    QList<qint64> rates;
    for (const QString &rate : arguments) {
        rates.append(rate.toLongLong());
    }
    if (rates.isEmpty()) {
        rates = {5000, 10000, 20000, 40000, 80000, 160000};
    }

    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    // trimbal writes a debug line per datagram; a console would measure the terminal instead.
    if (std::freopen(QDir(folder.path()).filePath("stderr.txt").toLocal8Bit().constData(), "w",
                     stderr) == nullptr) {
        std::perror("stderr");
    }

    std::printf("%9s %9s | %12s %12s | %12s %12s\n", "rate/s", "sent", "trimbal rx", "kernel drops",
                "oscdump rx", "kernel drops");
    qint64 bestTrimbal = 0;
    qint64 bestOscdump = 0;
    for (const qint64 rate : rates) {
        const qint64 count = static_cast<qint64>(rate * seconds);
        const Outcome trimbal = measureTrimbal(rate, count);
        const Outcome oscdump = measureOscdump(rate, count, folder.path());
        std::printf("%9lld %9lld | %12lld %12lld | %12lld %12lld\n", rate, count, trimbal.received,
                    trimbal.kernelDrops, oscdump.received, oscdump.kernelDrops);
        if (trimbal.failedSends + oscdump.failedSends > 0) {
            std::printf("          failed sends: %lld to trimbal, %lld to oscdump\n",
                        trimbal.failedSends, oscdump.failedSends);
        }
        std::fflush(stdout);
        if (trimbal.received == count) {
            bestTrimbal = qMax(bestTrimbal, rate);
        }
        if (oscdump.received == count) {
            bestOscdump = qMax(bestOscdump, rate);
        }
    }
    std::printf("highest rate without loss: trimbal %lld/s, oscdump %lld/s\n", bestTrimbal,
                bestOscdump);
    return 0;
}
