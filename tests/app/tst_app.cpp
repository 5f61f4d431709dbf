#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

// The built program as a whole, run offscreen in a temporary working folder, and the resource
// sets it ships, linked in here from the same objects.
class AppTest : public QObject
{
    Q_OBJECT

private slots:
    void moduleDefinition();
    void userInterfaceResources_data();
    void userInterfaceResources();
    void everyWindowFileIsCompiledIn();
    void mainWindowAndStripAreStoredCompressed();
    void windowStartsFromFilesCompiledAheadOfTime();
    void signalEndsRunCleanly_data();
    void signalEndsRunCleanly();
    void brokenMainWindowExitsWithMinusOne();
    void savedDeskLoadsAtStart_data();
    void savedDeskLoadsAtStart();

private:
    static QStringList listedQmlFiles();
    static QStringList listedCompressedQmlFiles();
    static QStringList windowFilesBelow(const QString &folder);
    static QString onlyLogFile(const QTemporaryDir &folder);
    static QStringList logTexts(const QString &path);
    static QString configFolder(const QTemporaryDir &folder);
    static void startOffscreen(QProcess &process, const QString &program,
                               const QStringList &arguments, const QTemporaryDir &folder,
                               const QProcessEnvironment &extraEnvironment = {});
    static void endRun(QProcess &trimbal, const QTemporaryDir &folder);
};

// The build's list of the window's files, the one the user interface's resources are made from.
QStringList AppTest::listedQmlFiles()
{
    return QStringLiteral(TRIMBAL_QML_FILES).split(u' ', Qt::SkipEmptyParts);
}

QStringList AppTest::listedCompressedQmlFiles()
{
    return QStringLiteral(TRIMBAL_COMPRESSED_QML_FILES).split(u' ', Qt::SkipEmptyParts);
}

// The QML and JavaScript files in the folder and its subfolders, by their paths below it.
QStringList AppTest::windowFilesBelow(const QString &folder)
{
    const QDir top(folder);
    QStringList paths;
    QDirIterator files(folder, {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        paths.append(top.relativeFilePath(files.next()));
    }
    paths.sort();
    return paths;
}

QString AppTest::onlyLogFile(const QTemporaryDir &folder)
{
    const QStringList names =
        QDir(folder.path()).entryList({QStringLiteral("trimbal_debug_*.log")}, QDir::Files);
    return names.size() == 1 ? QDir(folder.path()).filePath(names.constFirst()) : QString();
}

// The file's texts without their leading date-time.
QStringList AppTest::logTexts(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    static const QRegularExpression stamp(QStringLiteral(R"(^\[[-0-9 :.]{23}\] )"));
    QStringList texts;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString line : lines) {
        texts.append(line.remove(stamp));
    }
    return texts;
}

// The per-user configuration folder of a run in the folder, so that no desk or layout saved by
// the user takes part in a test.
QString AppTest::configFolder(const QTemporaryDir &folder)
{
    return folder.filePath(QStringLiteral("config"));
}

void AppTest::startOffscreen(QProcess &process, const QString &program,
                             const QStringList &arguments, const QTemporaryDir &folder,
                             const QProcessEnvironment &extraEnvironment)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extraEnvironment);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder(folder));
    // Only matters in sanitizer builds: the window's leaks inside Qt Quick are not the program's.
    QString leakOptions = environment.value(QStringLiteral("LSAN_OPTIONS"));
    leakOptions.remove(QRegularExpression(QStringLiteral("(^|:)suppressions=[^:]*")));
    leakOptions.append(QStringLiteral(":suppressions=" TRIMBAL_APP_LSAN_SUPPRESSIONS));
    environment.insert(QStringLiteral("LSAN_OPTIONS"), leakOptions);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(program, arguments);
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
}

void AppTest::moduleDefinition()
{
    QFile qmldir(QStringLiteral(":/Trimbal/qmldir"));
    QVERIFY(qmldir.open(QIODevice::ReadOnly));
    QCOMPARE(qmldir.readAll(), QByteArray("module Trimbal\r\ntypeinfo Trimbal.qmltypes\r\n"
                                          "prefer :/Trimbal/\r\ndepends QtQuick\r\n\r\n"));
    const QResource moduleMain(QStringLiteral(":/Trimbal/main.qml"));
    QVERIFY(moduleMain.isValid());
    QVERIFY(moduleMain.compressionAlgorithm() != QResource::NoCompression);
}

void AppTest::userInterfaceResources_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("compressed");

    const QStringList compressedFiles = listedCompressedQmlFiles();
    for (const QString &name : listedQmlFiles()) {
        QTest::newRow(qPrintable(name)) << QStringLiteral(":/%1").arg(name)
                                        << QStringLiteral(TRIMBAL_QML_SOURCE_DIR "/%1").arg(name)
                                        << compressedFiles.contains(name);
    }
}

// Every file lies at the same path from the loaded main.qml as in the source folder, as the window
// finds its files by their paths relative to each other.
void AppTest::userInterfaceResources()
{
    QFETCH(QString, path);
    QFETCH(QString, source);
    QFETCH(bool, compressed);

    QCOMPARE(QResource(path).compressionAlgorithm() != QResource::NoCompression, compressed);
    QFile compiledIn(path);
    QVERIFY(compiledIn.open(QIODevice::ReadOnly));
    QFile original(source);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(compiledIn.readAll(), original.readAll());
}

// A file added to the window's folder but not to the build's list would be missing from the
// program while every test that loads the window from the folder still passes.
void AppTest::everyWindowFileIsCompiledIn()
{
    // The module's folder holds its own entry to the main window, which moduleDefinition checks.
    static const QRegularExpression outsideModule(QStringLiteral("^(?!Trimbal/)"));
    QCOMPARE(windowFilesBelow(QStringLiteral(":/")).filter(outsideModule),
             windowFilesBelow(QStringLiteral(TRIMBAL_QML_SOURCE_DIR)));
}

void AppTest::mainWindowAndStripAreStoredCompressed()
{
    QCOMPARE(listedCompressedQmlFiles(), QStringList({"main.qml", "desk/FixtureStrip.qml"}));
}

// The engine writes what it compiles from a file's text into its disk cache; a window that starts
// from the code compiled into the program, with every panel shown, leaves the cache empty. The
// run is ended only once the window is built: the signal is taken in the event loop, which runs
// after the main window has been made.
void AppTest::windowStartsFromFilesCompiledAheadOfTime()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString appConfig = configFolder(folder) + QStringLiteral("/trimbal");
    QVERIFY(QDir().mkpath(appConfig));
    QFile layout(appConfig + QStringLiteral("/ui.ini"));
    QVERIFY(layout.open(QIODevice::WriteOnly | QIODevice::Text));
    layout.write("[Layout]\nshowStatus=true\nshowMonitor=true\nshowPort=true\nshowTarget=true\n"
                 "showLog=true\nshowInspector=true\n");
    layout.close();
    const QString diskCache = folder.filePath(QStringLiteral("qmlcache"));
    QVERIFY(QDir().mkpath(diskCache));
    QProcessEnvironment cacheEnvironment;
    cacheEnvironment.insert(QStringLiteral("QML_DISK_CACHE_PATH"), diskCache);

    QProcess trimbal;
    startOffscreen(trimbal, QStringLiteral(TRIMBAL_EXECUTABLE), {}, folder, cacheEnvironment);
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(onlyLogFile(folder)).size() >= 2, 30000);
    endRun(trimbal, folder);

    QCOMPARE(QDir(diskCache).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

void AppTest::signalEndsRunCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList();
    QTest::newRow("SIGINT") << int(SIGINT) << QStringList();
    QTest::newRow("unknown argument ignored") << int(SIGTERM) << QStringList{"--no-such-option"};
}

void AppTest::signalEndsRunCleanly()
{
    QFETCH(int, signalNumber);
    QFETCH(QStringList, arguments);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess trimbal;
    startOffscreen(trimbal, QStringLiteral(TRIMBAL_EXECUTABLE), arguments, folder);
    // The backend writes its log file once the signal handlers are in place.
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(onlyLogFile(folder)).size() >= 2, 30000);

    ::kill(static_cast<pid_t>(trimbal.processId()), signalNumber);

    QVERIFY(trimbal.waitForFinished(30000));
    QCOMPARE(trimbal.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbal.exitCode(), 0);
    const QStringList texts = logTexts(onlyLogFile(folder));
    QCOMPARE(texts.constFirst(), QStringLiteral("=== Trimbal Debug Log Started ==="));
    QVERIFY(
        texts.at(texts.size() - 2).endsWith(QStringLiteral("[WARNING] Trimbal is not running.")));
    QCOMPARE(texts.constLast(), QStringLiteral("=== Trimbal Debug Log Ended ==="));
}

void AppTest::brokenMainWindowExitsWithMinusOne()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess trimbal;
    startOffscreen(trimbal, QStringLiteral(TRIMBAL_BROKEN_WINDOW_EXECUTABLE), {}, folder);

    QVERIFY(trimbal.waitForFinished(30000));
    QCOMPARE(trimbal.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbal.exitCode(), 255);
    const QStringList texts = logTexts(onlyLogFile(folder));
    QVERIFY(texts.size() >= 3);
    QCOMPARE(texts.constFirst(), QStringLiteral("=== Trimbal Debug Log Started ==="));
    QCOMPARE(texts.constLast(), QStringLiteral("=== Trimbal Debug Log Ended ==="));
}

// Ends a run with SIGTERM and checks that it ended cleanly.
void AppTest::endRun(QProcess &trimbal, const QTemporaryDir &folder)
{
    ::kill(static_cast<pid_t>(trimbal.processId()), SIGTERM);
    QVERIFY(trimbal.waitForFinished(30000));
    QCOMPARE(trimbal.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbal.exitCode(), 0);
    QCOMPARE(logTexts(onlyLogFile(folder)).constLast(),
             QStringLiteral("=== Trimbal Debug Log Ended ==="));
}

void AppTest::savedDeskLoadsAtStart_data()
{
    QTest::addColumn<QByteArray>("savedDesk");
    QTest::addColumn<QString>("expectedLine");

    QFile example(QStringLiteral(TRIMBAL_EXAMPLES_DIR "/fixtures/dj-desk.json"));
    QVERIFY(example.open(QIODevice::ReadOnly));
    QTest::newRow("example desk") << example.readAll()
                                  << QStringLiteral("[INFO] Loaded 6 fixtures from %1");
    QTest::newRow("broken file") << QByteArray("{\"fixtures\": [")
                                 << QStringLiteral("[CRITICAL] Error parsing fixtures JSON: "
                                                   "unterminated array at line 1, column 15");
    QTest::newRow("no saved desk") << QByteArray() << QString();
}

void AppTest::savedDeskLoadsAtStart()
{
    QFETCH(QByteArray, savedDesk);
    QFETCH(QString, expectedLine);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString savedDeskPath = configFolder(folder) + "/trimbal/osc_fixtures.json";
    if (!savedDesk.isNull()) {
        QVERIFY(QDir().mkpath(QFileInfo(savedDeskPath).path()));
        QFile file(savedDeskPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(savedDesk), savedDesk.size());
    }
    const auto fixturesLines = [&folder] {
        return logTexts(onlyLogFile(folder)).filter(QStringLiteral("ixtures"));
    };
    QProcess trimbal;
    startOffscreen(trimbal, QStringLiteral(TRIMBAL_EXECUTABLE), {}, folder);

    if (expectedLine.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(logTexts(onlyLogFile(folder)).size() >= 2, 30000);
        endRun(trimbal, folder);
        QCOMPARE(fixturesLines(), QStringList());
        QVERIFY(!QFileInfo::exists(savedDeskPath));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!fixturesLines().isEmpty(), 30000);
    endRun(trimbal, folder);
    const QStringList lines = fixturesLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.constFirst().endsWith(expectedLine.replace(u"%1"_s, savedDeskPath)),
             qPrintable(lines.constFirst()));
}

QTEST_GUILESS_MAIN(AppTest)
#include "tst_app.moc"
