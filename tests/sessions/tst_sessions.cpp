/*
 * Drives a whole TrimbalBackend over real UDP sockets: `host` sends to its port 9000, `target`
 * receives what it sends, and session files are read back or written by hand for the player.
 * Listening starts with startEmulation(), which a test has to call before anything from `host` can
 * arrive. Log checks take the number of lines first and look only at those added since. Much of
 * the work ends in queued calls, so the tests wait with QTRY macros, except where the window's
 * thread must stay busy on purpose.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "net/trimbalport.h"
#include "osc/oscencoding.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionplayer.h"
#include "tmpfsmount.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocale>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <thread>

// Sessions through the backend, listening on UDP 9000 with a loopback host and target: the
// recording of what is sent and received, its faults in the log, and the replay of a session to
// the target with the desk following it, sent from the player's timing thread while the target
// changes and the port closes and opens again.
class SessionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everySentAndReceivedPacketRecorded();
    void answersRecordedAfterTheirRequests();
    void headerNamesTheDeskAsLastSaved();
    void recordingFaultInTheLog_data();
    void recordingFaultInTheLog();
    void replayedPacketsGoToTheTargetAndMoveTheDesk();
    void recordedSessionReplays();
    void sessionThatCannotBeReadLogged();
    void replayLeavesWhileTheWindowIsBusy();
    void fastReplayLogsABoundedNumberOfLines();
    void targetChangedDuringAReplay_data();
    void targetChangedDuringAReplay();
    void portClosedAndReopenedDuringAReplay();
    void failedReplaySendLogged();

private:
    QString pathOf(const QString &name) const { return QDir(folder->path()).filePath(name); }
    QString sessionsFolder() const;
    void loadDesk();
    void sendFromHost(const QByteArray &datagram);
    // Every datagram that reached the target so far.
    const QList<QByteArray> &atTarget();
    void recordRun(QString &path);
    void openSession(const QString &path);
    // A session of `count` sends of /deck1/volume ,i 0, 1, 2… `spacingUs` apart, opened.
    void openVolumeSession(int count, qint64 spacingUs);
    QStringList sentLogLines(qsizetype linesBefore) const;

    std::unique_ptr<BackendWorkingFolder> folder;
    std::unique_ptr<TrimbalBackend> backend;
    std::unique_ptr<QUdpSocket> host;
    std::unique_ptr<QUdpSocket> target;
    QList<QByteArray> arrived;
    // The port each datagram in `arrived` came from.
    QList<quint16> arrivedFrom;
};

namespace {

// Channel 11 has an address, 12 has none.
const QByteArray deskJson = R"({"fixtures": [{
    "id": "deck-1", "name": "Deck 1", "universe": 0, "startChannel": 11, "channelCount": 2,
    "capabilities": {"channels": {"11": {"label": "Vol", "oscAddress": "/deck1/volume"}}}}]})";

// Takes the address and tags as QString, so the tests can pass plain literals.
QByteArray message(const QString &address, const QString &typeTags, const QVariantList &values)
{
    return buildOscMessage(address, typeTags, values);
}

// The file is closed when the function returns, so the content is there for whoever opens it next.
// A failed check leaves only this function, and the caller goes on.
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
    // Set before the backend is made, so that its settings and sessions stay inside the test's
    // folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(pathOf("config")));
    backend = std::make_unique<TrimbalBackend>();
    host = std::make_unique<QUdpSocket>();
    QVERIFY(host->bind(QHostAddress::LocalHost, 0));
    target = std::make_unique<QUdpSocket>();
    QVERIFY(target->bind(QHostAddress::LocalHost, 0));
    // Port 0 in the bind let the system choose a free port, so the backend can be told the number
    // only now.
    backend->setOscTargetPort(target->localPort());
    arrived.clear();
    arrivedFrom.clear();
}

void SessionsTest::cleanup()
{
    // This switch is static and outlasts the backend. It is put back here because cleanup() runs
    // even when a test stops at a failed check.
    TrimbalPort::setIPv6AvailableForTesting(true);
    // The backend goes first, so nothing sends to the sockets or writes into the folder while they
    // are taken down.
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
    // The size returned says only that the system took the datagram. The tests wait separately for
    // the backend to have it.
    QCOMPARE(host->writeDatagram(datagram, QHostAddress::LocalHost, 9000), datagram.size());
}

// Empties the socket into `arrived` at each call and returns the whole list, so it can be polled
// in a QTRY macro. It needs no event loop. A test that wants only later packets clears the list
// itself.
const QList<QByteArray> &SessionsTest::atTarget()
{
    while (target->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = target->receiveDatagram();
        arrived.append(datagram.data());
        arrivedFrom.append(quint16(datagram.senderPort()));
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
    // Sends and answers are counted together, and the recording is stopped only once all four are
    // in it.
    QTRY_COMPARE(backend->getRecordedPacketCount(), 4);
    backend->stopRecording();
    path = backend->getRecordingPath();
}

// A host in a process of its own answers each /deck1/play with four datagrams as soon as it has
// it: in the session each answer comes after its request, and its time is not before the
// request's, whichever thread handed the recorder its packet first.
void SessionsTest::answersRecordedAfterTheirRequests()
{
    // The host runs as a separate process, so its answers can come in while this thread is still
    // handing over the request.
    const QString script = QFINDTESTDATA("../replay/scripted_host.py");
    QVERIFY(!script.isEmpty());
    QProcess scriptedHost;
    scriptedHost.start(QStringLiteral("python3"), {script, QStringLiteral("9000")});
    QVERIFY(scriptedHost.waitForStarted());
    // The script prints a line when it is ready. Requests sent before that could be lost, and the
    // line is needed for the port below.
    while (!scriptedHost.canReadLine()) {
        QVERIFY(scriptedHost.waitForReadyRead(10000));
    }
    const QByteArray ready = scriptedHost.readLine().trimmed();
    QVERIFY2(ready.startsWith("ready "), ready.constData());
    // Cuts "ready ", six characters, so "ready 40123" would give port 40123.
    backend->setOscTargetPort(ready.mid(6).toInt());
    backend->startEmulation();
    QVERIFY(backend->getIsRunning());
    backend->startRecording();
    QVERIFY(backend->getRecording());
    constexpr int requests = 200;
    constexpr int answersEach = 4;

    for (int request = 0; request < requests; ++request) {
        backend->sendOscToAddress(QStringLiteral("/deck1/play"), request % 2 == 0 ? 255 : 0);
    }
    // 200 requests with four answers each make 1000 packets. The recording may stop only when all
    // are counted, as the sums below are exact.
    QTRY_COMPARE_WITH_TIMEOUT(backend->getRecordedPacketCount(), requests * (1 + answersEach),
                              10000);
    backend->stopRecording();
    // The script's input is closed to let it end by itself, and the wait below checks that it
    // does.
    scriptedHost.closeWriteChannel();
    QVERIFY(scriptedHost.waitForFinished(5000));

    const SessionReadResult read = readSessionFile(backend->getRecordingPath());
    QVERIFY2(read.ok(), qPrintable(read.error));
    QList<qint64> requestTimes;
    int answers = 0;
    for (const SessionRecord &record : read.records) {
        if (record.direction == SessionDirection::Sent) {
            requestTimes.append(record.timeUs);
            continue;
        }
        // Answers 0 to 3 belong to request 0, answers 4 to 7 to request 1, and so on. This relies
        // on the host answering in the order of the requests.
        const int answered = answers++ / answersEach;
        QVERIFY2(
            answered < requestTimes.size(),
            qPrintable(QStringLiteral("answer %1 before request %2").arg(answers).arg(answered)));
        // The place in the file was checked above. This checks the times too: an answer may share
        // its request's time but not be earlier.
        QVERIFY2(record.timeUs >= requestTimes.at(answered),
                 qPrintable(QStringLiteral("answer at %1 us, its request at %2 us")
                                .arg(record.timeUs)
                                .arg(requestTimes.at(answered))));
    }
    QCOMPARE(requestTimes.size(), requests);
    QCOMPARE(answers, requests * answersEach);
}

void SessionsTest::openSession(const QString &path)
{
    // The spy is made before open() so the signal cannot be missed. wait() counts only what
    // arrives while it runs, so the player has to report through the event loop and not inside
    // open().
    QSignalSpy opened(backend->getSessionPlayer(), &SessionPlayer::opened);
    backend->getSessionPlayer()->open(path);
    QVERIFY(opened.wait(5000));
}

// Each step has its own integer, so the bytes alone show which packet arrived and in what place.
QByteArray volumeStep(int step)
{
    return buildOscMessage(QStringLiteral("/deck1/volume"), QStringLiteral("i"), {step});
}

// Goes from `from` up to but without `to`: 0 and 3 give the steps 0, 1 and 2.
QList<QByteArray> volumeSteps(int from, int to)
{
    QList<QByteArray> steps;
    for (int step = from; step < to; ++step) {
        steps.append(volumeStep(step));
    }
    return steps;
}

void SessionsTest::openVolumeSession(int count, qint64 spacingUs)
{
    QByteArray content = sessionHeaderLine({});
    for (int step = 0; step < count; ++step) {
        // Packet n stands at n times the spacing, so 40 packets 20000 us apart take 780 ms at
        // normal speed. The peer is left empty, since a replay goes to the backend's own target.
        content +=
            sessionRecordLine({step * spacingUs, SessionDirection::Sent, {}, volumeStep(step), {}});
    }
    writeFile(pathOf("volume.jsonl"), content);
    openSession(pathOf("volume.jsonl"));
    QCOMPARE(backend->getSessionPlayer()->getPacketCount(), count);
    QCOMPARE(backend->getSessionPlayer()->getReceivedPacketCount(), 0);
}

// Takes only the lines added after `linesBefore`. A failed send is worded differently and is not
// among them.
QStringList SessionsTest::sentLogLines(qsizetype linesBefore) const
{
    return newLogMessages(*backend, linesBefore).filter(QStringLiteral("TX OSC"));
}

void SessionsTest::everySentAndReceivedPacketRecorded()
{
    loadDesk();
    backend->startEmulation();
    QVERIFY(backend->getIsRunning());
    // Two changes are expected, one at the start of the recording and one at its stop.
    QSignalSpy changed(backend.get(), &TrimbalBackend::recordingChanged);
    const qsizetype linesBefore = backend->getLogMessages().size();

    QString path;
    recordRun(path);
    QCOMPARE(changed.size(), 2);
    QVERIFY(!backend->getRecording());
    QCOMPARE(QFileInfo(path).absolutePath(), sessionsFolder());
    // The sessions folder is new for each test, so the name must have no _2 suffix.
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
    // The hash is over the exact bytes of the file, not over the desk as the backend would write
    // it again.
    QCOMPARE(read.header.deskSha256,
             QString::fromLatin1(
                 QCryptographicHash::hash(deskJson, QCryptographicHash::Sha256).toHex()));

    // Has to come before the permutation check, which is given no end for `expected` and would
    // read past it if more than four packets were recorded.
    QCOMPARE(read.records.size(), 4);
    const QString hostText = QStringLiteral("127.0.0.1:%1").arg(host->localPort());
    // The fader's 0-255 leaves in two scales: 255 becomes 1.0 for the address with a float, and
    // 127 for the channel message.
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
    // The first send was made before the host sent anything, so its place is certain although the
    // others' is not.
    QCOMPARE(read.records.first().packet, std::get<2>(expected.first()));
    // The times are in microseconds from the start of the recording, so they stay below 5 seconds.
    // A time counted from some other clock would be far larger.
    QVERIFY(read.records.last().timeUs < 5'000'000);
}

// A session names the desk file it ran with: after a save, the file written and the hash of
// what was written into it.
void SessionsTest::headerNamesTheDeskAsLastSaved()
{
    loadDesk();
    const QString savedPath = pathOf("saved.json");
    // The desk was loaded from desk.json, so the header must move on to the saved file and not
    // keep the first path.
    saveFixturesAndWait(*backend, savedPath);
    backend->startEmulation();
    QString path;
    recordRun(path);

    const SessionReadResult read = readSessionFile(path);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QFile saved(savedPath);
    // The saved file is read from the disk, as its bytes need not be those of `deskJson`.
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(read.header.deskPath, savedPath);
    QCOMPARE(read.header.deskSha256,
             QString::fromLatin1(
                 QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Sha256).toHex()));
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
        // Mounted over the sessions folder before the recording starts, so that the session file
        // is created on the small disk.
        disk = std::make_unique<TmpfsMount>(sessionsFolder(), "size=16k");
        if (!disk->failure.isEmpty()) {
            QSKIP(qPrintable("mounting a small tmpfs is not allowed here: " + disk->failure));
        }
    } else {
        // A plain file stands where the folder should be, so the start itself fails.
        QVERIFY(QDir().mkpath(QFileInfo(sessionsFolder()).absolutePath()));
        writeFile(sessionsFolder(), "not a folder");
    }
    QSignalSpy errors(backend.get(), &TrimbalBackend::errorOccurred);
    QSignalSpy changed(backend.get(), &TrimbalBackend::recordingChanged);
    const qsizetype linesBefore = backend->getLogMessages().size();
    backend->startRecording();
    // About 150 bytes a line: 16 KiB hold a few hundred.
    for (int sends = 0; backend->getRecording() && sends < 2000; ++sends) {
        // Channels run from 1 to 512 and values from 0 to 255: send 600 goes to channel 89 with
        // value 88. With the blocked folder the loop never runs, as no recording has begun.
        backend->sendOscChannel(0, 1 + sends % 512, sends % 256);
        if (sends % 100 == 99) {
            // Runs events for up to 100 ms, so that the fault can reach the backend between the
            // bursts. It returns early when the recording changes.
            changed.wait(100);
        }
    }
    QTRY_VERIFY(!backend->getRecording());
    // The recorder's fault reaches the backend queued, so it may be told a moment after the
    // recording has stopped.
    QTRY_COMPARE(errors.size(), 1);
    const QString error = errors.first().first().toString();
    QVERIFY2(error.startsWith(reason + QStringLiteral(": cannot write ")), qPrintable(error));
    const QStringList lines =
        newLogMessages(*backend, linesBefore).filter(QStringLiteral("[CRITICAL]"));
    // The fault is logged once, with the same text as the signal.
    QCOMPARE(lines, QStringList{QStringLiteral("[CRITICAL] ") + error});
    if (fullDisk) {
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
        // A recording that broke off changed twice, at its start and at the fault. One that never
        // began, in the other row, did not change at all.
        QCOMPARE(changed.size(), 2);
        // The file cut short by the full disk must still open as a session, with the packets
        // written before the fault.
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
    // Of the four packets, the one at 1000 us was received and not sent. The player counts it
    // apart and must not send it, so three datagrams are expected.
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
    QCOMPARE(backend->getSessionPlayer()->getPacketCount(), 3);
    QCOMPARE(backend->getSessionPlayer()->getReceivedPacketCount(), 1);
    // /deck2/other belongs to no fader of this desk: it is sent and logged like the others but has
    // no entry in the values expected below.
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    const qsizetype linesBefore = backend->getLogMessages().size();
    backend->getSessionPlayer()->play();

    QTRY_COMPARE(atTarget(), (QList<QByteArray>{message("/deck1/volume", "f", {0.5}),
                                                buildOscChannelMessage(0, 12, 100),
                                                message("/deck2/other", "i", {3})}));
    QTRY_VERIFY(!backend->getSessionPlayer()->isPlaying());
    // The received packet, had it been sent too, would be waiting here.
    QVERIFY(!target->hasPendingDatagrams());
    // 100 of the channel message's 0-127 stands at 201 of the fader's 0-255, which sends 100.
    QTRY_COMPARE(merged(values), (QVariantMap{{"/deck1/volume", hostValue("f", {0.5})},
                                              {"/osc/channel/0/12", hostValue("i", {201})}}));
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
    backend->startEmulation();
    QString path;
    recordRun(path);
    QVERIFY(!path.isEmpty());
    openSession(path);
    // recordRun() recorded two sends and two answers, and only the sends are played.
    QCOMPARE(backend->getSessionPlayer()->getPacketCount(), 2);
    // These are the two packets of the recording itself. They are awaited and cleared first, or
    // they would be counted as part of the replay.
    QTRY_COMPARE(atTarget().size(), 2);
    arrived.clear();
    // Speed 0 ignores the times in the file and sends as fast as possible.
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
    // A file that fails to open leaves the player empty, without the records before the bad line.
    QVERIFY(!backend->getSessionPlayer()->isLoaded());
}

// The window's thread, busy without returning to its event loop, holds up no packet: they all
// reach the target, in order, and go into the session being recorded; the log lines, inspector
// rows and moving controls follow, in order, once the thread is free.
// As fast as possible, every packet reaches the target and the inspector, but the log names only
// the first hundred of a second one by one and counts the others.
void SessionsTest::fastReplayLogsABoundedNumberOfLines()
{
    // Few enough for the target's default receive buffer.
    constexpr int count = 150;
    openVolumeSession(count, 1000);
    SessionPlayer &player = *backend->getSessionPlayer();
    player.setSpeed(0);
    const qsizetype linesBefore = backend->getLogMessages().size();
    player.play();
    // The target is read all along: its buffer holds only a part of what a fast replay sends.
    for (QDeadlineTimer deadline(10000);
         (atTarget().size() < count || player.isPlaying()) && !deadline.hasExpired();) {
        // Events are run as well as the socket read: the end of the replay and the log lines reach
        // this thread through its event loop.
        QCoreApplication::processEvents();
    }
    QCOMPARE(atTarget(), volumeSteps(0, count));
    QVERIFY(!player.isPlaying());

    const QStringList sent = sentLogLines(linesBefore);
    // Not exactly 100: a replay that runs into a second one gets more lines one by one.
    QVERIFY2(sent.size() >= 100 && sent.size() < count, qPrintable(QString::number(sent.size())));
    qint64 counted = 0;
    for (const QString &line : newLogMessages(*backend, linesBefore)) {
        if (line.contains(QLatin1String("more replayed packets sent in the last second"))) {
            QVERIFY2(line.startsWith(QStringLiteral("[INFO] … ")), qPrintable(line));
            // Split at spaces, "[INFO] … 50 more" has the number as part 2, counting from 0. The
            // English locale also reads a number with thousands separators.
            counted += QLocale(QLocale::English).toLongLong(line.section(u' ', 2, 2));
        }
    }
    // Each packet is either named or counted, for example 100 lines and a count of 50. The sum
    // holds wherever the second ends, so it is checked instead of the two numbers. There is no
    // wait here, so the count has to be logged by the time the player has stopped.
    QCOMPARE(sent.size() + counted, count);
    QTRY_COMPARE(backend->getInspectorModel()->getTotalCount(), count);
}

void SessionsTest::replayLeavesWhileTheWindowIsBusy()
{
    loadDesk();
    constexpr int count = 50;
    openVolumeSession(count, 2000);
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    // The port is not opened here: sends are recorded without the backend listening.
    backend->startRecording();
    const qsizetype linesBefore = backend->getLogMessages().size();
    backend->getSessionPlayer()->play();
    for (QDeadlineTimer deadline(5000); atTarget().size() < count && !deadline.hasExpired();) {
        // Yields without running events, which is what makes this thread busy. A QTRY macro here
        // would run the event loop and let the queued work through, and the test would show
        // nothing.
        std::this_thread::yield();
    }
    QCOMPARE(atTarget(), volumeSteps(0, count));
    // The packets have all arrived, yet nothing is logged or listed, since both need this thread's
    // event loop.
    QVERIFY(sentLogLines(linesBefore).isEmpty());
    QCOMPARE(backend->getInspectorModel()->getTotalCount(), 0);

    // The event loop runs here for the first time since play(). When the player says it has
    // stopped, all the log lines must be there, as they are compared without a further wait.
    QTRY_VERIFY(!backend->getSessionPlayer()->isPlaying());
    const QStringList sent = sentLogLines(linesBefore);
    QCOMPARE(sent.size(), count);
    const QString destination = QStringLiteral("127.0.0.1:%1").arg(target->localPort());
    for (int step = 0; step < count; ++step) {
        // The 24 bytes are the address of 13 padded to 16, the type tags padded to 4, and the
        // integer of 4.
        QCOMPARE(sent[step], QStringLiteral("[INFO] TX OSC [replay] /deck1/volume ,i %1, size=24 "
                                            "bytes, dst=%2, hex=%3")
                                 .arg(step)
                                 .arg(destination, QString::fromLatin1(volumeStep(step).toHex())));
    }
    InspectorModel &inspector = *backend->getInspectorModel();
    QTRY_COMPARE(inspector.rowCount(), count);
    for (int step = 0; step < count; ++step) {
        const QString line =
            inspector.data(inspector.index(step), InspectorModel::LineRole).toString();
        QVERIFY2(line.startsWith(
                     QStringLiteral("TX /deck1/volume ,i %1 to %2 at ").arg(step).arg(destination)),
                 qPrintable(line));
    }
    // The values may arrive in several signals. Merged, the fader must stand at the last step, 49.
    QTRY_COMPARE(merged(values), (QVariantMap{{"/deck1/volume", hostValue("i", {count - 1})}}));

    backend->stopRecording();
    const SessionReadResult read = readSessionFile(backend->getRecordingPath());
    QVERIFY2(read.ok(), qPrintable(read.error));
    QList<QByteArray> recorded;
    for (const SessionRecord &record : read.records) {
        QCOMPARE(record.direction, SessionDirection::Sent);
        QCOMPARE(record.peer, destination);
        recorded.append(record.packet);
    }
    // The recording holds all 50 packets in order, although this thread did nothing while they
    // were sent.
    QCOMPARE(recorded, volumeSteps(0, count));
}

void SessionsTest::targetChangedDuringAReplay_data()
{
    QTest::addColumn<QString>("newHost");
    QTest::newRow("another port") << QStringLiteral("127.0.0.1");
    // Looked up in the background: the packets meanwhile wait for the address.
    QTest::newRow("a host name") << QStringLiteral("localhost");
}

// The next packet after the change goes to the new target; none is lost or overtaken.
void SessionsTest::targetChangedDuringAReplay()
{
    QFETCH(QString, newHost);
    constexpr int count = 40;
    // The 40 packets spread over 780 ms, which leaves time to change the target in the middle.
    openVolumeSession(count, 20000);
    QUdpSocket newTarget;
    QVERIFY(newTarget.bind(QHostAddress::LocalHost, 0));
    const qsizetype linesBefore = backend->getLogMessages().size();
    backend->getSessionPlayer()->play();
    // Makes sure the replay is under way, so that the change falls between packets and not before
    // the first.
    QTRY_VERIFY(atTarget().size() >= 3);
    backend->setOscTargetHost(newHost);
    // Host and port are set one after the other. A packet leaving between the two still has the
    // old port on loopback and reaches the old target, so the two lists together stay complete.
    backend->setOscTargetPort(newTarget.localPort());
    QTRY_VERIFY_WITH_TIMEOUT(!backend->getSessionPlayer()->isPlaying(), 5000);
    QList<QByteArray> atNewTarget;
    // The macro evaluates the lambda again at each try, so both sockets are emptied until they
    // have 40 packets between them.
    QTRY_VERIFY([&] {
        while (newTarget.hasPendingDatagrams()) {
            atNewTarget.append(newTarget.receiveDatagram().data());
        }
        return atTarget().size() + atNewTarget.size() >= count;
    }());
    QVERIFY(!atNewTarget.isEmpty());
    // Joining the old target's packets and the new one's must give the steps in order. A packet
    // sent to the old target after the change had taken effect would break the sequence.
    QCOMPARE(atTarget() + atNewTarget, volumeSteps(0, count));
    const QStringList sent = sentLogLines(linesBefore);
    QCOMPARE(sent.size(), count);
    // The log names the host as it was set, so "localhost" stays a name here and is not turned
    // into its address.
    QVERIFY2(sent.last().contains(
                 QStringLiteral(", dst=%1:%2,").arg(newHost).arg(newTarget.localPort())),
             qPrintable(sent.last()));
}

// Closing the port moves the sends from the listening socket to the sending one and opening it
// moves them back, while the timing thread sends: every packet arrives, in order, and the port
// number is free again for each opening.
void SessionsTest::portClosedAndReopenedDuringAReplay()
{
    constexpr int count = 60;
    openVolumeSession(count, 10000);
    // While the port is open, sends leave from 9000, which `arrivedFrom` shows. While it is closed
    // they leave from another port.
    backend->startEmulation();
    QVERIFY(backend->getIsRunning());
    const qsizetype linesBefore = backend->getLogMessages().size();
    backend->getSessionPlayer()->play();
    // Closes at 10 arrivals, opens again at 25 and closes at 40, so the replay ends with the port
    // closed.
    for (const int arrivals : {10, 25, 40}) {
        QTRY_VERIFY_WITH_TIMEOUT(atTarget().size() >= arrivals, 5000);
        if (backend->getIsRunning()) {
            backend->stopEmulation();
        } else {
            backend->startEmulation();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!backend->getSessionPlayer()->isPlaying(), 5000);
    QTRY_COMPARE(atTarget().size(), count);
    QCOMPARE(atTarget(), volumeSteps(0, count));
    QCOMPARE(arrivedFrom.first(), quint16(9000));
    QVERIFY(std::any_of(arrivedFrom.cbegin(), arrivedFrom.cend(),
                        [](quint16 port) { return port != 9000; }));
    // About 25 are expected from port 9000: 10 before the first closing and 15 between the
    // reopening and the second closing.
    QVERIFY(std::count(arrivedFrom.cbegin(), arrivedFrom.cend(), quint16(9000)) > 10);
    // A change of socket must not cost a log line or add a failed send.
    QCOMPARE(sentLogLines(linesBefore).size(), count);
    QVERIFY(newLogMessages(*backend, linesBefore).filter(QStringLiteral("Cannot send")).isEmpty());
    // The last turn of the loop left the port closed, so this opens 9000 once more after the
    // replay.
    backend->startEmulation();
    QVERIFY(backend->getIsRunning());
}

// Listening on IPv4 alone, an IPv6 target cannot be reached from the listening socket.
void SessionsTest::failedReplaySendLogged()
{
    // Set before the port is opened, so that the listening socket is made for IPv4 alone.
    // cleanup() switches it back.
    TrimbalPort::setIPv6AvailableForTesting(false);
    backend->startEmulation();
    QVERIFY(backend->getIsRunning());
    openVolumeSession(2, 1000);
    backend->setOscTargetHost(QStringLiteral("::1"));
    const qsizetype linesBefore = backend->getLogMessages().size();
    backend->getSessionPlayer()->play();
    // The replay runs to its end although no packet gets out: a failed send does not stop the
    // player, so both packets are reported.
    QTRY_VERIFY(!backend->getSessionPlayer()->isPlaying());
    // Taken from the system instead of written out, so the test holds whatever wording or language
    // the system uses.
    const QString reason = QString::fromLocal8Bit(std::strerror(EAFNOSUPPORT));
    // The address is set as ::1 but logged in brackets, which keeps its colons apart from the one
    // before the port.
    const QStringList expected = {
        QStringLiteral("[WARNING] Cannot send OSC [replay] /deck1/volume ,i 0 to [::1]:%1: %2")
            .arg(target->localPort())
            .arg(reason),
        QStringLiteral("[WARNING] Cannot send OSC [replay] /deck1/volume ,i 1 to [::1]:%1: %2")
            .arg(target->localPort())
            .arg(reason)};
    QCOMPARE(newLogMessages(*backend, linesBefore).filter(QStringLiteral("Cannot send")), expected);
    // A packet that failed must not be logged as sent too.
    QVERIFY(sentLogLines(linesBefore).isEmpty());
}

QTEST_MAIN(SessionsTest)
#include "tst_sessions.moc"
