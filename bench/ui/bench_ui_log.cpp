// Floods the log of a shown trimbal window with refused datagrams on the listening port and
// counts the frames the window manages meanwhile, with the log panel shown and hidden.
//
// The peer is the same window with its log list bound to the plain `logMessages` string list,
// which the view rebuilds whole on every line.
//
// Run under an X server: xvfb-run -a -s "-screen 0 1400x900x24" bench_ui_log [SECONDS] [LINES/S]

#include "backend/trimbalbackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr quint16 listeningPort = 9001;
const QString qmlFolder = QStringLiteral(TRIMBAL_SOURCE_DIR "/qml");
const QString exampleDesk = QStringLiteral(TRIMBAL_SOURCE_DIR "/examples/fixtures/dj-desk.json");
const QStringList qmlFiles = {
    QStringLiteral("main.qml"),
    QStringLiteral("FixtureDeskView.qml"),
    QStringLiteral("FixtureStrip.qml"),
    QStringLiteral("FixtureChannelFader.qml"),
    QStringLiteral("FixtureChannelButton.qml"),
    QStringLiteral("FixtureChannelXYPad.qml"),
    QStringLiteral("ChannelMonitor.qml"),
};

enum class LogBinding { IncrementalModel, StringList };

struct Result
{
    qint64 lines = 0;
    int frames = 0;
    double seconds = 0;
    qint64 worstGapMs = 0;
};

// The window as shipped, or a copy whose log list ignores the incremental model.
QString prepareQml(LogBinding binding, const QString &scratch)
{
    if (binding == LogBinding::IncrementalModel)
        return qmlFolder + QStringLiteral("/main.qml");
    for (const QString &name : qmlFiles) {
        QFile source(qmlFolder + QLatin1Char('/') + name);
        if (!source.open(QIODevice::ReadOnly))
            qFatal("Cannot read %s", qPrintable(source.fileName()));
        QByteArray text = source.readAll();
        if (name == QLatin1String("main.qml"))
            text.replace("backend.logModel", "null");
        QFile copy(scratch + QLatin1Char('/') + name);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size())
            qFatal("Cannot write %s", qPrintable(copy.fileName()));
    }
    return scratch + QStringLiteral("/main.qml");
}

Result runOnce(LogBinding binding, bool logShown, int seconds, int linesPerSecond)
{
    QTemporaryDir scratch;
    QQmlApplicationEngine engine;
    TrimbalBackend backend;
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
    engine.load(QUrl::fromLocalFile(prepareQml(binding, scratch.path())));
    if (engine.rootObjects().isEmpty())
        qFatal("The main window could not be created");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    window->findChild<QObject *>(QStringLiteral("logToggle"))->setProperty("checked", logShown);
    backend.loadFixturesFromFile(exampleDesk);
    backend.setSelectedPortIndex(
        backend.getAvailablePorts().indexOf(QStringLiteral("UDP %1 (OSC)").arg(listeningPort)));
    backend.startEmulation();
    if (!backend.getIsRunning())
        qFatal("Cannot listen on UDP %d", listeningPort);

    // Settle: the first frames build the desk, which is not what is measured.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();

    Result result;
    QElapsedTimer clock;
    qint64 lastFrameAt = -1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const qint64 now = clock.elapsed();
        if (lastFrameAt >= 0)
            result.worstGapMs = std::max(result.worstGapMs, now - lastFrameAt);
        lastFrameAt = now;
        ++result.frames;
    });

    // Datagrams are sent by the clock, not per tick, so a stalled window does not slow the
    // flood down and hide its own stall.
    QUdpSocket flood;
    const QByteArray refused("not an OSC message");
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(2);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const qint64 due = clock.elapsed() * linesPerSecond / 1000;
        for (; result.lines < due; ++result.lines)
            flood.writeDatagram(refused, QHostAddress::LocalHost, listeningPort);
    });

    QEventLoop run;
    QTimer::singleShot(seconds * 1000, &run, &QEventLoop::quit);
    clock.start();
    feeder.start();
    window->update();
    run.exec();
    feeder.stop();
    result.seconds = clock.elapsed() / 1000.0;
    backend.stopEmulation();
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
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The backend writes its debug log file into the working folder.
    QDir::setCurrent(home.path());
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int linesPerSecond = argc > 2 ? std::max(1, atoi(argv[2])) : 2000;

    const QByteArray sceneGraph = qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
                                      ? QByteArray("default (OpenGL)")
                                      : qgetenv("QT_QUICK_BACKEND");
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
