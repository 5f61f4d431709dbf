/*
 * Pins down the exact bytes of the OSC encoder: single messages, the fixed channel message and the
 * bundle around one message. Tables give the input and the expected packet in hexadecimal, and the
 * tests compare whole packets, so padding and byte order are covered along with the values. Input
 * that can't be encoded has to give an empty packet and an error text. The channel and bundle
 * tests build on buildOscMessage, so when its own rows fail, those are the ones to look at first.
 */
#include "osc/oscencoding.h"

#include <QTest>

#include <limits>

// Every packet is compared byte for byte with hexadecimal written as in the wire documentation;
// fromHex skips the spaces between bytes and elements.
class OscEncodingTest : public QObject
{
    Q_OBJECT

private slots:
    void buildsMessages_data();
    void buildsMessages();
    void refusesTypeTags_data();
    void refusesTypeTags();
    void leavesErrorTextUntouchedOnSuccess();
    void buildsChannelMessages_data();
    void buildsChannelMessages();
    void wrapsBundles_data();
    void wrapsBundles();
};

void OscEncodingTest::buildsMessages_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("typeTags");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QByteArray>("expectedHex");

    // The address has 11 bytes and its terminator makes 12, so no more padding is needed. The tag
    // string ",f" is filled up to 4.
    QTest::newRow("deck1/play f 1.0")
        << "/deck1/play"
        << "f" << QVariantList{1.0}
        << QByteArray("2f 64 65 63 6b 31 2f 70 6c 61 79 00  2c 66 00 00  3f 80 00 00");
    QTest::newRow("xy ff 0.25 0.75") << "/xy"
                                     << "ff" << QVariantList{0.25, 0.75}
                                     << QByteArray("2f 78 79 00  2c 66 66 00  3e 80 00 00  3f "
                                                   "40 00 00");
    QTest::newRow("string abc") << "/a"
                                << "s" << QVariantList{"abc"}
                                << QByteArray("2f 61 00 00  2c 73 00 00  61 62 63 00");
    // A blob starts with its length without padding, 3 here, and is then filled up to a multiple
    // of 4.
    QTest::newRow("blob of 3 bytes, one zero byte")
        << "/a"
        << "b" << QVariantList{"abc"}
        << QByteArray("2f 61 00 00  2c 62 00 00  00 00 00 03  61 62 63 00");
    // Even without tags the comma is written, filled up to 4 bytes. Values are consumed by tags,
    // so the two given here are ignored.
    QTest::newRow("empty tag string, values not looked at")
        << "/a"
        << "" << QVariantList{1, 2} << QByteArray("2f 61 00 00  2c 00 00 00");
    // Unlike a string, a blob has no terminator, so 4 bytes stay 4; a string of that length would
    // take 8.
    QTest::newRow("blob of 4 bytes, no zero byte")
        << "/a"
        << "b" << QVariantList{"abcd"}
        << QByteArray("2f 61 00 00  2c 62 00 00  00 00 00 04  61 62 63 64");
    // One character but two bytes: the length has to be taken after the conversion to UTF-8, or a
    // receiver would cut the data short.
    QTest::newRow("blob counts UTF-8 bytes")
        << "/a"
        << "b" << QVariantList{QStringLiteral("\u00e9")}
        << QByteArray("2f 61 00 00  2c 62 00 00  00 00 00 02  c3 a9 00 00");
    // 41 bytes plus three zero bytes make 44. The long text checks that the start of the packet
    // survives when the output grows.
    QTest::newRow("string longer than the first buffer")
        << "/a"
        << "s" << QVariantList{QString(41, 'x')}
        << "2f 61 00 00  2c 73 00 00  " + QByteArray(41, 'x').toHex(' ') + " 00 00 00";
    QTest::newRow("blob longer than the first buffer")
        << "/a"
        << "b" << QVariantList{QString(40, 'x')}
        << "2f 61 00 00  2c 62 00 00  00 00 00 28  " + QByteArray(40, 'x').toHex(' ');
    // An empty blob is just its length, 0. The empty string below is also four zero bytes, but
    // there they are terminator and padding.
    QTest::newRow("empty blob") << "/a"
                                << "b" << QVariantList{""}
                                << QByteArray("2f 61 00 00  2c 62 00 00  00 00 00 00");
    QTest::newRow("empty string") << "/a"
                                  << "s" << QVariantList{""}
                                  << QByteArray("2f 61 00 00  2c 73 00 00  00 00 00 00");
    // Values too large for 'i' keep their low 32 bits and raise no error: 2^32 + 1 becomes 1. Use
    // 'h' for such values.
    QTest::newRow("i wraps 2^32 + 1") << "/a"
                                      << "i" << QVariantList{qint64(4294967297)}
                                      << QByteArray("2f 61 00 00  2c 69 00 00  00 00 00 01");
    QTest::newRow("h keeps 2^32 + 1")
        << "/a"
        << "h" << QVariantList{qint64(4294967297)}
        << QByteArray("2f 61 00 00  2c 68 00 00  00 00 00 01 00 00 00 01");
    QTest::newRow("i negative") << "/a"
                                << "i" << QVariantList{-2}
                                << QByteArray("2f 61 00 00  2c 69 00 00  ff ff ff fe");
    // The double is narrowed to the nearest single, while 'd' in the next row sends all 64 bits.
    QTest::newRow("f rounds 0.1 to nearest single")
        << "/a"
        << "f" << QVariantList{0.1} << QByteArray("2f 61 00 00  2c 66 00 00  3d cc cc cd");
    QTest::newRow("d keeps 0.1") << "/a"
                                 << "d" << QVariantList{0.1}
                                 << QByteArray("2f 61 00 00  2c 64 00 00  3f b9 99 99 99 99 99 9a");
    // Text that is not a number is sent as 0, not refused. A caller who needs to know has to check
    // the value beforehand.
    QTest::newRow("i from non-numeric text is 0")
        << "/a"
        << "i" << QVariantList{"abc"} << QByteArray("2f 61 00 00  2c 69 00 00  00 00 00 00");
    QTest::newRow("f from numeric text")
        << "/a"
        << "f" << QVariantList{"0.5"} << QByteArray("2f 61 00 00  2c 66 00 00  3f 00 00 00");
    QTest::newRow("i from boolean")
        << "/a"
        << "i" << QVariantList{true} << QByteArray("2f 61 00 00  2c 69 00 00  00 00 00 01");
    // The number is turned into its decimal text, so 42 goes out as the characters '4' and '2'.
    QTest::newRow("s from number")
        << "/a"
        << "s" << QVariantList{42} << QByteArray("2f 61 00 00  2c 73 00 00  34 32 00 00");
    QTest::newRow("T ignores values")
        << "/a"
        << "T" << QVariantList{1.0} << QByteArray("2f 61 00 00  2c 54 00 00");
    QTest::newRow("TFNI carry nothing")
        << "/a"
        << "TFNI" << QVariantList{} << QByteArray("2f 61 00 00  2c 54 46 4e 49 00 00 00");
    QTest::newRow("leftover values ignored") << "/a"
                                             << "f" << QVariantList{1.0, 2.0, "x"}
                                             << QByteArray("2f 61 00 00  2c 66 00 00  3f 80 00 00");
    // 'T' takes no value, so the string after it gets "hi" and not the number behind that. If 'T'
    // consumed one, the later tags would each get the wrong value.
    QTest::newRow("mixed tags take values in order")
        << "/m"
        << "iTsfh" << QVariantList{7, "hi", 0.5, -1}
        << QByteArray("2f 6d 00 00  2c 69 54 73 66 68 00 00  00 00 00 07  68 69 00 00  3f 00 00 "
                      "00  ff ff ff ff ff ff ff ff");
    QTest::newRow("address of 3 characters takes 4 bytes")
        << "/ab"
        << "" << QVariantList{} << QByteArray("2f 61 62 00  2c 00 00 00");
    // The fourth character fills the first four bytes, so the terminator needs four more.
    QTest::newRow("address of 4 characters takes 8 bytes")
        << "/abc"
        << "" << QVariantList{} << QByteArray("2f 61 62 63 00 00 00 00  2c 00 00 00");
    // The address is neither trimmed nor checked for a leading slash; whoever calls the encoder is
    // responsible for its form. The four bytes come from three characters.
    QTest::newRow("address as given, no slash, UTF-8")
        << QStringLiteral(" \u00fc ") << "" << QVariantList{}
        << QByteArray("20 c3 bc 20 00 00 00 00  2c 00 00 00");
    QTest::newRow("empty address")
        << ""
        << "" << QVariantList{} << QByteArray("00 00 00 00  2c 00 00 00");
}

void OscEncodingTest::buildsMessages()
{
    QFETCH(QString, address);
    QFETCH(QString, typeTags);
    QFETCH(QVariantList, values);
    QFETCH(QByteArray, expectedHex);

    QString error;
    const QByteArray packet = buildOscMessage(address, typeTags, values, &error);

    // Both sides go through toHex, which brings the spacing of the table to one form and makes a
    // failure print readable bytes.
    QCOMPARE(packet.toHex(' '), QByteArray::fromHex(expectedHex).toHex(' '));
    // OSC sizes are multiples of 4, and a bundle element of another size would be refused by the
    // decoder.
    QCOMPARE(packet.size() % 4, 0);
    QVERIFY(error.isEmpty());
}

void OscEncodingTest::refusesTypeTags_data()
{
    QTest::addColumn<QString>("typeTags");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("second f has no value")
        << "ff" << QVariantList{1.0} << "missing value for type tag 'f'";
    QTest::newRow("s without values") << "s" << QVariantList{} << "missing value for type tag 's'";
    // Tags are handled from left to right and the first problem wins: the missing value of 'f' is
    // reported, though 'x' is not supported either.
    QTest::newRow("first failure ends encoding")
        << "fx" << QVariantList{} << "missing value for type tag 'f'";
    // The encoder writes the comma itself, so one typed by the user counts as an unknown tag.
    QTest::newRow("leading comma is a tag")
        << ",f" << QVariantList{1.0} << "unsupported type tag ','";
    QTest::newRow("refused before a missing value")
        << "xf" << QVariantList{} << "unsupported type tag 'x'";
    // The decoder reads these types, apart from the space, but the encoder does not write them. A
    // value is supplied so that the refusal can't come from a missing one.
    for (const char *tag : {"c", "r", "m", "t", "S", "[", "]", " "}) {
        QTest::newRow(tag) << QString::fromLatin1(tag) << QVariantList{1}
                           << QStringLiteral("unsupported type tag '%1'").arg(QLatin1String(tag));
    }
    QTest::newRow("Latin-1 letter") << QStringLiteral("\u00e9") << QVariantList{1}
                                    << QStringLiteral("unsupported type tag '\u00e9'");
    // The 'i' before it is fine and takes the value. The error still names the second tag, and no
    // partial packet is returned.
    QTest::newRow("outside Latin-1 named as typed")
        << QStringLiteral("i\u20ac") << QVariantList{1}
        << QStringLiteral("unsupported type tag '\u20ac'");
    // This character takes two UTF-16 units in a QString. Naming just one unit would put half a
    // character in the message.
    QTest::newRow("outside the BMP named whole")
        << QStringLiteral("\U0001F600") << QVariantList{1}
        << QStringLiteral("unsupported type tag '\U0001F600'");
}

void OscEncodingTest::refusesTypeTags()
{
    QFETCH(QString, typeTags);
    QFETCH(QVariantList, values);
    QFETCH(QString, expectedError);

    // Starts with other text, so the comparison below shows that a failure replaces the old text
    // and does not append to it.
    QString error = "previous";
    QVERIFY(buildOscMessage("/a", typeTags, values, &error).isEmpty());
    QCOMPARE(error, expectedError);
    // The error argument is optional; a failure without it is still recognised by the empty
    // packet.
    QVERIFY(buildOscMessage("/a", typeTags, values).isEmpty());
}

void OscEncodingTest::leavesErrorTextUntouchedOnSuccess()
{
    QString error = "previous";
    // An empty packet is a reliable sign of failure, because even an empty address with no tags
    // encodes to 8 bytes.
    QVERIFY(!buildOscMessage("/a", "f", {1.0}, &error).isEmpty());
    // Success does not clear the text, so a caller who reuses one variable must judge by the
    // packet and not by the text.
    QCOMPARE(error, QStringLiteral("previous"));
}

void OscEncodingTest::buildsChannelMessages_data()
{
    QTest::addColumn<qint32>("universe");
    QTest::addColumn<qint32>("channel");
    QTest::addColumn<qint32>("value");
    QTest::addColumn<QByteArray>("expectedHex");

    // The 12 characters of the address take 16 bytes with terminator and padding, and ",iii" takes
    // 8, so the three numbers start at offset 24.
    const QByteArray header = "2f 6f 73 63 2f 63 68 61 6e 6e 65 6c  00 00 00 00  2c 69 69 69  00 "
                              "00 00 00  ";
    QTest::newRow("0 1 255") << 0 << 1 << 255 << header + "00 00 00 00  00 00 00 01  00 00 00 ff";
    // Values are sent as they are, with no range check: -1 becomes ff ff ff ff and 70000 becomes
    // 00 01 11 70. Limits have to be kept by the caller.
    QTest::newRow("unchecked values") << -1 << 70000 << std::numeric_limits<qint32>::min()
                                      << header + "ff ff ff ff  00 01 11 70  80 00 00 00";
}

void OscEncodingTest::buildsChannelMessages()
{
    QFETCH(qint32, universe);
    QFETCH(qint32, channel);
    QFETCH(qint32, value);
    QFETCH(QByteArray, expectedHex);

    const QByteArray packet = buildOscChannelMessage(universe, channel, value);
    QCOMPARE(packet.toHex(' '), QByteArray::fromHex(expectedHex).toHex(' '));
    // The function must stay equal to the general encoder with the same address and tags, so a
    // change to one has to be made in both.
    QCOMPARE(packet, buildOscMessage("/osc/channel", "iii", {universe, channel, value}));
}

void OscEncodingTest::wrapsBundles_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expectedHex");

    // The marker with its zero byte, followed by the time tag 1, which means immediately.
    const QByteArray header = "23 62 75 6e 64 6c 65 00  00 00 00 00 00 00 00 01  ";
    QTest::newRow("deck1/play f 1.0")
        << buildOscMessage("/deck1/play", "f", {1.0})
        << header + "00 00 00 14  2f 64 65 63 6b 31 2f 70 6c 61 79 00  2c 66 00 00  3f 80 00 00";
    // The size field, hexadecimal 24, is 36 in decimal: the message without the 20 bytes in front
    // of it. Together they make 56.
    QTest::newRow("channel message, 56 bytes")
        << buildOscChannelMessage(0, 1, 255)
        << header + "00 00 00 24  " + buildOscChannelMessage(0, 1, 255).toHex(' ');
}

void OscEncodingTest::wrapsBundles()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expectedHex);

    const QByteArray bundle = wrapOscBundle(message);
    QCOMPARE(bundle.toHex(' '), QByteArray::fromHex(expectedHex).toHex(' '));
    // The 20 bytes are the marker, the time tag and the size field, 8 + 8 + 4. Nothing is added
    // behind the message.
    QCOMPARE(bundle.size(), message.size() + 20);
}

// Runs without an application object, so code tested here must not depend on one or on an event
// loop.
QTEST_APPLESS_MAIN(OscEncodingTest)
#include "tst_oscencoding.moc"
