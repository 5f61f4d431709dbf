// Memory taken by opening a session in the window's player: a session file is written by the
// recorder's writer, then opened by a TrimbalBackend's player in a process of its own, and that
// process's resident memory (VmRSS of /proc/self/status) is read before the open, at its peak
// while the file is read (VmHWM, reset first), once the session is open and a second later. The
// packets themselves, the part of the memory a player cannot do without, are printed beside.
//
// Usage: bench_session_open [lines] [seed]
//   runs three shapes of session: a desk's traffic of small packets, a few large blobs, and
//   lines written by hand as text only.

#include "backend/trimbalbackend.h"
#include "osc/oscencoding.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionplayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

struct Shape
{
    const char *name;
    // Of the lines asked for, this part.
    double lineShare;
    qsizetype smallestPacket;
    qsizetype largestPacket;
    bool textOnly;
};

const Shape shapes[] = {
    {"desk traffic, 16-200 B", 1.0, 16, 200, false},
    {"blobs, 1-16 KiB", 0.02, 1024, 16 * 1024, false},
    {"text only, 16-200 B", 1.0, 16, 200, true},
};

QByteArray packetOfAbout(qsizetype size, std::mt19937 &random)
{
    static const QStringList addresses = {
        QStringLiteral("/deck1/volume"), QStringLiteral("/deck2/eq/low"),
        QStringLiteral("/osc/channel"), QStringLiteral("/mixer/crossfader")};
    const QString address = addresses.at(random() % addresses.size());
    const qsizetype blobSize = std::max<qsizetype>(0, size - address.size() - 12);
    if (blobSize < 8) {
        return buildOscMessage(address, QStringLiteral("f"), {float(random() % 1000) / 1000});
    }
    return buildOscMessage(address, QStringLiteral("ib"),
                           {int(random() % 512), QByteArray(blobSize, char('a' + random() % 26))});
}

struct WrittenSession
{
    QString path;
    qint64 lines = 0;
    qint64 sentBytes = 0;
};

WrittenSession writeSession(const Shape &shape, qint64 lines, unsigned seed, const QString &folder)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<qsizetype> size(shape.smallestPacket, shape.largestPacket);
    WrittenSession written;
    written.path = QDir(folder).filePath(QStringLiteral("bench.jsonl"));
    written.lines = std::max<qint64>(1, qint64(double(lines) * shape.lineShare));
    SessionWriter writer;
    if (!writer.open(written.path, {{}, QStringLiteral("127.0.0.1:8000"), 9000, {}, {}})) {
        std::printf("cannot write the session: %s\n", qPrintable(writer.errorString()));
        std::exit(1);
    }
    QFile textFile(written.path);
    if (shape.textOnly && !textFile.open(QIODevice::Append)) {
        std::exit(1);
    }
    QList<SessionRecord> batch;
    for (qint64 line = 0; line < written.lines; ++line) {
        const bool sent = random() % 5 < 3;
        const QByteArray packet = packetOfAbout(size(random), random);
        if (sent) {
            written.sentBytes += packet.size();
        }
        batch.append({line * 1000,
                      sent ? SessionDirection::Sent : SessionDirection::Received,
                      sent ? QStringLiteral("127.0.0.1:8000") : QStringLiteral("127.0.0.1:9000"),
                      packet,
                      {}});
        if (batch.size() == 4096 || line == written.lines - 1) {
            bool ok = true;
            if (shape.textOnly) {
                for (const SessionRecord &record : std::as_const(batch)) {
                    textFile.write(
                        "{\"t_us\":" + QByteArray::number(record.timeUs) +
                        (record.direction == SessionDirection::Sent ? ",\"dir\":\"tx\""
                                                                    : ",\"dir\":\"rx\"") +
                        ",\"text\":\"" + sessionPacketText(record.packet).toUtf8() + "\"}\n");
                }
            } else {
                ok = writer.write(batch);
            }
            if (!ok) {
                std::printf("cannot write the session: %s\n", qPrintable(writer.errorString()));
                std::exit(1);
            }
            batch.clear();
        }
    }
    return written;
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
}

template <typename Condition> void runEventLoopUntil(Condition done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

void waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    runEventLoopUntil([&timer, ms] { return timer.elapsed() >= ms; });
}

// In the process of its own: opens the session and prints the figures as one line.
int measureOpen(const QString &path)
{
    TrimbalBackend backend;
    SessionPlayer &player = *backend.getSessionPlayer();
    bool done = false;
    QObject::connect(&player, &SessionPlayer::opened, [&done] { done = true; });
    QObject::connect(&player, &SessionPlayer::openFailed, [&done](QString, QString error) {
        std::printf("cannot open: %s\n", qPrintable(error));
        std::exit(1);
    });
    waitMs(200);
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    player.open(path);
    runEventLoopUntil([&done] { return done; });
    const qint64 openMs = timer.elapsed();
    const qint64 peak = statusKiB("VmHWM:");
    const qint64 open = statusKiB("VmRSS:");
    waitMs(1000);
    const qint64 later = statusKiB("VmRSS:");
    std::printf("%lld %lld %lld %lld %lld %d\n", qlonglong(before), qlonglong(peak),
                qlonglong(open), qlonglong(later), qlonglong(openMs), player.getPacketCount());
    return 0;
}

double mb(qint64 bytes)
{
    return double(bytes) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 2 && arguments.first() == QStringLiteral("--open")) {
        return measureOpen(arguments.at(1));
    }
    const qint64 lines = arguments.size() > 0 ? arguments.at(0).toLongLong() : 1'000'000;
    const unsigned seed = arguments.size() > 1 ? arguments.at(1).toUInt() : 7;
    QTemporaryDir folder;
    // The child's configuration and debug log go to the scratch folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    QDir::setCurrent(folder.path());

    std::printf("Opening a session in the window's player: resident memory in MB above the "
                "process before the open (seed %u)\n",
                seed);
    std::printf("%-24s %9s %8s %10s | %8s %8s %8s | %8s\n", "session", "lines", "file MB",
                "packets MB", "peak", "open", "1 s on", "open ms");
    for (const Shape &shape : shapes) {
        const WrittenSession session = writeSession(shape, lines, seed, folder.path());
        QProcess measuring;
        measuring.setStandardErrorFile(QProcess::nullDevice());
        measuring.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--open"), session.path});
        if (!measuring.waitForFinished(-1) || measuring.exitCode() != 0) {
            std::printf("%-24s failed: %s\n", shape.name, measuring.readAll().constData());
            continue;
        }
        const QList<QByteArray> figures = measuring.readAll().trimmed().split(' ');
        const auto above = [&figures](int index) {
            return double(figures.at(index).toLongLong() - figures.at(0).toLongLong()) / 1024.0 *
                   1.024;
        };
        std::printf("%-24s %9lld %8.1f %10.1f | %8.1f %8.1f %8.1f | %8lld\n", shape.name,
                    qlonglong(session.lines), mb(QFileInfo(session.path).size()),
                    mb(session.sentBytes), above(1), above(2), above(3),
                    figures.at(4).toLongLong());
    }
    return 0;
}
