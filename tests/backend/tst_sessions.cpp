/*
 * Runs a whole backend against real loopback UDP sockets and checks what it records, replays and
 * logs. One socket plays the host and sends to port 9000, another plays the target and collects
 * what the backend sends. Both, like the backend and its configuration folder, are made anew by
 * init() and dropped by cleanup(). Recordings are read back with readSessionFile() or handed to
 * the backend's session player, so that writing and reading check one another. Many results arrive
 * through the event loop, so a test creates its signal spies before the action and then waits or
 * polls.
 */
#include "backend/sessionfile.h"
#include "backend/sessionplayer.h"
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "osc/oscencoding.h"
#include "tmpfsmount.h"

#include <QCryptographicHash>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>

// Sessions through the backend, listening on UDP 9000 with a loopback host and target: the
// recording of what is sent and received, its faults in the log, and the replay of a session to
// the target with the desk following it.
class SessionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everySentAndReceivedPacketRecorded();
    void recordingFaultInTheLog_data();
    void recordingFaultInTheLog();
    void replayedPacketsGoToTheTargetAndMoveTheDesk();
    void recordedSessionReplays();
    void sessionThatCannotBeReadLogged();

private:
    QString pathOf(const QString &name) const { return QDir(folder->path()).filePath(name); }
    QString sessionsFolder() const;
    void loadDesk();
    void sendFromHost(const QByteArray &datagram);
    // Every datagram that reached the target so far.
    const QList<QByteArray> &atTarget();
    // The path comes back through a reference because QtTest's check macros leave a function with
    // a plain return, which compiles only where the function is void. A failed check in here ends
    // this helper but not its caller.
    void recordRun(QString &path);
    void openSession(const QString &path);

    std::unique_ptr<BackendWorkingFolder> folder;
    std::unique_ptr<TrimbalBackend> backend;
    std::unique_ptr<QUdpSocket> host;
    std::unique_ptr<QUdpSocket> target;
    // Datagrams already taken off the target socket, in order of arrival. A test interested in
    // later ones has to empty the list first.
    QList<QByteArray> arrived;
};

namespace {

// Channel 11 has an address, 12 has none.
const QByteArray deskJson = R"({"fixtures": [{
    "id": "deck-1", "name": "Deck 1", "universe": 0, "startChannel": 11, "channelCount": 2,
    "capabilities": {"channels": {"11": {"label": "Vol", "oscAddress": "/deck1/volume"}}}}]})";

QByteArray message(const QString &address, const QString &typeTags, const QVariantList &values)
{
    return buildOscMessage(address, typeTags, values);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

void SessionsTest::init()
{
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
    // Set before the backend exists, so that what it looks up under the configuration location,
    // like sessionsFolder() here, falls inside this test's own folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(pathOf("config")));
    backend = std::make_unique<TrimbalBackend>();
    host = std::make_unique<QUdpSocket>();
    QVERIFY(host->bind(QHostAddress::LocalHost, 0));
    target = std::make_unique<QUdpSocket>();
    // Port 0 lets the system pick a free port, so the backend can be told the number only after
    // the bind.
    QVERIFY(target->bind(QHostAddress::LocalHost, 0));
    backend->setOscTargetPort(target->localPort());
    arrived.clear();
}

void SessionsTest::cleanup()
{
    // The backend goes first, while the sockets and the folder it works with are still there.
    backend.reset();
    host.reset();
    target.reset();
    folder.reset();
}

QString SessionsTest::sessionsFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/sessions");
}

void SessionsTest::loadDesk()
{
    writeFile(pathOf("desk.json"), deskJson);
    loadFixturesAndWait(*backend, pathOf("desk.json"));
    QCOMPARE(backend->getFixtures().size(), 1);
}

void SessionsTest::sendFromHost(const QByteArray &datagram)
{
    QCOMPARE(host->writeDatagram(datagram, QHostAddress::LocalHost, 9000), datagram.size());
}

const QList<QByteArray> &SessionsTest::atTarget()
{
    // QTRY_COMPARE evaluates atTarget() again on each poll. Reading a datagram removes it from the
    // socket, so the list has to keep the earlier ones for the comparison to see them all.
    while (target->hasPendingDatagrams()) {
        arrived.append(target->receiveDatagram().data());
    }
    return arrived;
}

// Two sends and two answers, recorded into `path`.
void SessionsTest::recordRun(QString &path)
{
    backend->startRecording();
    QVERIFY(backend->getRecording());
    backend->sendOscToAddress(QStringLiteral("/deck1/volume"), 255);
    sendFromHost(buildOscChannelMessage(0, 1, 200));
    backend->sendOscChannel(0, 12, 255);
    sendFromHost(message(QStringLiteral("/deck1/playing"), QStringLiteral("i"), {1}));
    // The answers come in through the event loop, which this wait keeps running; stopping at once
    // could leave them out of the file.
    QTRY_COMPARE(backend->getRecordedPacketCount(), 4);
    backend->stopRecording();
    path = backend->getRecordingPath();
}

void SessionsTest::openSession(const QString &path)
{
    QSignalSpy opened(backend->getSessionPlayer(), &SessionPlayer::opened);
    backend->getSessionPlayer()->open(path);
    // QSignalSpy::wait() looks for a signal emitted after it is called, so this relies on open()
    // reporting from the event loop and not before it returns.
    QVERIFY(opened.wait(5000));
}

void SessionsTest::everySentAndReceivedPacketRecorded()
{
    loadDesk();
    backend->startEmulation();
    QVERIFY(backend->getIsRunning());
    QSignalSpy changed(backend.get(), &TrimbalBackend::recordingChanged);
    const qsizetype linesBefore = backend->getLogMessages().size();

    QString path;
    recordRun(path);
    // One change for the start and one for the stop; the four packets in between add none.
    QCOMPARE(changed.size(), 2);
    QVERIFY(!backend->getRecording());
    QCOMPARE(QFileInfo(path).absolutePath(), sessionsFolder());
    QVERIFY2(QFileInfo(path).fileName().contains(
                 QRegularExpression(QStringLiteral(R"(^session_\d{8}_\d{6}\.jsonl$)"))),
             qPrintable(path));
    const QStringList lines = newLogMessages(*backend, linesBefore);
    QVERIFY(lines.contains(QStringLiteral("[INFO] Recording the session to ") + path));
    QVERIFY(lines.contains(QStringLiteral("[INFO] Session recorded: 4 packets in ") + path));

    const SessionReadResult read = readSessionFile(path);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QVERIFY(read.warning.isEmpty());
    const QString targetText = QStringLiteral("127.0.0.1:%1").arg(target->localPort());
    QCOMPARE(read.header.target, targetText);
    QCOMPARE(read.header.listenPort, 9000);
    QVERIFY(QDateTime::fromString(read.header.started, Qt::ISODateWithMs).isValid());
    QCOMPARE(read.header.deskPath, pathOf("desk.json"));
    QCOMPARE(read.header.deskSha256,
             QString::fromLatin1(
                 QCryptographicHash::hash(deskJson, QCryptographicHash::Sha256).toHex()));

    // is_permutation() below gets no end for the expected list and reads as many entries from it
    // as there are records, so the count has to be checked first.
    QCOMPARE(read.records.size(), 4);
    const QString hostText = QStringLiteral("127.0.0.1:%1").arg(host->localPort());
    // The volume's 255 goes out as the float 1.0, channel 12's 255 as 127. The peer is the target
    // for a sent packet and the host socket's port for a received one.
    const QList<std::tuple<SessionDirection, QString, QByteArray>> expected = {
        {SessionDirection::Sent, targetText, message("/deck1/volume", "f", {1.0})},
        {SessionDirection::Received, hostText, buildOscChannelMessage(0, 1, 200)},
        {SessionDirection::Sent, targetText, buildOscChannelMessage(0, 12, 127)},
        {SessionDirection::Received, hostText, message("/deck1/playing", "i", {1})},
    };
    QList<std::tuple<SessionDirection, QString, QByteArray>> recorded;
    for (const SessionRecord &record : read.records) {
        recorded.append({record.direction, record.peer, record.packet});
    }
    // Sends and answers may interleave either way; each is there once.
    QVERIFY(std::is_permutation(recorded.cbegin(), recorded.cend(), expected.cbegin()));
    QCOMPARE(read.records.first().packet, std::get<2>(expected.first()));
    // Times are in microseconds and count from the recording, not from a calendar date, so this
    // short run stays below five seconds.
    QVERIFY(read.records.last().timeUs < 5'000'000);
}

void SessionsTest::recordingFaultInTheLog_data()
{
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<QString>("reason");
    QTest::newRow("sessions folder that is a file")
        << false << QStringLiteral("Cannot record a session");
    QTest::newRow("disk full while recording") << true << QStringLiteral("Recording stopped");
}

void SessionsTest::recordingFaultInTheLog()
{
    QFETCH(bool, fullDisk);
    QFETCH(QString, reason);
    std::unique_ptr<TmpfsMount> disk;
    if (fullDisk) {
        disk = std::make_unique<TmpfsMount>(sessionsFolder(), "size=16k");
        if (!disk->failure.isEmpty()) {
            QSKIP(qPrintable("mounting a small tmpfs is not allowed here: " + disk->failure));
        }
    } else {
        // Just the parent is created; the sessions path itself then becomes a plain file, so no
        // folder can be made there.
        QVERIFY(QDir().mkpath(QFileInfo(sessionsFolder()).absolutePath()));
        writeFile(sessionsFolder(), "not a folder");
    }
    QSignalSpy errors(backend.get(), &TrimbalBackend::errorOccurred);
    QSignalSpy changed(backend.get(), &TrimbalBackend::recordingChanged);
    const qsizetype linesBefore = backend->getLogMessages().size();
    backend->startRecording();
    // About 150 bytes a line: 16 KiB hold a few hundred.
    for (int sends = 0; backend->getRecording() && sends < 2000; ++sends) {
        backend->sendOscChannel(0, 1 + sends % 512, sends % 256);
        // After each hundred sends the event loop gets up to 100 ms, so that a write fault can
        // reach the backend and end the loop. The cap of 2000 sends lies far above what the disk
        // holds: at 150 bytes a line, some 300,000 bytes against 16,384.
        if (sends % 100 == 99) {
            changed.wait(100);
        }
    }
    QTRY_VERIFY(!backend->getRecording());
    QCOMPARE(errors.size(), 1);
    const QString error = errors.first().first().toString();
    QVERIFY2(error.startsWith(reason + QStringLiteral(": cannot write ")), qPrintable(error));
    const QStringList lines =
        newLogMessages(*backend, linesBefore).filter(QStringLiteral("[CRITICAL]"));
    QCOMPARE(lines, QStringList{QStringLiteral("[CRITICAL] ") + error});
    if (fullDisk) {
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
        // The start and the forced stop. In the other case the recording never gets going, so no
        // change is signalled.
        QCOMPARE(changed.size(), 2);
        // What was written before the disk filled up must still read as a session, although the
        // recording broke off.
        const SessionReadResult read = readSessionFile(backend->getRecordingPath());
        QVERIFY2(read.ok(), qPrintable(read.error));
        QVERIFY(read.records.size() > 10);
    } else {
        QCOMPARE(changed.size(), 0);
    }
}

void SessionsTest::replayedPacketsGoToTheTargetAndMoveTheDesk()
{
    loadDesk();
    // Three sent records and a received one, 1000 µs apart. The received one, with 0.25, must
    // neither go to the target nor move the desk, which ends at 0.5.
    writeFile(
        pathOf("replay.jsonl"),
        sessionHeaderLine({}) +
            sessionRecordLine(
                {0, SessionDirection::Sent, {}, message("/deck1/volume", "f", {0.5}), {}}) +
            sessionRecordLine(
                {1000, SessionDirection::Received, {}, message("/deck1/volume", "f", {0.25}), {}}) +
            sessionRecordLine(
                {2000, SessionDirection::Sent, {}, buildOscChannelMessage(0, 12, 100), {}}) +
            sessionRecordLine(
                {3000, SessionDirection::Sent, {}, message("/deck2/other", "i", {3}), {}}));
    openSession(pathOf("replay.jsonl"));
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    const qsizetype linesBefore = backend->getLogMessages().size();
    backend->getSessionPlayer()->play();

    QTRY_COMPARE(atTarget(), (QList<QByteArray>{message("/deck1/volume", "f", {0.5}),
                                                buildOscChannelMessage(0, 12, 100),
                                                message("/deck2/other", "i", {3})}));
    QTRY_VERIFY(!backend->getSessionPlayer()->isPlaying());
    QVERIFY(!target->hasPendingDatagrams());
    // 100 of the channel message's 0-127 stands at 201 of the fader's 0-255, which sends 100.
    QTRY_COMPARE(merged(values), (QVariantMap{{"/deck1/volume", hostValue("f", {0.5})},
                                              {"/osc/channel/0/12", hostValue("i", {201})}}));
    // All three sends are logged, /deck2/other too, although the desk has no such address and the
    // values above leave it out.
    const QStringList sent = newLogMessages(*backend, linesBefore).filter(QStringLiteral("TX OSC"));
    QCOMPARE(sent.size(), 3);
    QVERIFY2(
        sent.first().startsWith(QStringLiteral("[INFO] TX OSC [replay] /deck1/volume ,f 0.5, ")),
        qPrintable(sent.first()));
    QCOMPARE(backend->getInspectorModel()->getTotalCount(), 3);
}

// What the window records, its player reads and sends again, packet for packet.
void SessionsTest::recordedSessionReplays()
{
    // Without the backend listening, recordRun() would wait in vain for the two packets from the
    // host.
    backend->startEmulation();
    QString path;
    recordRun(path);
    QVERIFY(!path.isEmpty());
    openSession(path);
    // Four packets were recorded; the player counts the two sent ones.
    QCOMPARE(backend->getSessionPlayer()->getPacketCount(), 2);
    // The recorded run's own two datagrams have to be in before the list is emptied, or they would
    // be taken for replayed ones.
    QTRY_COMPARE(atTarget().size(), 2);
    arrived.clear();
    backend->getSessionPlayer()->setSpeed(0);
    backend->getSessionPlayer()->play();
    QTRY_COMPARE(atTarget(), (QList<QByteArray>{message("/deck1/volume", "f", {1.0}),
                                                buildOscChannelMessage(0, 12, 127)}));
}

void SessionsTest::sessionThatCannotBeReadLogged()
{
    writeFile(pathOf("bad.jsonl"),
              sessionHeaderLine({}) + "{\"t_us\":1,\"dir\":\"tx\",\"hex\":\"2g\"}\n");
    QSignalSpy errors(backend.get(), &TrimbalBackend::errorOccurred);
    backend->getSessionPlayer()->open(pathOf("bad.jsonl"));
    QVERIFY(errors.wait(5000));
    const QString expected = QStringLiteral("Cannot open session %1: line 2: \"hex\" is not hex: "
                                            "character 2 is 'g'")
                                 .arg(pathOf("bad.jsonl"));
    QCOMPARE(errors.first().first().toString(), expected);
    QVERIFY(
        withoutTimes(backend->getLogMessages()).contains(QStringLiteral("[CRITICAL] ") + expected));
    QVERIFY(!backend->getSessionPlayer()->isLoaded());
}

QTEST_MAIN(SessionsTest)
#include "tst_sessions.moc"
