/*
 * Tests the session file format, in which a header line is followed by one JSON line per packet,
 * from both the writing and the reading side. Constants and helpers build such lines as bytes, and
 * tests cut, alter or join them to get damaged or handwritten files. parseSession reads the bytes
 * directly, while readFromAFile takes them through readSessionFile, and both have to give the same
 * result. Errors discard the records and name the line, whereas a cut last line or a text that
 * disagrees with its hex only gives a warning.
 */
#include "osc/oscencoding.h"
#include "sessions/sessionfile.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <limits>

namespace {

const QByteArray header = R"({"format":"trimbal-session","version":1,"started":null,)"
                          R"("target":"127.0.0.1:8000","listenPort":9000,"desk":null})"
                          "\n";
// The hex form of the message /deck1/play ,f 1, as the documented record line further down pairs
// them.
const QByteArray playHex = "2f6465636b312f706c6179002c6600003f800000";

// The line ends in a closing brace and a line break. chopped(1) therefore gives a complete last
// line without its end, and chopped(2) opens the object so that a "text" field can be added.
// Direction and hex are inserted unchecked, which lets rows pass wrong values.
QByteArray packetLine(qint64 timeUs, const QByteArray &dir = "tx", const QByteArray &hex = playHex)
{
    return R"({"t_us":)" + QByteArray::number(timeUs) + R"(,"dir":")" + dir +
           R"(","peer":"127.0.0.1:8000","hex":")" + hex + "\"}\n";
}

QByteArray twoMessageBundle()
{
    // The length is given because the terminating zero belongs to the OSC bundle marker; without
    // it the bytes would end at that zero.
    QByteArray bundle("#bundle\0", 8);
    // The OSC time tag with the value 1 means "immediately", which the packet text prints as
    // "[bundle immediately]".
    bundle.append(QByteArray::fromHex("0000000000000001"));
    for (const QByteArray &message :
         {buildOscMessage(QStringLiteral("/deck1/play"), QStringLiteral("f"), {1.0}),
          buildOscChannelMessage(0, 2, 128)}) {
        QByteArray size(4, '\0');
        // Each element of a bundle is preceded by its size as a 32-bit big-endian number, whatever
        // the byte order of the machine is.
        qToBigEndian(quint32(message.size()), size.data());
        bundle.append(size + message);
    }
    return bundle;
}

// The content read from a file of its own, a line at a time, as sessions are opened.
SessionReadResult readFromAFile(const QByteArray &content)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("session.jsonl")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return {};
    }
    // Closing flushes the buffered bytes, so that the reader finds the whole content.
    file.close();
    // The result is complete before the temporary folder is deleted at the end of the function.
    return readSessionFile(file.fileName());
}

} // namespace

// The slots ending in "_data" supply the rows for the test of the same name. The other tests build
// their content themselves.
class TestSessionFile : public QObject
{
    Q_OBJECT

private slots:
    void writtenSessionReadsBack_data();
    void writtenSessionReadsBack();
    void headerLineHasTheDocumentedForm();
    void startTextHasTheOffset_data();
    void startTextHasTheOffset();
    void badFilesNameTheLine_data();
    void badFilesNameTheLine();
    void lastLineCutShortIsLeftOutWithAWarning();
    void lastLineWithoutEndOfLineIsKept();
    void blankLinesAreSkipped();
    void packetTexts_data();
    void packetTexts();
    void linesWrittenByHandGiveTheirPacketAsText_data();
    void linesWrittenByHandGiveTheirPacketAsText();
    void textThatDisagreesWithHexIsAWarning_data();
    void textThatDisagreesWithHexIsAWarning();
    void timesUpToTheLargestWholeNumberAreRead();
    void checkRulesOfTheHeaderReadBack();
    void writerReportsAFailedWriteAndRefusesMore();
    void writerCannotOpenAFolder();
    void missingFileIsAnError();
    void fileReadLineByLineAsItsContent_data();
    void fileReadLineByLineAsItsContent();
};

void TestSessionFile::writtenSessionReadsBack_data()
{
    QTest::addColumn<SessionHeader>("sessionHeader");
    QTest::addColumn<QList<SessionRecord>>("records");

    const QByteArray play =
        buildOscMessage(QStringLiteral("/deck1/play"), QStringLiteral("f"), {1.0});
    // The desk path contains quotes and a letter outside ASCII, so it only survives if it is
    // escaped and encoded properly. The last two records share the time 1500: equal times are
    // allowed, only going backwards is an error.
    QTest::newRow("everything known")
        << SessionHeader{QStringLiteral("2024-05-01T12:30:00.250+02:00"),
                         QStringLiteral("127.0.0.1:8000"), 9000,
                         QStringLiteral("/home/dj/Desks/clüb \"A\".json"), QString(64, u'a')}
        << QList<SessionRecord>{
               {0, SessionDirection::Sent, QStringLiteral("127.0.0.1:8000"), play, {}},
               {1500,
                SessionDirection::Received,
                QStringLiteral("[::1]:8000"),
                buildOscChannelMessage(0, 2, 128),
                {}},
               {1500,
                SessionDirection::Received,
                QStringLiteral("127.0.0.1:8000"),
                twoMessageBundle(),
                {}}};
    QTest::newRow("nothing known, no packets") << SessionHeader{} << QList<SessionRecord>{};
    // Seven days are 604800000000 microseconds, more than 32 bits hold. The multiplication starts
    // with a qint64 because the int product would overflow. The packet is not valid OSC and the
    // peer is empty, and both must still come back unchanged.
    QTest::newRow("large time") << SessionHeader{{}, QStringLiteral("localhost:8000"), 0, {}, {}}
                                << QList<SessionRecord>{{qint64(86400) * 1000 * 1000 * 7,
                                                         SessionDirection::Sent,
                                                         QString(),
                                                         QByteArray(3, '\xff'),
                                                         {}}};
}

void TestSessionFile::writtenSessionReadsBack()
{
    QFETCH(SessionHeader, sessionHeader);
    QFETCH(QList<SessionRecord>, records);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.jsonl"));

    SessionWriter writer;
    QVERIFY2(writer.open(path, sessionHeader), qPrintable(writer.errorString()));
    // Two calls show that a later write continues the file. In the row without packets both lists
    // are empty, and writing an empty list counts as success.
    QVERIFY(writer.write(records.mid(0, 1)));
    QVERIFY(writer.write(records.mid(1)));
    // Closed before reading, so that nothing remains in the writer's buffer.
    writer.close();

    const SessionReadResult read = readSessionFile(path);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QVERIFY(read.warning.isEmpty());
    QCOMPARE(read.header, sessionHeader);
    // The reader keeps each packet alone, not its text as well.
    QCOMPARE(read.records, records);
}

void TestSessionFile::headerLineHasTheDocumentedForm()
{
    const SessionHeader known{QStringLiteral("2024-05-01T12:30:00+02:00"),
                              QStringLiteral("[::1]:8000"), 9000, QStringLiteral("/d.json"),
                              QStringLiteral("ab")};
    // Compares whole lines byte for byte, so the order of the fields and the absence of spaces are
    // fixed as well.
    QCOMPARE(sessionHeaderLine(known),
             QByteArray(R"({"format":"trimbal-session","version":1,)"
                        R"("started":"2024-05-01T12:30:00+02:00","target":"[::1]:8000",)"
                        R"("listenPort":9000,"desk":{"path":"/d.json","sha256":"ab"}})"
                        "\n"));
    // Unknown values are written as null instead of being left out, and the default port 0 counts
    // as unknown.
    QCOMPARE(sessionHeaderLine({}),
             QByteArray(R"({"format":"trimbal-session","version":1,"started":null,)"
                        R"("target":null,"listenPort":null,"desk":null})"
                        "\n"));
    // The text in the line is derived from the packet, since the last field of the record is left
    // empty here.
    QCOMPARE(sessionRecordLine(
                 {1234567,
                  SessionDirection::Received,
                  QStringLiteral("[::1]:8000"),
                  buildOscMessage(QStringLiteral("/deck1/play"), QStringLiteral("f"), {1.0}),
                  {}}),
             QByteArray(R"({"t_us":1234567,"dir":"rx","peer":"[::1]:8000",)"
                        R"("hex":"2f6465636b312f706c6179002c6600003f800000",)"
                        R"("text":"/deck1/play ,f 1"})"
                        "\n"));
}

void TestSessionFile::startTextHasTheOffset_data()
{
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("east") << 2 * 3600 << QStringLiteral("2024-05-01T12:30:00.250+02:00");
    // UTC is written as +00:00 and not as "Z", so the offset has the same form everywhere.
    QTest::newRow("utc") << 0 << QStringLiteral("2024-05-01T12:30:00.250+00:00");
    // -(9 * 3600 + 1800) is -34200 seconds, which is -09:30. The sign applies to the hours and the
    // minutes together.
    QTest::newRow("west, half hours")
        << -(9 * 3600 + 1800) << QStringLiteral("2024-05-01T12:30:00.250-09:30");
}

void TestSessionFile::startTextHasTheOffset()
{
    QFETCH(int, offsetSeconds);
    QFETCH(QString, text);
    const QDateTime time(QDate(2024, 5, 1), QTime(12, 30, 0, 250), Qt::OffsetFromUTC,
                         offsetSeconds);
    QCOMPARE(sessionStartText(time), text);
    // Reading the text back has to give the same moment, including the 250 milliseconds.
    QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs), time);
}

// The expected error is the beginning of the message. It can stop at "not JSON (" and leave the
// parser's own wording open.
void TestSessionFile::badFilesNameTheLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty") << QByteArray() << "line 1: the file is empty";
    QTest::newRow("header not JSON") << QByteArray("hello\n") << "line 1: not JSON (";
    QTest::newRow("header an array") << QByteArray("[1]\n") << "line 1: not a JSON object";
    QTest::newRow("no format") << QByteArray("{\"version\":1}\n")
                               << "line 1: not a session file: the header has no \"format\"";
    QTest::newRow("other format")
        << QByteArray("{\"format\":\"other\",\"version\":1}\n")
        << "line 1: not a session file: \"format\" is \"other\", expected \"trimbal-session\"";
    QTest::newRow("no version") << QByteArray("{\"format\":\"trimbal-session\"}\n")
                                << "line 1: the header has no \"version\"";
    QTest::newRow("newer version")
        << QByteArray("{\"format\":\"trimbal-session\",\"version\":2}\n")
        << "line 1: version 2 is not supported (this reader knows version 1)";
    QTest::newRow("port out of range")
        << QByteArray("{\"format\":\"trimbal-session\",\"version\":1,\"listenPort\":70000}\n")
        << "line 1: \"listenPort\" must be a port number";
    QTest::newRow("desk not an object")
        << QByteArray("{\"format\":\"trimbal-session\",\"version\":1,\"desk\":\"a.json\"}\n")
        << "line 1: \"desk\" must be an object";
    QTest::newRow("packet not JSON")
        << header + packetLine(1) + "{\"t_us\": 2,\n" + packetLine(3) << "line 3: not JSON (";
    // A cut line followed by a line break is damage and not an interrupted recording, so it is an
    // error even at the end of the file. Without that line break it would only give a warning.
    QTest::newRow("cut short, then more") << header + packetLine(1) + packetLine(2).left(30) + "\n"
                                          << "line 3: not JSON (";
    QTest::newRow("missing hex") << header +
                                        "{\"t_us\":1,\"dir\":\"tx\",\"peer\":\"127.0.0.1:8000\"}\n"
                                 << "line 2: missing field \"hex\"";
    QTest::newRow("missing t_us") << header + "{\"dir\":\"tx\",\"hex\":\"00\"}\n"
                                  << "line 2: missing field \"t_us\"";
    QTest::newRow("missing dir") << header + "{\"t_us\":5,\"hex\":\"00\"}\n"
                                 << "line 2: missing field \"dir\"";
    // Characters are counted from 1, so the first "z" of "2f64zz" is character 5.
    QTest::newRow("hex not hex") << header + packetLine(1) + packetLine(2, "rx", "2f64zz")
                                 << "line 3: \"hex\" is not hex: character 5 is 'z'";
    QTest::newRow("hex odd") << header + packetLine(1, "tx", "2f6")
                             << "line 2: \"hex\" has an odd number of digits (3)";
    QTest::newRow("hex empty") << header + packetLine(1, "tx", "") << "line 2: \"hex\" is empty";
    QTest::newRow("wrong dir") << header + packetLine(1, "up")
                               << "line 2: \"dir\" must be \"tx\" or \"rx\", not \"up\"";
    QTest::newRow("fractional time") << header + "{\"t_us\":1.5,\"dir\":\"tx\",\"hex\":\"00\"}\n"
                                     << "line 2: \"t_us\" must be a whole number of microseconds";
    QTest::newRow("negative time") << header + "{\"t_us\":-1,\"dir\":\"tx\",\"hex\":\"00\"}\n"
                                   << "line 2: \"t_us\" must be a whole number of microseconds";
    QTest::newRow("time backwards") << header + packetLine(100) + packetLine(200) + packetLine(150)
                                    << "line 4: \"t_us\" goes backwards: 150 after 200 on line 3";
    // A packet needs one of the two fields. When both are absent the message mentions the
    // alternative too.
    QTest::newRow("neither hex nor text") << header + "{\"t_us\":1,\"dir\":\"tx\"}\n"
                                          << "line 2: missing field \"hex\" (or \"text\")";
    // The column counts within the text and not within the JSON line: "/deck1/play" takes 11
    // characters, " ,f " four more, and "x" is the 16th.
    QTest::newRow("text that does not read")
        << header + packetLine(1) + "{\"t_us\":2,\"dir\":\"tx\",\"text\":\"/deck1/play ,f x\"}\n"
        << "line 3: \"text\": column 16: 'x' is not a number";
    QTest::newRow("text not a text") << header + "{\"t_us\":2,\"dir\":\"tx\",\"text\":5}\n"
                                     << "line 2: \"text\" must be a text or null";
    // The largest UDP payload over IPv4 is 65535 - 20 - 8 = 65507 bytes. Two hex digits make a
    // byte, so 65508 * 2 digits exceed it by one.
    QTest::newRow("packet too large for UDP")
        << header + packetLine(1, "tx", QByteArray(65508 * 2, 'a'))
        << "line 2: the packet of 65508 bytes is larger than UDP allows (65507)";
    // One more than the largest qint64. The value has to be refused and neither wrapped to a
    // negative time nor rounded into range.
    QTest::newRow("time beyond 2^63 - 1")
        << header + "{\"t_us\":9223372036854775808,\"dir\":\"tx\",\"hex\":\"00\"}\n"
        << "line 2: \"t_us\" must be a whole number of microseconds, from 0 to "
           "9223372036854775807";
    QTest::newRow("check not an object")
        << QByteArray("{\"format\":\"trimbal-session\",\"version\":1,\"check\":[1]}\n")
        << "line 1: \"check\" must be an object of rules, or null";
    QTest::newRow("peer a number")
        << header + "{\"t_us\":1,\"dir\":\"tx\",\"hex\":\"00\",\"peer\":5}\n"
        << "line 2: \"peer\" must be a text or null";
}

void TestSessionFile::badFilesNameTheLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const SessionReadResult read = parseSession(content);
    QVERIFY2(read.error.startsWith(error), qPrintable(read.error));
    // Good lines before the bad one are not returned. In the row with the time going backwards,
    // two packets had been read before the error.
    QVERIFY(read.records.isEmpty());
    const SessionReadResult fromFile = readFromAFile(content);
    QCOMPARE(fromFile.error, read.error);
    QVERIFY(fromFile.records.isEmpty());
}

void TestSessionFile::lastLineCutShortIsLeftOutWithAWarning()
{
    // Cuts the line within the name of its third field, with no line break behind it, as an
    // interrupted recording leaves it.
    const QByteArray cut = packetLine(300).left(25);
    const SessionReadResult read = parseSession(header + packetLine(100) + packetLine(200) + cut);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.records.size(), 2);
    QCOMPARE(read.records.last().timeUs, 200);
    QCOMPARE(read.warning, QStringLiteral("line 4: cut short at the end of the file (a recording "
                                          "that did not end cleanly); the 2 packets before it "
                                          "are kept"));

    // A cut header is an error and not a warning, because without it there is no session to keep.
    const SessionReadResult headerOnly = parseSession(header.left(20));
    QVERIFY(headerOnly.error.startsWith(QStringLiteral("line 1: not JSON")));
}

void TestSessionFile::lastLineWithoutEndOfLineIsKept()
{
    // Only the line break is missing and the JSON is whole, so the packet counts and no warning is
    // given.
    const SessionReadResult read =
        parseSession(header + packetLine(100) + packetLine(200).chopped(1));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QVERIFY(read.warning.isEmpty());
    QCOMPARE(read.records.size(), 2);

    // Leniency towards the last line is limited to JSON that breaks off. A complete line with a
    // wrong value remains an error even without a line break.
    const SessionReadResult badHex = parseSession(header + packetLine(100, "tx", "zz").chopped(1));
    QVERIFY2(badHex.error.startsWith(QStringLiteral("line 2: \"hex\" is not hex")),
             qPrintable(badHex.error));
}

void TestSessionFile::blankLinesAreSkipped()
{
    // Blank lines occur after the header, between packets and at the end. One holds spaces and a
    // carriage return, so a line counts as blank by its content and not by its length.
    const SessionReadResult read =
        parseSession(header + "\n" + packetLine(100) + "  \r\n" + packetLine(200) + "\n\n");
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.records.size(), 2);
}

void TestSessionFile::packetTexts_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("text");

    QTest::newRow("message") << buildOscChannelMessage(0, 2, 128)
                             << QStringLiteral("/osc/channel ,iii 0 2 128");
    // The messages of a bundle are joined by " ; " behind a marker, which lets the reader turn the
    // text into a bundle again.
    QTest::newRow("bundle") << twoMessageBundle()
                            << QStringLiteral("[bundle immediately] /deck1/play ,f 1 ; "
                                              "/osc/channel ,iii 0 2 128");
    // Only the prefix is compared; the reason that follows it depends on the packet.
    QTest::newRow("not OSC") << QByteArray("abc") << QStringLiteral("malformed: ");
}

void TestSessionFile::packetTexts()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, text);
    QVERIFY2(sessionPacketText(packet).startsWith(text), qPrintable(sessionPacketText(packet)));
}

// Lines without "hex" are encoded from their text. The expected packets are built independently of
// the session reader, so an error in encoding cannot cancel itself out.
void TestSessionFile::linesWrittenByHandGiveTheirPacketAsText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("packet");

    QTest::newRow("message") << QByteArray(R"({"t_us":0,"dir":"tx","text":"/deck1/play ,f 1"})")
                             << QByteArray::fromHex(playHex);
    QTest::newRow("bundle") << QByteArray(R"({"t_us":0,"dir":"rx","text":"[bundle immediately] )"
                                          R"(/deck1/play ,f 1 ; /osc/channel ,iii 0 2 128"})")
                            << twoMessageBundle();
    // Two layers of escapes are undone in turn: JSON turns the field into /a ,s "\"q\"", and the
    // packet text then yields the string "q" including its quotes.
    QTest::newRow("text with escapes")
        << QByteArray(R"({"t_us":0,"dir":"rx","text":"/a ,s \"\\\"q\\\"\""})")
        << buildOscMessage(QStringLiteral("/a"), QStringLiteral("s"), {QStringLiteral("\"q\"")});
}

void TestSessionFile::linesWrittenByHandGiveTheirPacketAsText()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, packet);
    const SessionReadResult read = parseSession(header + line + "\n");
    QVERIFY2(read.ok(), qPrintable(read.error));
    QVERIFY2(read.warning.isEmpty(), qPrintable(read.warning));
    QCOMPARE(read.records.size(), 1);
    // Compared as hex so that a failure prints readable digits.
    QCOMPARE(read.records.first().packet.toHex(), packet.toHex());
}

void TestSessionFile::textThatDisagreesWithHexIsAWarning_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");

    const QByteArray bundleHex = twoMessageBundle().toHex();
    // chopped(2) removes the closing brace and the line break, so that the text becomes one more
    // field of the same object.
    QTest::newRow("same packet") << header + packetLine(1).chopped(2) +
                                        R"(,"text":"/deck1/play ,f 1"})" + "\n"
                                 << QString();
    // Text and hex are compared by the packet they stand for: two spaces and 1.0 instead of 1 give
    // the same bytes and hence no warning.
    QTest::newRow("same bytes, other spelling")
        << header + packetLine(1).chopped(2) + R"(,"text":"/deck1/play  ,f 1.0"})" + "\n"
        << QString();
    // The text lacks the bundle marker, while the hex holds a bundle. Such files exist from before
    // the marker and must be read without a warning.
    QTest::newRow("bundle as recorded before bundles were marked")
        << header + packetLine(1, "rx", bundleHex).chopped(2) +
               R"(,"text":"/deck1/play ,f 1 ; /osc/channel ,iii 0 2 128"})" + "\n"
        << QString();
    // The text "malformed: …" cannot be encoded as a packet. It is accepted because it is what the
    // packet itself prints as.
    QTest::newRow("malformed packet as printed")
        << header + packetLine(1, "rx", "616263").chopped(2) +
               R"(,"text":"malformed: address at offset 0: not terminated"})" + "\n"
        << QString();
    QTest::newRow("other value")
        << header + packetLine(1) + packetLine(2).chopped(2) + R"(,"text":"/deck1/play ,f 0.5"})" +
               "\n" + packetLine(3).chopped(2) + R"(,"text":"/deck1/stop ,T"})" + "\n"
        << QStringLiteral("line 3: \"text\" /deck1/play ,f 0.5 is not what \"hex\" holds "
                          "(/deck1/play ,f 1); the packet is read from \"hex\" (and on 1 more "
                          "lines)");
    // The text has no leading slash and does not read as a message. Next to "hex" that is a mere
    // disagreement, while a line that has only a text fails on it. Both warnings are joined by a
    // semicolon in the order of their lines.
    QTest::newRow("text that does not read, and a cut line")
        << header + packetLine(1).chopped(2) + R"(,"text":"deck1"})" + "\n" + packetLine(2).left(9)
        << QStringLiteral("line 2: \"text\" deck1 is not what \"hex\" holds (/deck1/play ,f 1); "
                          "the packet is read from \"hex\"; line 3: cut short at the end of the "
                          "file (a recording that did not end cleanly); the 1 packets before it "
                          "are kept");
}

void TestSessionFile::textThatDisagreesWithHexIsAWarning()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    const SessionReadResult read = parseSession(content);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.warning, warning);
    for (const SessionRecord &record : read.records) {
        QVERIFY(!record.packet.isEmpty());
    }
    // Picks the expected packet by what the row's content contains: the malformed bytes, the
    // bundle, or else the play message. In the rows that warn this shows that the hex is used and
    // not the text.
    QCOMPARE(read.records.first().packet.toHex(),
             content.contains("616263") ? QByteArray("616263")
             : content.contains("#bundle") || content.contains("2362756e646c65")
                 ? twoMessageBundle().toHex()
                 : playHex);
}

void TestSessionFile::timesUpToTheLargestWholeNumberAreRead()
{
    // 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold; read through
    // one it would become 9007199254740992. The second time is the largest qint64, with spaces
    // around it, so the digits must be found whatever the spacing.
    const SessionReadResult read =
        parseSession(header + R"({"t_us":9007199254740993,"dir":"tx","hex":"00"})" + "\n" +
                     R"({"t_us" : 9223372036854775807 ,"dir":"tx","text":"/a ,T"})" + "\n");
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.records.size(), 2);
    QCOMPARE(read.records[0].timeUs, Q_INT64_C(9007199254740993));
    QCOMPARE(read.records[1].timeUs, std::numeric_limits<qint64>::max());
}

void TestSessionFile::checkRulesOfTheHeaderReadBack()
{
    const SessionReadResult read =
        parseSession(R"({"format":"trimbal-session","version":1,)"
                     R"("check":{"ignore":["/clock/beat"],"floatTolerance":0.001}})"
                     "\n");
    QVERIFY2(read.ok(), qPrintable(read.error));
    // The rules are handed on as the JSON object found in the header. This test expects no
    // interpretation of them.
    QCOMPARE(read.checkRules,
             (QJsonObject{{QStringLiteral("ignore"), QJsonArray{QStringLiteral("/clock/beat")}},
                          {QStringLiteral("floatTolerance"), 0.001}}));
    // A header without "check" gives an empty object, which means no rules and not an error.
    QVERIFY(parseSession(header).checkRules.isEmpty());
}

void TestSessionFile::writerReportsAFailedWriteAndRefusesMore()
{
    // On Linux this device accepts being opened and then fails writes as if the disk were full.
    // Systems without it skip the test.
    if (!QFile::exists(QStringLiteral("/dev/full"))) {
        QSKIP("no /dev/full to fill");
    }
    SessionWriter writer;
    // The failure already shows in open, since open writes the header and reports whether that
    // worked.
    QVERIFY(!writer.open(QStringLiteral("/dev/full"), {}));
    QVERIFY2(writer.errorString().startsWith(QStringLiteral("cannot write /dev/full: ")),
             qPrintable(writer.errorString()));
    // After the failure the writer counts as closed, so the following write is refused as well.
    QVERIFY(!writer.isOpen());
    QVERIFY(!writer.write({1, SessionDirection::Sent, {}, QByteArray("x"), {}}));
}

void TestSessionFile::writerCannotOpenAFolder()
{
    QTemporaryDir dir;
    SessionWriter writer;
    // A folder cannot be opened as a file for writing. The message has to contain the path, so
    // that the user knows which one was meant.
    QVERIFY(!writer.open(dir.path(), {}));
    QVERIFY2(writer.errorString().contains(dir.path()), qPrintable(writer.errorString()));
}

void TestSessionFile::missingFileIsAnError()
{
    QTemporaryDir dir;
    const SessionReadResult read = readSessionFile(dir.filePath(QStringLiteral("none.jsonl")));
    // The message has no line number, unlike those about content, because no line was ever read.
    QVERIFY(read.error.startsWith(QStringLiteral("cannot open: ")));
}

// A file is read a line at a time, the content of a test at once: the two agree on where lines
// end, and the records go to the taker in order, one by one.
void TestSessionFile::fileReadLineByLineAsItsContent_data()
{
    QTest::addColumn<QByteArray>("content");

    // A line whose hex is valid and whose text names another message, so it gives a warning but
    // still a record.
    const QByteArray wrongText = packetLine(2).chopped(2) + R"(,"text":"/deck1/stop ,T"})" + "\n";
    QTest::newRow("recorded") << header + packetLine(1) + packetLine(2, "rx") + packetLine(3);
    // The three bytes are the UTF-8 byte order mark. They stand in a literal of their own and are
    // joined to the header at run time.
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + header + packetLine(1);
    // The last line ends in a carriage return without a line feed, which tests whether both
    // readers trim it in the same way.
    QTest::newRow("carriage returns") << header.chopped(1) + "\r\n" + packetLine(1).chopped(1) +
                                             "\r\n" + packetLine(2).chopped(1) + "\r";
    QTest::newRow("blank lines") << header + "\n  \r\n" + packetLine(1) + "\n\n";
    QTest::newRow("no end of line at the end") << header + packetLine(1) + packetLine(2).chopped(1);
    QTest::newRow("cut short") << header + packetLine(1) + packetLine(2).left(25);
    // Two disagreeing lines and a cut one make both readers count, join and number their warnings
    // alike.
    QTest::newRow("texts that disagree, then cut short")
        << header + wrongText + wrongText + packetLine(3).left(25);
    QTest::newRow("header alone, no end of line") << header.chopped(1);
    QTest::newRow("empty") << QByteArray();
    // A file that holds only the mark is close to an empty one, so both readers must agree on when
    // the mark is removed and when emptiness is checked.
    QTest::newRow("byte order mark alone") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("one end of line") << QByteArray("\n");
    QTest::newRow("bad line after good ones") << header + packetLine(1) + packetLine(2, "up");
}

void TestSessionFile::fileReadLineByLineAsItsContent()
{
    QFETCH(QByteArray, content);
    const SessionReadResult read = parseSession(content);
    const SessionReadResult fromFile = readFromAFile(content);
    // The two readers are compared with each other and not with fixed texts, so a row needs no
    // expected result of its own.
    QCOMPARE(fromFile.error, read.error);
    QCOMPARE(fromFile.warning, read.warning);
    QCOMPARE(fromFile.header, read.header);
    QCOMPARE(fromFile.records, read.records);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("taken.jsonl"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QList<SessionRecord> taken;
    // With a taker the records are moved out one at a time, so a long session need not be held in
    // the result. Errors and warnings still arrive through the return value.
    const SessionReadResult handedOver = readSessionFile(
        path, [&taken](SessionRecord &&record) { taken.append(std::move(record)); });
    QCOMPARE(handedOver.error, read.error);
    QCOMPARE(handedOver.warning, read.warning);
    // The result's own list stays empty whether reading succeeds or not.
    QVERIFY(handedOver.records.isEmpty());
    // Compared only on success. When a later line is bad, the taker may already hold the records
    // before it, while parseSession returns none, so a user of the taker must check the error
    // before relying on what it collected.
    if (read.ok()) {
        QCOMPARE(taken, read.records);
    }
}

// Reading and writing sessions needs no GUI, so the test runs with a core application only.
QTEST_GUILESS_MAIN(TestSessionFile)
#include "tst_sessionfile.moc"
