// Receive throughput: floods of valid "/osc/channel ,iii" datagrams at rising rates into a
// listening TrimbalBackend and into liblo's oscdump, side by side. A rate counts as handled when
// every datagram sent was received; kernel drops are read from "Udp RcvbufErrors" in
// /proc/net/snmp (a counter of the whole machine, so other traffic can add to it).
//
// With --window, the window of the UI benchmarks (status and monitor shown) is measured too, in
// the same run, and so is how long a click on "Test" takes to send during floods of valid,
// invalid and mixed datagrams; it needs an X server:
//   xvfb-run -a -s "-screen 0 1400x900x24" bench_receive --window [seconds per rate] [rate ...]
//
// Usage: bench_receive [--window] [seconds per rate] [rate ...]

#include "backend/trimbalbackend.h"
#include "osc/oscencoding.h"
#include "uibench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The listening port of the run: whichever of trimbal's two ports is free.
quint16 benchPort = 0;
constexpr int drainIdleMs = 1000;
constexpr qint64 maximumBatch = 64;
constexpr qint64 clickFloodRate = 100000;

struct Outcome
{
    qint64 received = 0;
    qint64 kernelDrops = 0;
    qint64 failedSends = 0;
    // How long after the last datagram was sent the receiver was still handling the flood: what
    // the queues carried beyond the receiver's own pace.
    qint64 catchUpMs = 0;
    // CPU time per datagram handled: trimbal's GUI thread and the port's delivery thread, which
    // handles each datagram (its receive thread not counted), or the whole oscdump process.
    // Unlike the rates, it does not depend on what else the machine runs; 1,000,000 / it is the
    // rate that one free core would keep up with.
    double cpuMicrosecondsPerDatagram = 0;
};

qint64 threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

qint64 cpuMicrosecondsFromStat(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1000000 / sysconf(_SC_CLK_TCK);
}

qint64 processCpuMicroseconds(qint64 pid)
{
    return cpuMicrosecondsFromStat(QStringLiteral("/proc/%1/stat").arg(pid));
}

// The CPU time of this process's threads of the given name, from their /proc entries.
qint64 namedThreadsCpuMicroseconds(const QByteArray &name)
{
    qint64 total = 0;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            total += cpuMicrosecondsFromStat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        }
    }
    return total;
}

qint64 handlingCpuMicroseconds()
{
    return threadCpuMicroseconds() + namedThreadsCpuMicroseconds("trimbal-deliver");
}

double perDatagram(qint64 cpuMicroseconds, qint64 received)
{
    return received > 0 ? double(cpuMicroseconds) / double(received) : 0;
}

struct Drained
{
    qint64 received = 0;
    qint64 catchUpMs = 0;
};

qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

enum class FloodKind { Valid, Invalid, Mixed };

// Channel messages for all 512 channels; datagrams the parser refuses (an address it does not
// take, as a host's other traffic would be); or both in turn.
QList<QByteArray> floodDatagrams(FloodKind kind)
{
    QList<QByteArray> datagrams;
    for (int channel = 1; channel <= 512; ++channel) {
        const QByteArray valid = buildOscChannelMessage(0, channel, channel % 256);
        const QByteArray invalid =
            buildOscMessage(QStringLiteral("/deck1/volume"), QStringLiteral("i"), {channel});
        if (kind != FloodKind::Invalid) {
            datagrams.append(valid);
        }
        if (kind != FloodKind::Valid) {
            datagrams.append(invalid);
        }
    }
    return datagrams;
}

// Sends `count` datagrams at `rate` a second from a thread of its own, paced in small batches so
// that the flood is even rather than one burst. Each batch is one sendmmsg call, so that the
// sender takes little of the two cores that the receivers need.
class Flood
{
public:
    Flood(qint64 rate, qint64 count, quint16 port = benchPort,
          QList<QByteArray> datagrams = floodDatagrams(FloodKind::Valid))
        : rate(rate)
        , count(count)
        , port(port)
        , datagrams(std::move(datagrams))
    {}
    ~Flood()
    {
        if (sender.joinable()) {
            sender.join();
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
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const qint64 batch = qBound<qint64>(1, rate / 20000, maximumBatch);
        const auto interval = std::chrono::nanoseconds(1'000'000'000LL * batch / rate);
        std::vector<iovec> payloads(batch);
        std::vector<mmsghdr> messages(batch);
        auto due = std::chrono::steady_clock::now();
        for (qint64 sent = 0; sent < count;) {
            const qint64 now = qMin(batch, count - sent);
            for (qint64 i = 0; i < now; ++i) {
                const QByteArray &datagram = datagrams.at((sent + i) % datagrams.size());
                payloads[i] = iovec{const_cast<char *>(datagram.constData()),
                                    static_cast<size_t>(datagram.size())};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_name = &target;
                messages[i].msg_hdr.msg_namelen = sizeof target;
                messages[i].msg_hdr.msg_iov = &payloads[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int accepted = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(now), 0);
            sendFailures += now - qMax(accepted, 0);
            sent += now;
            due += interval;
            std::this_thread::sleep_until(due);
        }
        ::close(fd);
        finished = true;
    }

    qint64 rate;
    qint64 count;
    quint16 port;
    QList<QByteArray> datagrams;
    std::thread sender;
    std::atomic<bool> finished{false};
    std::atomic<qint64> sendFailures{0};
};

// Runs the event loop until the flood is over and `received` has stopped growing.
Drained drain(Flood &flood, qint64 expected, const std::function<qint64()> &received)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastChangeAt = 0;
    qint64 finishedAt = -1;
    qint64 last = -1;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const qint64 now = received();
        if (finishedAt < 0 && flood.isFinished()) {
            finishedAt = clock.elapsed();
        }
        if (now != last) {
            last = now;
            lastChangeAt = clock.elapsed();
        }
        if (finishedAt >= 0 && (now >= expected || clock.elapsed() - lastChangeAt > drainIdleMs)) {
            return {now, qMax<qint64>(0, lastChangeAt - finishedAt)};
        }
    }
}

// Floods a listening backend, in this process, and waits until it has handled the flood.
Outcome floodBackend(const TrimbalBackend &backend, qint64 rate, qint64 count, quint16 port)
{
    const qint64 dropsBefore = udpReceiveBufferErrors();
    const qint64 cpuBefore = handlingCpuMicroseconds();
    Flood flood(rate, count, port);
    flood.start();
    Outcome outcome;
    const Drained drained = drain(flood, count, [&backend] { return backend.getPacketCount(); });
    outcome.received = drained.received;
    outcome.catchUpMs = drained.catchUpMs;
    outcome.cpuMicrosecondsPerDatagram =
        perDatagram(handlingCpuMicroseconds() - cpuBefore, outcome.received);
    flood.join();
    outcome.failedSends = flood.failedSends();
    outcome.kernelDrops = udpReceiveBufferErrors() - dropsBefore;
    return outcome;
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
    const Outcome outcome = floodBackend(backend, rate, count, benchPort);
    backend.stopEmulation();
    return outcome;
}

// Everything the debug log files of the run hold, parts included.
qint64 debugLogBytes()
{
    qint64 bytes = 0;
    const QFileInfoList files =
        QDir().entryInfoList({QStringLiteral("trimbal_debug_*.log")}, QDir::Files);
    for (const QFileInfo &file : files) {
        bytes += file.size();
    }
    return bytes;
}

void keepHandlingEventsFor(int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// What a flood costs on disk: the bytes the backend's debug log gains while a flood of each kind
// arrives and is handled, scaled to a minute of flood.
void printDebugLogGrowth(qint64 rate, double seconds)
{
    std::printf("\ndebug log written per minute of a %lld/s flood (measured over %.0f s):\n", rate,
                seconds);
    const struct
    {
        const char *name;
        FloodKind kind;
    } floods[] = {
        {"valid", FloodKind::Valid}, {"invalid", FloodKind::Invalid}, {"mixed", FloodKind::Mixed}};
    for (const auto &flood : floods) {
        TrimbalBackend backend;
        backend.setSelectedPortIndex(benchPort == 9001 ? 1 : 0);
        backend.startEmulation();
        if (!backend.getIsRunning()) {
            fail("trimbal could not listen for the debug log measurement");
        }
        const qint64 before = debugLogBytes();
        Flood sender(rate, static_cast<qint64>(rate * seconds), benchPort,
                     floodDatagrams(flood.kind));
        sender.start();
        while (!sender.isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // The queue behind the kernel empties, and the once-a-second summaries are written.
        keepHandlingEventsFor(1500);
        sender.join();
        const double perMinute = double(debugLogBytes() - before) * 60.0 / seconds;
        std::printf("  flood %-8s %8.2f MB\n", flood.name, perMinute / 1e6);
        backend.stopEmulation();
    }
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
    const qint64 cpuBefore = processCpuMicroseconds(oscdump.processId());
    Flood flood(rate, count);
    flood.start();
    Outcome outcome;
    const Drained drained = drain(flood, count + probes, [&output] { return lineCount(output); });
    outcome.received = drained.received - probes;
    outcome.catchUpMs = drained.catchUpMs;
    outcome.cpuMicrosecondsPerDatagram =
        perDatagram(processCpuMicroseconds(oscdump.processId()) - cpuBefore, outcome.received);
    flood.join();
    outcome.failedSends = flood.failedSends();
    outcome.kernelDrops = udpReceiveBufferErrors() - dropsBefore;
    oscdump.terminate();
    oscdump.waitForFinished();
    return outcome;
}

// The window of the UI benchmarks, status and monitor shown, listening on its own port.
class Window
{
public:
    Window()
        : desk(uibench::shippedQml())
    {
        desk.setChecked("statusToggle", true);
        desk.setChecked("monitorToggle", true);
        desk.setChecked("targetToggle", true);
        uibench::DeskWindow::settle();
    }

    Outcome measure(qint64 rate, qint64 count)
    {
        restartListening();
        return floodBackend(desk.backend, rate, count, uibench::listeningPort);
    }

    // Clicks "Test" as a person would, through the window's event queue, and waits for its first
    // datagram at the target.
    QList<qint64> clickLatenciesMs(int clicks)
    {
        Target target;
        desk.backend.setOscTargetPort(target.port());
        auto *button = qobject_cast<QQuickItem *>(desk.item("testButton"));
        const QPointF centre =
            button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QList<qint64> latencies;
        for (int click = 0; click < clicks; ++click) {
            uibench::runEventLoopFor(clickSpacingMs);
            const qint64 answersBefore = target.answers();
            const qint64 clickedAt = steadyMicroseconds();
            postClick(centre);
            for (QDeadlineTimer deadline(clickTimeoutMs);
                 target.answers() == answersBefore && !deadline.hasExpired();) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            latencies.append(target.answers() == answersBefore
                                 ? -1
                                 : (target.firstAnswerAfter(answersBefore) - clickedAt) / 1000);
        }
        return latencies;
    }

    void restartListening()
    {
        desk.backend.stopEmulation();
        desk.backend.startEmulation();
        if (!desk.backend.getIsRunning()) {
            fail("the window could not listen again");
        }
    }

private:
    static constexpr int clickSpacingMs = 300;
    static constexpr int clickTimeoutMs = 10000;

    // Where the window sends to: a socket read on a thread of its own, so that the time a
    // datagram arrives does not wait for the window's thread.
    class Target
    {
    public:
        Target()
            : fd(::socket(AF_INET, SOCK_DGRAM, 0))
        {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            timeval wait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
                fail("no target socket for the clicks");
            }
            boundPort = ntohs(address.sin_port);
            reader = std::thread([this] { read(); });
        }
        ~Target()
        {
            stopping = true;
            reader.join();
            ::close(fd);
        }
        int port() const { return boundPort; }
        qint64 answers() const { return arrivals.load(); }
        qint64 firstAnswerAfter(qint64 index)
        {
            const std::lock_guard lock(mutex);
            return arrivalTimes.value(index);
        }

    private:
        void read()
        {
            char buffer[2048];
            while (!stopping.load()) {
                if (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                    const qint64 now = steadyMicroseconds();
                    const std::lock_guard lock(mutex);
                    arrivalTimes.append(now);
                    arrivals = arrivalTimes.size();
                }
            }
        }

        int fd;
        int boundPort = 0;
        std::atomic<bool> stopping{false};
        std::atomic<qint64> arrivals{0};
        std::mutex mutex;
        QList<qint64> arrivalTimes;
        std::thread reader;
    };

    // The click waits in the window's event queue behind whatever is there already, as a click
    // from the display does, and then goes the whole way of a pointer press and release.
    void postClick(QPointF at)
    {
        QMetaObject::invokeMethod(
            desk.window,
            [window = desk.window, at] {
                QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
            },
            Qt::QueuedConnection);
    }

    uibench::DeskWindow desk;
};

QString latencyText(const QList<qint64> &latencies)
{
    QList<qint64> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.isEmpty()) {
        return {};
    }
    if (sorted.constFirst() < 0) {
        return QStringLiteral("%1 of %2 clicks unanswered within 10 s")
            .arg(sorted.count(-1))
            .arg(sorted.size());
    }
    return QStringLiteral("median %1 ms, worst %2 ms")
        .arg(sorted.at(sorted.size() / 2))
        .arg(sorted.constLast());
}

void printClickLatencies(Window &window, qint64 rate)
{
    constexpr int clicks = 10;
    const struct
    {
        const char *name;
        FloodKind kind;
    } floods[] = {{"none", FloodKind::Valid},
                  {"valid", FloodKind::Valid},
                  {"invalid", FloodKind::Invalid},
                  {"mixed", FloodKind::Mixed}};
    std::printf("\nclick on \"Test\" to its datagram at the target, window with status and "
                "monitor shown, %lld datagrams/s:\n",
                rate);
    for (const auto &flood : floods) {
        window.restartListening();
        const bool flooding = std::strcmp(flood.name, "none") != 0;
        // Long enough to outlast the clicks, bounded all the same.
        Flood sender(flooding ? rate : 1, flooding ? rate * 8 : 1, uibench::listeningPort,
                     floodDatagrams(flood.kind));
        if (flooding) {
            sender.start();
        }
        const QList<qint64> latencies = window.clickLatenciesMs(clicks);
        std::printf("  flood %-8s %s\n", flood.name, qPrintable(latencyText(latencies)));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const bool withWindow = argc > 1 && std::strcmp(argv[1], "--window") == 0;
    std::unique_ptr<QCoreApplication> app;
    if (withWindow) {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QStringList arguments = app->arguments().mid(withWindow ? 2 : 1);
    const double seconds = arguments.isEmpty() ? 2.0 : arguments.takeFirst().toDouble();
    QList<qint64> rates;
    for (const QString &rate : arguments) {
        rates.append(rate.toLongLong());
    }
    if (rates.isEmpty()) {
        rates = {25000, 50000, 100000, 150000, 200000, 250000, 300000, 400000};
    }

    QTemporaryDir folder;
    uibench::keepFilesIn(folder.path());
    // trimbal writes a debug line per datagram; a console would measure the terminal instead.
    if (std::freopen(QDir(folder.path()).filePath("stderr.txt").toLocal8Bit().constData(), "w",
                     stderr) == nullptr) {
        std::perror("stderr");
    }

    std::unique_ptr<Window> window;
    if (withWindow) {
        window = std::make_unique<Window>();
    }
    std::printf("Each receiver: datagrams handled, kernel drops, how long after the flood ended "
                "it was still handling it (ms), CPU microseconds per datagram.\n");
    std::printf("%9s %9s | %-36s |", "rate/s", "sent", " trimbal backend");
    if (window) {
        std::printf(" %-36s |", " trimbal window, status+monitor");
    }
    std::printf(" %-36s\n", " oscdump");
    const auto printOutcome = [](const Outcome &outcome) {
        std::printf(" %10lld %9lld %8lld %5.1f |", outcome.received, outcome.kernelDrops,
                    outcome.catchUpMs, outcome.cpuMicrosecondsPerDatagram);
    };
    qint64 bestBackend = 0;
    qint64 bestWindow = 0;
    qint64 bestOscdump = 0;
    for (const qint64 rate : rates) {
        const qint64 count = static_cast<qint64>(rate * seconds);
        const Outcome backend = measureTrimbal(rate, count);
        const Outcome shown = window ? window->measure(rate, count) : Outcome{};
        const Outcome oscdump = measureOscdump(rate, count, folder.path());
        std::printf("%9lld %9lld |", rate, count);
        printOutcome(backend);
        if (window) {
            printOutcome(shown);
        }
        printOutcome(oscdump);
        std::printf("\n");
        if (backend.failedSends + shown.failedSends + oscdump.failedSends > 0) {
            std::printf("          failed sends: %lld, %lld, %lld\n", backend.failedSends,
                        shown.failedSends, oscdump.failedSends);
        }
        std::fflush(stdout);
        bestBackend = backend.received == count ? qMax(bestBackend, rate) : bestBackend;
        bestWindow = shown.received == count ? qMax(bestWindow, rate) : bestWindow;
        bestOscdump = oscdump.received == count ? qMax(bestOscdump, rate) : bestOscdump;
    }
    const auto ratio = [bestOscdump](qint64 best) {
        return bestOscdump > 0 ? QStringLiteral(" (%1 x oscdump)")
                                     .arg(double(best) / double(bestOscdump), 0, 'f', 1)
                               : QString();
    };
    std::printf("highest rate without loss: trimbal backend %lld/s%s", bestBackend,
                qPrintable(ratio(bestBackend)));
    if (window) {
        std::printf(", trimbal window %lld/s%s", bestWindow, qPrintable(ratio(bestWindow)));
    }
    std::printf(", oscdump %lld/s\n", bestOscdump);
    printDebugLogGrowth(clickFloodRate, qMax(seconds, 4.0));
    if (window) {
        printClickLatencies(*window, clickFloodRate);
    }
    return 0;
}
