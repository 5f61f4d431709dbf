/*
 * Runs a SessionRecorder on files in a temporary folder made anew for each test, and checks it
 * mostly by reading the file back with readSessionFile. A test starts the recorder with a path, a
 * header and a time origin, appends packets, then calls stop(), which returns an empty string or
 * the error that ended the recording. The packets of volume() differ by step, so comparing bytes
 * shows a lost, repeated or misplaced packet. The full disk is a 16 KiB tmpfs, and the test using
 * it is skipped where mounting is not allowed.
 */
#include "osc/oscencoding.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionrecorder.h"
#include "tmpfsmount.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <thread>

// The recorder on real files: what it takes is what the session reader reads back, written while
// the recording runs, and a fault of the disk ends the recording with a reason instead of a hole.
class SessionRecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void everyPacketWrittenAfterTheHeader();
    void linesWrittenWhileRecording();
    void appendsFromTwoThreadsAllKept();
    void timesCountFromTheOriginAndNeverGoBackwards();
    void fullDiskEndsTheRecording();
    void pathThatCannotBeWrittenRefusedAtStart();
    void nothingTakenWhenNotRecording();

private:
    // Usable only after init() has filled `folder`. It builds the name and creates nothing, so a
    // subfolder in `name` has to exist already.
    QString pathOf(const QString &name) const { return QDir(folder->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> folder;
};

namespace {

// The values are fixed, so a second call gives the header to compare with the one read back. The
// hash has 64 characters, the length of a SHA-256 in hex.
SessionHeader exampleHeader()
{
    SessionHeader header;
    header.started = QStringLiteral("2024-05-01T12:30:00.250+02:00");
    header.target = QStringLiteral("127.0.0.1:8000");
    header.listenPort = 9000;
    header.deskPath = QStringLiteral("/home/dj/desk.json");
    header.deskSha256 = QString(64, u'a');
    return header;
}

// Step 1 carries 0.001 and step 19999 carries 19.999. A 32-bit float still tells neighbouring
// steps apart there, so equal bytes mean the same step.
QByteArray volume(int step)
{
    return buildOscMessage(QStringLiteral("/deck1/volume"), QStringLiteral("f"),
                           {double(step) / 1000.0});
}

} // namespace

void SessionRecorderTest::init()
{
    // Assigning the new folder destroys the one of the test before, with the files in it.
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void SessionRecorderTest::everyPacketWrittenAfterTheHeader()
{
    SessionRecorder recorder;
    // The origin is 1000, so the packets below, handed over at 1000, 2500 and 7000, are expected
    // at 0, 1500 and 6000.
    QVERIFY2(recorder.start(pathOf("run.jsonl"), exampleHeader(), 1000),
             qPrintable(recorder.errorString()));
    QVERIFY(recorder.isRecording());
    const QByteArray bundle = wrapOscBundle(volume(1));
    const QByteArray malformed("\x01\x02\x03", 3);
    recorder.append(SessionDirection::Sent, volume(1), QStringLiteral("127.0.0.1:8000"), 1000);
    recorder.append(SessionDirection::Received, bundle, QStringLiteral("[::1]:53000"), 2500);
    recorder.append(SessionDirection::Received, malformed, QStringLiteral("127.0.0.1:1"), 7000);
    QCOMPARE(recorder.packetCount(), 3);
    // The file is read only after stop(): until then, packets already counted may not have reached
    // it.
    QCOMPARE(recorder.stop(), QString());
    QVERIFY(!recorder.isRecording());

    const SessionReadResult read = readSessionFile(pathOf("run.jsonl"));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QVERIFY(read.warning.isEmpty());
    QCOMPARE(read.header, exampleHeader());
    const QList<SessionRecord> expected = {
        {0, SessionDirection::Sent, QStringLiteral("127.0.0.1:8000"), volume(1), {}},
        {1500, SessionDirection::Received, QStringLiteral("[::1]:53000"), bundle, {}},
        {6000, SessionDirection::Received, QStringLiteral("127.0.0.1:1"), malformed, {}},
    };
    QCOMPARE(read.records, expected);
    // Each line also says in text what it holds, for people; the reader keeps the packet alone.
    QFile file(pathOf("run.jsonl"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Three records give five pieces: the header line, the records, and the empty piece that
    // split() leaves after the last newline.
    QCOMPARE(lines.size(), expected.size() + 2);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // The + 1 steps over the header line. split() took the newline away, and
        // sessionRecordLine() ends with one, so it is put back.
        QCOMPARE(lines.at(i + 1) + '\n', sessionRecordLine(expected.at(i)));
    }
    QVERIFY(lines.at(3).contains("\"text\":\"malformed: "));
}

// A reader following the file sees each packet within a few batches, not only at the stop.
void SessionRecorderTest::linesWrittenWhileRecording()
{
    SessionRecorder recorder;
    QVERIFY(recorder.start(pathOf("live.jsonl"), exampleHeader(), 0));
    recorder.append(SessionDirection::Sent, volume(1), QStringLiteral("127.0.0.1:8000"), 10);
    // The file is read again from the start at each try, while the recorder still has it open for
    // writing.
    QTRY_COMPARE_WITH_TIMEOUT(readSessionFile(pathOf("live.jsonl")).records.size(), 1, 2000);
    recorder.append(SessionDirection::Sent, volume(2), QStringLiteral("127.0.0.1:8000"), 20);
    QTRY_COMPARE_WITH_TIMEOUT(readSessionFile(pathOf("live.jsonl")).records.size(), 2, 2000);
    QVERIFY(recorder.isRecording());
    QCOMPARE(recorder.stop(), QString());
}

void SessionRecorderTest::appendsFromTwoThreadsAllKept()
{
    constexpr int perThread = 20000;
    SessionRecorder recorder;
    QVERIFY(recorder.start(pathOf("busy.jsonl"), exampleHeader(), 0));
    // Both threads pass the same times, 0 to 19999, so one often hands over a time that the other
    // has already gone past.
    const auto appendMany = [&recorder](SessionDirection direction) {
        for (int step = 0; step < perThread; ++step) {
            recorder.append(direction, volume(step), QStringLiteral("127.0.0.1:8000"), step);
        }
    };
    std::thread other(appendMany, SessionDirection::Received);
    appendMany(SessionDirection::Sent);
    // The count is final only once the other thread has ended, so the join comes before
    // packetCount() and stop().
    other.join();
    QCOMPARE(recorder.packetCount(), 2 * perThread);
    QCOMPARE(recorder.stop(), QString());

    const SessionReadResult read = readSessionFile(pathOf("busy.jsonl"));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.records.size(), 2 * perThread);
    // Each thread's packets in the order it handed them over.
    int nextSent = 0;
    // The direction tells which thread a record came from, and each direction has its own counter.
    // How the two threads interleave is left open.
    int nextReceived = 0;
    for (const SessionRecord &record : read.records) {
        int &next = record.direction == SessionDirection::Sent ? nextSent : nextReceived;
        QCOMPARE(record.packet, volume(next));
        ++next;
    }
}

void SessionRecorderTest::timesCountFromTheOriginAndNeverGoBackwards()
{
    SessionRecorder recorder;
    QVERIFY(recorder.start(pathOf("times.jsonl"), exampleHeader(), 5000));
    // A packet read from the socket before the recording began, and one handed over after a later
    // one, as an answer can be before its request: written in the order of their times.
    for (const qint64 time : {qint64(4000), qint64(5200), qint64(9000), qint64(8000)}) {
        recorder.append(SessionDirection::Received, volume(1), QStringLiteral("127.0.0.1:1"), time);
    }
    QCOMPARE(recorder.stop(), QString());
    const SessionReadResult read = readSessionFile(pathOf("times.jsonl"));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QList<qint64> times;
    for (const SessionRecord &record : read.records) {
        times.append(record.timeUs);
    }
    // With the origin at 5000, 4000 is held at 0 instead of becoming -1000, and 5200 gives 200.
    // The packet of 8000, handed over last, stands at 3000, before that of 9000 at 4000.
    QCOMPARE(times, (QList<qint64>{0, 200, 3000, 4000}));
}

// The packets before the fault stay readable, nothing after it is taken, and the fault is said.
void SessionRecorderTest::fullDiskEndsTheRecording()
{
    // Declared before the recorder, so the recorder is destroyed first and has let go of its file
    // when the mount object goes.
    const TmpfsMount disk(pathOf("disk"), "size=16k");
    if (!disk.failure.isEmpty()) {
        QSKIP(qPrintable("mounting a small tmpfs is not allowed here: " + disk.failure));
    }
    SessionRecorder recorder;
    QSignalSpy failed(&recorder, &SessionRecorder::failed);
    QVERIFY(recorder.start(pathOf("disk/full.jsonl"), exampleHeader(), 0));
    // About 150 bytes a line: 16 KiB are full after some hundred.
    int appended = 0;
    while (failed.isEmpty() && appended < 100000) {
        recorder.append(SessionDirection::Sent, volume(appended), QStringLiteral("127.0.0.1:8000"),
                        appended);
        ++appended;
        if (appended % 200 == 0) {
            // Appending is faster than the writing, so every 200 packets the loop runs events and
            // gives the fault time to show. The limit of 100000 ends the loop if no fault comes.
            failed.wait(200);
        }
    }
    QCOMPARE(failed.size(), 1);
    const QString error = failed.first().first().toString();
    QVERIFY2(error.startsWith(QStringLiteral("cannot write %1: ").arg(pathOf("disk/full.jsonl"))),
             qPrintable(error));
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
    QVERIFY(!recorder.isRecording());
    // Counts the packets accepted, including those that never reached the disk, which is why fewer
    // records than this are read back below.
    const qint64 taken = recorder.packetCount();
    recorder.append(SessionDirection::Sent, volume(0), QStringLiteral("127.0.0.1:8000"), 0);
    QCOMPARE(recorder.packetCount(), taken);
    // After a fault, stop() returns the same text as the signal carried and does not emit failed()
    // a second time.
    QCOMPARE(recorder.stop(), error);
    QCOMPARE(failed.size(), 1);

    const SessionReadResult read = readSessionFile(pathOf("disk/full.jsonl"));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QVERIFY(read.records.size() > 10);
    QVERIFY(read.records.size() < taken);
    for (qsizetype step = 0; step < read.records.size(); ++step) {
        // Comparing from step 0 shows that what was kept is an unbroken beginning of the
        // recording, with no gap before the fault.
        QCOMPARE(read.records[step].packet, volume(int(step)));
    }
}

void SessionRecorderTest::pathThatCannotBeWrittenRefusedAtStart()
{
    SessionRecorder recorder;
    // The folder "gone" is never made, so opening the file fails inside start(), which reports it
    // by its return value.
    const QString path = pathOf("gone/run.jsonl");
    QVERIFY(!recorder.start(path, exampleHeader(), 0));
    QVERIFY(!recorder.isRecording());
    QVERIFY2(recorder.errorString().startsWith(QStringLiteral("cannot write %1: ").arg(path)),
             qPrintable(recorder.errorString()));
    QCOMPARE(recorder.stop(), recorder.errorString());
}

void SessionRecorderTest::nothingTakenWhenNotRecording()
{
    SessionRecorder recorder;
    recorder.append(SessionDirection::Sent, volume(1), QStringLiteral("127.0.0.1:8000"), 0);
    QCOMPARE(recorder.packetCount(), 0);
    QVERIFY(recorder.start(pathOf("after.jsonl"), exampleHeader(), 0));
    QCOMPARE(recorder.stop(), QString());
    recorder.append(SessionDirection::Sent, volume(1), QStringLiteral("127.0.0.1:8000"), 0);
    QCOMPARE(recorder.packetCount(), 0);
    // A recording without packets still leaves a file, and a packet appended after stop() must not
    // be added to it.
    QCOMPARE(readSessionFile(pathOf("after.jsonl")).records.size(), 0);
}

// No window is needed, but the core application is: the QTRY macros and the spy's wait() run its
// event loop.
QTEST_GUILESS_MAIN(SessionRecorderTest)
#include "tst_sessionrecorder.moc"
