/*
 * Feeds hand-built OSC packets to the decoder and checks the messages, error texts, byte offsets
 * and printed lines that come back. Small helpers assemble the packets (messageOf for a message,
 * bundleOf for a bundle around messages or other bundles), and others flatten the decoded result
 * into strings, so that a failed comparison shows readable text. Nearly all expected offsets
 * follow from the helpers' fixed layout: in a message the tags start at 5, in a bundle the first
 * element's content starts at 20. The last test decodes what the project's own encoder builds,
 * which ties the two sides together.
 */
#include "osc/oscdecoder.h"
#include "osc/oscencoding.h"

#include <QTest>
#include <QtEndian>

#include <bit>

namespace {

// fromHex skips characters that are not hexadecimal digits, so the spaces in the literals can
// group the bytes by field.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// "/a" and the tag string, padded as on the wire, then the argument bytes as given.
QByteArray messageOf(const QByteArray &tags, const QByteArray &arguments)
{
    // The length is given because the literal holds zero bytes; without it the array would end
    // after "/a" and lose its padding.
    QByteArray packet("/a\0\0", 4);
    QByteArray tagString = "," + tags;
    // Adds one to four zero bytes and not zero to three, since the string needs a terminator even
    // when its length is a multiple of 4. ",i" gets two, ",iii" gets four. With up to two tags the
    // arguments therefore start at offset 8.
    tagString.append(QByteArray(4 - tagString.size() % 4, '\0'));
    return packet + tagString + arguments;
}

QByteArray int32Bytes(qint32 value)
{
    // Leaving the bytes uninitialized is fine here, as the next line writes all four.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The 8-byte marker, the 8-byte time tag and the 4-byte size put the first element's content at
// offset 20. Contents are neither padded nor checked, so a test can pass an empty or malformed
// element. The default time tag, 1, is the one that prints as "immediately".
QByteArray bundleOf(const QByteArrayList &contents, quint64 timeTag = 1)
{
    QByteArray bundle("#bundle\0", 8);
    // Makes room for the time tag; the new bytes have no defined value until the next line writes
    // them.
    bundle.resize(16);
    qToBigEndian(timeTag, bundle.data() + 8);
    for (const QByteArray &content : contents) {
        bundle += int32Bytes(qint32(content.size())) + content;
    }
    return bundle;
}

// Every field of a decoded argument, written so that a test can tell the fields apart without
// going through the text forms.
QString fields(const OscArgument &argument)
{
    QString text = QString(QLatin1Char(argument.tag));
    // The tag decides which member is read, so the text shows the value from the member that the
    // decoder is expected to fill for that type.
    switch (argument.tag) {
    case 'i':
    case 'h':
    case 'c':
    case 'r':
    case 'm':
        return text + QStringLiteral(" integer=%1").arg(argument.integer);
    // Narrowing to float before taking the bits gives back the 32 bits of the wire value, so 0.5
    // shows as 3f000000. Comparing bits also catches a rounding error that a decimal text could
    // hide.
    case 'f':
        return text +
               QStringLiteral(" bits=%1")
                   .arg(std::bit_cast<quint32>(float(argument.real)), 8, 16, QLatin1Char('0'));
    case 'd':
        return text + QStringLiteral(" bits=%1")
                          .arg(std::bit_cast<quint64>(argument.real), 16, 16, QLatin1Char('0'));
    case 't':
        return text +
               QStringLiteral(" value=%1").arg(argument.timeTag.value, 16, 16, QLatin1Char('0'));
    // Hexadecimal keeps zero bytes and invalid UTF-8 visible, where a conversion to text could
    // drop or replace them.
    case 's':
    case 'S':
    case 'b':
        return text + QStringLiteral(" bytes=") + QString::fromLatin1(argument.bytes.toHex());
    // Arrays recurse. The text already begins with the tag '[', so only the closing bracket is
    // added: two int32 elements give "[i integer=1; i integer=2]".
    case '[': {
        QStringList elements;
        for (const OscArgument &element : argument.elements) {
            elements.append(fields(element));
        }
        return text + elements.join(QStringLiteral("; ")) + QLatin1Char(']');
    }
    }
    // Reached by tags without a value, such as T, F, N and I, which are then just their letter.
    return text;
}

// Gives one string for each top-level argument; an array counts as one, with its elements inside
// that string.
QStringList fields(const std::vector<OscArgument> &arguments)
{
    QStringList list;
    for (const OscArgument &argument : arguments) {
        list.append(fields(argument));
    }
    return list;
}

// Offset and text are joined so that one comparison covers both, in the order the decoder reported
// them.
QStringList errorsOf(const OscDecodedPacket &decoded)
{
    QStringList list;
    for (const OscDecodeError &error : decoded.errors) {
        list.append(QStringLiteral("%1|%2").arg(error.offset).arg(error.text));
    }
    return list;
}

// Each message as "<offset> <time tag> <line>".
QStringList messagesOf(const OscDecodedPacket &decoded)
{
    QStringList list;
    for (const OscMessage &message : decoded.messages) {
        // A message that did not come from a bundle has no time tag and shows "-".
        const QString timeTag =
            message.timeTag ? oscTimeTagText(*message.timeTag) : QStringLiteral("-");
        // The time tag and the line go into one arg() call, which fills both places in a single
        // pass. With chained calls, a "%3" inside the time tag text would be taken for a
        // placeholder.
        list.append(
            QStringLiteral("%1 %2 %3").arg(message.offset).arg(timeTag, oscMessageLine(message)));
    }
    return list;
}

} // namespace

class OscDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesEachType_data();
    void decodesEachType();
    void refusesMalformedMessages_data();
    void refusesMalformedMessages();
    void walksBundles_data();
    void walksBundles();
    void readsOneMessageAtItsSpan_data();
    void readsOneMessageAtItsSpan();
    void locatesMalformedElements_data();
    void locatesMalformedElements();
    void writesTimeTags_data();
    void writesTimeTags();
    void readsWhatTrimbalSends();
};

void OscDecoderTest::decodesEachType_data()
{
    QTest::addColumn<QByteArray>("tags");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("line");

    auto row = [](const char *name, const QByteArray &tags, const QByteArray &arguments,
                  const QStringList &fields, const QString &line) {
        QTest::newRow(name) << tags << arguments << fields << line;
    };
    row("int32", "i", hex("ffffff85"), {"i integer=-123"}, "/a ,i -123");
    row("float 0.5", "f", hex("3f000000"), {"f bits=3f000000"}, "/a ,f 0.5");
    // 0.1 has no exact single-precision value. The line is expected to hold the short text of the
    // single, not the longer digits that appear when the same value is printed as a double.
    row("float 0.1 as sent", "f", hex("3dcccccd"), {"f bits=3dcccccd"}, "/a ,f 0.1");
    row("float 128/255", "f", hex("3f008081"), {"f bits=3f008081"}, "/a ,f 0.5019608");
    row("float 1e20", "f", hex("60ad78ec"), {"f bits=60ad78ec"}, "/a ,f 1e+20");
    row("float -infinity", "f", hex("ff800000"), {"f bits=ff800000"}, "/a ,f -inf");
    row("string", "s", hex("68690000"), {"s bytes=6869"}, "/a ,s \"hi\"");
    row("empty string", "s", hex("00000000"), {"s bytes="}, "/a ,s \"\"");
    // Quote and backslash get a backslash, newline and tab their short escapes, and other control
    // bytes two hexadecimal digits. The seven bytes plus the terminator fill eight, so no further
    // padding follows.
    row("string escaped", "s", hex("22 5c 0a 09 01 7f 41 00"), {"s bytes=225c0a09017f41"},
        "/a ,s \"\\\"\\\\\\n\\t\\x01\\x7fA\"");
    // The bytes c3 a9 and e2 82 ac are valid sequences and print as letters. The ff between them
    // is escaped alone, and reading resumes at the byte after it.
    row("string in UTF-8, one byte not", "s", hex("c3a9 ff e282ac 0000"), {"s bytes=c3a9ffe282ac"},
        QStringLiteral("/a ,s \"\u00e9\\xff\u20ac\""));
    // e2 82 begins a three-byte sequence that the terminator cuts short, so both bytes are escaped
    // instead of being dropped or replaced.
    row("string with a cut UTF-8 sequence", "s", hex("41 e282 00"), {"s bytes=41e282"},
        "/a ,s \"A\\xe2\\x82\"");
    row("symbol", "S", hex("64656b3100000000"), {"S bytes=64656b31"}, "/a ,S \"dek1\"");
    row("blob", "b", hex("00000003 616263 00"), {"b bytes=616263"}, "/a ,b <616263>");
    // A blob has no terminator, so a length that is a multiple of 4 is followed directly by the
    // next argument.
    row("blob of 4, no padding", "b", hex("00000004 00ff1020"), {"b bytes=00ff1020"},
        "/a ,b <00ff1020>");
    row("empty blob", "b", hex("00000000"), {"b bytes="}, "/a ,b <>");
    row("int64", "h", hex("fffffffffffffff9"), {"h integer=-7"}, "/a ,h -7");
    // The value is 2^32 + 1, with 1 in both halves; a reader that lost the upper half would print
    // 1.
    row("int64 beyond 32 bits", "h", hex("0000000100000001"), {"h integer=4294967297"},
        "/a ,h 4294967297");
    row("time tag immediately", "t", hex("0000000000000001"), {"t value=0000000000000001"},
        "/a ,t immediately");
    // The upper 32 bits count seconds since 1900, and 83aa7e80 is the start of 1970. The lower 32
    // bits are a fraction of a second: 80000000 is one half, hence .500.
    row("time tag date", "t", hex("83aa7e8080000000"), {"t value=83aa7e8080000000"},
        "/a ,t 1970-01-01T00:00:00.500Z");
    row("double", "d", hex("4004000000000000"), {"d bits=4004000000000000"}, "/a ,d 2.5");
    row("double 0.1", "d", hex("3fb999999999999a"), {"d bits=3fb999999999999a"}, "/a ,d 0.1");
    row("char", "c", hex("00000041"), {"c integer=65"}, "/a ,c 'A'");
    row("char quote", "c", hex("00000027"), {"c integer=39"}, "/a ,c '\\''");
    row("char control", "c", hex("0000000a"), {"c integer=10"}, "/a ,c '\\n'");
    // Characters above ASCII are written as numbers, not letters: two digits up to ff, and braces
    // around the digits beyond that, as in the next row.
    row("char above ASCII", "c", hex("000000e9"), {"c integer=233"}, "/a ,c '\\xe9'");
    row("char beyond a byte", "c", hex("000020ac"), {"c integer=8364"}, "/a ,c '\\x{20ac}'");
    // The 32 bits are kept unsigned. Read as a signed int32, a value with its top bit set, like
    // this one, would turn negative.
    row("rgba", "r", hex("ff8c00ff"), {"r integer=4287365375"}, "/a ,r #ff8c00ff");
    row("midi", "m", hex("00903c7f"), {"m integer=9452671"}, "/a ,m 00:90:3c:7f");
    // These four tags take no argument bytes, and the line adds nothing after the tag string for
    // them.
    row("true false nil infinitum", "TFNI", {}, {"T", "F", "N", "I"}, "/a ,TFNI");
    // A tag string of just "," is well formed and means a message without arguments.
    row("no arguments", "", {}, {}, "/a ,");
    row("array", "[ii]", hex("00000001 00000002"), {"[i integer=1; i integer=2]"},
        "/a ,[ii] [1 2]");
    // 64 is the deepest nesting accepted; the refusal table holds the row for 65. Brackets occupy
    // no argument bytes, so the arguments are empty.
    row("arrays nested 64 deep", QByteArray(64, '[') + QByteArray(64, ']'), {},
        {QString(64, u'[') + QString(64, u']')},
        "/a ," + QString(64, u'[') + QString(64, u']') + " " + QString(64, u'[') +
            QString(64, u']'));
    row("empty array", "i[]", hex("00000005"), {"i integer=5", "[]"}, "/a ,i[] 5 []");
    // Elements lie in the argument bytes in tag order with nothing between them, so the brackets
    // alone decide how the values are grouped.
    row("nested arrays", "i[f[s]T]", hex("00000001 3f000000 78000000"),
        {"i integer=1", "[f bits=3f000000; [s bytes=78]; T]"}, "/a ,i[f[s]T] 1 [0.5 [\"x\"]]");
    // Types of different width follow each other, so a wrong size or padding for one would shift
    // the ones after it and show up in several fields.
    row("every type in one", "ifsSbhtdcrmTFNI",
        hex("ffffffff 3f800000 73000000 53000000 00000001 01000000 0000000000000002 "
            "0000000000000001 bff0000000000000 00000061 00000000 01020304"),
        {"i integer=-1", "f bits=3f800000", "s bytes=73", "S bytes=53", "b bytes=01", "h integer=2",
         "t value=0000000000000001", "d bits=bff0000000000000", "c integer=97", "r integer=0",
         "m integer=16909060", "T", "F", "N", "I"},
        "/a ,ifsSbhtdcrmTFNI -1 1 \"s\" \"S\" <01> 2 immediately -1 'a' #00000000 01:02:03:04");
}

void OscDecoderTest::decodesEachType()
{
    QFETCH(QByteArray, tags);
    QFETCH(QByteArray, arguments);
    QFETCH(QStringList, fields);
    QFETCH(QString, line);

    const QByteArray packet = messageOf(tags, arguments);
    const OscDecodedPacket decoded = decodeOscPacket(packet);
    // Errors are compared first, so that a refused packet shows its error text and not just a
    // wrong message count.
    QCOMPARE(errorsOf(decoded), QStringList());
    // QCOMPARE returns from the test on failure, which keeps first() below from being called on an
    // empty list.
    QCOMPARE(decoded.messages.size(), 1);
    const OscMessage &message = decoded.messages.first();
    QCOMPARE(message.address, "/a");
    QCOMPARE(message.typeTags, tags);
    QCOMPARE(message.offset, 0);
    QVERIFY(!message.timeTag);
    // The leading :: is needed because the fetched variable of the same name hides the helper
    // function in this scope.
    QCOMPARE(::fields(message.arguments), fields);
    QCOMPARE(oscMessageLine(message), line);
}

// Each row faults at one field; the offset in the text and in the error is that field's.
void OscDecoderTest::refusesMalformedMessages_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("error");

    auto row = [](const char *name, const QByteArray &packet, const QString &error) {
        QTest::newRow(name) << packet << error;
    };
    // An empty packet counts as an address without its terminator, not as an empty success.
    row("empty packet", {}, "0|address at offset 0: not terminated");
    row("address not terminated", "/abc", "0|address at offset 0: not terminated");
    // The terminator is there, but the string should fill 8 bytes and the packet ends after 5.
    row("address padding cut", QByteArray("/abc\0", 5),
        "0|address at offset 0: padding runs past the end");
    row("no type tag string", QByteArray("/a\0\0", 4), "4|type tag string at offset 4: missing");
    row("tag string without comma", QByteArray("/a\0\0i\0\0\0\0\0\0\1", 12),
        "4|type tag string at offset 4: does not start with ','");
    // ",iii" fills its four bytes exactly, which leaves no room for a terminator.
    row("tag string not terminated", QByteArray("/a\0\0,iii", 8),
        "4|type tag string at offset 4: not terminated");
    // Tags are counted from the comma at offset 4: 'i' is at 5 and 'x' at 6. The error points at
    // the tag, not at the argument bytes.
    row("unknown tag", messageOf("ix", hex("00000001")), "6|type tag 'x' at offset 6: unknown");
    row("unknown control tag", messageOf("\x01", {}), "5|type tag '\\x01' at offset 5: unknown");
    row("int32 cut", messageOf("i", hex("0000")),
        "8|argument 'i' at offset 8: needs 4 bytes, 2 left");
    // The int32 takes offsets 8 to 11, so the missing float is reported at 12, which is also the
    // end of the packet.
    row("float missing", messageOf("if", hex("00000001")),
        "12|argument 'f' at offset 12: needs 4 bytes, 0 left");
    row("int64 cut", messageOf("h", hex("00000000")),
        "8|argument 'h' at offset 8: needs 8 bytes, 4 left");
    row("double cut", messageOf("d", hex("3ff00000")),
        "8|argument 'd' at offset 8: needs 8 bytes, 4 left");
    row("time tag cut", messageOf("t", hex("000000000000")),
        "8|argument 't' at offset 8: needs 8 bytes, 6 left");
    row("char cut", messageOf("c", hex("00")), "8|argument 'c' at offset 8: needs 4 bytes, 1 left");
    row("rgba cut", messageOf("r", {}), "8|argument 'r' at offset 8: needs 4 bytes, 0 left");
    row("midi cut", messageOf("m", hex("009030")),
        "8|argument 'm' at offset 8: needs 4 bytes, 3 left");
    row("string not terminated", messageOf("is", hex("00000001 61626364")),
        "12|argument 's' at offset 12: not terminated");
    row("symbol padding cut", messageOf("S", hex("616200")),
        "8|argument 'S' at offset 8: padding runs past the end");
    row("blob size cut", messageOf("b", hex("0000")),
        "8|argument 'b' at offset 8: needs 4 bytes, 2 left");
    // The size is read as signed. As an unsigned number ffffffff would be 4294967295 and the error
    // would speak of the end of the packet instead.
    row("blob negative size", messageOf("b", hex("ffffffff 00000000")),
        "8|argument 'b' at offset 8: negative size -1");
    row("blob runs past the end", messageOf("b", hex("00000008 01020304")),
        "8|argument 'b' at offset 8: size 8 runs past the end (4 bytes left)");
    // The three content bytes are present, but the check counts the padded length of 4, so the
    // missing zero byte makes the blob run past the end.
    row("blob padding cut", messageOf("b", hex("00000003 010203")),
        "8|argument 'b' at offset 8: size 3 runs past the end (3 bytes left)");
    row("array closes nothing", messageOf("i]", hex("00000001")),
        "6|type tag ']' at offset 6: unbalanced array, closes no '['");
    // The inner array, opened at offset 7, is closed by the one ']'. What stays open is the outer
    // '[' at 6.
    row("array not closed", messageOf("i[[i]", hex("00000001 00000002")),
        "6|type tag '[' at offset 6: unbalanced array, not closed");
    // The brackets lie at offsets 5 to 68 and none is closed; the error names the innermost one.
    row("arrays nested 64 deep, not closed", messageOf(QByteArray(64, '['), {}),
        "68|type tag '[' at offset 68: unbalanced array, not closed");
    // The 65th '[' is at 5 + 64 = 69. Going too deep is reported there, although the brackets
    // balance.
    row("arrays nested 65 deep", messageOf(QByteArray(65, '[') + QByteArray(65, ']'), {}),
        "69|type tag '[' at offset 69: arrays nested more than 64 deep");
    // Leftover bytes make the whole message malformed, even though its argument was read
    // completely.
    row("bytes after the arguments", messageOf("i", hex("00000001 00000002")),
        "12|end of message at offset 12: 4 bytes after the last argument");
}

void OscDecoderTest::refusesMalformedMessages()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, error);

    const OscDecodedPacket decoded = decodeOscPacket(packet);
    // A malformed message yields nothing at all, not even the arguments read before the fault.
    QCOMPARE(decoded.messages.size(), 0);
    QVERIFY(!decoded.isWellFormed());
    // One fault gives exactly one error, so reading stops at the first problem in a message.
    QCOMPARE(errorsOf(decoded), QStringList{error});
}

// Messages as "<offset> <time tag> <line>", errors as "<offset>|<text>".
void OscDecoderTest::walksBundles_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("errors");

    const QByteArray one = messageOf("i", int32Bytes(1));
    const QByteArray two = messageOf("i", int32Bytes(2));
    const QByteArray three = messageOf("i", int32Bytes(3));
    // Half a second after the start of 1970, and on the next line two seconds after it. The values
    // differ so that a message given the wrong bundle's time tag is noticed.
    const quint64 half = 0x83aa7e8080000000;
    const quint64 later = 0x83aa7e8200000000;

    QTest::newRow("one message, immediately")
        << bundleOf({one}) << QStringList{"20 immediately /a ,i 1"} << QStringList{};
    QTest::newRow("empty bundle") << bundleOf({}) << QStringList{} << QStringList{};
    // A message here is 12 bytes. Outer elements at 20, 36 and 72; the inner bundle's message at
    // 56.
    QTest::newRow("nested: each message has its innermost time tag")
        << bundleOf({one, bundleOf({two}, later), three}, half)
        << QStringList{"20 1970-01-01T00:00:00.500Z /a ,i 1", "56 1970-01-01T00:00:02.000Z /a ,i 2",
                       "72 1970-01-01T00:00:00.500Z /a ,i 3"}
        << QStringList{};
    // The bad element's size is valid, so the walk can step over it and still find the third
    // message at 48. Its tag is at 36 + 5 = 41, counted from the start of the packet and not of
    // the element.
    QTest::newRow("a bad element among good ones")
        << bundleOf({one, messageOf("x", {}), three})
        << QStringList{"20 immediately /a ,i 1", "48 immediately /a ,i 3"}
        << QStringList{"41|bundle element at offset 36: type tag 'x' at offset 41: unknown"};
    // A size of 0 leaves no bytes for an address, which is an error in that element alone. The
    // next size field follows at once at offset 20, so the good message starts at 24.
    QTest::newRow("empty element")
        << bundleOf({QByteArray(), one}) << QStringList{"24 immediately /a ,i 1"}
        << QStringList{"20|bundle element at offset 20: address at offset 20: not terminated"};
    QTest::newRow("header shorter than 16 bytes")
        << bundleOf({}).left(15) << QStringList{}
        << QStringList{"0|bundle at offset 0: header shorter than 16 bytes (15 bytes)"};
    // Starting with "#bundle" is enough for the packet to be treated as a bundle; it does not fall
    // back to being read as a message address.
    QTest::newRow("marker without its zero byte")
        << QByteArray("#bundle!") + bundleOf({}).mid(8) << QStringList{}
        << QStringList{"0|bundle at offset 0: \"#bundle\" is not followed by a zero byte"};
    QTest::newRow("size field cut")
        << bundleOf({one}) + hex("0000") << QStringList{"20 immediately /a ,i 1"}
        << QStringList{"32|bundle element size at offset 32: 2 bytes left, too few for a size"};
    // With an unusable size there is no telling where the next element starts, so the walk ends
    // and the intact message after it is not reported. Messages before the fault are kept.
    QTest::newRow("negative size")
        << bundleOf({one}) + int32Bytes(-8) + two << QStringList{"20 immediately /a ,i 1"}
        << QStringList{"36|bundle element at offset 36: negative size -8"};
    QTest::newRow("size not a multiple of 4")
        << bundleOf({one, two}) + int32Bytes(7) + three
        << QStringList{"20 immediately /a ,i 1", "36 immediately /a ,i 2"}
        << QStringList{"52|bundle element at offset 52: size 7 is not a multiple of 4"};
    // The size asks for 16 bytes and 8 are left; the element is refused without trying to read the
    // part that is there.
    QTest::newRow("element size runs past the end")
        << bundleOf({one}) + int32Bytes(16) + two.left(8) << QStringList{"20 immediately /a ,i 1"}
        << QStringList{"36|bundle element at offset 36: size 16 runs past the end (8 bytes left)"};
    // The inner bundle's content is at 36, its first element at 56, the faulty one at 72.
    QTest::newRow("malformed inside a nested bundle")
        << bundleOf({one, bundleOf({two}, later) + int32Bytes(-1), three})
        << QStringList{"20 immediately /a ,i 1", "56 1970-01-01T00:00:02.000Z /a ,i 2"}
        << QStringList{"72|bundle element at offset 72: negative size -1"};
}

void OscDecoderTest::walksBundles()
{
    QFETCH(QByteArray, packet);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, errors);

    const OscDecodedPacket decoded = decodeOscPacket(packet);
    QCOMPARE(messagesOf(decoded), messages);
    QCOMPARE(errorsOf(decoded), errors);
    // Well formed means without errors; messages may have been decoded all the same.
    QCOMPARE(decoded.isWellFormed(), errors.isEmpty());

    // A reader that keeps the packet and where each message lies reads each again alone.
    for (const OscMessage &message : decoded.messages) {
        // Offsets count from the start of the outermost packet, even for nested messages, so a
        // span can be used on the packet without knowing the bundles around it.
        const OscElementSpan span{message.offset, message.size};
        const std::optional<OscMessage> again = decodeOscMessage(packet, span);
        // Checked before the dereferences below, since the result is empty when nothing could be
        // read. The time tag is not compared, as the second reading is given no more than the
        // span.
        QVERIFY(again);
        QCOMPARE(again->offset, message.offset);
        QCOMPARE(again->size, message.size);
        QCOMPARE(oscMessageLine(*again), oscMessageLine(message));
        QCOMPARE(oscMessageAddress(packet, span), QByteArrayView("/a"));
    }
}

// Spans as "<offset>+<size>"; the message read there as a line, "-" for none.
void OscDecoderTest::readsOneMessageAtItsSpan_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<qsizetype>("offset");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("address");

    const QByteArray one = messageOf("i", int32Bytes(1));
    const QByteArray two = messageOf("f", hex("3f000000"));
    // The elements lie at 20, 36 and 48, with 12, 8 and 12 bytes; the rows below use these
    // offsets.
    const QByteArray bundle = bundleOf({one, messageOf("x", {}), two});
    QTest::newRow("a message alone")
        << one << qsizetype(0) << one.size() << "/a ,i 1" << QByteArray("/a");
    QTest::newRow("the last element of a bundle")
        << bundle << qsizetype(48) << two.size() << "/a ,f 0.5" << QByteArray("/a");
    // The address is read without looking at the tags, so it can still be named for an element
    // that gives no message.
    QTest::newRow("a malformed element: its address, no message")
        << bundle << qsizetype(36) << qsizetype(8) << "-" << QByteArray("/a");
    QTest::newRow("part of a message")
        << one << qsizetype(0) << qsizetype(8) << "-" << QByteArray("/a");
    // The span holds just "/a". The zero byte behind it is in the packet but outside the span, and
    // must not be used.
    QTest::newRow("no terminator within the span")
        << one << qsizetype(0) << qsizetype(2) << "-" << QByteArray();
    // 4 + 12 is 16, while the packet has 12 bytes. Spans outside the packet give an empty result
    // for both functions.
    QTest::newRow("runs past the end") << one << qsizetype(4) << one.size() << "-" << QByteArray();
    QTest::newRow("starts past the end")
        << one << one.size() + 4 << qsizetype(0) << "-" << QByteArray();
    QTest::newRow("negative offset") << one << qsizetype(-4) << qsizetype(8) << "-" << QByteArray();
    QTest::newRow("negative size") << one << qsizetype(0) << qsizetype(-1) << "-" << QByteArray();
}

void OscDecoderTest::readsOneMessageAtItsSpan()
{
    QFETCH(QByteArray, packet);
    QFETCH(qsizetype, offset);
    QFETCH(qsizetype, size);
    QFETCH(QString, line);
    QFETCH(QByteArray, address);

    const std::optional<OscMessage> message = decodeOscMessage(packet, {offset, size});
    // An empty result turns into "-", so one comparison covers both outcomes.
    QCOMPARE(message ? oscMessageLine(*message) : QStringLiteral("-"), line);
    QCOMPARE(oscMessageAddress(packet, {offset, size}).toByteArray(), address);
}

// Each malformed element as "<offset>+<size>"; a fault in a bundle's framing has no element.
void OscDecoderTest::locatesMalformedElements_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QStringList>("elements");

    const QByteArray one = messageOf("i", int32Bytes(1));
    const QByteArray unknownTag = messageOf("x", {});

    QTest::newRow("well-formed message") << one << QStringList{};
    QTest::newRow("malformed message") << unknownTag << QStringList{"0+8"};
    // The element is the whole packet, 12 + 4 bytes, and not the four surplus bytes.
    QTest::newRow("bytes after the arguments") << one + int32Bytes(2) << QStringList{"0+16"};
    QTest::newRow("a bad element among good ones")
        << bundleOf({one, unknownTag, one}) << QStringList{"36+8"};
    // An empty element is still located, with size 0. The good message is at 24 and the bad one at
    // 40.
    QTest::newRow("empty element and a bad one")
        << bundleOf({QByteArray(), one, unknownTag}) << QStringList{"20+0", "40+8"};
    // Two errors but one element: a negative size describes no range of bytes that could be
    // listed.
    QTest::newRow("bad element, then a framing fault")
        << bundleOf({unknownTag}) + int32Bytes(-8) << QStringList{"20+8"};
    QTest::newRow("inside a nested bundle")
        << bundleOf({one, bundleOf({unknownTag})}) << QStringList{"56+8"};
}

void OscDecoderTest::locatesMalformedElements()
{
    QFETCH(QByteArray, packet);
    QFETCH(QStringList, elements);

    const OscDecodedPacket decoded = decodeOscPacket(packet);
    QStringList located;
    for (const OscElementSpan &element : decoded.malformedElements) {
        located.append(QStringLiteral("%1+%2").arg(element.offset).arg(element.size));
    }
    QCOMPARE(located, elements);
    // Not an equality, because a framing fault adds an error without adding an element.
    QVERIFY(decoded.errors.size() >= decoded.malformedElements.size());
}

void OscDecoderTest::writesTimeTags_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("text");

    // The value 1 has a meaning of its own and is not printed as a date, while 0 in the next row
    // is an ordinary date.
    QTest::newRow("immediately") << quint64(1) << "immediately";
    QTest::newRow("zero, the 1900 epoch") << quint64(0) << "1900-01-01T00:00:00.000Z";
    QTest::newRow("1970 and a quarter second")
        << quint64(0x83aa7e8040000000) << "1970-01-01T00:00:00.250Z";
    // The fraction is just below a full second. Rounding to the nearest millisecond would carry
    // into the next second, so the digits are cut off.
    QTest::newRow("milliseconds round down")
        << quint64(0x83aa7e80ffffffff) << "1970-01-01T00:00:00.999Z";
    // The seconds field is at its maximum here; one second more would no longer fit its 32 bits.
    QTest::newRow("latest of era 0") << quint64(0xffffffff00000000) << "2036-02-07T06:28:15.000Z";
}

void OscDecoderTest::writesTimeTags()
{
    QFETCH(quint64, value);
    QFETCH(QString, text);

    QCOMPARE(oscTimeTagText(OscTimeTag{value}), text);
}

// What trimbal sends, read back: the lines have the form of its own send log.
void OscDecoderTest::readsWhatTrimbalSends()
{
    // Sent without a bundle, so the offset is 0 and there is no time tag. The value 1.0 prints as
    // "1".
    QCOMPARE(messagesOf(decodeOscPacket(buildOscMessage("/deck1/play", "f", {1.0}))),
             QStringList{"0 - /deck1/play ,f 1"});

    // The bundle puts 20 bytes in front of the message and gives it the time tag 1, hence "20
    // immediately".
    const QByteArray channel = wrapOscBundle(buildOscChannelMessage(0, 1, 127));
    QCOMPARE(messagesOf(decodeOscPacket(channel)),
             QStringList{"20 immediately /osc/channel ,iii 0 1 127"});
    QCOMPARE(messagesOf(decodeOscPacket(buildOscMessage("/xy", "ff", {0.25, 0.75}))),
             QStringList{"0 - /xy ,ff 0.25 0.75"});
    QCOMPARE(messagesOf(decodeOscPacket(buildOscMessage("/deck1/cue", "T", {}))),
             QStringList{"0 - /deck1/cue ,T"});
}

// Runs the tests under a QCoreApplication, without a GUI. The moc file is included at the end
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(OscDecoderTest)
#include "tst_oscdecoder.moc"
