#pragma once

// What the window benchmarks share: the main window loaded from the source QML folder (or from
// a patched copy of it, for a peer), over a real backend listening with the example desk, and a
// count of the frames the window shows.

#include "backend/trimbalbackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>

namespace uibench {

inline constexpr quint16 listeningPort = 9001;
inline const QString qmlFolder = QStringLiteral(TRIMBAL_SOURCE_DIR "/qml");
inline const QString exampleDesk =
    QStringLiteral(TRIMBAL_SOURCE_DIR "/examples/fixtures/dj-desk.json");
// The build's list of the window's files, the one its resources are made from.
inline const QStringList qmlFiles =
    QStringLiteral(TRIMBAL_QML_FILES).split(QLatin1Char(' '), Qt::SkipEmptyParts);

struct Replacement
{
    QByteArray from;
    QByteArray to;
};

// The per-user configuration (window layout, default desk) and the backend's debug log file,
// which it writes into the working folder, both go to `folder` rather than the user's own.
inline void keepFilesIn(const QString &folder)
{
    qputenv("XDG_CONFIG_HOME", folder.toLocal8Bit());
    QDir::setCurrent(folder);
}

inline QString shippedQml()
{
    return qmlFolder + QStringLiteral("/main.qml");
}

// A copy of the window's QML files in `scratch` with each replacement made in `patchedFile`.
// A peer that silently kept the shipped text would measure the shipped window twice.
inline QString patchedQml(const QString &scratch, const QString &patchedFile,
                          const QList<Replacement> &replacements)
{
    if (!qmlFiles.contains(patchedFile))
        qFatal("%s is not one of the window's QML files", qPrintable(patchedFile));
    for (const QString &name : qmlFiles) {
        QFile source(qmlFolder + QLatin1Char('/') + name);
        if (!source.open(QIODevice::ReadOnly))
            qFatal("Cannot read %s", qPrintable(source.fileName()));
        QByteArray text = source.readAll();
        if (name == patchedFile) {
            for (const auto &[from, to] : replacements) {
                if (!text.contains(from))
                    qFatal("%s no longer contains \"%s\": the peer would be the shipped window",
                           qPrintable(name), from.constData());
                text.replace(from, to);
            }
        }
        QFile copy(scratch + QLatin1Char('/') + name);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size())
            qFatal("Cannot write %s", qPrintable(copy.fileName()));
    }
    return scratch + QStringLiteral("/main.qml");
}

inline QByteArray sceneGraphName()
{
    return qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ? QByteArray("default (OpenGL)")
                                                           : qgetenv("QT_QUICK_BACKEND");
}

inline void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The main window over its backend, with the example desk loaded and the backend listening on
// `listeningPort`.
class DeskWindow
{
public:
    explicit DeskWindow(const QString &mainQml)
    {
        engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
        engine.load(QUrl::fromLocalFile(mainQml));
        if (engine.rootObjects().isEmpty())
            qFatal("The main window could not be created");
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        backend.loadFixturesFromFile(exampleDesk);
        backend.setSelectedPortIndex(
            backend.getAvailablePorts().indexOf(QStringLiteral("UDP %1 (OSC)").arg(listeningPort)));
        backend.startEmulation();
        if (!backend.getIsRunning())
            qFatal("Cannot listen on UDP %d", listeningPort);
    }

    QObject *item(const char *objectName) const
    {
        auto *found = window->findChild<QObject *>(QLatin1String(objectName));
        if (!found)
            qFatal("The window has no item named %s", objectName);
        return found;
    }

    void setChecked(const char *toggleName, bool checked)
    {
        item(toggleName)->setProperty("checked", checked);
    }

    // The first frames build the desk, which is not what is measured.
    static void settle() { runEventLoopFor(1000); }

    // Declared before the engine so that, as in the program, the QML objects go first.
    TrimbalBackend backend;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

// Counts the frames the window shows from construction to stop(), and the longest wait between
// two of them. Redrawing continuously asks for the next frame as soon as one is shown, as a
// fader being dragged does.
class FrameCounter
{
public:
    enum class Redraw { OnChange, Continuously };

    FrameCounter(QQuickWindow *window, Redraw redraw)
    {
        clock.start();
        connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [=, this] {
            const qint64 now = clock.elapsed();
            if (lastFrameAt >= 0)
                worstGap = std::max(worstGap, now - lastFrameAt);
            lastFrameAt = now;
            ++frameCount;
            if (redraw == Redraw::Continuously)
                window->update();
        });
    }
    ~FrameCounter() { stop(); }
    FrameCounter(const FrameCounter &) = delete;
    FrameCounter &operator=(const FrameCounter &) = delete;

    void stop() { QObject::disconnect(connection); }
    int frames() const { return frameCount; }
    qint64 worstGapMs() const { return worstGap; }

private:
    QElapsedTimer clock;
    QMetaObject::Connection connection;
    qint64 lastFrameAt = -1;
    qint64 worstGap = 0;
    int frameCount = 0;
};

} // namespace uibench
