#include "backend/trimbalbackend.h"
#include "graphicsdriverwarmup.h"
#include "shutdownsignals.h"
#include "windowrendering.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QUrl>

// The test build of this entry point selects a main window that cannot be created.
#ifndef TRIMBAL_MAIN_WINDOW_URL
#define TRIMBAL_MAIN_WINDOW_URL "qrc:/main.qml"
#endif

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Installed first, so that a signal that arrives during start-up already ends the run with
    // the backend's closing log line.
    ShutdownSignals shutdownSignals;

    useWindowSceneGraph();
    const GraphicsDriverWarmUp graphicsDriverWarmUp;
    QQuickStyle::setStyle(QStringLiteral("Material"));
    useWindowTextRendering();
    QQmlApplicationEngine engine;
    auto *backend = new TrimbalBackend(&app);
    // Started before the window is built, so that the file is read while the QML compiles.
    backend->loadSavedDesk();
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), backend);

    const QUrl mainUrl(QStringLiteral(TRIMBAL_MAIN_WINDOW_URL));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [mainUrl](QObject *object, const QUrl &objectUrl) {
            if (object == nullptr && objectUrl == mainUrl) {
                QCoreApplication::exit(-1);
            }
        },
        Qt::QueuedConnection);
    engine.load(mainUrl);

    return app.exec();
}
