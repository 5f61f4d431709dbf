/*
 * Tests the JUnit XML made from the results of checked sessions, both as bytes and as a written
 * file. The suite helper builds the input, junitReport turns it into XML, and readReport parses
 * that XML back into plain lines, so the tests compare what a reader gets rather than how it is
 * spelled. The file tests then go through writeJunitReport, which returns an empty text on success
 * and a message otherwise.
 */
#include "sessions/junitreport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// What a JUnit reader sees of a report: the attributes of every element, in document order,
// as "element name=value …" lines, and the text of every failure.
struct ReadReport
{
    QStringList elements;
    QStringList failures;
    QString error;
};

// Walks the XML token by token and handles start elements only. Malformed XML also ends the loop,
// so a caller has to look at the error field before trusting the lists.
ReadReport readReport(const QByteArray &xml)
{
    ReadReport read;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        QStringList parts{reader.name().toString()};
        for (const QXmlStreamAttribute &attribute : reader.attributes()) {
            // Durations are left out so that the expected lines stay free of them.
            if (attribute.name() != u"time") {
                parts.append(attribute.name().toString() + QLatin1Char('=') +
                             attribute.value().toString());
            }
        }
        read.elements.append(parts.join(QLatin1Char(' ')));
        if (reader.name() == u"failure") {
            // Reads on to the end tag of the element, so it has to come after the attributes have
            // been taken from the start tag.
            read.failures.append(reader.readElementText());
        }
    }
    if (reader.hasError()) {
        read.error = reader.errorString();
    }
    return read;
}

// Properties, summary and duration are the same for all suites; path, addresses and error are what
// a test varies. A non-empty error stands for a run that failed as a whole.
JunitSuite suite(const QString &path, QList<CheckedAddress> addresses, const QString &error = {})
{
    JunitSuite made;
    made.sessionPath = path;
    made.properties = {{QStringLiteral("target"), QStringLiteral("127.0.0.1:8000")},
                       {QStringLiteral("ignore"), QStringLiteral("/clock/*")}};
    made.result.addresses = std::move(addresses);
    made.summary = QStringLiteral("check: …");
    made.error = error;
    made.seconds = 1.5;
    return made;
}

} // namespace

class TestJunitReport : public QObject
{
    Q_OBJECT

private slots:
    void suitesCasesAndFailures();
    void textsFromTheHostStayWellFormed();
    void reportReplacesTheFileWhole();
    void unwritableReportNamesTheFile();
};

void TestJunitReport::suitesCasesAndFailures()
{
    // One suite has a matching address and one with two differences, the other has no addresses
    // but an error. That gives 2 + 1 = 3 tests, since the failed run counts as a case named "(the
    // run)".
    const QList<JunitSuite> suites = {
        suite(
            QStringLiteral("scenarios/deck.jsonl"),
            {{QStringLiteral("/deck1/playing"), {}},
             {QStringLiteral("/osc/channel universe 0 channel 2"),
              {QStringLiteral("/osc/channel universe 0 channel 2: expected 128, got 0"),
               QStringLiteral("/osc/channel universe 0 channel 2 answer 1: expected at 0.1 s")}}}),
        suite(QStringLiteral("broken.jsonl"), {},
              QStringLiteral("broken.jsonl: line 2: not JSON"))};
    const ReadReport read = readReport(junitReport(suites));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    // The class name is the session's file name without folder and suffix: scenarios/deck.jsonl
    // becomes deck. The message attribute carries the first difference only, while the body,
    // compared below, joins both with a line break.
    QCOMPARE(read.elements,
             (QStringList{
                 "testsuites name=trimbal-replay tests=3 failures=1 errors=1",
                 "testsuite name=scenarios/deck.jsonl tests=2 failures=1 errors=0 skipped=0",
                 "properties",
                 "property name=target value=127.0.0.1:8000",
                 "property name=ignore value=/clock/*",
                 "testcase classname=deck name=/deck1/playing",
                 "testcase classname=deck name=/osc/channel universe 0 channel 2",
                 "failure message=/osc/channel universe 0 channel 2: expected 128, got 0 "
                 "type=difference",
                 "system-out",
                 "testsuite name=broken.jsonl tests=1 failures=0 errors=1 skipped=0",
                 "properties",
                 "property name=target value=127.0.0.1:8000",
                 "property name=ignore value=/clock/*",
                 "testcase classname=broken name=(the run)",
                 "error message=broken.jsonl: line 2: not JSON type=run",
                 "system-out",
             }));
    QCOMPARE(read.failures,
             QStringList{"/osc/channel universe 0 channel 2: expected 128, got 0\n"
                         "/osc/channel universe 0 channel 2 answer 1: expected at 0.1 s"});
}

void TestJunitReport::textsFromTheHostStayWellFormed()
{
    // XML 1.0 has no way to hold these control characters or U+FFFF, not even as character
    // references, so the report must spell them out as text. The markup characters can be escaped,
    // and the reader turns them back.
    const QString address = QStringLiteral("/a<&\"'>\x01\x1b") + QChar(0xffff);
    const ReadReport read = readReport(junitReport(
        {suite(QStringLiteral("s.jsonl"),
               {{address, {address + QStringLiteral(": expected 0 answers, got 1")}}})}));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QVERIFY2(read.elements.contains("testcase classname=s name=/a<&\"'>\\x01\\x1b\\x{ffff}"),
             qPrintable(read.elements.join(u'\n')));
    QCOMPARE(read.failures, QStringList{"/a<&\"'>\\x01\\x1b\\x{ffff}: expected 0 answers, got 1"});
}

void TestJunitReport::reportReplacesTheFileWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.xml"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old content is far longer than the report, so any remainder of it behind the new text
    // would show up in the comparison.
    old.write(QByteArray(100000, 'x'));
    old.close();
    const QList<JunitSuite> suites = {suite(QStringLiteral("a.jsonl"), {})};
    QCOMPARE(writeJunitReport(path, suites), QString());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), junitReport(suites));
}

void TestJunitReport::unwritableReportNamesTheFile()
{
    QTemporaryDir dir;
    // The folder "missing" is never created, so the file cannot be opened for writing.
    const QString path = dir.filePath(QStringLiteral("missing/report.xml"));
    const QString error = writeJunitReport(path, {});
    QVERIFY2(error.startsWith(QStringLiteral("cannot write %1: ").arg(path)), qPrintable(error));
}

// The report needs no GUI, so a main function with a core application is enough.
QTEST_GUILESS_MAIN(TestJunitReport)
#include "tst_junitreport.moc"
