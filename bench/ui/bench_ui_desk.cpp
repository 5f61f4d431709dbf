// Large desks in a shown trimbal window: the time from loading a fixtures file to the first
// frame that shows it, the process's memory, frames per second while the desk is scrolled from
// top to bottom, and the time a click on the last strip's fader takes to show.
//
// Each case runs in a process of its own, so that one case's memory is not counted in the next.
// Run under an X server, with the software scene graph unless QT_QUICK_BACKEND says otherwise:
//   xvfb-run -a -s "-screen 0 1400x900x24" bench_ui_desk

#include "desk/deskmodel.h"
#include "uibench.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QNetworkDatagram>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr double fpsTarget = 60;
constexpr qint64 loadTargetMs = 1000;
constexpr double memoryTargetMb = 400;
constexpr qint64 clickTargetMs = 100;
constexpr int clickCount = 8;
constexpr int sweepFrames = 300;
constexpr qreal scrollStepPx = 120;
const QString lastAddress = QStringLiteral("/last/volume");
// The rows' first column, as it read when older desks were measured beside this one, so that
// rows of older and newer builds compare alike.
constexpr const char *deskName = "lists";

struct Case
{
    int fixtures;
    int channels;
};

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// VmRSS or VmHWM of this process, in MB.
double memoryMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(std::strlen(field) + 1).trimmed().split(' ').constFirst().toDouble() /
                   1024;
    }
    return -1;
}

// `count` fixtures of `channels` faders each; the last one's first fader sends a float to
// lastAddress under the label "Last".
QString writeDesk(const QString &folder, int count, int channels)
{
    QJsonArray fixtures;
    for (int i = 0; i < count; ++i) {
        QJsonObject channelEntries;
        if (i == count - 1)
            channelEntries.insert(QStringLiteral("1"),
                                  QJsonObject{{QStringLiteral("label"), QStringLiteral("Last")},
                                              {QStringLiteral("oscAddress"), lastAddress},
                                              {QStringLiteral("argType"), QStringLiteral("f")}});
        fixtures.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("f%1").arg(i)},
                                    {QStringLiteral("name"), QStringLiteral("Fixture %1").arg(i)},
                                    {QStringLiteral("manufacturer"), QStringLiteral("Bench")},
                                    {QStringLiteral("model"), QStringLiteral("Bar")},
                                    {QStringLiteral("deviceType"), QStringLiteral("RGB")},
                                    {QStringLiteral("universe"), 0},
                                    {QStringLiteral("startChannel"), 1},
                                    {QStringLiteral("channelCount"), channels},
                                    {QStringLiteral("capabilities"),
                                     QJsonObject{{QStringLiteral("channels"), channelEntries}}}});
    }
    const QString path = folder + QStringLiteral("/desk.json");
    QFile file(path);
    const QByteArray text =
        QJsonDocument(QJsonObject{{QStringLiteral("fixtures"), fixtures}}).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("Cannot write %s", qPrintable(path));
    return path;
}

struct Result
{
    double baseMb = 0;
    qint64 loadMs = 0;
    double loadCpuMs = 0;
    double loadedMb = 0;
    double sweepFps = 0;
    double sweepCpuMsPerFrame = 0;
    qint64 sweepWorstGapMs = 0;
    double scrollFps = 0;
    double scrollCpuMsPerFrame = 0;
    double scrolledMb = 0;
    double peakMb = 0;
    std::vector<qint64> clickMs;
    int clicksUnanswered = 0;
    int datagrams = 0;
    int strips = 0;
};

// Runs the event loop until `done`, returning false after `timeoutMs`. It sleeps between events
// as the program's own loop does: a loop that polled would count its polling in the CPU time per
// frame, and take the processors from the X server that shows the frames.
template <typename Condition> bool waitUntil(Condition done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the sleeping loop now and then, so that the deadline is seen.
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Waits for the next frame shown, returning false after `timeoutMs`.
bool waitForFrame(QQuickWindow *window, int timeoutMs)
{
    bool shown = false;
    const auto connection =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&shown] { shown = true; });
    window->update();
    const bool done = waitUntil([&shown] { return shown; }, timeoutMs);
    QObject::disconnect(connection);
    return done;
}

struct ScrollFigures
{
    double fps = 0;
    double cpuMsPerFrame = 0;
    qint64 worstGapMs = 0;
};

// Moves the desk down by `step` each frame shown, from the top until its bottom or `maxFrames`.
ScrollFigures scroll(QQuickWindow *window, QObject *area, qreal step, int maxFrames)
{
    const qreal top = area->property("originY").toReal();
    const qreal bottom =
        top + area->property("contentHeight").toReal() - area->property("height").toReal();
    area->setProperty("contentY", top);
    waitForFrame(window, 10000);
    int frames = 0;
    bool done = false;
    uibench::FrameCounter counter(window, uibench::FrameCounter::Redraw::OnChange);
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, area, [&] {
        const qreal next = std::min(bottom, area->property("contentY").toReal() + step);
        ++frames;
        if (frames >= maxFrames || next >= bottom - 0.5)
            done = true;
        area->setProperty("contentY", next);
    });
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuMs();
    window->update();
    waitUntil([&done] { return done; }, 600000);
    const double seconds = clock.elapsed() / 1000.0;
    const double cpu = processCpuMs() - cpuBefore;
    QObject::disconnect(connection);
    counter.stop();
    return {frames / seconds, cpu / std::max(1, frames), counter.worstGapMs()};
}

// The control in view that follows `hostKey`: the desk model attaches the controls in view.
QObject *controlInView(QObject *desk, const QString &hostKey)
{
    const auto *model = qobject_cast<DeskModel *>(desk->property("deskModel").value<QObject *>());
    if (!model)
        qFatal("The desk has no desk model");
    for (const QVariant &target : model->hostTargets(hostKey)) {
        if (QObject *control =
                model->attachedControl(target.toMap().value(QStringLiteral("stateKey")).toString()))
            return control;
    }
    return nullptr;
}

// The last strip's "Last" fader, once it is in view.
QQuickItem *lastSlider(QObject *desk)
{
    QObject *fader = controlInView(desk, lastAddress);
    return fader ? fader->findChild<QQuickItem *>(QStringLiteral("slider")) : nullptr;
}

// Clicks at 30 % and 70 % of the fader's height in turn, each queued as a click in the window
// is, and times it to the first frame that shows the fader's new value.
void clickLastFader(QQuickWindow *window, QQuickItem *slider, QUdpSocket &target, Result &result)
{
    for (int i = 0; i < clickCount; ++i) {
        const QPointF local(slider->width() / 2, slider->height() * (i % 2 == 0 ? 0.3 : 0.7));
        const QPointF scene = slider->mapToScene(local);
        const double before = slider->property("value").toDouble();
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, window, [window, scene] {
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, scene, scene, window->mapToGlobal(scene), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier);
                QGuiApplication::sendEvent(window, &event);
            }
        });
        qint64 answeredAt = -1;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
            if (answeredAt < 0 && slider->property("value").toDouble() != before)
                answeredAt = clock.elapsed();
        });
        window->update();
        waitUntil([&] { return answeredAt >= 0; }, 5000);
        QObject::disconnect(connection);
        if (answeredAt < 0)
            ++result.clicksUnanswered;
        else
            result.clickMs.push_back(answeredAt);
        waitUntil([&target] { return target.hasPendingDatagrams(); }, 2000);
        while (target.hasPendingDatagrams()) {
            target.receiveDatagram();
            ++result.datagrams;
        }
        uibench::runEventLoopFor(200);
    }
}

Result measure(const Case &c)
{
    QTemporaryDir scratch;
    const QString deskFile = writeDesk(scratch.path(), c.fixtures, c.channels);
    QQmlApplicationEngine engine;
    TrimbalBackend backend;
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
    engine.load(QUrl::fromLocalFile(uibench::shippedQml()));
    if (engine.rootObjects().isEmpty())
        qFatal("The main window could not be created");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QUdpSocket target;
    if (!target.bind(QHostAddress::LocalHost, 0))
        qFatal("Cannot bind the target socket");
    backend.setOscTargetPort(target.localPort());
    uibench::DeskWindow::settle();
    QObject *desk = window->findChild<QObject *>(QStringLiteral("deskView"));
    QObject *area = window->findChild<QObject *>(QStringLiteral("fixturesArea"));
    if (!desk || !area)
        qFatal("The window has no desk");

    Result result;
    result.baseMb = memoryMb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuMs();
    loadDeskAndWait(backend, deskFile);
    if (!waitForFrame(window, 600000))
        qFatal("No frame after the load");
    result.loadMs = clock.elapsed();
    result.loadCpuMs = processCpuMs() - cpuBefore;
    if (backend.getFixtures().size() != c.fixtures)
        qFatal("The desk did not load");
    uibench::runEventLoopFor(500);
    result.loadedMb = memoryMb("VmRSS:");

    const qreal range = area->property("contentHeight").toReal();
    const ScrollFigures across = scroll(window, area, range / sweepFrames, sweepFrames);
    result.sweepFps = across.fps;
    result.sweepCpuMsPerFrame = across.cpuMsPerFrame;
    result.sweepWorstGapMs = across.worstGapMs;
    const ScrollFigures steady = scroll(window, area, scrollStepPx, sweepFrames);
    result.scrollFps = steady.fps;
    result.scrollCpuMsPerFrame = steady.cpuMsPerFrame;

    area->setProperty("contentY", area->property("originY").toReal() +
                                      area->property("contentHeight").toReal() -
                                      area->property("height").toReal());
    waitForFrame(window, 10000);
    uibench::runEventLoopFor(300);
    QQuickItem *slider = lastSlider(desk);
    if (!slider)
        qFatal("The last strip's fader is not in view at the bottom of the desk");
    clickLastFader(window, slider, target, result);
    result.scrolledMb = memoryMb("VmRSS:");
    result.peakMb = memoryMb("VmHWM:");
    result.strips = backend.getFixtures().size();
    return result;
}

qint64 percentile(std::vector<qint64> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void printHeader()
{
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    QByteArray load = "?";
    if (loadavg.open(QIODevice::ReadOnly))
        load = loadavg.readAll().trimmed();
    std::printf("Desks of N fixtures x channels, window 1400x900, scene graph %s, %d cores, "
                "load average %s\n",
                uibench::sceneGraphName().constData(), QThread::idealThreadCount(),
                load.constData());
    std::printf("load: loadFixturesFromFile to the first frame after it (wall ms, process CPU "
                "ms); MB: resident memory with the empty desk, after the load, after scrolling "
                "and clicking, and the peak; sweep: top to bottom in %d frames; scroll: %.0f px "
                "a frame; fps and process CPU ms per frame; click: queued click on the last "
                "strip's fader to the frame that shows it, %d clicks\n",
                sweepFrames, scrollStepPx, clickCount);
    std::printf("targets: load <= %lld ms, memory < %.0f MB, %.0f fps, click <= %lld ms\n",
                static_cast<long long>(loadTargetMs), memoryTargetMb, fpsTarget,
                static_cast<long long>(clickTargetMs));
    std::printf("%-8s %-11s %7s %7s %6s %6s %6s %6s %6s %7s %6s %6s %7s %6s %6s %4s %s\n", "desk",
                "fixtures", "loadms", "loadcpu", "baseMB", "MB", "scrlMB", "peakMB", "sweep",
                "cpu/f", "worst", "scroll", "cpu/f", "clk50", "clkmax", "sent", "targets");
    std::fflush(stdout);
}

void printRow(const Case &c, const Result &r)
{
    const qint64 clickMax = percentile(r.clickMs, 1.0);
    const bool met = r.loadMs <= loadTargetMs && r.peakMb < memoryTargetMb &&
                     r.sweepFps >= fpsTarget * 0.95 && r.scrollFps >= fpsTarget * 0.95 &&
                     r.clicksUnanswered == 0 && clickMax >= 0 && clickMax <= clickTargetMs;
    const QString size = QStringLiteral("%1x%2").arg(c.fixtures).arg(c.channels);
    std::printf(
        "%-8s %-11s %7lld %7.0f %6.0f %6.0f %6.0f %6.0f %6.1f %7.1f %6lld %6.1f %7.1f %6lld "
        "%6lld %4d %s\n",
        deskName, qPrintable(size), static_cast<long long>(r.loadMs), r.loadCpuMs, r.baseMb,
        r.loadedMb, r.scrolledMb, r.peakMb, r.sweepFps, r.sweepCpuMsPerFrame,
        static_cast<long long>(r.sweepWorstGapMs), r.scrollFps, r.scrollCpuMsPerFrame,
        static_cast<long long>(percentile(r.clickMs, 0.5)), static_cast<long long>(clickMax),
        r.datagrams, met ? "met" : "NOT met");
    if (r.clicksUnanswered > 0)
        std::printf("    %d clicks showed nothing within 5 s\n", r.clicksUnanswered);
    std::fflush(stdout);
}

// Runs one case in a child process, which prints its row.
void runInChild(const Case &c)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--measure"), QString::number(c.fixtures), QString::number(c.channels)});
    if (!child.waitForStarted() || !child.waitForFinished(-1) || child.exitCode() != 0)
        std::printf("%-8s %dx%d: the run failed\n", deskName, c.fixtures, c.channels);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir home;
    uibench::keepFilesIn(home.path());
    uibench::divertDebugOutputTo("console.txt");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
        const Case c{std::atoi(argv[2]), std::atoi(argv[3])};
        printRow(c, measure(c));
        return 0;
    }
    printHeader();
    const std::vector<Case> cases{{10000, 3}, {1000, 3}, {4, 512}};
    for (const Case &c : cases)
        runInChild(c);
    return 0;
}
