// Floods the log of a shown trimbal window and counts the frames the window manages meanwhile,
// with the log panel shown and hidden. The flood is sends through the backend, each of which
// writes its "TX OSC" line: the receive path folds protocol errors and unknown addresses into a
// line a second, so no received datagram gives a line of its own any more.
//
// The peer is the same window with its log list bound to the plain `logMessages` string list,
// which the view rebuilds whole on every line.
//
// Run under an X server: xvfb-run -a -s "-screen 0 1400x900x24" bench_ui_log [SECONDS] [LINES/S]

#include "uibench.h"

#include "log/loglistmodel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostAddress>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>

namespace {

enum class LogBinding { IncrementalModel, StringList };

struct Result
{
    qint64 lines = 0;
    qint64 logged = 0;
    int frames = 0;
    double seconds = 0;
    qint64 worstGapMs = 0;
};

// The window as shipped, or a copy whose log list is a plain list view bound to the string list
// instead of the incremental model, moved to its newest line at each new list: the capped list
// keeps its length, so the view's count tells nothing.
QString prepareQml(LogBinding binding, const QString &scratch)
{
    if (binding == LogBinding::IncrementalModel) {
        return uibench::shippedQml();
    }
    return uibench::patchedQml(scratch, QStringLiteral("panels/LogPanel.qml"),
                               {{"NewestFollowingList {", "ListView {"},
                                {"model: backend ? backend.logModel : null",
                                 "model: backend ? backend.logMessages : []\n"
                                 "            onModelChanged: Qt.callLater(positionViewAtEnd)"},
                                {"model.display", "model.modelData"}});
}

Result runOnce(LogBinding binding, bool logShown, int seconds, int linesPerSecond)
{
    QTemporaryDir scratch;
    uibench::DeskWindow desk(prepareQml(binding, scratch.path()));
    desk.setChecked("logToggle", logShown);
    uibench::DeskWindow::settle();

    // The sends go to a socket of this process that nobody reads: what the kernel drops there
    // costs the window nothing.
    QUdpSocket target;
    if (!target.bind(QHostAddress::LocalHost, 0)) {
        qFatal("Cannot bind the target socket");
    }
    desk.backend.setOscTargetPort(target.localPort());
    Result result;
    QObject::connect(
        desk.backend.getLogModel(), &QAbstractItemModel::rowsInserted,
        [&result](const QModelIndex &, int first, int last) { result.logged += last - first + 1; });

    // Lines are sent by the clock, not per tick, so a stalled window does not slow the flood
    // down and hide its own stall.
    QElapsedTimer clock;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(2);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const qint64 due = clock.elapsed() * linesPerSecond / 1000;
        for (; result.lines < due; ++result.lines) {
            desk.backend.sendOscToAddress(QStringLiteral("/bench/log"), int(result.lines % 256));
        }
    });

    uibench::FrameCounter frames(desk.window, uibench::FrameCounter::Redraw::OnChange);
    clock.start();
    feeder.start();
    desk.window->update();
    uibench::runEventLoopFor(seconds * 1000);
    feeder.stop();
    frames.stop();
    result.seconds = clock.elapsed() / 1000.0;
    result.frames = frames.frames();
    result.worstGapMs = frames.worstGapMs();
    desk.backend.stopEmulation();
    if (result.logged < result.lines) {
        qFatal("The log took %lld lines of %lld sends: the flood no longer floods it",
               static_cast<long long>(result.logged), static_cast<long long>(result.lines));
    }
    return result;
}

void print(const char *binding, const char *panel, const Result &r)
{
    std::printf("%-22s %-7s %8lld %8.0f %8d %8.1f %10lld\n", binding, panel,
                static_cast<long long>(r.lines), r.lines / r.seconds, r.frames,
                r.frames / r.seconds, static_cast<long long>(r.worstGapMs));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    uibench::keepFilesIn(home.path());
    uibench::divertDebugOutputTo("console.txt");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int linesPerSecond = argc > 2 ? std::max(1, atoi(argv[2])) : 2000;

    const QByteArray sceneGraph = uibench::sceneGraphName();
    std::printf("Log flood of %d lines/s for %d s per run, example desk loaded, window 1400x900, "
                "scene graph %s\n",
                linesPerSecond, seconds, sceneGraph.constData());
    std::printf("%-22s %-7s %8s %8s %8s %8s %10s\n", "log list bound to", "log", "lines", "lines/s",
                "frames", "fps", "worst ms");
    for (const bool shown : {true, false}) {
        const char *panel = shown ? "shown" : "hidden";
        print("logModel (incremental)", panel,
              runOnce(LogBinding::IncrementalModel, shown, seconds, linesPerSecond));
        print("logMessages (list)", panel,
              runOnce(LogBinding::StringList, shown, seconds, linesPerSecond));
    }
    return 0;
}
