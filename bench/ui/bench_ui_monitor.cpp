// Keeps all 512 channels of a shown trimbal window changing on every update tick, with a sender
// process looping over the channels, and measures the window with its channel monitor shown and
// hidden (status panel shown throughout) in two ways: left alone, redrawing only when something
// changes, for the CPU time the window process spends; and redrawing continuously, as while a
// fader is dragged, for the frames per second it keeps and its longest wait for a frame. The GUI
// thread's CPU time per update tick shows the monitor's own work apart from the renderer's.
//
// The peer is the same window whose monitor cells each ask the backend for their own channel on
// every refresh: 512 calls per tick instead of one read of the whole buffer.
//
// Run under an X server:
//   xvfb-run -a -s "-screen 0 1400x900x24" bench_ui_monitor [SECONDS] [DATAGRAMS/S]
// The sender is this program again, started as `bench_ui_monitor --send PORT RATE SECONDS` so
// that its CPU time is not the window's.

#include "osc/oscencoding.h"
#include "uibench.h"

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int channelCount = 512;
// Long enough for two update ticks, so that the monitor has read the final buffer.
constexpr int finalTicksMs = 120;
constexpr int drainIdleMs = 500;
// The channel whose cell shows whether the monitor was refreshed: the first the loop sends, so
// that it has a value even at rates too low for a whole pass.
constexpr int checkedChannel = 1;
constexpr int updateTickMs = 50;

enum class MonitorBinding { BufferOnce, CallPerCell };
using Redraw = uibench::FrameCounter::Redraw;

struct Settings
{
    int seconds = 10;
    int rate = 20000;
};

struct Result
{
    qint64 sent = 0;
    qint64 failedSends = 0;
    qint64 received = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double guiThreadCpuSeconds = 0;
    int frames = 0;
    qint64 worstGapMs = 0;
    int ticks = 0;
    qint64 tickCpuNs = 0;

    double cpuPercent() const { return 100.0 * cpuSeconds / seconds; }
    double guiThreadCpuPercent() const { return 100.0 * guiThreadCpuSeconds / seconds; }
    double framesPerSecond() const { return frames / seconds; }
    double cpuMsPerFrame() const { return frames > 0 ? 1000.0 * cpuSeconds / frames : 0; }
    double cpuMsPerTick() const { return ticks > 0 ? tickCpuNs / 1e6 / ticks : 0; }
};

// --- Sender ------------------------------------------------------------------------------------

// Loops over channels 1 to 512 of universe 0 with a value that changes on every pass, so that
// every channel changes between two ticks. The value is never 0, so a refreshed monitor cannot
// look like an untouched one.
QByteArray channelLoopDatagram(qint64 index)
{
    const qint32 channel = static_cast<qint32>(index % channelCount) + 1;
    const qint32 value = static_cast<qint32>(index / channelCount % 255) + 1;
    return buildOscChannelMessage(0, channel, value);
}

// --- Window process ----------------------------------------------------------------------------

// User and system time of the whole window process (RUSAGE_SELF: the GUI thread, Qt's render
// thread and the software rasteriser's threads) or of the calling thread (RUSAGE_THREAD). The
// GUI thread is where the monitor's own work runs; its share stays visible when the renderer
// keeps the whole process at the machine's limit.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &time) {
        return time.tv_sec + time.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Measures the GUI thread's CPU time for delivering the backend's update-tick timer events:
// everything the tick's signals run there, the monitor's refresh and its 512 cell bindings among
// them. Thread CPU time rather than wall time, so that the renderer's threads taking the core
// meanwhile do not count.
class TickTimingApplication : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    void startTiming(const QObject *updateTimer)
    {
        tickTimer = updateTimer;
        ticks = 0;
        tickCpuNs = 0;
    }
    void stopTiming(Result &result)
    {
        tickTimer = nullptr;
        result.ticks = ticks;
        result.tickCpuNs = tickCpuNs;
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != tickTimer || event->type() != QEvent::Timer) {
            return QGuiApplication::notify(receiver, event);
        }
        const qint64 before = threadCpuNanoseconds();
        const bool handled = QGuiApplication::notify(receiver, event);
        tickCpuNs += threadCpuNanoseconds() - before;
        ++ticks;
        return handled;
    }

private:
    const QObject *tickTimer = nullptr;
    int ticks = 0;
    qint64 tickCpuNs = 0;
};

// The backend's update timer: of its own timers, the one that repeats every tick. A one-shot
// timer of the same interval (the replayed values') is not it.
const QTimer *updateTimerOf(const TrimbalBackend &backend)
{
    QList<const QTimer *> ticking;
    const QList<QTimer *> timers = backend.findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
    for (const QTimer *timer : timers) {
        if (timer->interval() == updateTickMs && !timer->isSingleShot()) {
            ticking.append(timer);
        }
    }
    if (ticking.size() != 1) {
        qFatal("The backend's %d ms update timer was not found", updateTickMs);
    }
    return ticking.constFirst();
}

// The window as shipped, or a copy whose cells each call the backend on every refresh. The
// comma keeps `monitor.levels` in the binding, so it still runs again on every refresh.
QString prepareQml(MonitorBinding binding, const QString &scratch)
{
    if (binding == MonitorBinding::BufferOnce) {
        return uibench::shippedQml();
    }
    return uibench::patchedQml(
        scratch, QStringLiteral("panels/ChannelMonitor.qml"),
        {{"monitor.levels[index]", "(monitor.levels, backend.getChannelValue(index + 1))"}});
}

// Waits until every datagram sent was counted, or until the count stops growing: datagrams the
// kernel dropped never arrive.
qint64 drainReceived(const TrimbalBackend &backend, qint64 sent)
{
    qint64 last = -1;
    QElapsedTimer idle;
    uibench::runEventLoopUntil(
        [&] {
            const qint64 now = backend.getPacketCount();
            if (now != last) {
                last = now;
                idle.restart();
            }
            return now >= sent || idle.elapsed() > drainIdleMs;
        },
        uibench::arrivalTimeoutMs);
    return backend.getPacketCount();
}

int cellLevel(const uibench::DeskWindow &desk, int channel)
{
    QVariant cell;
    if (!QMetaObject::invokeMethod(desk.item("channelMonitor"), "cell",
                                   Q_RETURN_ARG(QVariant, cell), Q_ARG(QVariant, channel)) ||
        !cell.value<QObject *>()) {
        qFatal("The monitor has no cell for channel %d", channel);
    }
    return qRound(cell.value<QObject *>()->property("color").value<QColor>().redF() * 255);
}

// A shown monitor must show the final buffer, a hidden one must not have read anything: either
// way, the run measured what its row says.
void checkMonitor(const uibench::DeskWindow &desk, bool monitorShown)
{
    if (desk.item("monitorPanel")->property("visible").toBool() != monitorShown) {
        qFatal("The monitor panel is not %s", monitorShown ? "shown" : "hidden");
    }
    const int shownLevel = cellLevel(desk, checkedChannel);
    const int bufferLevel = desk.backend.getChannelValue(checkedChannel);
    if (bufferLevel == 0) {
        qFatal("Channel %d was never received", checkedChannel);
    }
    if (monitorShown && shownLevel != bufferLevel) {
        qFatal("The shown monitor was not refreshed: channel %d shows %d, the buffer holds %d",
               checkedChannel, shownLevel, bufferLevel);
    }
    if (!monitorShown && shownLevel != 0) {
        qFatal("The hidden monitor was refreshed: channel %d shows %d", checkedChannel, shownLevel);
    }
}

Result runOnce(TickTimingApplication &app, MonitorBinding binding, bool monitorShown, Redraw redraw,
               const Settings &settings)
{
    QTemporaryDir scratch;
    uibench::DeskWindow desk(prepareQml(binding, scratch.path()));
    desk.setChecked("statusToggle", true);
    // The window makes the monitor when it is first shown; the hidden case is a monitor that was
    // shown once and hidden again, so that there is one that must not read the buffer.
    desk.setChecked("monitorToggle", true);
    uibench::DeskWindow::settle();
    desk.setChecked("monitorToggle", monitorShown);
    uibench::DeskWindow::settle();

    QProcess sender;
    uibench::startSender(sender, settings.rate, settings.seconds);
    if (!uibench::runEventLoopUntil([&desk] { return desk.backend.getPacketCount() > 0; },
                                    uibench::arrivalTimeoutMs)) {
        qFatal("Nothing arrived on UDP %d", uibench::listeningPort);
    }
    uibench::runEventLoopFor(uibench::senderLeadInMs);

    Result result;
    uibench::FrameCounter frames(desk.window, redraw);
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double guiThreadCpuBefore = cpuSeconds(RUSAGE_THREAD);
    app.startTiming(updateTimerOf(desk.backend));
    QElapsedTimer clock;
    clock.start();
    if (redraw == Redraw::Continuously) {
        desk.window->update();
    }
    uibench::runEventLoopFor(settings.seconds * 1000);
    result.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    result.guiThreadCpuSeconds = cpuSeconds(RUSAGE_THREAD) - guiThreadCpuBefore;
    result.seconds = clock.elapsed() / 1000.0;
    app.stopTiming(result);
    frames.stop();
    result.frames = frames.frames();
    result.worstGapMs = frames.worstGapMs();

    const uibench::SenderCounts counts = uibench::collectSenderCounts(sender, settings.seconds);
    result.sent = counts.sent;
    result.failedSends = counts.failed;
    result.received = drainReceived(desk.backend, result.sent);
    uibench::runEventLoopFor(finalTicksMs);
    checkMonitor(desk, monitorShown);
    desk.backend.stopEmulation();
    return result;
}

const char *bindingName(MonitorBinding binding)
{
    return binding == MonitorBinding::BufferOnce ? "levels[index] (buffer)"
                                                 : "getChannelValue per cell";
}

void printHeader(const Settings &settings)
{
    const double passMs = 1000.0 * channelCount / settings.rate;
    std::printf("Channel loop of %d datagrams/s (a pass over channels 1-512 every %.1f ms, %s) "
                "for %d s per run, example desk loaded, status panel shown, window 1400x900, "
                "scene graph %s\n",
                settings.rate, passMs,
                passMs < updateTickMs ? "every channel changes every tick"
                                      : "slower than the update tick",
                settings.seconds, uibench::sceneGraphName().constData());
    std::printf("CPU %% is of one core: the window process's, its GUI thread's; tick ms is the "
                "GUI thread's CPU time per update tick; ms/frame is the process's CPU time per "
                "frame\n");
    std::printf("%-24s %-7s %-10s %8s %8s %6s %6s %7s %6s %6s %8s %6s\n", "monitor cells read",
                "monitor", "redraw", "sent", "received", "CPU %", "GUI %", "tick ms", "frames",
                "fps", "ms/frame", "worst");
}

void printRow(MonitorBinding binding, bool monitorShown, Redraw redraw, const Result &r)
{
    std::printf("%-24s %-7s %-10s %8lld %8lld %6.1f %6.1f %7.2f %6d %6.1f %8.1f %6lld\n",
                bindingName(binding), monitorShown ? "shown" : "hidden",
                redraw == Redraw::OnChange ? "on change" : "continuous",
                static_cast<long long>(r.sent), static_cast<long long>(r.received), r.cpuPercent(),
                r.guiThreadCpuPercent(), r.cpuMsPerTick(), r.frames, r.framesPerSecond(),
                r.cpuMsPerFrame(), static_cast<long long>(r.worstGapMs));
    if (r.failedSends > 0) {
        std::printf("    %lld sends failed\n", static_cast<long long>(r.failedSends));
    }
    std::fflush(stdout);
}

// The monitor's cost is what showing it adds while the window is left alone. The process's CPU
// time includes the renderer, which under a flood may already take what the machine has; the
// ticks' own time is the monitor's work on the GUI thread, as a share of a core at the tick rate.
void printMonitorCost(MonitorBinding binding, const Result &shown, const Result &hidden)
{
    const double ticksPerSecond = shown.ticks / shown.seconds;
    const double tickMs = shown.cpuMsPerTick() - hidden.cpuMsPerTick();
    std::printf("Monitor cost, %s, shown minus hidden, redrawing on change: process CPU %+.1f %%, "
                "GUI thread %+.1f %%, update ticks %+.2f ms each = %+.1f %% of a core\n",
                bindingName(binding), shown.cpuPercent() - hidden.cpuPercent(),
                shown.guiThreadCpuPercent() - hidden.guiThreadCpuPercent(), tickMs,
                tickMs * ticksPerSecond / 10.0);
}

void measure(TickTimingApplication &app, const Settings &settings)
{
    printHeader(settings);
    std::map<MonitorBinding, std::map<bool, Result>> leftAlone;
    for (const MonitorBinding binding : {MonitorBinding::BufferOnce, MonitorBinding::CallPerCell}) {
        for (const bool shown : {true, false}) {
            for (const Redraw redraw : {Redraw::OnChange, Redraw::Continuously}) {
                const Result result = runOnce(app, binding, shown, redraw, settings);
                printRow(binding, shown, redraw, result);
                if (redraw == Redraw::OnChange) {
                    leftAlone[binding][shown] = result;
                }
            }
        }
    }
    for (const auto &[binding, runs] : leftAlone) {
        printMonitorCost(binding, runs.at(true), runs.at(false));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "--send") == 0) {
        return uibench::sendPacedLoop(static_cast<quint16>(std::atoi(argv[2])), std::atoll(argv[3]),
                                      std::atof(argv[4]), channelLoopDatagram);
    }

    QTemporaryDir home;
    uibench::keepFilesIn(home.path());
    uibench::divertDebugOutputTo("console.txt");

    TickTimingApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    Settings settings;
    if (argc > 1) {
        settings.seconds = std::max(1, std::atoi(argv[1]));
    }
    if (argc > 2) {
        settings.rate = std::max(1, std::atoi(argv[2]));
    }
    measure(app, settings);
    return 0;
}
