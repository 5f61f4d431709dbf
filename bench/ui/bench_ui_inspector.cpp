// Floods a listening trimbal window with OSC messages (100,000 a second by default, from a sender
// process of its own) and measures the window with the inspector shown and hidden, at the flood's
// rate and at a quiet one: the frames per second it keeps while redrawing continuously, as while
// a fader is dragged, its longest wait for a frame, how long a click on a toolbar check box takes
// to be answered on screen (from the click's toggle entering the event queue to the first frame
// that shows the box toggled), and how many packets a second the window took in. The messages are
// a mix the host sends: feedback for the example desk's fader (which the desk follows), a channel
// value, and an address that no control has.
//
// Every case runs with Qt Quick's default OpenGL scene graph and with its software renderer, which
// repaints only the regions that changed: on a machine without a GPU the first rasterises the
// whole window on the CPU for every frame. A process keeps the scene graph it started with, so
// each renderer's cases run in a process of their own and print their rows into one table.
//
// Frames and clicks depend on how busy the machine is; the CPU time of each of the window's
// threads per second of flood does not, so it is printed beside them with the load average.
//
// Run under an X server:
//   xvfb-run -a -s "-screen 0 1400x900x24" bench_ui_inspector [SECONDS] [DATAGRAMS/S] [QUIET/S]
// The sender is this program again, started as `bench_ui_inspector --send PORT RATE SECONDS`;
// each renderer's window is `bench_ui_inspector --window RENDERER SECONDS RATE QUIET`.

#include "osc/oscencoding.h"
#include "uibench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>

namespace {

constexpr int clickEveryMs = 300;
constexpr double fpsTarget = 30;
constexpr qint64 clickTargetMs = 100;

struct Settings
{
    int seconds = 10;
    int rate = 100000;
    int quietRate = 10;
};

struct Renderer
{
    const char *name;
    // QT_QUICK_BACKEND's value; empty for the default scene graph.
    const char *quickBackend;
};

const Renderer renderers[] = {{"opengl", ""}, {"software", "software"}};

// CPU milliseconds of the window process's threads, by thread name: the GUI thread, Qt's render
// thread, the port's receive and delivery threads; the rest (the software rasteriser's threads
// and Qt's own) together.
using ThreadTimes = std::map<std::string, double>;

double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

ThreadTimes threadCpuMs()
{
    static const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    static const QByteArray guiThreadId = QByteArray::number(qint64(gettid()));
    ThreadTimes times;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The fields after the name, which is in parentheses and may hold spaces: utime and
        // stime are the 12th and 13th of them.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        const double ms = (fields.at(11).toDouble() + fields.at(12).toDouble()) * msPerTick;
        const QByteArray name = comm.readAll().trimmed();
        std::string key = "other";
        if (task.toLatin1() == guiThreadId)
            key = "gui";
        else if (name == "QSGRenderThread")
            key = "render";
        else if (name == "trimbal-receive")
            key = "receive";
        else if (name == "trimbal-deliver")
            key = "deliver";
        times[key] += ms;
    }
    return times;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

struct Result
{
    int rate = 0;
    double load = 0;
    double processCpuMs = 0;
    // The sender process's, over the whole time it sent.
    double senderCpuMsPerSecond = 0;
    ThreadTimes threadMs;
    qint64 sent = 0;
    qint64 failedSends = 0;
    qint64 rowsSeen = 0;
    double seconds = 0;
    int frames = 0;
    qint64 worstGapMs = 0;
    int clicksUnanswered = 0;
    std::vector<qint64> clickMs;

    double framesPerSecond() const { return frames / seconds; }
    double perSecond(double value) const { return value / seconds; }
    double threadMsPerSecond(const char *name) const
    {
        const auto found = threadMs.find(name);
        return found == threadMs.end() ? 0 : found->second / seconds;
    }
    qint64 clickPercentile(double share) const
    {
        if (clickMs.empty())
            return -1;
        std::vector<qint64> sorted = clickMs;
        std::sort(sorted.begin(), sorted.end());
        const auto index = static_cast<size_t>(std::ceil(share * sorted.size())) - 1;
        return sorted.at(std::min(index, sorted.size() - 1));
    }
};

// --- Sender ------------------------------------------------------------------------------------

std::vector<QByteArray> hostMessages()
{
    std::vector<QByteArray> messages;
    for (int step = 0; step < 64; ++step) {
        const double level = step / 63.0;
        messages.push_back(
            buildOscMessage(QStringLiteral("/deck1/volume"), QStringLiteral("f"), {level}));
        messages.push_back(buildOscChannelMessage(0, 1 + step % 3, step * 4));
        messages.push_back(
            buildOscMessage(QStringLiteral("/mixer/xfader"), QStringLiteral("f"), {1.0 - level}));
    }
    return messages;
}

// --- Window process ----------------------------------------------------------------------------

QObject *inspectorModelOf(const TrimbalBackend &backend)
{
    auto *model = backend.property("inspectorModel").value<QObject *>();
    if (!model)
        qFatal("The backend has no inspector model");
    return model;
}

// Clicks a check box of the toolbar now and then: its toggle, what a click's release runs, is
// queued behind whatever the event loop already holds, as a person's click is (mouse events
// posted to the window from here are not delivered as a click; the window system's own queue is
// not reachable through Qt's public interface). A click counts as answered at the first frame
// shown after the box changed.
class ClickProbe
{
public:
    ClickProbe(QQuickWindow *window, QQuickItem *checkBox)
        : window(window)
        , checkBox(checkBox)
    {
        clock.start();
        frameConnection =
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { onFrame(); });
        clickTimer.setInterval(clickEveryMs);
        QObject::connect(&clickTimer, &QTimer::timeout, window, [this] { click(); });
        clickTimer.start();
    }
    ~ClickProbe() { stop(); }
    ClickProbe(const ClickProbe &) = delete;
    ClickProbe &operator=(const ClickProbe &) = delete;

    // A click still waiting at the end counts against the target once it has waited too long.
    void stop()
    {
        clickTimer.stop();
        QObject::disconnect(frameConnection);
        if (clickedAt >= 0 && clock.elapsed() - clickedAt > clickTargetMs)
            ++unanswered;
        clickedAt = -1;
    }

    void collect(Result &result) const
    {
        result.clickMs = answered;
        result.clicksUnanswered = unanswered;
    }

private:
    void click()
    {
        if (clickedAt >= 0)
            return;
        checkedBefore = checkBox->property("checked").toBool();
        clickedAt = clock.elapsed();
        QMetaObject::invokeMethod(checkBox, "toggle", Qt::QueuedConnection);
    }

    // The frame is swapped on the render thread's behalf after the GUI thread synchronised the
    // scene, so a change seen here was in the frame just shown.
    void onFrame()
    {
        if (clickedAt < 0 || checkBox->property("checked").toBool() == checkedBefore)
            return;
        answered.push_back(clock.elapsed() - clickedAt);
        clickedAt = -1;
    }

    QQuickWindow *window;
    QQuickItem *checkBox;
    QElapsedTimer clock;
    QTimer clickTimer;
    QMetaObject::Connection frameConnection;
    qint64 clickedAt = -1;
    int unanswered = 0;
    bool checkedBefore = false;
    std::vector<qint64> answered;
};

// A shown inspector must list rows and a hidden one must be hidden: either way the run measured
// what its row says.
void checkInspector(const uibench::DeskWindow &desk, bool shown)
{
    // The window makes the inspector only when it is first shown.
    const QObject *inspector = desk.window->findChild<QObject *>(QStringLiteral("inspectorPanel"));
    if ((inspector && inspector->property("visible").toBool()) != shown)
        qFatal("The inspector is not %s", shown ? "shown" : "hidden");
    if (shown && desk.item("inspectorList")->property("count").toInt() == 0)
        qFatal("The shown inspector lists no rows");
}

Result runOnce(bool inspectorShown, int rate, const Settings &settings)
{
    uibench::DeskWindow desk(uibench::shippedQml());
    desk.setChecked("inspectorToggle", inspectorShown);
    uibench::DeskWindow::settle();
    QObject *inspector = inspectorModelOf(desk.backend);

    QProcess sender;
    uibench::startSender(sender, rate, settings.seconds);
    if (!uibench::runEventLoopUntil([&desk] { return desk.backend.getPacketCount() > 0; },
                                    uibench::arrivalTimeoutMs))
        qFatal("Nothing arrived on UDP %d", uibench::listeningPort);
    uibench::runEventLoopFor(uibench::senderLeadInMs);

    Result result;
    result.rate = rate;
    result.load = loadAverage();
    const qint64 rowsBefore = inspector->property("totalCount").toLongLong();
    const double processBefore = cpuMs(RUSAGE_SELF);
    const ThreadTimes threadsBefore = threadCpuMs();
    uibench::FrameCounter frames(desk.window, uibench::FrameCounter::Redraw::Continuously);
    ClickProbe clicks(desk.window, qobject_cast<QQuickItem *>(desk.item("statusToggle")));
    QElapsedTimer clock;
    clock.start();
    desk.window->update();
    uibench::runEventLoopFor(settings.seconds * 1000);
    result.seconds = clock.elapsed() / 1000.0;
    result.processCpuMs = cpuMs(RUSAGE_SELF) - processBefore;
    for (const auto &[name, ms] : threadCpuMs())
        result.threadMs[name] = ms - (threadsBefore.count(name) ? threadsBefore.at(name) : 0.0);
    clicks.stop();
    frames.stop();
    clicks.collect(result);
    result.frames = frames.frames();
    result.worstGapMs = frames.worstGapMs();
    result.rowsSeen = inspector->property("totalCount").toLongLong() - rowsBefore;

    const double childrenBefore = cpuMs(RUSAGE_CHILDREN);
    const uibench::SenderCounts counts = uibench::collectSenderCounts(sender, settings.seconds);
    result.senderCpuMsPerSecond =
        (cpuMs(RUSAGE_CHILDREN) - childrenBefore) /
        (settings.seconds + (uibench::senderLeadInMs + uibench::senderTailMs) / 1000.0);
    result.sent = counts.sent;
    result.failedSends = counts.failed;
    checkInspector(desk, inspectorShown);
    desk.backend.stopEmulation();
    return result;
}

void printHeader(const Settings &settings)
{
    std::printf(
        "Host floods of %d and %d datagrams/s (/deck1/volume ,f followed by the desk, "
        "/osc/channel ,iii, /mixer/xfader ,f) for %d s per run, example desk loaded, "
        "window 1400x900, redrawing continuously, %ld cores; renderer opengl = Qt Quick's "
        "default scene graph (software OpenGL without a GPU, drawn on its render thread), "
        "software = its software renderer (changed regions only, drawn on the GUI thread)\n",
        settings.rate, settings.quietRate, settings.seconds, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "over the measured interval: in/s = packets a second the window took in (rows of "
        "its inspector); click ms from the click's toggle queued to the first frame "
        "showing it, one every %d ms; CPU ms per second of the run: the window process, "
        "its GUI thread, render thread, the port's receive and delivery (decoding and "
        "everything else done with a datagram) threads, the rest; and the sender process; "
        "load = 1-minute load average at the start; targets: >= %.0f fps, clicks within %lld ms\n",
        clickEveryMs, fpsTarget, static_cast<long long>(clickTargetMs));
    std::printf("%-8s %7s %-9s %9s %9s %6s %6s %6s %7s %7s %8s | %7s %6s %6s %6s %7s %6s %6s | "
                "%5s %s\n",
                "renderer", "rate", "inspector", "sent", "in/s", "frames", "fps", "worst", "clicks",
                "click50", "clickmax", "process", "gui", "render", "recv", "deliver", "rest",
                "sender", "load", "targets");
}

void printRow(const char *renderer, bool shown, const Result &r)
{
    const bool met = r.framesPerSecond() >= fpsTarget && r.clicksUnanswered == 0 &&
                     !r.clickMs.empty() && r.clickPercentile(1.0) <= clickTargetMs;
    const double named = r.threadMsPerSecond("gui") + r.threadMsPerSecond("render") +
                         r.threadMsPerSecond("receive") + r.threadMsPerSecond("deliver");
    std::printf("%-8s %7d %-9s %9lld %9.0f %6d %6.1f %6lld %7zu %7lld %8lld | %7.0f %6.0f %6.0f "
                "%6.0f %7.0f %6.0f %6.0f | %5.2f %s\n",
                renderer, r.rate, shown ? "shown" : "hidden", static_cast<long long>(r.sent),
                r.perSecond(double(r.rowsSeen)), r.frames, r.framesPerSecond(),
                static_cast<long long>(r.worstGapMs), r.clickMs.size(),
                static_cast<long long>(r.clickPercentile(0.5)),
                static_cast<long long>(r.clickPercentile(1.0)), r.perSecond(r.processCpuMs),
                r.threadMsPerSecond("gui"), r.threadMsPerSecond("render"),
                r.threadMsPerSecond("receive"), r.threadMsPerSecond("deliver"),
                std::max(0.0, r.perSecond(r.processCpuMs) - named), r.senderCpuMsPerSecond, r.load,
                met ? "met" : "NOT met");
    if (r.clicksUnanswered > 0)
        std::printf("    the last click was still unanswered %lld ms after it when the run ended\n",
                    static_cast<long long>(clickTargetMs));
    if (r.failedSends > 0)
        std::printf("    %lld sends failed\n", static_cast<long long>(r.failedSends));
    std::fflush(stdout);
}

// One renderer's rows, measured in this process, whose scene graph QT_QUICK_BACKEND chose.
int measureWindow(int argc, char *argv[], const char *renderer, const Settings &settings)
{
    QTemporaryDir home;
    uibench::keepFilesIn(home.path());
    uibench::divertDebugOutputTo("console.txt");

    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    for (const int rate : {settings.rate, settings.quietRate})
        for (const bool shown : {true, false})
            printRow(renderer, shown, runOnce(shown, rate, settings));
    return 0;
}

// The window processes print their rows straight into this one's output, one after the other.
int measureEachRenderer(const char *program, const Settings &settings)
{
    printHeader(settings);
    std::fflush(stdout);
    for (const Renderer &renderer : renderers) {
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
        if (*renderer.quickBackend)
            environment.insert(QStringLiteral("QT_QUICK_BACKEND"),
                               QLatin1String(renderer.quickBackend));
        window.setProcessEnvironment(environment);
        window.setProcessChannelMode(QProcess::ForwardedChannels);
        window.start(QString::fromLocal8Bit(program),
                     {QStringLiteral("--window"), QLatin1String(renderer.name),
                      QString::number(settings.seconds), QString::number(settings.rate),
                      QString::number(settings.quietRate)});
        if (!window.waitForFinished(-1) || window.exitStatus() != QProcess::NormalExit ||
            window.exitCode() != 0) {
            std::fprintf(stderr, "The %s window's run failed\n", renderer.name);
            return 1;
        }
    }
    return 0;
}

Settings settingsFrom(int argc, char *argv[])
{
    Settings settings;
    if (argc > 1)
        settings.seconds = std::max(1, std::atoi(argv[1]));
    if (argc > 2)
        settings.rate = std::max(1, std::atoi(argv[2]));
    if (argc > 3)
        settings.quietRate = std::max(1, std::atoi(argv[3]));
    return settings;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "--send") == 0) {
        const std::vector<QByteArray> messages = hostMessages();
        return uibench::sendPacedLoop(
            static_cast<quint16>(std::atoi(argv[2])), std::atoll(argv[3]), std::atof(argv[4]),
            [&messages](qint64 index) { return messages[size_t(index) % messages.size()]; });
    }
    if (argc == 6 && std::strcmp(argv[1], "--window") == 0)
        return measureWindow(argc, argv, argv[2], settingsFrom(argc - 2, argv + 2));
    return measureEachRenderer(argv[0], settingsFrom(argc, argv));
}
