/*
 * Turns the results of replay checks into one JUnit XML report and saves it. writeJunitReport
 * calls junitReport, which adds up the totals and then hands one suite after another to
 * writeSuite; that writes the properties, a test case per checked address and, when the run
 * failed, an error case. They all share one QXmlStreamWriter, so the order of calls is the order
 * in the document, and an element's attributes must be written before its text or children.
 */
#include "junitreport.h"

#include "log/logformat.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// Addresses and values come from the host as it sent them; XML 1.0 has no way to carry control
// characters, U+FFFE or U+FFFF, so they are written as the log writes control characters.
QString xmlSafe(const QString &text)
{
    // Only what XML cannot hold is replaced here; markup characters such as < and & are left to
    // QXmlStreamWriter, which escapes them as it writes.
    QString safe = escapeControlCharacters(text);
    safe.replace(QChar(0xfffe), QStringLiteral("\\x{fffe}"));
    safe.replace(QChar(0xffff), QStringLiteral("\\x{ffff}"));
    return safe;
}

// The lines are escaped one by one and joined afterwards, so that the newlines between them do not
// go through the escaping and stay real line breaks.
QString xmlSafeLines(const QStringList &lines)
{
    QStringList safe;
    for (const QString &line : lines) {
        safe.append(xmlSafe(line));
    }
    return safe.join(QLatin1Char('\n'));
}

// Counts addresses, not differences: an address with three differences is one failure.
// writeTestCase uses the same condition to write a failure element, so the two must change
// together.
qsizetype failureCount(const JunitSuite &suite)
{
    return std::count_if(
        suite.result.addresses.cbegin(), suite.result.addresses.cend(),
        [](const CheckedAddress &address) { return !address.differences.isEmpty(); });
}

// Fixed notation with a decimal point whatever the locale: 1.5 gives "1.500".
QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 3);
}

// The session's name without its folder and ".jsonl", which reports show as the class.
QString className(const JunitSuite &suite)
{
    // completeBaseName cuts only the last suffix, so "shows/a.b.jsonl" gives "a.b".
    return QFileInfo(suite.sessionPath).completeBaseName();
}

void writeProperties(QXmlStreamWriter &xml, const JunitSuite &suite)
{
    xml.writeStartElement(QStringLiteral("properties"));
    for (const auto &[name, value] : suite.properties) {
        // An empty element takes the attributes that follow and closes itself; a writeEndElement
        // here would close "properties" too early.
        xml.writeEmptyElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), xmlSafe(name));
        xml.writeAttribute(QStringLiteral("value"), xmlSafe(value));
    }
    xml.writeEndElement();
}

void writeTestCase(QXmlStreamWriter &xml, const JunitSuite &suite, const CheckedAddress &address)
{
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("classname"), xmlSafe(className(suite)));
    xml.writeAttribute(QStringLiteral("name"), xmlSafe(address.name));
    // A checked address has no duration of its own; the run's time stands on the suite.
    xml.writeAttribute(QStringLiteral("time"), secondsText(0));
    if (!address.differences.isEmpty()) {
        xml.writeStartElement(QStringLiteral("failure"));
        // The message holds the first difference alone, and the element's text below holds them
        // all.
        xml.writeAttribute(QStringLiteral("message"), xmlSafe(address.differences.first()));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("difference"));
        xml.writeCharacters(xmlSafeLines(address.differences));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// Gives the run's error a test case of its own, beside those of the addresses, with the whole
// run's time.
void writeErrorCase(QXmlStreamWriter &xml, const JunitSuite &suite)
{
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("classname"), xmlSafe(className(suite)));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("(the run)"));
    xml.writeAttribute(QStringLiteral("time"), secondsText(suite.seconds));
    xml.writeEmptyElement(QStringLiteral("error"));
    xml.writeAttribute(QStringLiteral("message"), xmlSafe(suite.error));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("run"));
    // Closes the test case; the error element above is an empty one and needs no end.
    xml.writeEndElement();
}

void writeSuite(QXmlStreamWriter &xml, const JunitSuite &suite)
{
    // A run that was cut short can have both an error and checked addresses. With 12 addresses, 2
    // of them differing, and an error, the suite shows 13 tests, 2 failures and 1 error.
    const bool failedToRun = !suite.error.isEmpty();
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), xmlSafe(suite.sessionPath));
    xml.writeAttribute(QStringLiteral("tests"),
                       QString::number(suite.result.addresses.size() + (failedToRun ? 1 : 0)));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failureCount(suite)));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(failedToRun ? 1 : 0));
    xml.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), secondsText(suite.seconds));
    writeProperties(xml, suite);
    for (const CheckedAddress &address : suite.result.addresses) {
        writeTestCase(xml, suite, address);
    }
    if (failedToRun) {
        writeErrorCase(xml, suite);
    }
    if (!suite.summary.isEmpty()) {
        xml.writeTextElement(QStringLiteral("system-out"), xmlSafe(suite.summary));
    }
    xml.writeEndElement();
}

} // namespace

QByteArray junitReport(const QList<JunitSuite> &suites)
{
    // The totals are attributes of the root element, so they must be known before the first suite
    // is written. They follow the same counting as writeSuite, with one more test for a suite with
    // an error.
    qsizetype tests = 0;
    qsizetype failures = 0;
    qsizetype errors = 0;
    double seconds = 0;
    for (const JunitSuite &suite : suites) {
        tests += suite.result.addresses.size() + (suite.error.isEmpty() ? 0 : 1);
        failures += failureCount(suite);
        errors += suite.error.isEmpty() ? 0 : 1;
        seconds += suite.seconds;
    }
    QByteArray report;
    QXmlStreamWriter xml(&report);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("trimbal-replay"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("time"), secondsText(seconds));
    for (const JunitSuite &suite : suites) {
        writeSuite(xml, suite);
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return report;
}

QString writeJunitReport(const QString &path, const QList<JunitSuite> &suites)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, and only commit() puts it in place of `path`. When a
    // step fails, the later ones are skipped, the old file stays, and errorString() tells of the
    // step that failed. An empty return value means success.
    if (!file.open(QIODevice::WriteOnly) || file.write(junitReport(suites)) < 0 || !file.commit()) {
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    return {};
}
