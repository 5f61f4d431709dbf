// Floods a listening trimbal window with OSC messages (100,000 a second by default, from a sender
// process of its own) and measures the window with the inspector shown and hidden: the frames per
// second it keeps while redrawing continuously, as while a fader is dragged, its longest wait for
// a frame, and how long a click on a toolbar check box takes to be answered on screen (from the
// click's toggle entering the event queue to the first frame that shows the box toggled). The
// messages are a mix the host sends: feedback for the example desk's fader (which the desk
// follows), a channel value, and an address that no control has.
//
// Run under an X server:
//   xvfb-run -a -s "-screen 0 1400x900x24" bench_ui_inspector [SECONDS] [DATAGRAMS/S]
// The sender is this program again, started as `bench_ui_inspector --send PORT RATE SECONDS`.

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
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int clickEveryMs = 300;
constexpr double fpsTarget = 30;
constexpr qint64 clickTargetMs = 100;

struct Settings
{
    int seconds = 10;
    int rate = 100000;
};

struct Result
{
    qint64 sent = 0;
    qint64 failedSends = 0;
    qint64 received = 0;
    qint64 rowsSeen = 0;
    double seconds = 0;
    int frames = 0;
    qint64 worstGapMs = 0;
    int clicksUnanswered = 0;
    std::vector<qint64> clickMs;

    double framesPerSecond() const { return frames / seconds; }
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

Result runOnce(bool inspectorShown, const Settings &settings)
{
    uibench::DeskWindow desk(uibench::shippedQml());
    desk.setChecked("inspectorToggle", inspectorShown);
    uibench::DeskWindow::settle();
    QObject *inspector = inspectorModelOf(desk.backend);

    QProcess sender;
    uibench::startSender(sender, settings.rate, settings.seconds);
    if (!uibench::runEventLoopUntil([&desk] { return desk.backend.getPacketCount() > 0; },
                                    uibench::arrivalTimeoutMs))
        qFatal("Nothing arrived on UDP %d", uibench::listeningPort);
    uibench::runEventLoopFor(uibench::senderLeadInMs);

    Result result;
    const qint64 packetsBefore = desk.backend.getPacketCount();
    const qint64 rowsBefore = inspector->property("totalCount").toLongLong();
    uibench::FrameCounter frames(desk.window, uibench::FrameCounter::Redraw::Continuously);
    ClickProbe clicks(desk.window, qobject_cast<QQuickItem *>(desk.item("statusToggle")));
    QElapsedTimer clock;
    clock.start();
    desk.window->update();
    uibench::runEventLoopFor(settings.seconds * 1000);
    result.seconds = clock.elapsed() / 1000.0;
    clicks.stop();
    frames.stop();
    clicks.collect(result);
    result.frames = frames.frames();
    result.worstGapMs = frames.worstGapMs();
    result.received = desk.backend.getPacketCount() - packetsBefore;
    result.rowsSeen = inspector->property("totalCount").toLongLong() - rowsBefore;

    const uibench::SenderCounts counts = uibench::collectSenderCounts(sender, settings.seconds);
    result.sent = counts.sent;
    result.failedSends = counts.failed;
    checkInspector(desk, inspectorShown);
    desk.backend.stopEmulation();
    return result;
}

void printHeader(const Settings &settings)
{
    std::printf("Host flood of %d datagrams/s (/deck1/volume ,f followed by the desk, "
                "/osc/channel ,iii, /mixer/xfader ,f) for %d s per run, example desk loaded, "
                "window 1400x900, redrawing continuously, scene graph %s\n",
                settings.rate, settings.seconds, uibench::sceneGraphName().constData());
    std::printf("over the measured interval: received = /osc/channel messages the backend "
                "counted, rows = packets the inspector took in (a third of the flood is channel "
                "messages); click ms: from the click's toggle queued to the first frame showing "
                "it, one every %d ms; targets: >= %.0f fps, clicks within %lld ms\n",
                clickEveryMs, fpsTarget, static_cast<long long>(clickTargetMs));
    std::printf("%-9s %9s %9s %9s %6s %6s %6s %6s %8s %8s %8s %s\n", "inspector", "sent",
                "received", "rows", "frames", "fps", "worst", "clicks", "click50", "click95",
                "clickmax", "targets");
}

void printRow(bool shown, const Result &r)
{
    const bool met = r.framesPerSecond() >= fpsTarget && r.clicksUnanswered == 0 &&
                     !r.clickMs.empty() && r.clickPercentile(1.0) <= clickTargetMs;
    std::printf("%-9s %9lld %9lld %9lld %6d %6.1f %6lld %6zu %8lld %8lld %8lld %s\n",
                shown ? "shown" : "hidden", static_cast<long long>(r.sent),
                static_cast<long long>(r.received), static_cast<long long>(r.rowsSeen), r.frames,
                r.framesPerSecond(), static_cast<long long>(r.worstGapMs), r.clickMs.size(),
                static_cast<long long>(r.clickPercentile(0.5)),
                static_cast<long long>(r.clickPercentile(0.95)),
                static_cast<long long>(r.clickPercentile(1.0)), met ? "met" : "NOT met");
    if (r.clicksUnanswered > 0)
        std::printf("    the last click was still unanswered %lld ms after it when the run ended\n",
                    static_cast<long long>(clickTargetMs));
    if (r.failedSends > 0)
        std::printf("    %lld sends failed\n", static_cast<long long>(r.failedSends));
    std::fflush(stdout);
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

    QTemporaryDir home;
    uibench::keepFilesIn(home.path());
    uibench::divertDebugOutputTo("console.txt");

    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    Settings settings;
    if (argc > 1)
        settings.seconds = std::max(1, std::atoi(argv[1]));
    if (argc > 2)
        settings.rate = std::max(1, std::atoi(argv[2]));
    printHeader(settings);
    for (const bool shown : {true, false})
        printRow(shown, runOnce(shown, settings));
    return 0;
}
