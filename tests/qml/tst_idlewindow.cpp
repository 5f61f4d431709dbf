#include "backend/trimbalbackend.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The shipped window over the real backend, started as the program starts, from a layout and a
// desk saved by an earlier run, and then left alone: once it has settled it draws nothing.
class IdleWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void settledWindowDrawsNothing_data();
    void settledWindowDrawsNothing();

private:
    static QString configFile(const QString &name);
    static void saveLayout(const QByteArray &layout);
    static void saveExampleDesk();
    static bool waitUntilNoFrameFor(QSignalSpy &frames, int quietMs, QDeadlineTimer deadline);

    std::unique_ptr<QTemporaryDir> folder;
};

void IdleWindowTest::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

// The saved layout and desk, and the debug log file that the backend writes into the working
// folder, all live in a folder of the test's own.
void IdleWindowTest::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    qputenv("XDG_CONFIG_HOME", folder->path().toLocal8Bit());
    QVERIFY(QDir::setCurrent(folder->path()));
    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)));
}

void IdleWindowTest::cleanup()
{
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    folder.reset();
}

// Where the program keeps the file in its configuration folder.
QString IdleWindowTest::configFile(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + u'/' + name;
}

void IdleWindowTest::saveLayout(const QByteArray &layout)
{
    QFile file(configFile(QStringLiteral("ui.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(layout), layout.size());
}

void IdleWindowTest::saveExampleDesk()
{
    QVERIFY(QFile::copy(QStringLiteral(TRIMBAL_EXAMPLES_DIR "/fixtures/dj-desk.json"),
                        configFile(QStringLiteral("osc_fixtures.json"))));
}

// Whether `quietMs` went by without a frame before `deadline`.
bool IdleWindowTest::waitUntilNoFrameFor(QSignalSpy &frames, int quietMs, QDeadlineTimer deadline)
{
    while (frames.wait(quietMs)) {
        if (deadline.hasExpired()) {
            return false;
        }
    }
    return true;
}

void IdleWindowTest::settledWindowDrawsNothing_data()
{
    QTest::addColumn<QByteArray>("layout");

    QTest::newRow("first run's panels: target, log, following the host")
        << QByteArray("[Layout]\nshowTarget=true\nshowLog=true\nfollowHost=true\n");
    QTest::newRow("inspector beside the log")
        << QByteArray("[Layout]\nshowTarget=true\nshowLog=true\nshowInspector=true\n");
    QTest::newRow("log hidden") << QByteArray(
        "[Layout]\nshowTarget=true\nshowLog=false\nfollowHost=true\n");
}

// The window is made very wide: a redraw that follows the log's width, growing from nothing to
// the whole window, then lasts much longer than the window may take to settle.
void IdleWindowTest::settledWindowDrawsNothing()
{
    QFETCH(QByteArray, layout);
    saveLayout(layout);
    saveExampleDesk();

    TrimbalBackend backend;
    QSignalSpy deskLoaded(&backend, &TrimbalBackend::fixturesChanged);
    backend.loadSavedDesk();
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    QCOMPARE(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QVERIFY(window);
    window->resize(6000, 900);
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);

    // The desk comes from a worker thread, and the window may draw before or after it.
    QTRY_VERIFY_WITH_TIMEOUT(!deskLoaded.isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 30000);
    auto *log = window->findChild<QQuickItem *>(QStringLiteral("logListView"));
    QVERIFY(log);
    if (log->isVisible()) {
        QTRY_VERIFY(log->width() > 2000);
        QVERIFY(log->property("count").toInt() > 0);
    }

    QVERIFY2(waitUntilNoFrameFor(frames, 1000, QDeadlineTimer(8000)),
             "the window still draws frames 8 s after the desk was loaded");
    QVERIFY2(!frames.wait(3000), "the settled window drew a frame");
}

QTEST_MAIN(IdleWindowTest)
#include "tst_idlewindow.moc"
