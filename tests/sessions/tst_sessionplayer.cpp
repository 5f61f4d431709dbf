#include "osc/oscencoding.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionplayer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <sys/stat.h>

// The player on session files written for real: which packets it sends, on which thread, in
// which order, when (never before their scaled time), what it hands over afterwards, and what
// play, pause, stop, step and loop do.
class SessionPlayerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openedSessionDescribed();
    void badFileRefusedWithItsLine_data();
    void badFileRefusedWithItsLine();
    void sentPacketsInOrderNeverEarly_data();
    void sentPacketsInOrderNeverEarly();
    void asFastAsPossibleSendsEverything();
    void stepSendsOnePacketAndPauses();
    void pauseHoldsThePositionAndPlayGoesOn();
    void stopGoesBackToTheStart();
    void loopStartsOver();
    void newSpeedWhilePlaying();
    void sentWhileThePlayersThreadIsBusy_data();
    void sentWhileThePlayersThreadIsBusy();
    void packetsAfterALeftOneAreLeftToo();
    void laterOpenWinsOverOneStillBeingRead();
    void packetsKeptBackToBack();
    void openedSessionHoldsLittleMoreThanItsSentPackets();

private:
    QString writeSession(const QList<SessionRecord> &records);
    void openSession(const QString &path);
    // What the sender has sent so far.
    QList<QByteArray> sentByTheSender();
    qsizetype countSentByTheSender();

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<SessionPlayer> player;
    // Each packet the sender took, with the microseconds since the play began and whether it
    // was sent on the player's thread.
    std::mutex senderMutex;
    QList<QByteArray> senderPackets;
    QList<qint64> times;
    QList<bool> onPlayersThread;
    // When set, the sender leaves the packets it is given.
    std::atomic<bool> senderLeaves{false};
    QElapsedTimer clock;
    // Each packet handed over by packetsReplayed, in batches.
    QList<QByteArray> packets;
    QList<ReplayedPacket::Outcome> outcomes;
    QList<qsizetype> batchSizes;
};

namespace {

// GCC says so with a macro of its own, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool underAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool underAddressSanitizer = false;
#endif

QByteArray volume(int step)
{
    return buildOscMessage(QStringLiteral("/deck1/volume"), QStringLiteral("i"), {step});
}

SessionRecord sent(qint64 timeUs, int step)
{
    return {timeUs, SessionDirection::Sent, QStringLiteral("127.0.0.1:8000"), volume(step), {}};
}

SessionRecord received(qint64 timeUs, int step)
{
    return {timeUs, SessionDirection::Received, QStringLiteral("127.0.0.1:9000"), volume(step), {}};
}

// Sent packets every 20 ms, an answer after each.
QList<SessionRecord> evenSession(int count)
{
    QList<SessionRecord> records;
    for (int step = 0; step < count; ++step) {
        records.append(sent(step * 20000, step));
        records.append(received(step * 20000 + 5000, 1000 + step));
    }
    return records;
}

// What the allocator has handed out and not had back, on every thread.
qint64 allocatedBytes()
{
    const struct mallinfo2 figures = ::mallinfo2();
    return qint64(figures.uordblks + figures.hblkhd);
}

QList<QByteArray> volumes(int from, int to)
{
    QList<QByteArray> list;
    for (int step = from; step < to; ++step) {
        list.append(volume(step));
    }
    return list;
}

} // namespace

void SessionPlayerTest::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    player = std::make_unique<SessionPlayer>();
    senderPackets.clear();
    times.clear();
    onPlayersThread.clear();
    senderLeaves = false;
    packets.clear();
    outcomes.clear();
    batchSizes.clear();
    clock.start();
    player->setPacketSender([this](const QByteArray &packet) {
        const std::lock_guard lock(senderMutex);
        senderPackets.append(packet);
        times.append(clock.nsecsElapsed() / 1000);
        onPlayersThread.append(QThread::currentThread() == player->thread());
        ReplayedPacket replayed = ReplayedPacket::left(packet);
        if (!senderLeaves) {
            replayed.outcome = ReplayedPacket::Outcome::Sent;
        }
        return replayed;
    });
    connect(player.get(), &SessionPlayer::packetsReplayed, this,
            [this](const QList<ReplayedPacket> &batch) {
                batchSizes.append(batch.size());
                for (const ReplayedPacket &packet : batch) {
                    packets.append(packet.datagram);
                    outcomes.append(packet.outcome);
                }
            });
}

QList<QByteArray> SessionPlayerTest::sentByTheSender()
{
    const std::lock_guard lock(senderMutex);
    return senderPackets;
}

// Without a copy of the list, which the sender's next append would have to copy again.
qsizetype SessionPlayerTest::countSentByTheSender()
{
    const std::lock_guard lock(senderMutex);
    return senderPackets.size();
}

void SessionPlayerTest::cleanup()
{
    player.reset();
    folder.reset();
}

QString SessionPlayerTest::writeSession(const QList<SessionRecord> &records)
{
    static int count = 0;
    const QString path = QDir(folder->path()).filePath(QStringLiteral("s%1.jsonl").arg(++count));
    SessionWriter writer;
    SessionHeader header;
    header.target = QStringLiteral("127.0.0.1:8000");
    if (!writer.open(path, header) || !writer.write(records)) {
        qWarning("cannot write %s", qPrintable(path));
    }
    writer.close();
    return path;
}

void SessionPlayerTest::openSession(const QString &path)
{
    QSignalSpy opened(player.get(), &SessionPlayer::opened);
    player->open(path);
    QVERIFY(opened.wait(5000));
    QCOMPARE(opened.first().first().toString(), path);
}

void SessionPlayerTest::openedSessionDescribed()
{
    QVERIFY(!player->isLoaded());
    const QString path = writeSession(evenSession(3));
    openSession(path);
    QVERIFY(player->isLoaded());
    QCOMPARE(player->getSessionPath(), path);
    QCOMPARE(player->getPacketCount(), 3);
    QCOMPARE(player->getDurationUs(), 45000);
    QCOMPARE(player->getPositionUs(), 0);
    QCOMPARE(player->getSentCount(), 0);
    QVERIFY(!player->isPlaying());
    QVERIFY(!player->isPaused());
}

void SessionPlayerTest::badFileRefusedWithItsLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    const QByteArray header = R"({"format":"trimbal-session","version":1})"
                              "\n";
    QTest::newRow("not JSON") << QByteArray("hello\n") << QStringLiteral("line 1: not JSON");
    QTest::newRow("wrong version") << QByteArray(R"({"format":"trimbal-session","version":2})"
                                                 "\n")
                                   << QStringLiteral("line 1: version 2 is not supported");
    QTest::newRow("hex that is not hex")
        << header + R"({"t_us":1,"dir":"tx","hex":"2fzz"})"
                    "\n"
        << QStringLiteral("line 2: \"hex\" is not hex: character 3 is 'z'");
    QTest::newRow("line cut short inside") << header + R"({"t_us":1,"dir":"tx","hex":"2f)"
                                                       "\n"
                                                       R"({"t_us":2,"dir":"tx","hex":"2f"})"
                                                       "\n"
                                           << QStringLiteral("line 2: not JSON");
}

void SessionPlayerTest::badFileRefusedWithItsLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const QString path = QDir(folder->path()).filePath(QStringLiteral("bad.jsonl"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QSignalSpy failed(player.get(), &SessionPlayer::openFailed);
    player->open(path);
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().at(0).toString(), path);
    QVERIFY2(failed.first().at(1).toString().startsWith(error),
             qPrintable(failed.first().at(1).toString()));
    QVERIFY(!player->isLoaded());
}

void SessionPlayerTest::sentPacketsInOrderNeverEarly_data()
{
    QTest::addColumn<double>("speed");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("4x") << 4.0;
    QTest::newRow("0.5x") << 0.5;
}

// Received packets are not played; each sent one leaves at its scaled time or later. How much
// later is the timing benchmark's business.
void SessionPlayerTest::sentPacketsInOrderNeverEarly()
{
    QFETCH(double, speed);
    openSession(writeSession(evenSession(6)));
    player->setSpeed(speed);
    QCOMPARE(player->getSpeed(), speed);
    QSignalSpy state(player.get(), &SessionPlayer::stateChanged);
    clock.start();
    player->play();
    QVERIFY(player->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 5000);
    QCOMPARE(packets, volumes(0, 6));
    QCOMPARE(sentByTheSender(), volumes(0, 6));
    QCOMPARE(onPlayersThread, QList<bool>(6, false));
    for (int step = 0; step < 6; ++step) {
        QVERIFY2(times[step] >= qint64(step * 20000 / speed), qPrintable(QString::number(step)));
    }
    QCOMPARE(player->getSentCount(), 6);
    QCOMPARE(player->getPositionUs(), player->getDurationUs());
    QVERIFY(!player->isPaused());
    QCOMPARE(state.size(), 2);
}

void SessionPlayerTest::asFastAsPossibleSendsEverything()
{
    QList<SessionRecord> records;
    for (int step = 0; step < 3000; ++step) {
        records.append(sent(qint64(step) * 1000000, step));
    }
    openSession(writeSession(records));
    player->setSpeed(0);
    QCOMPARE(player->getSpeed(), 0.0);
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
    QCOMPARE(packets, volumes(0, 3000));
    QCOMPARE(player->getPositionUs(), player->getDurationUs());
    QVERIFY(*std::max_element(batchSizes.cbegin(), batchSizes.cend()) <= 256);
}

void SessionPlayerTest::stepSendsOnePacketAndPauses()
{
    openSession(writeSession(evenSession(3)));
    player->step();
    player->step();
    QCOMPARE(packets, volumes(0, 2));
    // A step sends at once, on the player's own thread.
    QCOMPARE(onPlayersThread, (QList<bool>{true, true}));
    QVERIFY(player->isPaused());
    QCOMPARE(player->getSentCount(), 2);
    QCOMPARE(player->getPositionUs(), 20000);
    player->step();
    player->step();
    QCOMPARE(packets, volumes(0, 3));
    QCOMPARE(player->getPositionUs(), 40000);
    // Playing on from the last packet runs to the session's end, sending nothing more.
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 5000);
    QCOMPARE(packets.size(), 3);
}

void SessionPlayerTest::pauseHoldsThePositionAndPlayGoesOn()
{
    openSession(writeSession({sent(0, 0), sent(400000, 1), sent(800000, 2)}));
    player->play();
    QTRY_COMPARE(packets.size(), 1);
    player->pause();
    QVERIFY(player->isPaused());
    const qint64 held = player->getPositionUs();
    QVERIFY(held < 400000);
    // Past the second packet's time: nothing leaves while paused.
    QSignalSpy replayed(player.get(), &SessionPlayer::packetsReplayed);
    QVERIFY(!replayed.wait(600));
    QCOMPARE(sentByTheSender().size(), 1);
    QCOMPARE(player->getPositionUs(), held);
    clock.start();
    player->play();
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 3, 5000);
    QVERIFY(times[1] >= 400000 - held);
    QCOMPARE(packets, volumes(0, 3));
}

void SessionPlayerTest::stopGoesBackToTheStart()
{
    openSession(writeSession({sent(0, 0), sent(10000, 1), sent(5000000, 2)}));
    player->play();
    QTRY_COMPARE(packets.size(), 2);
    player->stop();
    QVERIFY(!player->isPlaying());
    QVERIFY(!player->isPaused());
    QCOMPARE(player->getSentCount(), 0);
    QCOMPARE(player->getPositionUs(), 0);
    player->step();
    QCOMPARE(packets, (QList<QByteArray>{volume(0), volume(1), volume(0)}));
}

void SessionPlayerTest::loopStartsOver()
{
    openSession(writeSession({sent(0, 0), sent(5000, 1), received(10000, 2)}));
    player->setLoop(true);
    QVERIFY(player->getLoop());
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(packets.size() >= 6, 5000);
    QVERIFY(player->isPlaying());
    player->stop();
    for (qsizetype index = 0; index < packets.size(); ++index) {
        QCOMPARE(packets[index], volume(int(index % 2)));
    }
}

void SessionPlayerTest::newSpeedWhilePlaying()
{
    openSession(writeSession({sent(0, 0), sent(4000000, 1)}));
    player->play();
    QTRY_COMPARE(packets.size(), 1);
    // At 1× the second packet would leave after 4 s; as fast as possible it leaves at once.
    player->setSpeed(0);
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 2, 2000);
    player->setSpeed(7);
    QCOMPARE(player->getSpeed(), 4.0);
    player->setSpeed(0.1);
    QCOMPARE(player->getSpeed(), 0.25);
}

void SessionPlayerTest::sentWhileThePlayersThreadIsBusy_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("count");
    // What the sender has sent by the time the player's thread is free again.
    QTest::addColumn<int>("sentMeanwhile");
    QTest::newRow("1x") << 1.0 << 1200 << 1200;
    QTest::newRow("as fast as possible") << 0.0 << 20000 << 64 * 256;
}

// The player's thread busy with other work (as the window's is with frames) holds up no packet:
// they leave on time, and what became of them is handed over, in order, once it is free. As fast
// as possible, the timing thread runs ahead by 64 batches and no further: far enough that a
// window waiting for a frame does not stop the sends.
void SessionPlayerTest::sentWhileThePlayersThreadIsBusy()
{
    QFETCH(double, speed);
    QFETCH(int, count);
    QFETCH(int, sentMeanwhile);
    QList<SessionRecord> records;
    for (int step = 0; step < count; ++step) {
        records.append(sent(step * 100, step));
    }
    openSession(writeSession(records));
    player->setSpeed(speed);
    player->play();
    QDeadlineTimer deadline(5000);
    while (countSentByTheSender() < sentMeanwhile && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    QCOMPARE(countSentByTheSender(), qsizetype(sentMeanwhile));
    QVERIFY(packets.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
    QCOMPARE(packets, volumes(0, count));
    QCOMPARE(outcomes, QList<ReplayedPacket::Outcome>(count, ReplayedPacket::Outcome::Sent));
    QCOMPARE(sentByTheSender(), volumes(0, count));
    QVERIFY(*std::max_element(batchSizes.cbegin(), batchSizes.cend()) <= 256);
}

// A packet the sender leaves goes to the player's thread, and those after it follow it there
// until it has been taken, so that none overtakes it.
void SessionPlayerTest::packetsAfterALeftOneAreLeftToo()
{
    QList<SessionRecord> records;
    for (int step = 0; step < 40; ++step) {
        records.append(sent(step * 1000, step));
    }
    openSession(writeSession(records));
    senderLeaves = true;
    player->play();
    QDeadlineTimer deadline(5000);
    while (sentByTheSender().isEmpty() && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    senderLeaves = false;
    // Past the last packet's time without taking the left one.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 60) {
        std::this_thread::yield();
    }
    QCOMPARE(sentByTheSender(), volumes(0, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 5000);
    QCOMPARE(packets, volumes(0, 40));
    QCOMPARE(outcomes, QList<ReplayedPacket::Outcome>(40, ReplayedPacket::Outcome::Left));

    // Once they have been taken, the timing thread sends again.
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 5000);
    QCOMPARE(packets, volumes(0, 40) + volumes(0, 40));
    QCOMPARE(outcomes.mid(40), QList<ReplayedPacket::Outcome>(40, ReplayedPacket::Outcome::Sent));
}

// The first session comes from a pipe nobody writes to yet, as a disk that hangs: a second open
// returns at once and its session is the one loaded, whatever the first read says later.
void SessionPlayerTest::laterOpenWinsOverOneStillBeingRead()
{
    const QString pipe = QDir(folder->path()).filePath(QStringLiteral("hanging.jsonl"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString second = writeSession(evenSession(2));
    std::atomic<bool> released{false};
    std::atomic<bool> openReturned{false};
    // Writes the first session once the test says so, or after a while should the second open
    // wait for the first read, so that the test fails instead of hanging.
    std::thread writer([&] {
        const QDeadlineTimer patience(10000);
        while (!openReturned && !patience.hasExpired()) {
            std::this_thread::yield();
        }
        while (!released && !patience.hasExpired()) {
            std::this_thread::yield();
        }
        std::ofstream(QFile::encodeName(pipe).constData())
            << sessionHeaderLine({}).constData() << sessionRecordLine(sent(0, 99)).constData();
    });
    QSignalSpy opened(player.get(), &SessionPlayer::opened);
    QSignalSpy failed(player.get(), &SessionPlayer::openFailed);
    player->open(pipe);
    player->open(second);
    openReturned = true;
    const bool secondOpenedBeforeTheFirstRead = opened.wait(5000);
    released = true;
    writer.join();
    QVERIFY(secondOpenedBeforeTheFirstRead);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toString(), second);
    QCOMPARE(player->getSessionPath(), second);
    QCOMPARE(player->getPacketCount(), 2);
    // The first read ends now; what it found is dropped.
    QVERIFY(!opened.wait(300));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(player->getSessionPath(), second);
}

void SessionPlayerTest::packetsKeptBackToBack()
{
    const QList<QByteArray> sizes = {QByteArray(1, 'a'), QByteArray(36, 'b'),
                                     QByteArray(65507, 'c'), QByteArray(7, 'd')};
    ReplayPackets kept;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        kept.append(1000 * i, sizes.at(i));
        bytes += sizes.at(i).size();
    }
    kept.squeeze();
    QCOMPARE(kept.size(), sizes.size());
    QCOMPARE(kept.byteCount(), bytes);
    QList<QByteArray> copies;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        QCOMPARE(kept.timeUs(i), 1000 * i);
        copies.append(kept.packet(i));
    }
    kept = ReplayPackets();
    QCOMPARE(copies, sizes);
}

// A packet kept on its own costs a list entry and an allocation of its own besides its bytes;
// the session's received packets and the lines' texts are not kept at all.
void SessionPlayerTest::openedSessionHoldsLittleMoreThanItsSentPackets()
{
    if (underAddressSanitizer) {
        QSKIP("the sanitizer's allocator does not keep the C library's figures");
    }
    constexpr int count = 20000;
    QList<SessionRecord> records;
    qint64 sentBytes = 0;
    for (int step = 0; step < count; ++step) {
        const QByteArray blob(64 + step % 64, char('a' + step % 26));
        const QByteArray packet =
            buildOscMessage(QStringLiteral("/deck1/wave"), QStringLiteral("ib"), {step, blob});
        sentBytes += packet.size();
        records.append(
            {step * 1000, SessionDirection::Sent, QStringLiteral("127.0.0.1:8000"), packet, {}});
        records.append({step * 1000 + 500,
                        SessionDirection::Received,
                        QStringLiteral("127.0.0.1:9000"),
                        packet,
                        {}});
    }
    const QString path = writeSession(records);
    records.clear();
    const qint64 before = allocatedBytes();
    openSession(path);
    const qint64 held = allocatedBytes() - before;
    QCOMPARE(player->getPacketCount(), count);
    // Besides the bytes, where each packet ends and its time, and some to spare.
    const qint64 bound = sentBytes + 3 * qint64(sizeof(qint64)) * count + 64 * 1024;
    QVERIFY2(held <= bound,
             qPrintable(
                 QStringLiteral("%1 bytes held for %2 bytes of packets").arg(held).arg(sentBytes)));
}

QTEST_GUILESS_MAIN(SessionPlayerTest)
#include "tst_sessionplayer.moc"
