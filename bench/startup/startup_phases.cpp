// Where the time to the first frame goes, phase by phase, for trimbal's window or the minimal
// window: the engine, the component (type loading: imports, plugins and the QML files compiled or
// taken from a cache), the objects created, the scene graph's start and the first frame. Each
// phase with its wall time, the CPU time of the thread that reports it (the GUI thread, then the
// render thread from the scene graph's start on) and the process's, from the start of main().
//
// Usage: bench_startup_phases trimbal|minimal [window.qml]   (under an X server; trimbal reads the
// saved desk of XDG_CONFIG_HOME as the program does)

#include "backend/trimbalbackend.h"
#include "windowrendering.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QElapsedTimer sinceStart;

void mark(const char *phase)
{
    std::printf("%-34s %8.1f ms wall %8.1f ms thread CPU %8.1f ms process CPU\n", phase,
                double(sinceStart.nsecsElapsed()) / 1e6, threadCpuMs(), processCpuMs());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    sinceStart.start();
    const bool minimal = argc > 1 && QByteArray(argv[1]) == "minimal";
    QGuiApplication app(argc, argv);
    // The saved desk and window state are looked for under the program's own name.
    if (!minimal) {
        QCoreApplication::setApplicationName(QStringLiteral("trimbal"));
    }
    QQuickStyle::setStyle(QStringLiteral("Material"));
    useWindowSceneGraph();
    // As trimbal draws its text; the minimal window keeps Qt's default, as its own program does.
    if (!minimal) {
        useWindowTextRendering();
    }
    mark("application");
    QQmlApplicationEngine engine;
    mark("engine");
    if (!minimal) {
        auto *backend = new TrimbalBackend(&app);
        backend->loadSavedDesk();
        engine.rootContext()->setContextProperty(QStringLiteral("backend"), backend);
        mark("backend");
    }
    const QUrl url = argc > 2  ? QUrl::fromUserInput(QString::fromLocal8Bit(argv[2]))
                     : minimal ? QUrl(QStringLiteral("qrc:/minimal_window.qml"))
                               : QUrl(QStringLiteral("qrc:/main.qml"));
    QQmlComponent component(&engine, url);
    mark("component compiled (types loaded)");
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QObject *root = component.create();
    mark("objects created");
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (window == nullptr) {
        return 1;
    }
    std::atomic<bool> firstSync{true};
    std::atomic<bool> firstFrame{true};
    QObject::connect(
        window, &QQuickWindow::sceneGraphInitialized, window,
        [] { mark("scene graph initialised"); }, Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [&firstSync] {
            if (firstSync.exchange(false)) {
                mark("first sync done");
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&firstFrame] {
            if (firstFrame.exchange(false)) {
                mark("first frame swapped");
                QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    const int result = app.exec();
    delete root;
    return result;
}
