#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"

#include <QAbstractItemModelTester>
#include <QTest>

// The backend's log model under Qt's model checker, through lines added, the oldest dropped at
// the cap and clears, as the log list of the window sees it: every change announced as it
// happens, and the rows the same lines as the backend's list.
class LogModelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keepsTheModelRules_data();
    void keepsTheModelRules();

private:
    // Every change of the target port is one log line.
    void addLines(TrimbalBackend &backend, int count);

    std::unique_ptr<BackendWorkingFolder> folder;
    int nextPort = 1;
};

void LogModelTest::init()
{
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
}

void LogModelTest::cleanup()
{
    folder.reset();
}

void LogModelTest::addLines(TrimbalBackend &backend, int count)
{
    for (int i = 0; i < count; ++i) {
        backend.setOscTargetPort(nextPort++);
    }
}

void LogModelTest::keepsTheModelRules_data()
{
    QTest::addColumn<int>("linesBefore");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<int>("linesAfter");
    QTest::addColumn<int>("rows");

    // The backend starts with two lines of its own, one per port it offers.
    QTest::newRow("a few lines") << 3 << false << 0 << 5;
    QTest::newRow("past the 500-line cap") << 520 << false << 0 << 500;
    QTest::newRow("cleared") << 3 << true << 0 << 0;
    QTest::newRow("cleared, then filled again") << 10 << true << 4 << 4;
    QTest::newRow("cleared at the cap, then filled again") << 510 << true << 1 << 1;
}

void LogModelTest::keepsTheModelRules()
{
    QFETCH(int, linesBefore);
    QFETCH(bool, cleared);
    QFETCH(int, linesAfter);
    QFETCH(int, rows);

    TrimbalBackend backend;
    auto *model =
        qobject_cast<QAbstractItemModel *>(backend.property("logModel").value<QObject *>());
    QVERIFY(model != nullptr);
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    addLines(backend, linesBefore);
    if (cleared) {
        backend.clearLog();
    }
    addLines(backend, linesAfter);

    const QStringList lines = backend.getLogMessages();
    QCOMPARE(model->rowCount(), rows);
    QCOMPARE(lines.size(), rows);
    for (int row = 0; row < rows; ++row) {
        QCOMPARE(model->data(model->index(row, 0)).toString(), lines.at(row));
    }
}

QTEST_GUILESS_MAIN(LogModelTest)
#include "tst_logmodel.moc"
