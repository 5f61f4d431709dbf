/*
 * Checks SessionRecording, which picks a file in the sessions folder, runs a SessionRecorder on it
 * and tells of it by signals and log lines, and ReplaySender, which sends datagrams through a
 * TrimbalPort and puts them into a recorder. init() points XDG_CONFIG_HOME at a temporary folder
 * before the recording is made, so session files land there, and collects the log in `lines`.
 * ReplaySender needs a resolved target from shareTarget() before it sends; without one it hands
 * the datagram back.
 */
#include "sessions/replaysender.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionrecorder.h"
#include "sessions/sessionrecording.h"

#include "net/trimbalport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>
#include <thread>

// The recording as the window controls it, and the sending of a replay's packets, with real
// files in a temporary folder and real sockets on loopback.
class SessionRecordingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordsIntoANewFileWithTheHeaderHandedIn();
    void refusalsLogged_data();
    void refusalsLogged();
    void fileThatCannotBeCreatedIsAnError();
    void sessionsOfTheSameSecondGetASuffix();
    void replayedPacketsWaitForAKnownTarget();
    void replayedPacketsSentAndRecordedFromAnotherThread();

private:
    QString sessionsFolder() const;

    // Stands in for the user's configuration folder, and has to outlive `recording`, which may
    // have a file open in it.
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<SessionRecording> recording;
    // Text and level of each logLine since init() or the last clear(), in order. The tests compare
    // the whole list, so an extra line fails them too.
    QList<QPair<QString, QtMsgType>> lines;
};

void SessionRecordingTest::init()
{
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(config->isValid());
    // QStandardPaths reads the variable when it is asked for the folder, so this has to be set
    // before a path is worked out.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config->path()));
    recording = std::make_unique<SessionRecording>();
    lines.clear();
    connect(recording.get(), &SessionRecording::logLine, this,
            [this](const QString &text, QtMsgType level) {
                lines.append({text, level});
            });
}

void SessionRecordingTest::cleanup()
{
    // The recording goes first, so that its file is closed before the folder is deleted.
    recording.reset();
    config.reset();
}

// Worked out from the environment at each call, so it is right only after init() has set the
// variable.
QString SessionRecordingTest::sessionsFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/sessions");
}

void SessionRecordingTest::recordsIntoANewFileWithTheHeaderHandedIn()
{
    QSignalSpy changed(recording.get(), &SessionRecording::recordingChanged);
    QSignalSpy progress(recording.get(), &SessionRecording::progressChanged);
    SessionHeader header;
    header.target = QStringLiteral("127.0.0.1:8000");
    header.listenPort = 9001;
    header.deskPath = QStringLiteral("/desks/club.json");
    // `started` is left empty in the header handed in. The recording fills it, as the check on the
    // file read back shows.
    recording->start(header);
    QVERIFY(recording->isRecording());
    QVERIFY(recording->isActive());
    const QString path = recording->path();
    QCOMPARE(QFileInfo(path).absolutePath(), sessionsFolder());
    QVERIFY2(QFileInfo(path).fileName().startsWith(QStringLiteral("session_")), qPrintable(path));
    QCOMPARE(lines, (QList<QPair<QString, QtMsgType>>{
                        {QStringLiteral("Recording the session to ") + path, QtInfoMsg}}));
    // Both signals have come by the time start() returns, without the event loop having run.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(progress.size(), 1);
    // The progress ticks while it records.
    QVERIFY(progress.wait(2000));

    // The length is given because the bytes contain zeros: without it the array would end after
    // "/a". Four bytes of padded address and four of empty type tags make 8.
    recording->recorder()->append(SessionDirection::Sent, QByteArray("/a\0\0,\0\0\0", 8),
                                  QStringLiteral("127.0.0.1:8000"), 1);
    QCOMPARE(recording->packetCount(), 1);
    QVERIFY(recording->durationMs() >= 0);
    recording->stop();
    QVERIFY(!recording->isRecording());
    QVERIFY(!recording->isActive());
    // The duration falls back to 0 at the stop, so it cannot be asked for afterwards.
    QCOMPARE(recording->durationMs(), 0);
    QCOMPARE(lines.last(),
             qMakePair(QStringLiteral("Session recorded: 1 packets in ") + path, QtInfoMsg));
    QCOMPARE(changed.size(), 2);

    const SessionReadResult read = readSessionFile(path);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.header.target, header.target);
    QCOMPARE(read.header.listenPort, header.listenPort);
    QCOMPARE(read.header.deskPath, header.deskPath);
    QVERIFY(!read.header.started.isEmpty());
    QCOMPARE(read.records.size(), 1);
}

void SessionRecordingTest::refusalsLogged_data()
{
    QTest::addColumn<bool>("recordingFirst");
    QTest::addColumn<QString>("warning");
    QTest::newRow("stop without a recording")
        << false << QStringLiteral("No session is being recorded.");
    QTest::newRow("start while recording")
        << true << QStringLiteral("A session is being recorded already.");
}

void SessionRecordingTest::refusalsLogged()
{
    QFETCH(bool, recordingFirst);
    QFETCH(QString, warning);
    QSignalSpy changed(recording.get(), &SessionRecording::recordingChanged);
    if (recordingFirst) {
        recording->start(SessionHeader());
        QVERIFY(recording->isRecording());
        const QString path = recording->path();
        // Drops the line about the first start, so that the comparison below sees only the
        // refusal.
        lines.clear();
        recording->start(SessionHeader());
        // A refused start leaves the running recording as it was, on the same file.
        QCOMPARE(recording->path(), path);
        QVERIFY(recording->isRecording());
    } else {
        recording->stop();
    }
    QCOMPARE(lines, (QList<QPair<QString, QtMsgType>>{{warning, QtWarningMsg}}));
    // A refusal emits no recordingChanged: the one signal in the second row is from the start that
    // worked.
    QCOMPARE(changed.size(), recordingFirst ? 1 : 0);
}

void SessionRecordingTest::fileThatCannotBeCreatedIsAnError()
{
    // Only the parent is made. A plain file then takes the name of the sessions folder, so no
    // session file can be created below it.
    QVERIFY(QDir().mkpath(QFileInfo(sessionsFolder()).absolutePath()));
    QFile notAFolder(sessionsFolder());
    QVERIFY(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    QSignalSpy errors(recording.get(), &SessionRecording::errorOccurred);
    QSignalSpy changed(recording.get(), &SessionRecording::recordingChanged);
    recording->start(SessionHeader());
    QVERIFY(!recording->isRecording());
    QVERIFY(!recording->isActive());
    QCOMPARE(errors.size(), 1);
    const QString error = errors.first().first().toString();
    QVERIFY2(error.startsWith(QStringLiteral("Cannot record a session: cannot write ")),
             qPrintable(error));
    // The signal and the log carry the same text, logged once as critical.
    QCOMPARE(lines, (QList<QPair<QString, QtMsgType>>{{error, QtCriticalMsg}}));
    QCOMPARE(changed.size(), 0);
}

void SessionRecordingTest::sessionsOfTheSameSecondGetASuffix()
{
    // Retried when the clock passes a second between the two paths.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString first = SessionRecording::newSessionFilePath();
        QFile taken(first);
        // Opening for writing creates the file. newSessionFilePath() passes over only names that
        // exist, so without this the second call could return the same path.
        QVERIFY(taken.open(QIODevice::WriteOnly));
        const QString second = SessionRecording::newSessionFilePath();
        // Cuts the six characters of ".jsonl", leaving the part made from the time. If the second
        // path begins with it, both fell in the same second.
        const QString stem = first.chopped(int(qstrlen(".jsonl")));
        if (second.startsWith(stem)) {
            QCOMPARE(second, stem + QStringLiteral("_2.jsonl"));
            // The temporary QFile closes at once but the file stays, so the names without suffix
            // and with _2 are both taken and _3 is next.
            QVERIFY(QFile(second).open(QIODevice::WriteOnly));
            QCOMPARE(SessionRecording::newSessionFilePath(), stem + QStringLiteral("_3.jsonl"));
            return;
        }
    }
    QFAIL("every pair of paths fell on two seconds");
}

void SessionRecordingTest::replayedPacketsWaitForAKnownTarget()
{
    TrimbalPort port;
    SessionRecorder recorder;
    ReplaySender sender(&port, &recorder);
    const QByteArray datagram("/a\0\0,\0\0\0", 8);
    // No target has been shared yet, so the packet comes back as Left with its bytes, for the
    // caller to keep.
    ReplayedPacket left = sender.send(datagram);
    QCOMPARE(left.outcome, ReplayedPacket::Outcome::Left);
    QCOMPARE(left.datagram, datagram);

    sender.shareTarget(QHostAddress(QHostAddress::LocalHost), 9, QStringLiteral("localhost"));
    // An unresolved host replaces the address shared just before. The packet must wait and not go
    // to the former target.
    sender.shareTarget(std::nullopt, 9, QStringLiteral("somewhere.invalid"));
    left = sender.send(datagram);
    QCOMPARE(left.outcome, ReplayedPacket::Outcome::Left);
    QVERIFY(left.destination.isEmpty());
}

void SessionRecordingTest::replayedPacketsSentAndRecordedFromAnotherThread()
{
    QUdpSocket target;
    QVERIFY(target.bind(QHostAddress::LocalHost, 0));
    TrimbalPort port;
    // The recorder is started directly, past SessionRecording::start(), so the test picks the file
    // name and the time origin.
    QVERIFY(recording->recorder()->start(QDir(config->path()).filePath("replayed.jsonl"),
                                         SessionHeader(), 0));
    ReplaySender sender(&port, recording->recorder());
    sender.shareTarget(QHostAddress(QHostAddress::LocalHost), target.localPort(),
                       QStringLiteral("localhost"));
    // "/replayed" and three zeros make 12 bytes, and the empty type tags 4 more.
    const QByteArray datagram("/replayed\0\0\0,\0\0\0", 16);
    ReplayedPacket sent;
    std::thread timing([&] { sent = sender.send(datagram); });
    // `sent` is written by the other thread, so it may be read only after the join.
    timing.join();
    QCOMPARE(sent.outcome, ReplayedPacket::Outcome::Sent);
    const QString targetPort = QString::number(target.localPort());
    QCOMPARE(sent.peer, QStringLiteral("127.0.0.1:") + targetPort);
    // `peer` has the numeric address the packet went to, while `destination` keeps the host name
    // as it was shared.
    QCOMPARE(sent.destination, QStringLiteral("localhost:") + targetPort);
    QCOMPARE(sent.port, target.localPort());
    QVERIFY(sent.sentAtUs > 0);
    // The datagram reaches the socket on its own time, so it is waited for before its size is
    // asked.
    QTRY_VERIFY(target.hasPendingDatagrams());
    QByteArray arrived(int(target.pendingDatagramSize()), '\0');
    target.readDatagram(arrived.data(), arrived.size());
    QCOMPARE(arrived, datagram);
    QCOMPARE(recording->recorder()->packetCount(), 1);
    QVERIFY(recording->recorder()->stop().isEmpty());
    const SessionReadResult read = readSessionFile(recording->recorder()->path());
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.records.size(), 1);
    // The record names the numeric address, not "localhost".
    QCOMPARE(read.records.first().peer, sent.peer);
}

QTEST_GUILESS_MAIN(SessionRecordingTest)
#include "tst_sessionrecording.moc"
