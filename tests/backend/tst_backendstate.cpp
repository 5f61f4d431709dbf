/*
 * Checks a real TrimbalBackend from the outside: its Qt properties right after construction, what
 * a write to them changes, signals and logs, and how its log lines reach a string list, a list
 * model and a file. Each test builds its own backend inside a fresh working folder, which init()
 * makes and cleanup() drops, so the log files read back belong to that test alone. The two text
 * functions for log lines are also called directly. The _data functions fill tables that Qt Test
 * feeds row by row to the test of the same name.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "log/logformat.h"
#include "log/loglistmodel.h"

#include <QDateTime>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

// Construction, the writable properties and the log, through the real backend object.
class BackendStateTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stateAfterConstruction();
    void setters_data();
    void setters();
    void logLineFormat_data();
    void logLineFormat();
    void controlCharactersEscaped_data();
    void controlCharactersEscaped();
    void placeholderKeptInListAndFile();
    void fiveHundredFirstLineDropsOldest();
    void clearLogEmptiesListAndModelButNotFile();
    void logFileOpeningAndClosingLines();
    void runInTheSameSecondKeepsOtherLogs();

private:
    // Held by pointer so that init() can make a new folder for each test and cleanup() can drop it
    // once the backend local to the test has been destroyed.
    std::unique_ptr<BackendWorkingFolder> folder;
};

void BackendStateTest::init()
{
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
}

void BackendStateTest::cleanup()
{
    folder.reset();
}

// Reads by property name through one lambda, as a QML binding would. The log already holds two
// lines at this point, one for each available port, so the model must have two rows as well.
void BackendStateTest::stateAfterConstruction()
{
    TrimbalBackend backend;
    auto read = [&backend](const char *name) {
        return backend.property(name);
    };

    QCOMPARE(read("availablePorts").toStringList(),
             QStringList({"UDP 9000 (OSC)", "UDP 9001 (OSC)"}));
    QCOMPARE(read("selectedPortIndex").toInt(), 0);
    QCOMPARE(read("emulatedDevices").toStringList(), QStringList{"OSC Input (/osc/channel)"});
    QCOMPARE(read("selectedDeviceIndex").toInt(), 0);
    QCOMPARE(read("isRunning").toBool(), false);
    QCOMPARE(read("statusMessage").toString(), QStringLiteral("Ready"));
    // The times differ from run to run, so they are stripped before the texts are compared.
    QCOMPARE(withoutTimes(read("logMessages").toStringList()),
             QStringList({"[INFO] Available OSC UDP port: UDP 9000 (OSC)",
                          "[INFO] Available OSC UDP port: UDP 9001 (OSC)"}));
    for (const char *name : {"redValue", "greenValue", "blueValue", "packetCount"}) {
        QCOMPARE(read(name).toInt(), 0);
    }
    QCOMPARE(read("baudRate").toInt(), 8000);
    QCOMPARE(read("oscTargetHost").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(read("oscTargetPort").toInt(), 8000);
    QCOMPARE(read("sendIntValues").toBool(), false);
    QCOMPARE(read("sendAsBundle").toBool(), false);
    QCOMPARE(read("fixtures").toList(), QVariantList());
    // The comparison covers the length too: exactly 512 bytes, all zero.
    QCOMPARE(read("oscBuffer").toByteArray(), QByteArray(512, '\0'));

    // The property carries a plain QObject pointer. The cast gives null for any other type, so it
    // is checked before the model is used.
    auto *model = qobject_cast<LogListModel *>(read("logModel").value<QObject *>());
    QVERIFY(model != nullptr);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->data(model->index(1)).toString(), backend.getLogMessages().at(1));
    // With two rows the last line is row 1, and it is compared with its time, unlike the check
    // above.
    QCOMPARE(model->property("lastLine").toString(), backend.getLogMessages().at(1));
}

// Each row names a property, an optional write beforehand, the value to write, the value that must
// be read afterwards, whether the notify signal fires, and the log line expected. An empty log
// line means that nothing may be logged.
void BackendStateTest::setters_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("notified");
    QTest::addColumn<QString>("logMessage");

    // An invalid QVariant marks a row without a preliminary write; setters() tests for it with
    // isValid().
    const QVariant none;
    auto row = [](const char *name, const char *property, QVariant before, QVariant value,
                  QVariant expected, bool notified, const QString &logMessage = QString()) {
        QTest::newRow(name) << QByteArray(property) << before << value << expected << notified
                            << logMessage;
    };
    row("port index 1", "selectedPortIndex", none, 1, 1, true);
    // For ports -1 is accepted as a choice of none, while -2 and 2 are refused and leave index 0,
    // since the two ports have indexes 0 and 1.
    row("port index none", "selectedPortIndex", none, -1, -1, true);
    row("port index unchanged", "selectedPortIndex", none, 0, 0, false);
    row("port index past end", "selectedPortIndex", none, 2, 0, false);
    row("port index below none", "selectedPortIndex", none, -2, 0, false);
    row("device unchanged", "selectedDeviceIndex", none, 0, 0, false);
    // There is one device, so 0 is the only index taken; here -1 is refused too, unlike for ports.
    row("device past end", "selectedDeviceIndex", none, 1, 0, false);
    row("device negative", "selectedDeviceIndex", none, -1, 0, false);
    row("host", "oscTargetHost", none, "192.168.1.20", "192.168.1.20", true,
        "[INFO] OSC target host set to 192.168.1.20");
    row("host name kept", "oscTargetHost", none, "localhost", "localhost", true,
        "[INFO] OSC target host set to localhost");
    row("host trimmed", "oscTargetHost", none, " 10.0.0.1 ", "10.0.0.1", true,
        "[INFO] OSC target host set to 10.0.0.1");
    row("IPv6 host without its brackets", "oscTargetHost", none, "[::1]", "::1", true,
        "[INFO] OSC target host set to ::1");
    row("blanks around the same host", "oscTargetHost", none, " 127.0.0.1", "127.0.0.1", false);
    row("host unchanged", "oscTargetHost", none, "127.0.0.1", "127.0.0.1", false);
    row("target port", "oscTargetPort", none, 9000, 9000, true,
        "[INFO] OSC target port set to 9000");
    // The accepted range is 1 to 65535 with both ends included. The rows for 0 and 65536 lie just
    // outside it and keep the default 8000.
    row("target port 1", "oscTargetPort", none, 1, 1, true, "[INFO] OSC target port set to 1");
    row("target port 65535", "oscTargetPort", none, 65535, 65535, true,
        "[INFO] OSC target port set to 65535");
    row("target port unchanged", "oscTargetPort", none, 8000, 8000, false);
    row("target port 0", "oscTargetPort", none, 0, 8000, false);
    row("target port 65536", "oscTargetPort", none, 65536, 8000, false);
    row("int values on", "sendIntValues", none, true, true, true,
        "[INFO] OSC values sent as int 0-127 (,i)");
    // The default is false, so the property is first set to true; otherwise writing false would
    // change nothing.
    row("int values off", "sendIntValues", true, false, false, true,
        "[INFO] OSC values sent as float 0.0-1.0 (,f)");
    row("int values unchanged", "sendIntValues", none, false, false, false);
    row("bundle on", "sendAsBundle", none, true, true, true,
        "[INFO] OSC messages sent inside a #bundle");
    row("bundle off", "sendAsBundle", true, false, false, true,
        "[INFO] OSC messages sent on their own (no bundle)");
    row("bundle unchanged", "sendAsBundle", none, false, false, false);
}

// Writes go through the property system, as QML writes them.
void BackendStateTest::setters()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, before);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    QFETCH(bool, notified);
    QFETCH(QString, logMessage);

    TrimbalBackend backend;
    // This write happens before the spy and the line count are set up, so its own signal and log
    // line are not counted.
    if (before.isValid()) {
        QVERIFY(backend.setProperty(property, before));
    }
    const QMetaProperty meta =
        backend.metaObject()->property(backend.metaObject()->indexOfProperty(property));
    // An unknown name gives index -1 and an invalid QMetaProperty, which is not writable, so a
    // mistyped name in the table stops the row here.
    QVERIFY(meta.isWritable());
    QSignalSpy notifySpy(&backend, meta.notifySignal());
    const qsizetype linesBefore = backend.getLogMessages().size();

    // Refused values pass through here as well, so the outcome is judged by the property, the
    // signal and the log below.
    backend.setProperty(property, value);

    QCOMPARE(backend.property(property), expected);
    QCOMPARE(notifySpy.size(), notified ? 1 : 0);
    const QStringList added = newLogMessages(backend, linesBefore);
    if (logMessage.isEmpty()) {
        QCOMPARE(added, QStringList());
    } else {
        QCOMPARE(added, QStringList{logMessage});
        // The backend is still alive here, so the line has to be readable in the file as soon as
        // it is logged, not only after the log closes.
        QCOMPARE(folder->logFileTexts().constLast(), backend.getLogMessages().constLast());
    }
}

// The "%1" in the message has to come out unchanged, which it would not if the message were put in
// first and a later arg() call filled it.
void BackendStateTest::logLineFormat_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("expected");

    QTest::newRow("debug") << int(QtDebugMsg) << "[12:03:07] [DEBUG] message %1";
    QTest::newRow("warning") << int(QtWarningMsg) << "[12:03:07] [WARNING] message %1";
    QTest::newRow("critical") << int(QtCriticalMsg) << "[12:03:07] [CRITICAL] message %1";
    QTest::newRow("fatal") << int(QtFatalMsg) << "[12:03:07] [FATAL] message %1";
    QTest::newRow("info") << int(QtInfoMsg) << "[12:03:07] [INFO] message %1";
    // 7 is no QtMsgType value; such a line keeps its time but has no level tag.
    QTest::newRow("unknown level") << 7 << "[12:03:07] message %1";
}

void BackendStateTest::logLineFormat()
{
    QFETCH(int, level);
    QFETCH(QString, expected);

    QCOMPARE(
        formatLogLine(QTime(12, 3, 7), static_cast<QtMsgType>(level), QStringLiteral("message %1")),
        expected);
}

void BackendStateTest::controlCharactersEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "/osc/channel"
                           << "/osc/channel";
    // The expected text is a raw string, so each break becomes a backslash and a letter: 7
    // characters turn into 10.
    QTest::newRow("line breaks") << "a\nb\rc\td"
                                 << R"(a\nb\rc\td)";
    // Control characters without a letter form become \x and two lower-case hex digits, such as
    // 0x1b to \x1b.
    QTest::newRow("low control") << QString::fromLatin1("x\x01y\x1b") << R"(x\x01y\x1b)";
    QTest::newRow("delete and C1") << QStringLiteral("x\u007fy\u0085") << R"(x\x7fy\x85)";
    // A backslash already in the text is not doubled, and printable characters outside ASCII stay
    // as they are.
    QTest::newRow("backslash and unicode kept")
        << QStringLiteral("a\\n \u00e9\u20ac") << QStringLiteral("a\\n \u00e9\u20ac");
}

void BackendStateTest::controlCharactersEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(escapeControlCharacters(text), expected);
}

// The host is free text that ends up inside a log line, so "%1 %2" must survive every formatting
// step on the way to both the list and the file.
void BackendStateTest::placeholderKeptInListAndFile()
{
    TrimbalBackend backend;
    backend.setOscTargetHost(QStringLiteral("%1 %2"));

    QCOMPARE(withoutTime(backend.getLogMessages().constLast()),
             QStringLiteral("[INFO] OSC target host set to %1 %2"));
    QCOMPARE(withoutTime(folder->logFileTexts().constLast()),
             QStringLiteral("[INFO] OSC target host set to %1 %2"));
}

void BackendStateTest::fiveHundredFirstLineDropsOldest()
{
    TrimbalBackend backend;
    auto *model = backend.getLogModel();
    // Construction logs two lines and each new port adds one, so ports 1 to 498 fill the list to
    // 500. The default 8000, which would log nothing, is not reached.
    for (int port = 1; backend.getLogMessages().size() < 500; ++port) {
        backend.setOscTargetPort(port);
    }
    const QString oldest = backend.getLogMessages().constFirst();
    const QString second = backend.getLogMessages().at(1);
    // The spies start only now, so they record the effect of the single write below and not the
    // filling.
    QSignalSpy listChanged(&backend, &TrimbalBackend::logMessagesChanged);
    QSignalSpy rowsInserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy rowsRemoved(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy lastLineChanged(model, &LogListModel::lastLineChanged);

    backend.setOscTargetPort(40000);

    QCOMPARE(backend.getLogMessages().size(), 500);
    QCOMPARE(listChanged.size(), 1);
    QVERIFY(!backend.getLogMessages().contains(oldest));
    QCOMPARE(backend.getLogMessages().constFirst(), second);
    QCOMPARE(withoutTime(backend.getLogMessages().constLast()),
             QStringLiteral("[INFO] OSC target port set to 40000"));

    QCOMPARE(model->rowCount(), 500);
    QCOMPARE(rowsInserted.size(), 1);
    // The new row goes in at index 500, after the existing 500 rows, and only then is row 0
    // removed; the model holds 501 rows for a moment.
    QCOMPARE(rowsInserted.at(0).at(1).toInt(), 500);
    QCOMPARE(rowsRemoved.size(), 1);
    QCOMPARE(rowsRemoved.at(0).at(1).toInt(), 0);
    QCOMPARE(rowsRemoved.at(0).at(2).toInt(), 0);
    QCOMPARE(lastLineChanged.size(), 1);
    // Samples the start, middle and end, where rows shifted by one against the list would show.
    for (int row : {0, 250, 499}) {
        QCOMPARE(model->data(model->index(row)).toString(), backend.getLogMessages().at(row));
    }
    QCOMPARE(model->property("lastLine").toString(), backend.getLogMessages().constLast());
}

void BackendStateTest::clearLogEmptiesListAndModelButNotFile()
{
    TrimbalBackend backend;
    auto *model = backend.getLogModel();
    const qsizetype fileLines = folder->logFileTexts().size();
    QSignalSpy listChanged(&backend, &TrimbalBackend::logMessagesChanged);
    QSignalSpy modelReset(model, &QAbstractItemModel::modelReset);

    backend.clearLog();
    QCOMPARE(backend.getLogMessages(), QStringList());
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->property("lastLine").toString(), QString());
    QCOMPARE(listChanged.size(), 1);
    QCOMPARE(modelReset.size(), 1);

    // Clearing an empty log still emits the list signal, and neither call adds a line to the file.
    backend.clearLog();
    QCOMPARE(listChanged.size(), 2);
    QCOMPARE(folder->logFileTexts().size(), fileLines);
}

void BackendStateTest::logFileOpeningAndClosingLines()
{
    // Kept on the heap so that reset() can end the backend in mid-test and the closing lines can
    // be read.
    auto backend = std::make_unique<TrimbalBackend>();
    const QStringList names = folder->logFileNames();
    QCOMPARE(names.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^trimbal_debug_\d{8}_\d{6}\.log$)"))
                 .match(names.constFirst())
                 .hasMatch(),
             qPrintable(names.constFirst()));
    QStringList texts = folder->logFileTexts();
    QCOMPARE(texts.mid(0, 2),
             QStringList({"=== Trimbal Debug Log Started ===", "Log file: " + names.constFirst()}));
    QCOMPARE(withoutTimes(texts.mid(2)),
             QStringList({"[INFO] Available OSC UDP port: UDP 9000 (OSC)",
                          "[INFO] Available OSC UDP port: UDP 9001 (OSC)"}));

    backend.reset();
    texts = folder->logFileTexts();
    // Two opening lines, two port lines and two from destruction make six. Destroying a backend
    // that was never started logs the warning before the closing line.
    QCOMPARE(texts.size(), 6);
    QCOMPARE(withoutTime(texts.at(4)), QStringLiteral("[WARNING] Trimbal is not running."));
    QCOMPARE(texts.at(5), QStringLiteral("=== Trimbal Debug Log Ended ==="));
}

void BackendStateTest::runInTheSameSecondKeepsOtherLogs()
{
    // Names of the next seconds, so that the run below starts within one of them.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList otherRuns;
    // Takes the names for the current second and the two after it, so the backend meets an
    // existing file if it starts within that span.
    for (int second = 0; second < 3; ++second) {
        const QString name = QStringLiteral("trimbal_debug_%1.log")
                                 .arg(now.addSecs(second).toString(u"yyyyMMdd_hhmmss"));
        // The name is relative, so the file lands in the current directory, which has to be the
        // folder that logFileNames() lists.
        QFile other(name);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("another run\n");
        otherRuns.append(name);
    }

    {
        // The scope ends at once, so the log is closed before the files are read.
        TrimbalBackend backend;
    }

    // Unchanged contents show that the run neither overwrote nor appended to a log that was
    // already there.
    for (const QString &name : otherRuns) {
        QFile other(name);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("another run\n"));
    }
    QStringList ownLogs = folder->logFileNames();
    for (const QString &name : otherRuns) {
        ownLogs.removeOne(name);
    }
    // Once the prepared names are taken out, the run's own file is left, with "_2" added because
    // its plain name was in use.
    QCOMPARE(ownLogs.size(), 1);
    QVERIFY2(ownLogs.constFirst().endsWith(QStringLiteral("_2.log")),
             qPrintable(ownLogs.constFirst()));
    QFile own(ownLogs.constFirst());
    // Text mode turns Windows line ends into "\n", which the checks below rely on.
    QVERIFY(own.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString content = QString::fromUtf8(own.readAll());
    // Read raw, each line has a bracketed prefix, and the name given inside the log must include
    // the suffix.
    QVERIFY(content.contains("] Log file: " + ownLogs.constFirst() + "\n"));
    QVERIFY(content.endsWith("] === Trimbal Debug Log Ended ===\n"));
}

QTEST_GUILESS_MAIN(BackendStateTest)
#include "tst_backendstate.moc"
