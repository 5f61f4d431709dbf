// Recording under a flood: "/osc/channel ,iii" datagrams at rising rates into a listening
// TrimbalBackend, once as it is and once while it records the session, side by side. A rate
// counts as recorded without loss when the backend handled every datagram sent and the session
// file holds a line for each of them.
//
// Usage: bench_record [seconds per rate] [rate ...]

#include "backend/trimbalbackend.h"
#include "osc/oscencoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// How long the backend's count must stand still, once the flood is over, before the datagrams
// still missing are taken as lost.
constexpr int drainIdleMs = 1000;
constexpr int batchSize = 64;

// Sends `count` channel messages at `rate` a second to the loopback `port`, from a thread of its
// own, in paced batches of one sendmmsg call each.
class Flood
{
public:
    // The 512 datagrams are encoded here, so that the sending thread spends no time on it. Values
    // wrap at 256: channel 300 carries 44 and channel 512 carries 0. The thread starts last, since
    // send() reads the finished list without a lock.
    Flood(qint64 rate, qint64 count, quint16 port)
        : rate(rate)
        , count(count)
        , port(port)
    {
        for (int channel = 1; channel <= 512; ++channel) {
            datagrams.push_back(buildOscChannelMessage(0, channel, channel % 256));
        }
        sender = std::thread([this] { send(); });
    }
    // Blocks until the whole flood has been sent; there is no way to stop it early.
    ~Flood() { sender.join(); }

    bool isFinished() const { return finished.load(); }
    qint64 sentCount() const { return sent.load(); }

private:
    void send()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto start = std::chrono::steady_clock::now();
        qint64 index = 0;
        while (index < count) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            // Reckoned from the start and not from the last pass, so a sleep that overran is made
            // up for. At 50,000 a second, 2 ms after the start, 100 are due: if none were sent
            // yet, they go as batches of 64 and 36.
            const qint64 due = std::min(count, elapsed.count() * rate / 1'000'000);
            while (index < due) {
                const int batch = int(std::min<qint64>(batchSize, due - index));
                std::vector<mmsghdr> messages(static_cast<size_t>(batch));
                std::vector<iovec> parts(static_cast<size_t>(batch));
                for (int i = 0; i < batch; ++i) {
                    const QByteArray &datagram = datagrams[size_t((index + i) % 512)];
                    parts[size_t(i)] = {const_cast<char *>(datagram.constData()),
                                        size_t(datagram.size())};
                    messages[size_t(i)].msg_hdr = {
                        &target, sizeof target, &parts[size_t(i)], 1, nullptr, 0, 0};
                }
                const int done = ::sendmmsg(fd, messages.data(), unsigned(batch), 0);
                // After a partial send, say 40 of 64, the other 24 are tried again. A call that
                // fails skips its whole batch, so the loop still ends, and `sent` stays below
                // `count`.
                index += done > 0 ? done : batch;
                sent += done > 0 ? done : 0;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fd);
        // Set after the last change to `sent`, so whoever sees it true reads the final sentCount.
        finished = true;
    }

    qint64 rate;
    qint64 count;
    quint16 port;
    std::vector<QByteArray> datagrams;
    std::atomic<bool> finished{false};
    std::atomic<qint64> sent{0};
    std::thread sender;
};

struct Outcome
{
    qint64 sent = 0;
    qint64 handled = 0;
    // Packet lines in the session file; -1 when not recording.
    qint64 recorded = -1;
    double fileMegabytes = 0;
};

// Packet lines: every line after the header, each ended by a newline.
qint64 packetLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    qint64 lines = 0;
    // Read in blocks of 1 MiB, so a large session is never in memory as a whole.
    while (!file.atEnd()) {
        const QByteArray block = file.read(1 << 20);
        lines += block.count('\n');
    }
    // The header's newline is taken off: 1001 newlines are 1000 packets.
    return lines - 1;
}

// Each call has a backend of its own, so one run's count does not carry over into the next.
Outcome measure(qint64 rate, qint64 count, bool recording)
{
    TrimbalBackend backend;
    // The second port choice is tried only if the first did not get the backend running.
    for (int index = 0; index < 2 && !backend.getIsRunning(); ++index) {
        backend.setSelectedPortIndex(index);
        backend.startEmulation();
    }
    if (!backend.getIsRunning()) {
        std::printf("trimbal could not listen on UDP 9000 or 9001\n");
        std::exit(1);
    }
    // Recording is on before the first datagram leaves, so none can be missing for having come too
    // early.
    if (recording) {
        backend.startRecording();
    }
    Outcome outcome;
    {
        // The number that getBaudRate returns is used as the UDP port to send to.
        Flood flood(rate, count, quint16(backend.getBaudRate()));
        QElapsedTimer clock;
        clock.start();
        // No count equals -1, so the first pass registers a change even at 0.
        qint64 last = -1;
        qint64 lastChangeAt = 0;
        while (!flood.isFinished() || clock.elapsed() - lastChangeAt < drainIdleMs) {
            // main never enters the application's event loop, so the backend's queued events are
            // handled by this call while the flood runs on its own thread.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (backend.getPacketCount() != last) {
                last = backend.getPacketCount();
                lastChangeAt = clock.elapsed();
            }
            // With every sent datagram handled, the idle second is not waited out. sentCount is
            // compared only after the flood has finished, as it grows until then.
            if (flood.isFinished() && last >= flood.sentCount()) {
                break;
            }
        }
        outcome.sent = flood.sentCount();
    }
    outcome.handled = backend.getPacketCount();
    if (recording) {
        // The lines are counted once recording has stopped, and the file is removed when its size
        // is known, so sessions do not pile up over the rates.
        backend.stopRecording();
        outcome.recorded = packetLines(backend.getRecordingPath());
        outcome.fileMegabytes = double(QFile(backend.getRecordingPath()).size()) / 1e6;
        QFile::remove(backend.getRecordingPath());
    }
    backend.stopEmulation();
    return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    // The sessions and the debug log go to a scratch folder; the debug lines to a file there.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    QDir::setCurrent(folder.path());
    if (std::freopen(QDir(folder.path()).filePath("stderr.txt").toLocal8Bit().constData(), "w",
                     stderr) == nullptr) {
        std::perror("stderr");
    }
    QStringList arguments = app.arguments().mid(1);
    const double seconds = arguments.isEmpty() ? 2.0 : arguments.takeFirst().toDouble();
    QList<qint64> rates;
    for (const QString &rate : arguments) {
        rates.append(rate.toLongLong());
    }
    if (rates.isEmpty()) {
        rates = {25000, 50000, 100000, 150000, 200000, 300000};
    }

    std::printf("Datagrams sent, handled by the backend as it is, and handled while recording "
                "with the packet lines in the session file.\n");
    std::printf("%9s | %9s %9s | %9s %9s %9s %8s\n", "rate/s", "sent", "handled", "sent", "handled",
                "in file", "file MB");
    qint64 bestPlain = 0;
    qint64 bestRecorded = 0;
    for (const qint64 rate : rates) {
        // 25,000 a second for 2 s makes 50,000 datagrams.
        const qint64 count = qint64(double(rate) * seconds);
        // The two runs follow each other, each with its own flood, so the table has a "sent"
        // column for both.
        const Outcome plain = measure(rate, count, false);
        const Outcome recorded = measure(rate, count, true);
        std::printf("%9lld | %9lld %9lld | %9lld %9lld %9lld %8.1f\n", rate, plain.sent,
                    plain.handled, recorded.sent, recorded.handled, recorded.recorded,
                    recorded.fileMegabytes);
        std::fflush(stdout);
        // Compared with the count asked for, not the count sent, so a rate that the sender itself
        // missed through failed sends does not pass. The result is the highest rate that passed,
        // even if a lower one lost datagrams, and 0 if none did.
        if (plain.handled == count) {
            bestPlain = std::max(bestPlain, rate);
        }
        if (recorded.handled == count && recorded.recorded == count) {
            bestRecorded = std::max(bestRecorded, rate);
        }
    }
    std::printf("highest rate without loss: not recording %lld/s, recording %lld/s (every packet "
                "in the file)\n",
                bestPlain, bestRecorded);
    return 0;
}
