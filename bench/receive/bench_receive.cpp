// Receive throughput and responsiveness under floods, trimbal beside liblo's oscdump in the same
// run. Every flood comes from a sender process of its own (as many threads as its rate needs)
// that reports the rate it reached; a run below the rate asked for says so. The receivers are
// measured from outside: the whole process's CPU time (/proc/PID/stat) per datagram handled, its
// resident memory before, at its peak and 10 s after the flood, the kernel's drops for its socket
// (/proc/net/udp), the drops its own queue reports on standard error, and the bytes it writes
// there. oscdump gets the same kernel receive buffer as trimbal. A receiver has caught up when it
// shows a marker (channels 1-3 set to new values) sent after the flood: its RGB readout for
// trimbal, its output for oscdump.
//
// Without --window trimbal is its backend in this process, listening on UDP 9001. With --window
// it is the shipped program, started as a user starts it (scratch home and configuration, the
// example desk, status, monitor, inspector and log shown, accessibility on) and clicked through
// the X server: during each flood "Test" is clicked twice a second, each click timed from the
// button's release to its datagram's kernel receive time at the benchmark's socket. It needs an
// X server:
//   xvfb-run -a -s "-screen 0 1400x900x24" bench_receive --window
// Other helpers' traffic on loopback would collide with its ports; run it in a network namespace
// of its own: unshare -n sh -c 'ip link set lo up && bench_receive …'

#include "backend/trimbalbackend.h"
#include "deskloading.h"
#include "floods.h"
#include "processfacts.h"
#include "sender.h"
#include "shippedwindow.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace receivebench;

namespace {

// With --window all three ports can be in use at once: the in-process backend goes on listening on
// 9001 beside the shipped program, and oscdump joins them for its floods. They must therefore
// differ.
constexpr quint16 windowPort = 9000;
constexpr quint16 backendPort = 9001;
constexpr quint16 oscdumpPort = 9002;
// The step of the polling loops and the gap between two memory samples, so a time found by
// polling, such as a catch-up, can come out some 10 ms late, plus what the check itself takes.
constexpr int pollMs = 10;
// Has to stay below catchUpLimitMs: waitForCatchUp gives up at that limit, and a reading due later
// would be left at 0.
constexpr qint64 memoryAfterMs = 10000;
// printOutcome writes this limit out as "> 60 s", and the table's heading and the legend write out
// the 10 s above, so those texts have to change with the numbers.
constexpr qint64 catchUpLimitMs = 60000;
constexpr int clickIntervalMs = 500;
// A flood of 10 s gets its first click after 1 s and then one every 500 ms plus the time the click
// takes, so about 18 clicks.
constexpr int firstClickMs = 1000;
constexpr int idleClicks = 10;
// A sender that reached less than this share of its rate says so.
constexpr double nominalShare = 0.97;
// main moves into a scratch folder before the desk is loaded, so a path relative to the starting
// folder would not be found.
const QString exampleDesk = QStringLiteral(TRIMBAL_SOURCE_DIR "/examples/fixtures/dj-desk.json");

// For spans and deadlines, since setting the system's clock does not move it. On Linux it counts
// from the same point in every process, which is what lets waitForCatchUp subtract the sender's
// end time from it.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock for clicks: releases and kernel receive times are subtracted from one another, so both
// have to be CLOCK_REALTIME nanoseconds. steadyMs() has another origin and must not be mixed with
// it.
qint64 realtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Waits with this thread's event loop running. A plain sleep would hold up the events of objects
// that live on this thread, the in-process backend and the QProcess of oscdump among them.
void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 fileSize(const QString &path)
{
    // QFileInfo gives 0 for a file that does not exist, so output not yet written counts as empty.
    return QFileInfo(path).size();
}

// What trimbal's debug log files in `folder` hold, parts included.
qint64 debugLogBytes(const QString &folder)
{
    // Useful as a difference between two calls: files left by earlier floods are in both sums and
    // cancel out.
    qint64 bytes = 0;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("trimbal_debug_*.log")}, QDir::Files);
    for (const QFileInfo &file : files) {
        bytes += file.size();
    }
    return bytes;
}

// The datagrams the receiver's own queue dropped, as its console reports them from `offset` on.
qint64 reportedQueueDrops(const QString &consolePath, qint64 offset)
{
    QFile console(consolePath);
    // Starting at `offset` leaves out what earlier floods reported in the same file. A console
    // that cannot be opened or positioned counts as no drops.
    if (!console.open(QIODevice::ReadOnly) || !console.seek(offset)) {
        return 0;
    }
    static const QRegularExpression dropped(
        QStringLiteral("receive queue full:?\\s*([\\d,]+) datagrams dropped"));
    qint64 total = 0;
    const QString text = QString::fromUtf8(console.readAll());
    for (const QRegularExpressionMatch &match : dropped.globalMatch(text)) {
        // The reports are added up, so each is taken as a number of its own and not as a running
        // total: "1,500" and then "250" make 1,750. The commas have to go first, as toLongLong()
        // does not accept them here.
        total += match.captured(1).remove(QLatin1Char(',')).toLongLong();
    }
    return total;
}

// --- Receivers ------------------------------------------------------------------------------

class Receiver
{
public:
    virtual ~Receiver() = default;
    virtual QString name() const = 0;
    // Ask for it afresh for each flood: oscdump is a new process each time and has an id only
    // between beforeFlood() and afterFlood().
    virtual qint64 pid() const = 0;
    virtual quint16 port() const = 0;
    virtual QString consolePath() const = 0;
    // What its log (trimbal's debug log files, oscdump's output) holds.
    virtual qint64 logBytes() const = 0;
    // Hooks for a receiver that has to be started and stopped around each flood. trimbal leaves
    // them empty and runs on from one flood to the next, which is why its counts are taken as
    // differences from a baseline.
    virtual void beforeFlood() {}
    virtual void afterFlood() {}
    virtual bool showsMarker(int value) = 0;
    // The drops the receiver itself shows to its user, counted since it began listening.
    virtual std::optional<qint64> shownDrops() { return std::nullopt; }
    // Null means there is no button to click: sendFlood then starts no Clicker, and waitForCatchUp
    // waits for no answers.
    virtual ShippedWindow *window() { return nullptr; }
};

// trimbal's backend in this process. Its console is this process's standard error.
class BackendReceiver : public Receiver
{
public:
    explicit BackendReceiver(QString console)
        : console(std::move(console))
    {
        loadDeskAndWait(backend, exampleDesk);
        // The port is found by its label, so this text has to match the backend's list to the
        // letter. An unknown label gives index -1; the check of getIsRunning() below ends the run
        // if the backend is not listening.
        backend.setSelectedPortIndex(
            backend.getAvailablePorts().indexOf(QStringLiteral("UDP %1 (OSC)").arg(backendPort)));
        backend.startEmulation();
        if (!backend.getIsRunning()) {
            qFatal("The backend cannot listen on UDP %d", backendPort);
        }
    }
    QString name() const override { return QStringLiteral("trimbal backend"); }
    // The figures read by this id are those of the benchmark's own process, so its polling and the
    // MemoryWatch thread are counted in them.
    qint64 pid() const override { return ::getpid(); }
    quint16 port() const override { return backendPort; }
    QString consolePath() const override { return console; }
    // Relies on main having made the scratch folder the current one before the backend starts.
    qint64 logBytes() const override { return debugLogBytes(QDir::currentPath()); }
    bool showsMarker(int value) override
    {
        // The three values come from one: for marker 1 they are 1, 84 (1 ^ 0x55) and 171 (1 ^
        // 0xAA). All three have to match, so that a single channel left at a fitting value by the
        // flood is not taken for the marker.
        return backend.getChannelValue(1) == value &&
               backend.getChannelValue(2) == (value ^ 0x55) &&
               backend.getChannelValue(3) == (value ^ 0xAA);
    }

private:
    QString console;
    TrimbalBackend backend;
};

// Passes everything on to ShippedWindow, which is the program in a process of its own. It is the
// one receiver that can be clicked and that has drops on show, so the click and "shown" columns
// are filled for it alone.
class WindowReceiver : public Receiver
{
public:
    explicit WindowReceiver(const QString &binary)
        : shipped(binary, exampleDesk, windowPort)
    {}
    QString name() const override { return QStringLiteral("trimbal window"); }
    qint64 pid() const override { return shipped.pid(); }
    quint16 port() const override { return windowPort; }
    QString consolePath() const override { return shipped.consolePath(); }
    qint64 logBytes() const override { return debugLogBytes(shipped.folder()); }
    bool showsMarker(int value) override
    {
        return shipped.showsColour(value, value ^ 0x55, value ^ 0xAA);
    }
    std::optional<qint64> shownDrops() override { return shipped.shownDrops(); }
    ShippedWindow *window() override { return &shipped; }

private:
    ShippedWindow shipped;
};

// liblo's oscdump, started afresh for each flood with the receive buffer of trimbal's socket.
class OscdumpReceiver : public Receiver
{
public:
    OscdumpReceiver(QString folder, int receiveBuffer)
        : folder(std::move(folder))
        , receiveBuffer(receiveBuffer)
    {}
    // Ends an oscdump still running when the benchmark is done. Inside a destructor the call goes
    // to this class's own afterFlood().
    ~OscdumpReceiver() override { afterFlood(); }
    QString name() const override { return QStringLiteral("oscdump"); }
    qint64 pid() const override { return process.processId(); }
    quint16 port() const override { return oscdumpPort; }
    QString consolePath() const override { return folder + QStringLiteral("/oscdump.err"); }
    qint64 logBytes() const override { return fileSize(outputPath()); }
    void beforeFlood() override
    {
        // Each flood starts with an empty output file, so a marker left from an earlier flood
        // cannot be found in it.
        QFile::remove(outputPath());
        process.setStandardOutputFile(outputPath());
        // Appended to, unlike the output: the baseline notes the size before the flood, and only
        // what follows is counted.
        process.setStandardErrorFile(consolePath(), QIODevice::Append);
        process.start(QStringLiteral("oscdump"),
                      {QStringLiteral("-L"), QString::number(oscdumpPort)});
        if (!process.waitForStarted()) {
            qFatal("oscdump did not start");
        }
        // A started process need not have bound its socket yet, and datagrams sent before that
        // would be lost without being counted as its drops. So this waits, for 10 s at most, until
        // the port shows up among the UDP sockets.
        for (const qint64 deadline = steadyMs() + 10000; !udpSocket(oscdumpPort);) {
            if (steadyMs() > deadline) {
                qFatal("oscdump did not listen on UDP %d", oscdumpPort);
            }
            runEventLoopFor(pollMs);
        }
        // Possible only once the socket exists, and done before the flood. Anything but exactly
        // the size of trimbal's buffer ends the run, because kernel drops under different buffers
        // could not be compared.
        const std::optional<int> granted =
            forceReceiveBuffer(pid_t(process.processId()), oscdumpPort, receiveBuffer);
        if (!granted || *granted != receiveBuffer) {
            qFatal("oscdump's receive buffer could not be made %d bytes", receiveBuffer);
        }
    }
    void afterFlood() override
    {
        // Does nothing if the process is not running, so the destructor may call it again after
        // the last flood.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished();
        }
    }
    bool showsMarker(int value) override
    {
        QFile output(outputPath());
        if (!output.open(QIODevice::ReadOnly)) {
            return false;
        }
        // Reads only the last 4096 bytes, since the file grows with the flood and is looked at on
        // every poll. A shorter file is read from its start.
        output.seek(std::max<qint64>(0, output.size() - 4096));
        // Looks for the third channel of the marker, printed with index 3. The newline is part of
        // the text so that a value of 17 does not match the start of 171.
        return output.readAll().contains(QByteArray(" /osc/channel iii 0 3 ") +
                                         QByteArray::number(value ^ 0xAA) + '\n');
    }

private:
    QString outputPath() const { return folder + QStringLiteral("/oscdump.txt"); }

    QString folder;
    int receiveBuffer;
    QProcess process;
};

// --- One flood ------------------------------------------------------------------------------

struct Outcome
{
    SenderReport sender;
    qint64 handled = 0;
    qint64 kernelDrops = 0;
    qint64 queueDrops = 0;
    // Empty means that the receiver shows no such count, printed as "-"; 0 means that it does and
    // nothing was added.
    std::optional<qint64> shownDrops;
    // Stays -1 if the marker was not seen within the limit.
    qint64 catchUpMs = -1;
    // The flood's own length plus the catch-up, the span over which handled/s and the share of a
    // core are worked out.
    qint64 handlingMs = 0;
    qint64 cpuMicroseconds = 0;
    QMap<QString, qint64> threadCpuMicroseconds;
    double cpuMicrosecondsPerDatagram = 0;
    double cpuShareOfCore = 0;
    Memory before;
    qint64 peakKiB = 0;
    qint64 afterKiB = 0;
    qint64 consoleBytes = 0;
    qint64 logBytes = 0;
    QList<double> clickLatenciesMs;
    int unansweredClicks = 0;
    qint64 longestUnansweredMs = 0;

    // The marker has to have been seen as well: without it, datagrams may still be waiting in a
    // queue, and zero drops would prove nothing.
    bool lossless() const { return catchUpMs >= 0 && kernelDrops == 0 && queueDrops == 0; }
};

// Clicks "Test" every half second from a thread of its own while `running` holds; the releases
// are read once the thread has ended.
class Clicker
{
public:
    Clicker(ShippedWindow &window, const std::atomic<bool> &running)
        : thread([&window, &running, this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(firstClickMs));
            // Looked at only after a sleep, so a flood that ends within the first second gets no
            // click, and join() can wait out the rest of a sleep.
            while (running.load()) {
                releases.push_back(window.clickTest());
                std::this_thread::sleep_for(std::chrono::milliseconds(clickIntervalMs));
            }
        })
    {}
    // Has to be called before the object goes, as destroying a std::thread that can still be
    // joined ends the program. The list is read without a lock because the thread that fills it
    // has ended by then.
    std::vector<qint64> join()
    {
        thread.join();
        return releases;
    }

private:
    // Declared before the thread, as members are built in this order and the thread writes to the
    // list.
    std::vector<qint64> releases;
    std::thread thread;
};

void matchClicks(Outcome &outcome, const std::vector<qint64> &releases,
                 const std::vector<qint64> &answers)
{
    // Pairs by position: the first answer belongs to the first release, and so on. With 18
    // releases and 16 answers, the last two clicks are the unanswered ones.
    for (size_t click = 0; click < releases.size(); ++click) {
        if (click < answers.size()) {
            outcome.clickLatenciesMs.append(double(answers[click] - releases[click]) / 1e6);
            continue;
        }
        ++outcome.unansweredClicks;
        // How long the click has waited up to now, so a lower bound for its latency; the table
        // shows it with a ">".
        outcome.longestUnansweredMs =
            std::max(outcome.longestUnansweredMs, (realtimeNs() - releases[click]) / 1'000'000);
    }
}

int nextMarkerValue()
{
    static int value = 0;
    // Runs from 1 to 250 and then starts again at 1, so two floods in a row have different
    // markers, even across receivers. The values stay within a byte, also after the XORs that make
    // the other two channels.
    value = value % 250 + 1;
    return value;
}

qint64 socketDrops(quint16 port)
{
    // A socket that is not found counts as 0 drops.
    const std::optional<SocketFacts> facts = udpSocket(port);
    return facts ? facts->drops : 0;
}

// Samples the receiver's resident memory on a thread of its own, so that a reading waits for
// nothing the receiver does (an accessibility query to a busy window can take a minute): its peak,
// and what it holds at a given time.
class MemoryWatch
{
public:
    explicit MemoryWatch(pid_t pid)
        : thread([this, pid] {
            while (!stopping.load()) {
                const qint64 resident = processMemory(pid).residentKiB;
                // Only this thread writes the peak, so the separate load and store cannot lose a
                // larger value.
                peak = std::max(peak.load(), resident);
                const qint64 due = readingDueAt.load();
                // 0 stands for "not asked for" in readingDueAt and for "not taken yet" in reading.
                // One reading is taken, with the first sample at or after the time asked for; a
                // later call of readAt() would not replace it.
                if (due > 0 && reading.load() == 0 && steadyMs() >= due) {
                    reading = resident;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
            }
        })
    {}
    ~MemoryWatch()
    {
        // Set before the join, since the thread's loop ends on nothing else.
        stopping = true;
        thread.join();
    }
    MemoryWatch(const MemoryWatch &) = delete;
    MemoryWatch &operator=(const MemoryWatch &) = delete;

    void readAt(qint64 steadyMilliseconds) { readingDueAt = steadyMilliseconds; }
    qint64 readingKiB() const { return reading.load(); }
    qint64 peakKiB() const { return peak.load(); }

private:
    std::atomic<bool> stopping{false};
    std::atomic<qint64> readingDueAt{0};
    std::atomic<qint64> reading{0};
    std::atomic<qint64> peak{0};
    // Last of the members, so that the atomics it uses are set up before the thread starts.
    std::thread thread;
};

// What is read of a receiver before a flood, to tell what the flood did.
struct Baseline
{
    qint64 consoleBytes = 0;
    qint64 logBytes = 0;
    qint64 socketDrops = 0;
    std::optional<qint64> shownDrops;
    qint64 cpuMicroseconds = 0;
    QMap<QString, qint64> threadCpuMicroseconds;
    // How many answers the window already had, from idle clicks and earlier floods; this flood's
    // answers begin at that index.
    size_t answers = 0;
};

Baseline takeBaseline(Receiver &receiver, Outcome &outcome)
{
    const auto pid = pid_t(receiver.pid());
    Baseline baseline;
    // Serves twice: as the size to subtract and as the offset from which reportedQueueDrops reads.
    baseline.consoleBytes = fileSize(receiver.consolePath());
    baseline.logBytes = receiver.logBytes();
    baseline.socketDrops = socketDrops(receiver.port());
    baseline.shownDrops = receiver.shownDrops();
    baseline.answers = receiver.window() ? receiver.window()->testAnswers().size() : 0;
    outcome.before = processMemory(pid);
    // Without the reset, the kernel's peak from an earlier flood would be reported again for this
    // one.
    resetPeakMemory(pid);
    // CPU time is read last, so that what the receiver spends on the queries above is not charged
    // to the flood.
    baseline.cpuMicroseconds = processCpuMicroseconds(pid);
    baseline.threadCpuMicroseconds = threadCpuMicroseconds(pid);
    return baseline;
}

// Until the sender has sent the flood, with "Test" clicked meanwhile if asked; returns when each
// click was released.
std::vector<qint64> sendFlood(Receiver &receiver, SenderProcess &sender, bool click,
                              Outcome &outcome)
{
    std::atomic<bool> flooding{true};
    std::unique_ptr<Clicker> clicker;
    if (click && receiver.window()) {
        clicker = std::make_unique<Clicker>(*receiver.window(), flooding);
    }
    std::optional<SenderReport> report;
    // The sender's report marks the end of the flood. Running the event loop meanwhile lets the
    // in-process backend go on with its work on this thread.
    while (!(report = sender.report())) {
        runEventLoopFor(pollMs);
    }
    outcome.sender = *report;
    // Cleared before the join below, which would otherwise wait for ever.
    flooding = false;
    return clicker ? clicker->join() : std::vector<qint64>();
}

// Until the receiver shows the marker, 10 s have passed since the flood and every click has been
// answered, or the limit has passed.
void waitForCatchUp(Receiver &receiver, SenderProcess &sender, MemoryWatch &memory, int marker,
                    const Baseline &baseline, size_t clicks, Outcome &outcome)
{
    const auto pid = pid_t(receiver.pid());
    // Comparable with steadyMs() only as long as the sender stamps its end with the same steady
    // clock.
    const qint64 endedAt = outcome.sender.endedAtMicroseconds / 1000;
    memory.readAt(endedAt + memoryAfterMs);
    // Runs once, when the marker is seen or the limit has passed. The counts are taken at that
    // moment, so the rest of the 10 s wait for the memory reading adds nothing to the CPU time per
    // datagram.
    const auto caughtUp = [&] {
        outcome.cpuMicroseconds = processCpuMicroseconds(pid) - baseline.cpuMicroseconds;
        outcome.threadCpuMicroseconds = threadCpuMicroseconds(pid);
        for (auto thread = outcome.threadCpuMicroseconds.begin();
             thread != outcome.threadCpuMicroseconds.end(); ++thread) {
            *thread -= baseline.threadCpuMicroseconds.value(thread.key());
        }
        outcome.kernelDrops = socketDrops(receiver.port()) - baseline.socketDrops;
        // flood() calls stop() again afterwards, so it has to bear a second call.
        sender.stop();
    };
    while (true) {
        const qint64 now = steadyMs();
        // Once the marker has been seen the receiver is not asked again, as the question itself
        // costs it time.
        if (outcome.catchUpMs < 0 && receiver.showsMarker(marker)) {
            // The clock is read anew and `now` is not used, because the check may have taken long
            // and its time belongs to the catch-up.
            outcome.catchUpMs = steadyMs() - endedAt;
            caughtUp();
        }
        const bool answered = !receiver.window() ||
                              receiver.window()->testAnswers().size() >= baseline.answers + clicks;
        if (outcome.catchUpMs >= 0 && memory.readingKiB() > 0 && answered) {
            return;
        }
        if (now - endedAt > catchUpLimitMs) {
            // With no marker the counts are still taken, as they stand at the limit, and catchUpMs
            // stays -1.
            if (outcome.catchUpMs < 0) {
                caughtUp();
            }
            return;
        }
        runEventLoopFor(pollMs);
    }
}

// The counts that are read once the receiver is done with the flood, and what follows from them.
void completeOutcome(Receiver &receiver, const Baseline &baseline, const MemoryWatch &memory,
                     const std::vector<qint64> &releases, Outcome &outcome)
{
    // The samples can miss a short peak between two readings, which the kernel's own mark keeps.
    // Including the memory held before means the peak is never printed below it.
    outcome.peakKiB = std::max({outcome.before.residentKiB, memory.peakKiB(),
                                processMemory(pid_t(receiver.pid())).peakResidentKiB});
    outcome.afterKiB = memory.readingKiB();
    outcome.queueDrops = reportedQueueDrops(receiver.consolePath(), baseline.consoleBytes);
    // The window shows the line only once something was dropped.
    if (const std::optional<qint64> shown = receiver.shownDrops()) {
        outcome.shownDrops = *shown - baseline.shownDrops.value_or(0);
    } else if (baseline.shownDrops) {
        outcome.shownDrops = 0;
    }
    outcome.consoleBytes = fileSize(receiver.consolePath()) - baseline.consoleBytes;
    outcome.logBytes = receiver.logBytes() - baseline.logBytes;
    // For example, 200,000 sent with 1,500 dropped by the kernel and 500 by the queue leave
    // 198,000. The two counts come from different sources, so the result is kept from going below
    // 0.
    outcome.handled =
        std::max<qint64>(0, outcome.sender.sent - outcome.kernelDrops - outcome.queueDrops);
    // A receiver that did not catch up is given the whole limit: after a flood of 10 s that makes
    // 70,000 ms.
    outcome.handlingMs = (outcome.catchUpMs >= 0 ? outcome.catchUpMs : catchUpLimitMs) +
                         outcome.sender.elapsedMicroseconds / 1000;
    outcome.cpuMicrosecondsPerDatagram =
        outcome.handled > 0 ? double(outcome.cpuMicroseconds) / double(outcome.handled) : 0;
    // A millisecond has 1000 microseconds, so 6,000,000 us of CPU time over 12,000 ms is 0.5 of a
    // core. A process with several busy threads can go above 1.
    outcome.cpuShareOfCore = double(outcome.cpuMicroseconds) /
                             (1000.0 * double(std::max<qint64>(1, outcome.handlingMs)));
    // Only the answers after the baseline are matched. This relies on testAnswers() growing at its
    // end without dropping older entries.
    if (receiver.window()) {
        const std::vector<qint64> answers = receiver.window()->testAnswers();
        matchClicks(
            outcome, releases,
            std::vector<qint64>(answers.begin() + qsizetype(baseline.answers), answers.end()));
    }
}

Outcome flood(Receiver &receiver, FloodKind kind, qint64 rate, double seconds, bool click)
{
    // Comes first because oscdump has no process, socket or counters to take a baseline of until
    // it has been started.
    receiver.beforeFlood();
    Outcome outcome;
    const Baseline baseline = takeBaseline(receiver, outcome);
    const int marker = nextMarkerValue();
    // Started after the baseline has reset the kernel's peak, and running until this function
    // returns, so its samples cover the flood and the catch-up.
    MemoryWatch memory(pid_t(receiver.pid()));
    // The rate and the length give the number of datagrams: 100,000/s for 2 s is 200,000.
    SenderProcess sender(receiver.port(), kind, rate, qint64(double(rate) * seconds), marker);
    const std::vector<qint64> releases = sendFlood(receiver, sender, click, outcome);
    waitForCatchUp(receiver, sender, memory, marker, baseline, releases.size(), outcome);
    sender.stop();
    // Still before afterFlood(), which ends oscdump and with it the process whose memory is read
    // here.
    completeOutcome(receiver, baseline, memory, releases, outcome);
    receiver.afterFlood();
    return outcome;
}

// Standard error is the backend's console, counted: why the benchmark gives up goes to the
// table's reader as well.
QtMessageHandler consoleHandler = nullptr;

void showFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::printf("%s\n", qPrintable(message));
        // qFatal ends the program abnormally, which would lose what is still in the buffer of
        // standard output.
        std::fflush(stdout);
    }
    consoleHandler(type, context, message);
}

// --- Printing -------------------------------------------------------------------------------

QString thousands(double value)
{
    // A fixed locale keeps the grouping the same whatever the user's settings. Fractions are cut
    // off, not rounded: 1234.9 becomes "1,234".
    return QLocale(QLocale::English).toString(qint64(value));
}

QString clicksText(const Outcome &outcome)
{
    QList<double> sorted = outcome.clickLatenciesMs;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.isEmpty() && outcome.unansweredClicks == 0) {
        return QStringLiteral("-");
    }
    // The median is the element at half the size, so of four latencies it is the third, the upper
    // of the two in the middle. With no latency at all, only the unanswered clicks are printed.
    QString text = sorted.isEmpty() ? QString()
                                    : QStringLiteral("%1 / %2 ms")
                                          .arg(sorted.at(sorted.size() / 2), 0, 'f', 1)
                                          .arg(sorted.constLast(), 0, 'f', 1);
    if (outcome.unansweredClicks > 0) {
        text += QStringLiteral(" %1 of %2 unanswered (> %3 s)")
                    .arg(outcome.unansweredClicks)
                    .arg(outcome.unansweredClicks + sorted.size())
                    .arg(outcome.longestUnansweredMs / 1000);
    }
    return text;
}

void printLoad()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) {
        std::printf("  machine load (1, 5, 15 min): %s\n",
                    load.readAll().split(' ').mid(0, 3).join(", ").constData());
    }
}

void printTableHeader()
{
    // The widths and their order have to agree with the row format in printOutcome, or the columns
    // no longer line up.
    std::printf("  %-15s %9s %9s %3s %9s %9s %9s %9s %9s %8s %6s %5s %6s %6s %6s %11s %11s  %s\n",
                "receiver", "sent", "reached/s", "thr", "handled", "handled/s", "k.drops",
                "q.drops", "shown", "catch-up", "CPU us", "cores", "RSS0", "peak", "+10s", "stderr",
                "log", "clicks median / worst");
}

// The threads that took a tenth of a microsecond a datagram or more, the busiest first.
void printThreadCpu(const Outcome &o)
{
    // With a single thread the total in the row already says everything, and with nothing handled
    // there is nothing to divide by.
    if (o.handled == 0 || o.threadCpuMicroseconds.size() < 2) {
        return;
    }
    QList<std::pair<double, QString>> threads;
    for (auto thread = o.threadCpuMicroseconds.cbegin(); thread != o.threadCpuMicroseconds.cend();
         ++thread) {
        const double perDatagram = double(thread.value()) / double(o.handled);
        if (perDatagram >= 0.1) {
            threads.append({perDatagram, thread.key()});
        }
    }
    std::sort(threads.begin(), threads.end(), std::greater<>());
    QStringList parts;
    for (const auto &[perDatagram, name] : threads) {
        parts.append(QStringLiteral("%1 %2").arg(name).arg(perDatagram, 0, 'f', 1));
    }
    std::printf("  %-15s CPU us a datagram by thread: %s\n", "", qPrintable(parts.join(", ")));
}

void printOutcome(const QString &name, const Outcome &o, qint64 rate)
{
    const QString catchUp =
        o.catchUpMs >= 0 ? QStringLiteral("%1 ms").arg(o.catchUpMs) : QStringLiteral("> 60 s");
    const QString shown = o.shownDrops ? thousands(double(*o.shownDrops)) : QStringLiteral("-");
    // Memory is divided down from KiB to whole MiB, so the fraction is lost: 2,047 KiB prints as
    // 1.
    std::printf(
        "  %-15s %9s %9s %3d %9s %9s %9s %9s %9s %8s %6.1f %5.2f %6lld %6lld %6lld %11s %11s  %s\n",
        qPrintable(name), qPrintable(thousands(double(o.sender.sent))),
        qPrintable(thousands(o.sender.reachedRate())), o.sender.threads,
        qPrintable(thousands(double(o.handled))),
        qPrintable(
            thousands(double(o.handled) * 1000.0 / double(std::max<qint64>(1, o.handlingMs)))),
        qPrintable(thousands(double(o.kernelDrops))), qPrintable(thousands(double(o.queueDrops))),
        qPrintable(shown), qPrintable(catchUp), o.cpuMicrosecondsPerDatagram, o.cpuShareOfCore,
        static_cast<long long>(o.before.residentKiB / 1024),
        static_cast<long long>(o.peakKiB / 1024), static_cast<long long>(o.afterKiB / 1024),
        qPrintable(thousands(double(o.consoleBytes))), qPrintable(thousands(double(o.logBytes))),
        qPrintable(clicksText(o)));
    // At 400,000/s asked for, the note appears below 388,000/s. It goes right under the row so
    // that the figures are not read as those of the full rate.
    if (o.sender.reachedRate() < nominalShare * double(rate)) {
        std::printf("  %-15s the sender reached only %s/s of the %s/s asked for: this row is "
                    "not at its nominal rate\n",
                    "", qPrintable(thousands(o.sender.reachedRate())),
                    qPrintable(thousands(double(rate))));
    }
    printThreadCpu(o);
    if (o.sender.failed > 0) {
        std::printf("  %-15s %lld sends failed\n", "", static_cast<long long>(o.sender.failed));
    }
    std::fflush(stdout);
}

struct Plan
{
    bool withWindow = false;
    QString trimbal;
    double burstSeconds = 2;
    QList<qint64> burstRates;
    double floodSeconds = 10;
    QList<qint64> floodRates;
    QList<FloodKind> floods;
    double sustainedSeconds = 30;
    QList<qint64> sustainedRates;
};

QList<qint64> ratesFrom(const QString &text)
{
    QList<qint64> rates;
    for (const QString &rate : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        rates.append(rate.toLongLong());
    }
    return rates;
}

Plan planFrom(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Floods trimbal and liblo's oscdump side by side; see the comment atop "
                       "bench_receive.cpp."));
    parser.addHelpOption();
    const QCommandLineOption window(QStringLiteral("window"),
                                    QStringLiteral("Measure the shipped program's window too."));
    // The default is a program beside this one. Finding that folder needs the application object,
    // so main creates it before calling planFrom.
    const QCommandLineOption trimbal(
        QStringLiteral("trimbal"), QStringLiteral("The program."), QStringLiteral("path"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/trimbal"));
    const QCommandLineOption burstSeconds(QStringLiteral("burst-seconds"),
                                          QStringLiteral("Seconds of each burst."),
                                          QStringLiteral("s"), QStringLiteral("2"));
    const QCommandLineOption burstRates(
        QStringLiteral("burst-rates"), QStringLiteral("Rates of the channel bursts."),
        QStringLiteral("list"), QStringLiteral("100000,200000,400000"));
    const QCommandLineOption floodSeconds(QStringLiteral("flood-seconds"),
                                          QStringLiteral("Seconds of each flood."),
                                          QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption floodRates(QStringLiteral("flood-rates"),
                                        QStringLiteral("Rates of the floods."),
                                        QStringLiteral("list"), QStringLiteral("100000"));
    const QCommandLineOption floods(
        QStringLiteral("floods"),
        QStringLiteral("Kinds of flood: channels, random, addresses, large, mix."),
        QStringLiteral("list"), QStringLiteral("channels,random,addresses,large,mix"));
    const QCommandLineOption sustainedSeconds(QStringLiteral("sustained-seconds"),
                                              QStringLiteral("Seconds of each sustained run."),
                                              QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption sustainedRates(
        QStringLiteral("sustained-rates"),
        QStringLiteral("Rates of the sustained channel runs (none by default)."),
        QStringLiteral("list"));
    parser.addOptions({window, trimbal, burstSeconds, burstRates, floodSeconds, floodRates, floods,
                       sustainedSeconds, sustainedRates});
    // Prints the help or reports an unknown option and exits by itself, so what follows sees only
    // valid options.
    parser.process(app);
    Plan plan;
    plan.withWindow = parser.isSet(window);
    plan.trimbal = parser.value(trimbal);
    plan.burstSeconds = parser.value(burstSeconds).toDouble();
    plan.burstRates = ratesFrom(parser.value(burstRates));
    plan.floodSeconds = parser.value(floodSeconds).toDouble();
    plan.floodRates = ratesFrom(parser.value(floodRates));
    for (const QString &key : parser.value(floods).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // A kind that is not known ends the run before any flood, rather than leaving a gap in the
        // tables.
        const std::optional<FloodKind> kind = floodFromKey(key);
        if (!kind) {
            qFatal("No flood is called %s", qPrintable(key));
        }
        plan.floods.append(*kind);
    }
    plan.sustainedSeconds = parser.value(sustainedSeconds).toDouble();
    plan.sustainedRates = ratesFrom(parser.value(sustainedRates));
    return plan;
}

// Gives the latency of an unloaded window to compare the floods with. Ten clicks 500 ms apart take
// about 5 s, then late answers get up to 10 s more; clicks still open after that are printed as
// unanswered.
void printIdleClicks(ShippedWindow &window)
{
    const size_t before = window.testAnswers().size();
    std::vector<qint64> releases;
    for (int click = 0; click < idleClicks; ++click) {
        releases.push_back(window.clickTest());
        runEventLoopFor(clickIntervalMs);
    }
    for (const qint64 deadline = steadyMs() + 10000;
         window.testAnswers().size() < before + releases.size() && steadyMs() < deadline;) {
        runEventLoopFor(pollMs);
    }
    Outcome idle;
    const std::vector<qint64> answers = window.testAnswers();
    matchClicks(idle, releases,
                std::vector<qint64>(answers.begin() + qsizetype(before), answers.end()));
    std::printf("clicks on \"Test\" with no flood, release to datagram: %s\n",
                qPrintable(clicksText(idle)));
}

// The same flood into each receiver in turn.
QList<Outcome> floodEach(const QList<Receiver *> &receivers, FloodKind kind, qint64 rate,
                         double seconds, bool click)
{
    std::printf("\n%s, %s/s for %.0f s:\n", qPrintable(floodName(kind)),
                qPrintable(thousands(double(rate))), seconds);
    printLoad();
    printTableHeader();
    QList<Outcome> outcomes;
    // One after the other, so that the receivers do not compete for the machine. Each row is
    // printed as soon as its flood is done, and the order of the outcomes is that of `receivers`,
    // which printHighestLossless relies on.
    for (Receiver *receiver : receivers) {
        outcomes.append(flood(*receiver, kind, rate, seconds, click));
        printOutcome(receiver->name(), outcomes.constLast(), rate);
    }
    return outcomes;
}

void printLegend()
{
    std::printf(
        "sent and reached/s: the sender's count and the rate it reached with thr threads; "
        "handled: sent less the kernel's drops for the socket (k.drops) and the drops its "
        "queue reported on standard error (q.drops); shown: the drops the window's status panel "
        "shows; handled/s: over the flood and its catch-up; catch-up: "
        "from the flood's end until a marker sent after it is shown; CPU us: the whole "
        "process's CPU time per datagram handled; RSS0, peak, +10s: resident MB before, "
        "at the peak and 10 s after the flood; stderr, log: bytes written to standard error and to "
        "the debug log files (oscdump: its output); "
        "clicks: release of the button to the kernel receive time of \"Test\"'s datagram\n");
}

void printHighestLossless(const QList<Receiver *> &receivers, const QList<qint64> &rates,
                          const QList<QList<Outcome>> &runs, const char *what)
{
    std::printf("highest %s rate without loss:", what);
    for (qsizetype index = 0; index < receivers.size(); ++index) {
        qint64 best = 0;
        for (qsizetype run = 0; run < rates.size(); ++run) {
            const Outcome &outcome = runs.at(run).at(index);
            // A run counts only if its sender came within 97 % of the rate; without loss at a
            // lower rate it would prove nothing about the one asked for. If no run qualifies, 0 is
            // printed.
            if (outcome.lossless() &&
                outcome.sender.reachedRate() >= nominalShare * double(rates.at(run))) {
                best = std::max(best, rates.at(run));
            }
        }
        std::printf(" %s %s/s;", qPrintable(receivers.at(index)->name()),
                    qPrintable(thousands(double(best))));
    }
    std::printf("\n");
}

void measureRates(const QList<Receiver *> &receivers, const QList<qint64> &rates, double seconds,
                  const char *what)
{
    if (rates.isEmpty()) {
        return;
    }
    std::printf("\n=== %s channel runs of %.0f s ===\n", what, seconds);
    QList<QList<Outcome>> runs;
    for (const qint64 rate : rates) {
        // The outer list goes by rate and the inner one by receiver, the order in which
        // printHighestLossless indexes them. No clicks are made in these runs.
        runs.append(floodEach(receivers, FloodKind::Channels, rate, seconds, false));
    }
    printHighestLossless(receivers, rates, runs, what);
}

} // namespace

int main(int argc, char *argv[])
{
    // Built from argv because the arguments decide which kind of application object to create, and
    // QCoreApplication::arguments() needs one to exist.
    const QStringList arguments = [&] {
        QStringList list;
        for (int index = 0; index < argc; ++index) {
            list.append(QString::fromLocal8Bit(argv[index]));
        }
        return list;
    }();
    // The sender processes run this same program. They have to branch off here, before the option
    // parser, which does not know their arguments, and before any receiver is opened.
    if (isSenderCommand(arguments)) {
        QCoreApplication app(argc, argv);
        return runSenderCommand(arguments);
    }
    const bool withWindow = arguments.contains(QStringLiteral("--window"));
    std::unique_ptr<QCoreApplication> app;
    // Only the window needs a QGuiApplication, which wants a display; without --window the
    // benchmark runs without one.
    if (withWindow) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const Plan plan = planFrom(*app);

    // Declared before the receivers, so it is destroyed after them and the folder is not removed
    // while they still use it.
    QTemporaryDir folder;
    // Set before the backend is created, so that configuration looked up through this variable
    // lands in the scratch folder and not in the user's own.
    qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
    QDir::setCurrent(folder.path());
    // The in-process backend's console, counted as the window's is.
    const QString console = folder.filePath(QStringLiteral("stderr.txt"));
    if (std::freopen(console.toLocal8Bit().constData(), "w", stderr) == nullptr) {
        std::perror("stderr");
    }
    // Keeps the handler that was there before, to which showFailures passes every message on.
    consoleHandler = qInstallMessageHandler(showFailures);

    BackendReceiver backend(console);
    std::unique_ptr<WindowReceiver> window;
    if (plan.withWindow) {
        window = std::make_unique<WindowReceiver>(plan.trimbal);
    }
    // The subject of the floods and sustained runs: the window if there is one, otherwise the
    // backend. The cast gives both branches the common base type that the conditional needs.
    Receiver &trimbal = window ? static_cast<Receiver &>(*window) : backend;
    // Read from the live socket, so oscdump is given what trimbal's socket really has and not a
    // figure written down here.
    const std::optional<int> buffer = receiveBufferOf(pid_t(trimbal.pid()), trimbal.port());
    if (!buffer) {
        qFatal("The receive buffer of trimbal's socket cannot be read (pidfd_getfd)");
    }
    OscdumpReceiver oscdump(folder.path(), *buffer);
    std::printf("Kernel receive buffer of trimbal's socket and oscdump's: %s bytes\n",
                qPrintable(thousands(*buffer)));
    printLegend();
    if (window) {
        printIdleClicks(*window->window());
    }

    // The bursts compare all receivers, the backend too when there is a window; the floods below
    // leave the backend out in that case.
    QList<Receiver *> bursts{&backend};
    if (window) {
        bursts.append(window.get());
    }
    bursts.append(&oscdump);
    measureRates(bursts, plan.burstRates, plan.burstSeconds, "burst");

    const QList<Receiver *> floodReceivers{&trimbal, &oscdump};
    std::printf("\n=== floods of %.0f s%s ===\n", plan.floodSeconds,
                window ? ", \"Test\" clicked twice a second in the window" : "");
    for (const qint64 rate : plan.floodRates) {
        for (const FloodKind kind : plan.floods) {
            // Clicks are asked for in every case, but sendFlood makes them only for a receiver
            // that has a window.
            floodEach(floodReceivers, kind, rate, plan.floodSeconds, true);
        }
    }
    measureRates(floodReceivers, plan.sustainedRates, plan.sustainedSeconds, "sustained");
    return 0;
}
