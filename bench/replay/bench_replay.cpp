// Replay timing at 1x: a session of packets at irregular spacing (1 to 20 ms) is sent to a
// receiving socket by trimbal-replay, by the window's session player (its backend in this
// process: each packet sent from the player's timing thread, its log line, inspector row and
// moving controls done on the event loop's thread), with --window also by the player of the
// shown window (log and inspector shown, redrawing continuously as while a fader is dragged, so
// that its thread is as busy as it gets), by liblo's oscsendfile when it is installed, and by a
// plain sendto loop scheduled against its start on the monotonic clock (the floor). Each
// packet's error is its arrival time (as the kernel took it), counted from the first packet's,
// minus its recorded time, counted likewise; the median and the 99th percentile of the errors'
// sizes are held against 1 ms and 5 ms.
//
// Usage: bench_replay [--window] [packets] [seed]
//   with --window inside an X server: xvfb-run -a -s "-screen 0 1400x900x24" bench_replay …

#include "backend/trimbalbackend.h"
#include "osc/oscencoding.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionplayer.h"
#include "uibench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double medianTargetMs = 1.0;
constexpr double p99TargetMs = 5.0;
// The receiver stops once nothing has come for this long after the first packet.
constexpr int idleEndMs = 3000;

struct Session
{
    std::vector<qint64> timeUs;
    std::vector<QByteArray> packets;
};

Session makeSession(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<qint64> spacing(1000, 20000);
    Session session;
    qint64 time = 0;
    for (int i = 0; i < count; ++i) {
        session.timeUs.push_back(time);
        session.packets.push_back(
            buildOscMessage(QStringLiteral("/bench"), QStringLiteral("i"), {i}));
        time += spacing(random);
    }
    return session;
}

int packetIndex(const char *data, ssize_t size)
{
    return size < 4 ? -1 : int(qFromBigEndian<qint32>(data + size - 4));
}

// The kernel's arrival time (SO_TIMESTAMPNS, on the real-time clock), so that the receiving
// thread's own scheduling does not count against the sender.
qint64 arrivalUs(const msghdr &message)
{
    for (cmsghdr *control = CMSG_FIRSTHDR(&message); control;
         control = CMSG_NXTHDR(const_cast<msghdr *>(&message), control)) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS) {
            timespec time{};
            std::memcpy(&time, CMSG_DATA(control), sizeof time);
            return qint64(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000;
        }
    }
    std::printf("the kernel gave no arrival time\n");
    std::exit(1);
}

int boundSocket(quint16 port = 0)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int bufferSize = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

quint16 portOf(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

quint16 freePort()
{
    const int fd = boundSocket();
    const quint16 port = portOf(fd);
    ::close(fd);
    return port;
}

// Arrival times by packet index, -1 for a packet that never came.
class Receiver
{
public:
    explicit Receiver(int count)
        : fd(boundSocket())
        , arrivals(count, -1)
        , thread([this] { receive(); })
    {}

    ~Receiver() { ::close(fd); }

    quint16 port() const { return portOf(fd); }

    std::vector<qint64> wait()
    {
        thread.join();
        return arrivals;
    }

private:
    void receive()
    {
        char buffer[1024];
        int received = 0;
        // Wait as long as it takes for the first packet (a sender may take a while to start),
        // then stop after a quiet spell.
        int timeout = -1;
        while (received < int(arrivals.size())) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, timeout) <= 0) {
                return;
            }
            iovec data{buffer, sizeof buffer};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(fd, &message, 0);
            if (size < 0) {
                continue;
            }
            const qint64 time = arrivalUs(message);
            const int index = packetIndex(buffer, size);
            if (index >= 0 && index < int(arrivals.size()) && arrivals[index] < 0) {
                arrivals[index] = time;
                ++received;
            }
            timeout = idleEndMs;
        }
    }

    int fd;
    std::vector<qint64> arrivals;
    std::thread thread;
};

struct Figures
{
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    int lost = 0;
};

double percentile(std::vector<double> sorted, double fraction)
{
    const auto index = size_t(std::ceil(fraction * double(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

Figures measure(const Session &session, const std::vector<qint64> &arrivals)
{
    Figures figures;
    std::vector<double> errors;
    std::optional<size_t> first;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        if (arrivals[i] < 0) {
            ++figures.lost;
            continue;
        }
        if (!first) {
            first = i;
        }
        const qint64 arrived = arrivals[i] - arrivals[*first];
        const qint64 recorded = session.timeUs[i] - session.timeUs[*first];
        errors.push_back(std::abs(double(arrived - recorded)) / 1000.0);
    }
    if (errors.empty()) {
        return figures;
    }
    std::sort(errors.begin(), errors.end());
    figures.medianMs = percentile(errors, 0.5);
    figures.p99Ms = percentile(errors, 0.99);
    figures.maxMs = errors.back();
    return figures;
}

void print(const char *sender, const Figures &figures, bool judged)
{
    std::printf("%-36s %10.3f %10.3f %10.3f %6d", sender, figures.medianMs, figures.p99Ms,
                figures.maxMs, figures.lost);
    if (judged) {
        const bool met =
            figures.medianMs <= medianTargetMs && figures.p99Ms <= p99TargetMs && figures.lost == 0;
        std::printf("   %s (median <= %.0f ms, p99 <= %.0f ms)", met ? "met" : "NOT MET",
                    medianTargetMs, p99TargetMs);
    }
    std::printf("\n");
    std::fflush(stdout);
}

bool runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The session as a file whose target is the receiver.
QString writeSession(const Session &session, const QTemporaryDir &folder, quint16 port)
{
    const QString path = folder.filePath(QStringLiteral("bench.jsonl"));
    const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
    SessionWriter writer;
    QList<SessionRecord> records;
    for (size_t i = 0; i < session.packets.size(); ++i) {
        records.append({session.timeUs[i], SessionDirection::Sent, target, session.packets[i], {}});
    }
    if (!writer.open(path, {{}, target, freePort(), {}, {}}) || !writer.write(records)) {
        std::printf("cannot write the session: %s\n", qPrintable(writer.errorString()));
        std::exit(1);
    }
    writer.close();
    return path;
}

Figures timeTrimbalReplay(const Session &session, const QTemporaryDir &folder)
{
    Receiver receiver(int(session.packets.size()));
    const QString path = writeSession(session, folder, receiver.port());
    if (!runProcess(QStringLiteral(TRIMBAL_REPLAY_PATH), {path})) {
        std::printf("trimbal-replay failed\n");
    }
    return measure(session, receiver.wait());
}

template <typename Condition> void runEventLoopUntil(Condition done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// A window has sent before: the socket and the log files are open when the replay begins.
SessionPlayer &openAfterASend(TrimbalBackend &backend, const QString &sessionPath, quint16 port)
{
    backend.setOscTargetPort(freePort());
    backend.sendOscChannel(0, 1, 0);
    backend.setOscTargetPort(port);
    SessionPlayer &player = *backend.getSessionPlayer();
    player.open(sessionPath);
    runEventLoopUntil([&player] { return player.isLoaded(); });
    return player;
}

// The backend logs a line for every packet it sends; they go to the debug log file in the
// scratch folder and, as from the window, to standard error, sent to a file here as well.
Figures timeWindowPlayer(const Session &session, const QTemporaryDir &folder)
{
    Receiver receiver(int(session.packets.size()));
    const QString path = writeSession(session, folder, receiver.port());
    TrimbalBackend backend;
    SessionPlayer &player = openAfterASend(backend, path, receiver.port());
    player.play();
    runEventLoopUntil([&player] { return !player.isPlaying(); });
    return measure(session, receiver.wait());
}

// The shown window: the example desk, the target panel, the log and the inspector shown, every
// frame asking for the next one. The frames drawn meanwhile are counted.
Figures timeShownWindowPlayer(const Session &session, const QTemporaryDir &folder,
                              double &framesPerSecond)
{
    Receiver receiver(int(session.packets.size()));
    const QString path = writeSession(session, folder, receiver.port());
    TrimbalBackend backend;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
    engine.load(QUrl::fromLocalFile(uibench::shippedQml()));
    if (engine.rootObjects().isEmpty()) {
        std::printf("the main window could not be created\n");
        std::exit(1);
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    loadDeskAndWait(backend, uibench::exampleDesk);
    for (const char *toggle : {"targetToggle", "logToggle", "inspectorToggle"}) {
        window->findChild<QObject *>(QLatin1String(toggle))->setProperty("checked", true);
    }
    uibench::DeskWindow::settle();
    SessionPlayer &player = openAfterASend(backend, path, receiver.port());
    QElapsedTimer clock;
    uibench::FrameCounter frames(window, uibench::FrameCounter::Redraw::Continuously);
    clock.start();
    window->update();
    player.play();
    runEventLoopUntil([&player] { return !player.isPlaying(); });
    framesPerSecond = frames.frames() * 1000.0 / double(std::max<qint64>(clock.elapsed(), 1));
    frames.stop();
    return measure(session, receiver.wait());
}

// oscsendfile reads lines of "SECONDS.FRACTION /address types values", the time tags in hex as
// oscdump -L writes them, and keeps their spacing.
Figures timeOscsendfile(const Session &session, const QTemporaryDir &folder, const QString &program)
{
    Receiver receiver(int(session.packets.size()));
    const QString path = folder.filePath(QStringLiteral("bench.osc"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::exit(1);
    }
    constexpr quint64 someSecond = 0xeecd7579;
    for (size_t i = 0; i < session.packets.size(); ++i) {
        const quint64 seconds = someSecond + quint64(session.timeUs[i] / 1'000'000);
        const quint64 fraction = (quint64(session.timeUs[i] % 1'000'000) << 32) / 1'000'000;
        file.write(QStringLiteral("%1.%2 /bench i %3\n")
                       .arg(seconds, 8, 16, QLatin1Char('0'))
                       .arg(fraction, 8, 16, QLatin1Char('0'))
                       .arg(i)
                       .toLatin1());
    }
    file.close();
    if (!runProcess(program, {QStringLiteral("127.0.0.1"), QString::number(receiver.port()), path,
                              QStringLiteral("1")})) {
        std::printf("oscsendfile failed\n");
    }
    return measure(session, receiver.wait());
}

Figures timeSendtoLoop(const Session &session)
{
    Receiver receiver(int(session.packets.size()));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(receiver.port());
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (size_t i = 0; i < session.packets.size(); ++i) {
        const qint64 dueNs = qint64(start.tv_nsec) + session.timeUs[i] * 1000;
        const timespec due{start.tv_sec + time_t(dueNs / 1'000'000'000),
                           long(dueNs % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        ::sendto(fd, session.packets[i].constData(), size_t(session.packets[i].size()), 0,
                 reinterpret_cast<const sockaddr *>(&target), sizeof target);
    }
    ::close(fd);
    return measure(session, receiver.wait());
}

} // namespace

int main(int argc, char *argv[])
{
    const bool withWindow = argc > 1 && std::strcmp(argv[1], "--window") == 0;
    std::unique_ptr<QCoreApplication> application;
    if (withWindow) {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    const QStringList arguments = application->arguments().mid(withWindow ? 2 : 1);
    const int count = arguments.size() > 0 ? arguments.at(0).toInt() : 2000;
    const unsigned seed = arguments.size() > 1 ? arguments.at(1).toUInt() : 15;
    if (count < 2) {
        std::printf("Usage: bench_replay [--window] [packets (2 or more)] [seed]\n");
        return 1;
    }
    const Session session = makeSession(count, seed);
    QTemporaryDir folder;
    // The kernel turns receive time stamps on only while some socket asks for them, and late
    // (from a work queue); until then a packet is stamped when it is read. A socket that asks
    // for the whole run keeps them on between the senders' receivers.
    const int keepTimeStampsOn = boundSocket();

    std::printf("replay timing at 1x: %d packets over %.1f s, spacing 1-20 ms (seed %u)\n", count,
                session.timeUs.back() / 1e6, seed);
    std::printf("%-36s %10s %10s %10s %6s\n", "sender", "median ms", "p99 ms", "max ms", "lost");
    print("trimbal-replay", timeTrimbalReplay(session, folder), true);
    const QString previousFolder = QDir::currentPath();
    uibench::keepFilesIn(folder.path());
    std::fflush(stderr);
    const int console = ::dup(STDERR_FILENO);
    if (std::freopen(qPrintable(folder.filePath(QStringLiteral("stderr.txt"))), "w", stderr)) {
        const Figures player = timeWindowPlayer(session, folder);
        double framesPerSecond = 0;
        const std::optional<Figures> shown =
            withWindow ? std::optional(timeShownWindowPlayer(session, folder, framesPerSecond))
                       : std::nullopt;
        std::fflush(stderr);
        ::dup2(console, STDERR_FILENO);
        print("trimbal player (backend, no window)", player, true);
        if (shown) {
            print(qPrintable(QStringLiteral("trimbal shown window (%1 fps)")
                                 .arg(framesPerSecond, 0, 'f', 1)),
                  *shown, true);
        }
    }
    ::close(console);
    QDir::setCurrent(previousFolder);
    const QString oscsendfile = QStandardPaths::findExecutable(QStringLiteral("oscsendfile"));
    if (oscsendfile.isEmpty()) {
        std::printf("%-36s not installed (liblo-tools)\n", "oscsendfile");
    } else {
        print("oscsendfile", timeOscsendfile(session, folder, oscsendfile), false);
    }
    print("sendto loop (floor)", timeSendtoLoop(session), false);
    ::close(keepTimeStampsOn);
    return 0;
}
