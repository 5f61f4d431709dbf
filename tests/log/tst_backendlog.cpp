/*
 * Runs the debug log through bursts of input and checks what reaches its in-memory lines and its
 * file. Before a test function or data row runs, init() makes a fresh working folder, and
 * fileTexts() later reads the log's file back from there. Folding tests call add() and compare its
 * return value and the stored lines, while sampling and splitting tests look at the file alone.
 * Counts of what was held back arrive about once a second, so those tests wait for them. The last
 * test sends real UDP datagrams through a running backend to cover the same path end to end.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "log/backendlog.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <thread>

using LoggedLines = QList<QPair<QString, int>>;

// The log's defences against floods: repeated warnings folded, datagram details sampled, the
// debug log file split into a bounded number of parts.
class BackendLogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void repeatedWarningsFolded_data();
    void repeatedWarningsFolded();
    void repeatsCountedOncePerSecondDuringARun();
    void manyTimesAtOnce_data();
    void manyTimesAtOnce();
    void datagramDetailsSampled();
    void datagramDetailsAdmittedOnAnotherThread();
    void fileSplitIntoNewestParts();
    void floodOfOneBadDatagramGivesAHandfulOfLines();

private:
    QStringList fileTexts(const QString &name) const;

    std::unique_ptr<BackendWorkingFolder> folder;
};

void BackendLogTest::init()
{
    // The folder has to exist before a test constructs its BackendLog, because the tests look for
    // the log's file inside it. Logs are locals of the test functions, so they are destroyed
    // before cleanup() drops the folder.
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
}

void BackendLogTest::cleanup()
{
    folder.reset();
}

QStringList BackendLogTest::fileTexts(const QString &name) const
{
    QFile file(QDir(folder->path()).filePath(name));
    // An unreadable file gives an empty list, so a polling check such as contains() just fails and
    // tries again. Callers that use constFirst() or constLast() need a file with at least one
    // line.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList texts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Each line starts with "[yyyy-MM-dd hh:mm:ss.zzz] ".
        if (!line.isEmpty()) {
            texts.append(QString::fromUtf8(line.mid(26)));
        }
    }
    return texts;
}

void BackendLogTest::repeatedWarningsFolded_data()
{
    QTest::addColumn<LoggedLines>("added");
    QTest::addColumn<QStringList>("expected");
    // Holds the expected return value of add() for each call: true when the line itself was
    // written, false when it was only counted as a repeat.
    QTest::addColumn<QList<bool>>("written");

    const auto critical = [](const char *text) {
        return qMakePair(QString(text), int(QtCriticalMsg));
    };
    const auto warning = [](const char *text) {
        return qMakePair(QString(text), int(QtWarningMsg));
    };
    const auto info = [](const char *text) {
        return qMakePair(QString(text), int(QtInfoMsg));
    };

    // The second and third "bad" are only counted, giving false twice. "next" ends the run, so the
    // count of 2 is written just before it.
    QTest::newRow("a run of the same critical line, ended by another line")
        << LoggedLines{critical("bad"), critical("bad"), critical("bad"), info("next")}
        << QStringList{"[CRITICAL] bad", "[CRITICAL] (previous message repeated 2 times)",
                       "[INFO] next"}
        << QList{true, false, false, true};
    QTest::newRow("information is never folded")
        << LoggedLines{info("tick"), info("tick")} << QStringList{"[INFO] tick", "[INFO] tick"}
        << QList{true, true};
    QTest::newRow("alternating warnings are not consecutive")
        << LoggedLines{warning("a"), warning("b"), warning("a")}
        << QStringList{"[WARNING] a", "[WARNING] b", "[WARNING] a"} << QList{true, true, true};
    QTest::newRow("the same text at another level is another line")
        << LoggedLines{warning("x"), critical("x")} << QStringList{"[WARNING] x", "[CRITICAL] x"}
        << QList{true, true};
    // The repeat count belongs to one unbroken run. After "i" the last "w" starts a new run, so it
    // is written in full and returns true.
    QTest::newRow("an information line between repeats ends the run")
        << LoggedLines{warning("w"), warning("w"), info("i"), warning("w")}
        << QStringList{"[WARNING] w", "[WARNING] (previous message repeated 1 times)", "[INFO] i",
                       "[WARNING] w"}
        << QList{true, false, true, true};
}

void BackendLogTest::repeatedWarningsFolded()
{
    // The LoggedLines alias is needed here: the comma inside QPair<QString, int> would otherwise
    // split the macro's arguments.
    QFETCH(LoggedLines, added);
    QFETCH(QStringList, expected);
    QFETCH(QList<bool>, written);

    BackendLog log(500);
    QList<bool> wasWritten;
    for (const auto &[message, level] : added) {
        wasWritten.append(log.add(message, QtMsgType(level)));
    }
    QCOMPARE(withoutTimes(log.lines()), expected);
    QCOMPARE(wasWritten, written);
    const QStringList inFile = fileTexts(QFileInfo(log.fileName()).fileName());
    // The first two file lines are the log's own heading. The rest must equal lines() with their
    // times still in them, since fileTexts() removes only the additional stamp the file puts in
    // front. The log is still open here, so its lines must already have reached the disk.
    QCOMPARE(inFile.mid(2), log.lines());
}

void BackendLogTest::repeatsCountedOncePerSecondDuringARun()
{
    BackendLog log(500);
    for (int i = 0; i < 10000; ++i) {
        log.add(QStringLiteral("Protocol Error: flood"), QtCriticalMsg);
    }
    QCOMPARE(log.lines().size(), 1);
    // The spy is made after the flood, so the signal it waits for is the one for the repeat count:
    // 10000 calls less the one written gives 9999.
    QSignalSpy added(&log, &BackendLog::linesChanged);
    QVERIFY(added.wait(2000));
    QCOMPARE(withoutTimes(log.lines()),
             QStringList({"[CRITICAL] Protocol Error: flood",
                          "[CRITICAL] (previous message repeated 9999 times)"}));
    // Nothing more is pending, so nothing more is written.
    QVERIFY(!added.wait(1500));
    QCOMPARE(log.lines().size(), 2);
}

// A line given many times at once is logged as the same line given that many times one by one.
void BackendLogTest::manyTimesAtOnce_data()
{
    QTest::addColumn<LoggedLines>("added");
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QList<bool>>("written");

    const LoggedLines badThenNext{{"bad", int(QtCriticalMsg)}, {"next", int(QtInfoMsg)}};
    QTest::newRow("a critical line three times")
        << badThenNext << QList{3, 1}
        << QStringList{"[CRITICAL] bad", "[CRITICAL] (previous message repeated 2 times)",
                       "[INFO] next"}
        << QList{true, true};
    QTest::newRow("once is an ordinary line")
        << badThenNext << QList{1, 1} << QStringList{"[CRITICAL] bad", "[INFO] next"}
        << QList{true, true};
    // The first call writes the line and the second adds 4 to the same run, so it returns false.
    // No other line follows to end the run.
    QTest::newRow("a run already going goes on")
        << LoggedLines{{"bad", int(QtCriticalMsg)}, {"bad", int(QtCriticalMsg)}} << QList{1, 4}
        << QStringList{"[CRITICAL] bad", "[CRITICAL] (previous message repeated 4 times)"}
        << QList{true, false};
    QTest::newRow("information is written each time")
        << LoggedLines{{"tick", int(QtInfoMsg)}} << QList{2}
        << QStringList{"[INFO] tick", "[INFO] tick"} << QList{true};
}

void BackendLogTest::manyTimesAtOnce()
{
    QFETCH(LoggedLines, added);
    QFETCH(QList<int>, times);
    QFETCH(QStringList, expected);
    QFETCH(QList<bool>, written);

    BackendLog log(500);
    QList<bool> wasWritten;
    for (qsizetype i = 0; i < added.size(); ++i) {
        wasWritten.append(log.add(added.at(i).first, QtMsgType(added.at(i).second), times.at(i)));
    }
    QCOMPARE(wasWritten, written);
    // Polls instead of comparing once, because a run that no other line ends gets its count only
    // when the log's timed summary comes.
    QTRY_COMPARE(withoutTimes(log.lines()), expected);
}

void BackendLogTest::datagramDetailsSampled()
{
    QString name;
    {
        BackendLog log(500);
        name = QFileInfo(log.fileName()).fileName();
        int admitted = 0;
        for (int i = 0; i < 1000; ++i) {
            if (log.admitDatagramDetails(2000)) {
                ++admitted;
            }
        }
        QCOMPARE(admitted, BackendLog::detailedDatagramsPerSecond);
        // 1000 calls less the 100 admitted leaves 900, and 900 × 2000 bytes is 1.8 MB in decimal
        // megabytes. The expected text therefore depends on detailedDatagramsPerSecond being 100.
        QTRY_VERIFY_WITH_TIMEOUT(
            fileTexts(name).contains(QStringLiteral(
                "… 900 more datagrams (1.8 MB) received in the last second, not written")),
            3000);
    }
    // The closing line is written when the log is destroyed, so this check must stay outside the
    // inner scope.
    QCOMPARE(fileTexts(name).constLast(), QStringLiteral("=== Trimbal Debug Log Ended ==="));
}

// Received datagrams are handled off the GUI thread; the summary of those not detailed is still
// written once a second by the log's own thread.
void BackendLogTest::datagramDetailsAdmittedOnAnotherThread()
{
    QString name;
    {
        BackendLog log(500);
        name = QFileInfo(log.fileName()).fileName();
        int admitted = 0;
        std::thread handling([&log, &admitted] {
            for (int i = 0; i < 1000; ++i) {
                admitted += log.admitDatagramDetails(1000) ? 1 : 0;
            }
        });
        // The plain int "admitted" is written by the other thread, so it may be read only after
        // join().
        handling.join();
        QCOMPARE(admitted, BackendLog::detailedDatagramsPerSecond);
        QTRY_VERIFY_WITH_TIMEOUT(
            fileTexts(name).contains(QStringLiteral(
                "… 900 more datagrams (0.9 MB) received in the last second, not written")),
            3000);
    }
    QCOMPARE(fileTexts(name).constLast(), QStringLiteral("=== Trimbal Debug Log Ended ==="));
}

void BackendLogTest::fileSplitIntoNewestParts()
{
    QString first;
    {
        BackendLog log(500);
        first = QFileInfo(log.fileName()).fileName();
        // A line takes about 95 bytes with its stamp, so a part holds around ten and 100 lines
        // need more parts than are kept.
        log.setMaximumFileBytes(1000);
        for (int i = 0; i < 100; ++i) {
            log.writeToFile(QStringLiteral("line %1 ").arg(i) + QString(60, u'x'));
        }
    }
    const QStringList parts =
        QDir(folder->path()).entryList({QStringLiteral("trimbal_debug_*.log")}, QDir::Files);
    QCOMPARE(parts.size(), BackendLog::keptFileParts);
    // The first file has no "_part" suffix and is the oldest, so it must be among those deleted.
    QVERIFY(!parts.contains(first));
    QString base = first;
    base.chop(4);
    int highest = 0;
    for (const QString &part : parts) {
        QVERIFY2(QFileInfo(QDir(folder->path()).filePath(part)).size() <= 1000, qPrintable(part));
        QVERIFY2(part.startsWith(base + QStringLiteral("_part")), qPrintable(part));
        // Skips the five characters of "_part" and drops ".log", so "_part12.log" gives 12.
        // Comparing numbers matters because by name part 10 sorts before part 9.
        highest = qMax(highest, part.mid(base.size() + 5).chopped(4).toInt());
    }
    const QString last = QStringLiteral("%1_part%2.log").arg(base).arg(highest);
    const QStringList texts = fileTexts(last);
    QVERIFY(texts.constFirst().startsWith(
        QStringLiteral("Log file: %1 (part %2, continues ").arg(last).arg(highest)));
    QCOMPARE(texts.constLast(), QStringLiteral("=== Trimbal Debug Log Ended ==="));
    QVERIFY(texts.contains(QStringLiteral("line 99 ") + QString(60, u'x')));
}

void BackendLogTest::floodOfOneBadDatagramGivesAHandfulOfLines()
{
    TrimbalBackend backend;
    backend.startEmulation();
    QVERIFY(backend.getIsRunning());
    QSignalSpy errors(&backend, &TrimbalBackend::errorOccurred);
    // Taken after the start, so that startup messages are not counted as results of the flood.
    const qsizetype before = backend.getLogMessages().size();

    QUdpSocket sender;
    // A message cut inside its float argument.
    const QByteArray bad("/deck1/play\0,f\0\0\0\0", 18);
    for (int i = 0; i < 5000; ++i) {
        sender.writeDatagram(bad, QHostAddress::LocalHost, 9000);
    }
    // UDP may drop datagrams, so the test waits for a summary line without expecting an exact
    // count.
    QTRY_VERIFY_WITH_TIMEOUT(
        backend.getLogMessages().constLast().contains(QStringLiteral(" in the last second; ")),
        5000);
    const QStringList added = newLogMessages(backend, before);
    QVERIFY2(added.size() <= 5, qPrintable(added.join(u'\n')));
    // The error signal must be folded along with the log: one emission per line added, not one per
    // datagram.
    QCOMPARE(errors.size(), added.size());
    QVERIFY(added.constFirst().startsWith(QStringLiteral("[CRITICAL] Protocol Error: ")));
    backend.stopEmulation();
}

QTEST_GUILESS_MAIN(BackendLogTest)
#include "tst_backendlog.moc"
