/*
 * Checks the text form of OSC packets in both directions, with tables of rows feeding four tests.
 * Text in the printer's own spelling must give the listed bytes, print back unchanged, decode
 * without error and, where liblo can take part, survive liblo's rewriting byte for byte. Looser
 * spellings must read as the same packet as the printed one. Faulty text must yield a column, a
 * reason and no packet, while faulty packets must still print, with the fault described in the
 * text.
 */
#include "osc/oscbundlewalker.h"
#include "osc/oscdecoder.h"
#include "osc/oscpackettext.h"

#include <QTest>

#include <lo/lo.h>

#include <cstdlib>
#include <memory>

// The text form read into bytes, those bytes printed again, and liblo, an independent reading
// of the wire format, taking the bytes apart and writing them anew: all three must agree.
namespace {

struct FreeDeleter
{
    void operator()(void *memory) const { std::free(memory); }
};

struct LoMessageDeleter
{
    void operator()(lo_message message) const { lo_message_free(message); }
};
using LoMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, LoMessageDeleter>;

struct LoBundleDeleter
{
    void operator()(lo_bundle bundle) const { lo_bundle_free_recursive(bundle); }
};
using LoBundle = std::unique_ptr<std::remove_pointer_t<lo_bundle>, LoBundleDeleter>;

// liblo's reading of one message, written out again by liblo; empty when liblo refuses it.
QByteArray libloRewrittenMessage(QByteArrayView bytes)
{
    // liblo takes a non-const pointer, so it works on a copy and the caller's bytes stay as they
    // are.
    QByteArray copy = bytes.toByteArray();
    int result = 0;
    LoMessage message(lo_message_deserialise(copy.data(), size_t(copy.size()), &result));
    if (!message) {
        return {};
    }
    size_t size = 0;
    // An OSC message begins with its zero-terminated address, so the start of the copy doubles as
    // the path to write.
    const std::unique_ptr<void, FreeDeleter> written(
        lo_message_serialise(message.get(), copy.constData(), nullptr, &size));
    return QByteArray(static_cast<const char *>(written.get()), qsizetype(size));
}

// A bundle rebuilt by liblo from liblo's reading of each of its messages.
QByteArray libloRewrittenBundle(QByteArrayView packet)
{
    // The packet must be a bundle, as the time tag is dereferenced unchecked; the caller tests
    // isOscBundle first.
    const OscTimeTag timeTag = *oscBundleTimeTag(packet);
    // The upper 32 bits are the seconds and the lower ones the fraction, so "immediately", the
    // value 1, becomes {0, 1}.
    LoBundle bundle(lo_bundle_new({quint32(timeTag.value >> 32), quint32(timeTag.value)}));
    bool refused = false;
    // All messages go into one bundle under one time tag, so this rebuilds bundles without
    // nesting, which is what the rows here contain.
    walkOscPacket(packet, [&](const OscPacketElement &element) {
        QByteArray copy = element.bytes.toByteArray();
        int result = 0;
        lo_message message = lo_message_deserialise(copy.data(), size_t(copy.size()), &result);
        // Once set it stays set, so a later message that liblo accepts cannot hide an earlier
        // refusal.
        refused = refused || !message;
        if (message) {
            // From here on the bundle owns the message, and its recursive deleter frees it; a
            // second owner would free it twice.
            lo_bundle_add_message(bundle.get(), copy.constData(), message);
        }
    });
    // An empty result can never equal the packet, so a refusal fails the comparison instead of
    // passing as a shorter bundle.
    if (refused) {
        return {};
    }
    size_t size = 0;
    const std::unique_ptr<void, FreeDeleter> written(
        lo_bundle_serialise(bundle.get(), nullptr, &size));
    return QByteArray(static_cast<const char *>(written.get()), qsizetype(size));
}

QByteArray hex(const char *digits)
{
    // fromHex skips characters that are not hex digits, so a mistyped digit shortens the bytes
    // without an error here and shows up as a mismatch in the test.
    return QByteArray::fromHex(digits);
}

} // namespace

// Qt Test calls each test once per row of the function with the same name and the suffix _data,
// and QFETCH picks the columns by name, so the names and types must match.
class OscPacketTextTest : public QObject
{
    Q_OBJECT

private slots:
    void printedTextReadsBackToTheSameBytes_data();
    void printedTextReadsBackToTheSameBytes();
    void otherSpellingsReadAsThePrintedForm_data();
    void otherSpellingsReadAsThePrintedForm();
    void faultsNameTheColumnAndTheReason_data();
    void faultsNameTheColumnAndTheReason();
    void printerMarksBundlesAndFaults_data();
    void printerMarksBundlesAndFaults();
};

void OscPacketTextTest::printedTextReadsBackToTheSameBytes_data()
{
    QTest::addColumn<QString>("text");
    // Empty when the case only has to read back.
    QTest::addColumn<QByteArray>("bytes");
    // liblo knows neither arrays nor colours.
    QTest::addColumn<bool>("libloKnowsTheTypes");

    // The 13 characters of the address are padded with zeros to 16 bytes, ",f" to 4, and 0.5 is
    // the float 3f000000.
    QTest::newRow("float") << QStringLiteral("/deck1/volume ,f 0.5")
                           << hex("2f6465636b312f766f6c756d650000002c6600003f000000") << true;
    QTest::newRow("true") << QStringLiteral("/deck1/play ,T")
                          << hex("2f6465636b312f706c6179002c540000") << true;
    QTest::newRow("no arguments") << QStringLiteral("/a ,") << hex("2f6100002c000000") << true;
    QTest::newRow("two floats") << QStringLiteral("/xy ,ff 0.25 0.75")
                                << hex("2f7879002c6666003e8000003f400000") << true;
    // Twelve characters already fill a multiple of four, but a terminator is still due, so four
    // zero bytes follow the address; ",iii" grows to 8 bytes for the same reason. The literal may
    // break in the middle of a byte, because the pieces are joined before decoding.
    QTest::newRow("channel") << QStringLiteral("/osc/channel ,iii 0 1 255")
                             << hex("2f6f73632f6368616e6e656c000000002c696969000000000000000000000"
                                    "001000000ff")
                             << true;
    QTest::newRow("string") << QStringLiteral("/a ,s \"abc\"") << hex("2f6100002c73000061626300")
                            << true;
    QTest::newRow("string with escapes")
        << QStringLiteral("/name ,s \"say \\\"hi\\\" \\\\ \\n\\t\\x01 caf\u00e9 \\xff '\"")
        << hex("2f6e616d650000002c730000"
               "7361792022686922205c200a0901206361" // say "hi" \ \n\t\x01 ca
               "66c3a920ff202700000000")            // fé \xff '
        << true;
    // Even an empty string takes four bytes, a terminator and its padding.
    QTest::newRow("empty string") << QStringLiteral("/a ,s \"\"") << hex("2f6100002c73000000000000")
                                  << true;
    QTest::newRow("symbol") << QStringLiteral("/a ,S \"sym\"") << hex("2f6100002c53000073796d00")
                            << true;
    QTest::newRow("blob") << QStringLiteral("/a ,b <616263>")
                          << hex("2f6100002c6200000000000361626300") << true;
    // A blob starts with its length and has no terminator, so 4 bytes need no padding, while the 3
    // bytes of the row above get one zero.
    QTest::newRow("blob of 4 bytes")
        << QStringLiteral("/a ,b <00ff7f80>") << hex("2f6100002c6200000000000400ff7f80") << true;
    // The false leaves liblo out, so this row rests on our reader, printer and decoder alone.
    QTest::newRow("empty blob") << QStringLiteral("/a ,b <>") << hex("2f6100002c62000000000000")
                                << false;
    // The lowest value has no positive counterpart, so reading the digits first and negating
    // afterwards would overflow. The int64 row below checks the same at 64 bits.
    QTest::newRow("int32 limits") << QStringLiteral("/i ,ii 2147483647 -2147483648")
                                  << hex("2f6900002c6969007fffffff80000000") << true;
    QTest::newRow("int64 limits") << QStringLiteral(
                                         "/h ,hh 9223372036854775807 -9223372036854775808")
                                  << hex("2f6800002c6868007fffffffffffffff8000000000000000")
                                  << true;
    // The stored float is not exactly 0.1, but the printer has to give the short form that reads
    // back to the same bits, not the digits of the double it widens to.
    QTest::newRow("float nearest to 0.1")
        << QStringLiteral("/f ,f 0.1") << hex("2f6600002c6600003dcccccd") << true;
    // Covers negative zero, which must keep its sign, both infinities, the smallest subnormal
    // (bits 00000001) and the largest finite float (7f7fffff).
    QTest::newRow("float specials")
        << QStringLiteral("/f ,fffff -0 inf -inf 1e-45 3.4028235e+38")
        << hex("2f6600002c66666666660000800000007f800000ff800000000000017f7fffff") << true;
    QTest::newRow("float nan") << QStringLiteral("/f ,f nan") << hex("2f6600002c6600007fc00000")
                               << true;
    QTest::newRow("double") << QStringLiteral("/d ,d 0.1")
                            << hex("2f6400002c6400003fb999999999999a") << true;
    QTest::newRow("double exponent") << QStringLiteral("/d ,d -1.5e-300") << QByteArray() << true;
    QTest::newRow("time tag immediately")
        << QStringLiteral("/t ,t immediately") << hex("2f7400002c7400000000000000000001") << true;
    // The seconds count from 1900, and .250 is a quarter of 2^32, hence the fraction 40000000.
    QTest::newRow("time tag date") << QStringLiteral("/t ,t 2024-05-01T12:30:00.250Z")
                                   << hex("2f7400002c740000e9dcb44840000000") << true;
    // The value 0 prints as a date, though it is one fraction unit away from the value 1, which
    // prints as "immediately".
    QTest::newRow("time tag at the epoch") << QStringLiteral("/t ,t 1900-01-01T00:00:00.000Z")
                                           << hex("2f7400002c7400000000000000000000") << true;
    // This is the last second that 32 bits can count from 1900. A fraction of .999 has no exact
    // binary form, so the row also checks that rounding does not turn it into another millisecond.
    QTest::newRow("time tag with milliseconds")
        << QStringLiteral("/t ,t 2036-02-07T06:28:15.999Z") << QByteArray() << true;
    // Each character takes four bytes with its code in the last. The quoting is the reverse of a
    // string's: here the single quote is escaped and the double quote is not.
    QTest::newRow("characters") << QStringLiteral("/c ,ccccc 'a' '\\'' '\"' '\\n' '\\xe9'")
                                << hex("2f6300002c63636363630000000000610000002700000022000000"
                                       "0a000000e9")
                                << true;
    // U+20AC does not fit the one byte of liblo's char argument, so liblo is left out.
    QTest::newRow("wide character")
        << QStringLiteral("/c ,c '\\x{20ac}'") << hex("2f6300002c630000000020ac") << false;
    QTest::newRow("colour") << QStringLiteral("/r ,r #ff8000ff") << hex("2f7200002c720000ff8000ff")
                            << false;
    QTest::newRow("midi") << QStringLiteral("/m ,m 00:90:3c:7f")
                          << hex("2f6d00002c6d00000090"
                                 "3c7f")
                          << true;
    // These tags have no data, so the packet ends after the padded tag string and the text after
    // the tags.
    QTest::newRow("value-free tags") << QStringLiteral("/deck1/cue ,TFNI")
                                     << hex("2f6465636b312f6375650000"
                                            "2c54464e49000000")
                                     << true;
    // The brackets exist in the tag string alone. The data is simply 1, 0.5, 0.25 and "x" in a
    // row, and the reader needs the tags to know where the array begins and ends.
    QTest::newRow("array") << QStringLiteral("/arr ,i[ff]s 1 [0.5 0.25] \"x\"")
                           << hex("2f6172720000000"
                                  "02c695b66665d7300000000013f0000003e80000078000000")
                           << false;
    // The number 7 is the sole data. The T inside the array leaves no trace among the values, and
    // an empty array still needs its [] in the text.
    QTest::newRow("nested and empty arrays")
        << QStringLiteral("/arr ,[[i]T[]] [[7] []]")
        << hex("2f617272000000002c5b5b695d545b5d5d00000000000007") << false;
    // Each element is preceded by its length: 0x14 is 20 bytes, 12 of address, 4 of tags and 4 of
    // float; 0x24 is 36, made of 16, 8 and 12.
    QTest::newRow("bundle of two")
        << QStringLiteral("[bundle immediately] /deck1/play ,f 1 ; /osc/channel ,iii 0 2 128")
        << hex("2362756e646c65000000000000000001"
               "000000142f6465636b312f706c6179002c6600003f800000"
               "000000242f6f73632f6368616e6e656c000000002c69696900000000000000000000000200000080")
        << true;
    QTest::newRow("bundle with a date")
        << QStringLiteral("[bundle 2024-05-01T12:30:00.250Z] /a ,i 1")
        << hex("2362756e646c6500e9dcb4484000000"
               "00000000c2f6100002c69000000000001")
        << true;
    // Just the 16 bytes of "#bundle" and the time tag. The walk finds no message, and liblo's
    // rebuilt bundle must be equally empty.
    QTest::newRow("empty bundle") << QStringLiteral("[bundle immediately]")
                                  << hex("2362756e646c65000000000000000001") << true;
    QTest::newRow("address with UTF-8")
        << QStringLiteral("/caf\u00e9/\u65e5 ,i 3") << QByteArray() << true;
}

void OscPacketTextTest::printedTextReadsBackToTheSameBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, libloKnowsTheTypes);

    const OscTextParseResult read = parseOscPacketText(text);
    QVERIFY2(read.ok(), qPrintable(read.errorText()));
    if (!bytes.isEmpty()) {
        QCOMPARE(read.packet.toHex(), bytes.toHex());
    }
    // The printer has one spelling for each packet, so the text of a row must match it to the
    // character; looser spellings belong in the next table.
    QCOMPARE(oscPacketText(read.packet), text);
    QVERIFY(decodeOscPacket(read.packet).isWellFormed());
    if (libloKnowsTheTypes) {
        const QByteArray rewritten = isOscBundle(read.packet) ? libloRewrittenBundle(read.packet)
                                                              : libloRewrittenMessage(read.packet);
        QCOMPARE(rewritten.toHex(), read.packet.toHex());
    }
}

void OscPacketTextTest::otherSpellingsReadAsThePrintedForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");

    QTest::newRow("bare address") << QStringLiteral("/a") << QStringLiteral("/a ,");
    QTest::newRow("more white space") << QStringLiteral(" \t/deck1/volume   ,f \t 0.5  ")
                                      << QStringLiteral("/deck1/volume ,f 0.5");
    // A mark without a time tag stands for "immediately", and the printer then writes the word
    // out.
    QTest::newRow("the log's bundle mark")
        << QStringLiteral("[bundle] /deck1/play ,f 1")
        << QStringLiteral("[bundle immediately] /deck1/play ,f 1");
    // Both numbers round to the same float, 3dcccccd, since neighbouring floats near 0.1 lie about
    // 7e-9 apart.
    QTest::newRow("more digits than a float holds")
        << QStringLiteral("/f ,f 0.1000000001") << QStringLiteral("/f ,f 0.1");
    QTest::newRow("exponent") << QStringLiteral("/f ,f 25e-2") << QStringLiteral("/f ,f 0.25");
    // The payload is dropped on reading while the sign is kept, for a float and a double alike.
    QTest::newRow("NaN with a payload")
        << QStringLiteral("/f ,fd nan(123) -nan(7)") << QStringLiteral("/f ,fd nan -nan");
    QTest::newRow("character as itself")
        << QStringLiteral("/c ,c '\u00e9'") << QStringLiteral("/c ,c '\\xe9'");
    QTest::newRow("escaped printable byte")
        << QStringLiteral("/s ,s \"\\x41\\'\"") << QStringLiteral("/s ,s \"A'\"");
    QTest::newRow("upper-case hex")
        << QStringLiteral("/b ,b <0AFF>") << QStringLiteral("/b ,b <0aff>");
    QTest::newRow("date without milliseconds") << QStringLiteral("/t ,t 2024-05-01T12:30:00Z")
                                               << QStringLiteral("/t ,t 2024-05-01T12:30:00.000Z");
    QTest::newRow("spaces inside an array")
        << QStringLiteral("/arr ,[ff] [ 0.5 0.25 ]") << QStringLiteral("/arr ,[ff] [0.5 0.25]");
    // The separator may touch its neighbours, and the second message also shows the bare address
    // gaining its empty tag string.
    QTest::newRow("separator without spaces")
        << QStringLiteral("[bundle  immediately ] /a ,i 1;/b")
        << QStringLiteral("[bundle immediately] /a ,i 1 ; /b ,");
}

void OscPacketTextTest::otherSpellingsReadAsThePrintedForm()
{
    QFETCH(QString, text);
    QFETCH(QString, printed);
    const OscTextParseResult read = parseOscPacketText(text);
    QVERIFY2(read.ok(), qPrintable(read.errorText()));
    QCOMPARE(oscPacketText(read.packet), printed);
    // Equal text alone could hide a difference in the bytes that the printer does not show, so the
    // printed form is read again and the packets are compared.
    QCOMPARE(parseOscPacketText(printed).packet.toHex(), read.packet.toHex());
}

void OscPacketTextTest::faultsNameTheColumnAndTheReason_data()
{
    QTest::addColumn<QString>("text");
    // Columns count from 1, and a fault at the end of the text is placed one past its last
    // character.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << QString() << 1 << QStringLiteral("an address is missing");
    QTest::newRow("no slash") << QStringLiteral("deck1/play ,T") << 1
                              << QStringLiteral("an OSC address starts with '/'");
    QTest::newRow("no comma") << QStringLiteral("/a f 0.5") << 4
                              << QStringLiteral("expected the type tags, starting with ','");
    QTest::newRow("unknown tag") << QStringLiteral("/a ,fq 1") << 6
                                 << QStringLiteral("unknown type tag 'q'");
    // The text has 8 characters, so the value that the second tag lacks is reported at column 9.
    QTest::newRow("missing value")
        << QStringLiteral("/a ,ff 1") << 9
        << QStringLiteral("no value for the type tag 'f' (tag 2 of ',ff')");
    QTest::newRow("value too many")
        << QStringLiteral("/a ,i 1 2") << 9
        << QStringLiteral("a value that the type tags ',i' have no tag for");
    QTest::newRow("not a number") << QStringLiteral("/a ,f 0.5x") << 7
                                  << QStringLiteral("'0.5x' is not a number");
    QTest::newRow("fraction for an int")
        << QStringLiteral("/a ,i 1.5") << 7 << QStringLiteral("'1.5' is not a 32-bit integer");
    QTest::newRow("int out of range")
        << QStringLiteral("/a ,i 3000000000") << 7
        << QStringLiteral("3000000000 is out of range for a 32-bit integer");
    QTest::newRow("int64 out of range")
        << QStringLiteral("/a ,h 9223372036854775808") << 7
        << QStringLiteral("9223372036854775808 is out of range for a 64-bit integer");
    // A finite number too large for a float32, whose limit is about 3.4e38, is a fault and does
    // not become infinity, which has to be written as inf.
    QTest::newRow("float out of range") << QStringLiteral("/a ,f 1e39") << 7
                                        << QStringLiteral("1e39 is out of range for a float32");
    QTest::newRow("unquoted text") << QStringLiteral("/a ,s abc") << 7
                                   << QStringLiteral("a text value is written in double quotes");
    // The fault points at the opening quote in column 7, not at the end of the text where the
    // closing one is missed.
    QTest::newRow("text not closed")
        << QStringLiteral("/a ,s \"abc") << 7 << QStringLiteral("the quoted text is not closed");
    QTest::newRow("unknown escape")
        << QStringLiteral("/a ,s \"a\\qb\"") << 9 << QStringLiteral("unknown escape '\\q'");
    QTest::newRow("zero byte in a text") << QStringLiteral("/a ,s \"a\\x00\"") << 9
                                         << QStringLiteral("a text value cannot hold a zero byte");
    QTest::newRow("short hex escape")
        << QStringLiteral("/a ,s \"\\x4\"") << 8 << QStringLiteral("'\\x' wants two hex digits");
    QTest::newRow("texts run together") << QStringLiteral("/a ,ss \"a\"\"b\"") << 11
                                        << QStringLiteral("unexpected '\"' after the value");
    QTest::newRow("odd blob") << QStringLiteral("/a ,b <abc>") << 7
                              << QStringLiteral("a blob is hex digits, two a byte, in < >");
    QTest::newRow("two characters")
        << QStringLiteral("/a ,c 'ab'") << 7
        << QStringLiteral("a character is one character in single quotes");
    QTest::newRow("colour too short")
        << QStringLiteral("/a ,r #ff80ff") << 7 << QStringLiteral("a colour is #rrggbbaa");
    QTest::newRow("midi without colons") << QStringLiteral("/a ,m 00903c7f") << 7
                                         << QStringLiteral("a MIDI message is four hex bytes, "
                                                           "00:90:3c:7f");
    // A time is accepted in UTC with a Z, so an offset is refused, not converted.
    QTest::newRow("date with an offset")
        << QStringLiteral("/t ,t 2024-05-01T12:30:00+02:00") << 7
        << QStringLiteral("a time tag is \"immediately\" or a UTC date, 2024-05-01T12:30:00.250Z");
    // The date is well formed, but its seconds since 1900 no longer fit in 32 bits, hence a reason
    // of its own.
    QTest::newRow("date beyond 2036") << QStringLiteral("/t ,t 2040-01-01T00:00:00.000Z") << 7
                                      << QStringLiteral("2040-01-01T00:00:00.000Z is outside the "
                                                        "time tags' range (1900 to 2036)");
    QTest::newRow("array not closed in the tags")
        << QStringLiteral("/a ,[f 1") << 6 << QStringLiteral("an array is not closed");
    QTest::newRow("bracket closes nothing")
        << QStringLiteral("/a ,f] 1") << 6 << QStringLiteral("']' closes no array");
    QTest::newRow("array's values without brackets")
        << QStringLiteral("/a ,[f] 1") << 9
        << QStringLiteral("expected '[' to open the array's values");
    QTest::newRow("array's values not closed")
        << QStringLiteral("/a ,[f] [1") << 11 << QStringLiteral("expected ']' to close the array");
    // The fault is placed on the ';' in column 9, as the first message is valid by itself.
    QTest::newRow("two messages without a bundle")
        << QStringLiteral("/a ,i 1 ; /b ,i 2") << 9
        << QStringLiteral("several messages make a bundle: begin with \"[bundle] \"");
    QTest::newRow("bundle's time tag unknown")
        << QStringLiteral("[bundle soon] /a") << 9
        << QStringLiteral("a time tag is \"immediately\" or a UTC date, 2024-05-01T12:30:00.250Z");
    QTest::newRow("bundle mark not closed") << QStringLiteral("[bundle immediately /a") << 21
                                            << QStringLiteral("expected ']' after the bundle's "
                                                              "time tag");
    QTest::newRow("message missing after the separator")
        << QStringLiteral("[bundle] /a ,i 1 ; ") << 20
        << QStringLiteral("a message is missing after ';'");
    // QStringLiteral takes its length from the literal, so the zero does not cut the text short
    // and the parser gets to see it at column 3.
    QTest::newRow("zero in the address") << QStringLiteral("/a\u0000b ,i 1") << 3
                                         << QStringLiteral("an address cannot hold a zero byte");
    // The text form has no nested bundles: after the first mark an address is expected, so the
    // second '[' in column 10 is the fault.
    QTest::newRow("nested bundle") << QStringLiteral("[bundle] [bundle] /a") << 10
                                   << QStringLiteral("an OSC address starts with '/'");
}

void OscPacketTextTest::faultsNameTheColumnAndTheReason()
{
    QFETCH(QString, text);
    QFETCH(int, column);
    QFETCH(QString, reason);
    const OscTextParseResult read = parseOscPacketText(text);
    QCOMPARE(read.reason, reason);
    QCOMPARE(read.column, column);
    // A failed read must not leave a half-built packet behind that a caller could send.
    QVERIFY(read.packet.isEmpty());
    QCOMPARE(read.errorText(), QStringLiteral("column %1: %2").arg(column).arg(reason));
}

void OscPacketTextTest::printerMarksBundlesAndFaults_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("text");

    // Three bytes without a zero cannot hold an address. The printer returns a description in
    // place of a message and has no separate error result.
    QTest::newRow("not OSC") << QByteArray("abc")
                             << QStringLiteral("malformed: address at offset 0: not terminated");
    // The header takes 16 bytes, the first element 4 + 12 and the second length 4, so the bad
    // element starts at offset 36. The message before it must still be printed, with the fault
    // following after the separator.
    QTest::newRow("bundle with a bad element")
        << hex("2362756e646c65000000000000000001"
               "0000000c2f6100002c690000000000010000000461626364")
        << QStringLiteral("[bundle immediately] /a ,i 1 ; malformed: bundle element at offset 36: "
                          "address at offset 36: not terminated");
}

void OscPacketTextTest::printerMarksBundlesAndFaults()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, text);
    // Checked in this direction only, as the "malformed" wording describes a fault and is not a
    // message to be read back.
    QCOMPARE(oscPacketText(packet), text);
}

QTEST_GUILESS_MAIN(OscPacketTextTest)
#include "tst_oscpackettext.moc"
