#pragma once

// What the window benchmarks share: the main window loaded from the source QML folder (or from
// a patched copy of it, for a peer), over a real backend listening with the example desk, and a
// count of the frames the window shows.

#include "../deskloading.h"
#include "backend/trimbalbackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
        const QString copyPath = scratch + QLatin1Char('/') + name;
        QFile copy(copyPath);
        if (!QDir().mkpath(QFileInfo(copyPath).path()) || !copy.open(QIODevice::WriteOnly) ||
            copy.write(text) != text.size())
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
        loadDeskAndWait(backend, exampleDesk);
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

// --- Sender process ------------------------------------------------------------------------

// Sends datagramAt(0), datagramAt(1), … to the loopback `port` at `rate` a second for `seconds`,
// paced by the clock rather than by the receiver. Prints the number of datagrams sent and of
// failed sends, which the window process reads with collectSenderCounts.
inline int sendPacedLoop(quint16 port, qint64 rate, double seconds,
                         const std::function<QByteArray(qint64)> &datagramAt)
{
    const int socketFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socketFd < 0) {
        std::perror("socket");
        return 1;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    const qint64 total = std::llround(static_cast<double>(rate) * seconds);
    qint64 sent = 0;
    qint64 failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (qint64 index = 0; index < total;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        const qint64 due = std::min(total, elapsed.count() * rate / 1'000'000);
        for (; index < due; ++index) {
            const QByteArray datagram = datagramAt(index);
            if (::sendto(socketFd, datagram.constData(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr *>(&target),
                         sizeof target) == datagram.size()) {
                ++sent;
            } else {
                ++failed;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(socketFd);
    std::printf("%lld %lld\n", static_cast<long long>(sent), static_cast<long long>(failed));
    return 0;
}

// The flood is in full swing before the measured interval starts and goes on after it ends.
inline constexpr int senderLeadInMs = 500;
inline constexpr int senderTailMs = 1000;
inline constexpr int arrivalTimeoutMs = 10000;

// Starts this same program as the sender process (`--send port rate seconds`), sending for the
// measured seconds and the lead-in and tail around them.
inline void startSender(QProcess &sender, qint64 rate, int measuredSeconds)
{
    const double seconds = measuredSeconds + (senderLeadInMs + senderTailMs) / 1000.0;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sender.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--send"), QString::number(listeningPort), QString::number(rate),
                  QString::number(seconds)});
    if (!sender.waitForStarted()) {
        qFatal("The sender did not start: %s", qPrintable(sender.errorString()));
    }
}

template <typename Condition> bool runEventLoopUntil(Condition done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct SenderCounts
{
    qint64 sent = 0;
    qint64 failed = 0;
};

// The sender's own count, read once it has finished; the event loop runs meanwhile so that the
// window keeps receiving.
inline SenderCounts collectSenderCounts(QProcess &sender, int measuredSeconds)
{
    const bool finished =
        runEventLoopUntil([&sender] { return sender.state() == QProcess::NotRunning; },
                          measuredSeconds * 1000 + senderTailMs + arrivalTimeoutMs);
    if (!finished || sender.exitStatus() != QProcess::NormalExit || sender.exitCode() != 0) {
        qFatal("The sender did not finish cleanly");
    }
    const QList<QByteArray> counts = sender.readAllStandardOutput().trimmed().split(' ');
    if (counts.size() != 2) {
        qFatal("The sender reported no counts");
    }
    return {counts.at(0).toLongLong(), counts.at(1).toLongLong()};
}

// trimbal prints a debug line for every datagram it receives. Those lines go to a file, one write
// each as the default handler makes them, so that the figures do not depend on a terminal or on
// where the console was redirected; warnings and worse still reach the console.
inline FILE *debugOutput = nullptr;
inline QtMessageHandler consoleHandler = nullptr;

inline void divertDebugOutput(QtMsgType type, const QMessageLogContext &context,
                              const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        consoleHandler(type, context, message);
        return;
    }
    std::fprintf(debugOutput, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    std::fflush(debugOutput);
}

inline void divertDebugOutputTo(const char *fileName)
{
    debugOutput = std::fopen(fileName, "w");
    if (!debugOutput) {
        qFatal("Cannot write %s in %s", fileName, qPrintable(QDir::currentPath()));
    }
    consoleHandler = qInstallMessageHandler(divertDebugOutput);
}

} // namespace uibench
