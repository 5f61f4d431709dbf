/*
 * Feeds hand-built OSC datagrams to `OscProtocolHandler` and checks which signals come out, with
 * what arguments and in what order. Small helpers build messages and bundles byte by byte, so that
 * sizes, offsets and padding can be broken on purpose. Qt Test runs each data-driven test once per
 * row of its `_data` table; the parsing tests connect spies or a recorder to a new handler, parse
 * one datagram and compare. Other tests call the handler's string, integer and time tag readers
 * directly, and the last one watches its log output. Many expected offsets follow from a channel
 * message being 36 bytes long, so a change to the helpers moves them.
 */
#include "osc/oscencoding.h"
#include "osc/oscprotocolhandler.h"

#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <limits>

namespace {

// The arguments are full 32-bit integers, so tests can send channels, universes and values that
// the handler must refuse or clamp. The result is 36 bytes: the address in 0-15, the type tags in
// 16-23, then universe at 24, channel at 28 and value at 32.
QByteArray channelMessage(qint32 universe, qint32 channel, qint32 value)
{
    return buildOscChannelMessage(universe, channel, value);
}

// Overwrites four bytes of a copy, leaving the caller's datagram as it was. `hex` must decode to
// exactly four bytes, or the length changes and later offsets shift.
QByteArray withBytes(QByteArray datagram, qsizetype offset, const QByteArray &hex)
{
    return datagram.replace(offset, 4, QByteArray::fromHex(hex));
}

// Encodes a size field exactly as asked, even a negative or misaligned one, which `element` can't
// produce.
QByteArray int32Bytes(qint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A bundle header with `timeTag`, then each element as given: a size field and the bytes, or,
// for a raw element, the bytes alone, so that a test can write any size field it likes.
QByteArray bundleHeader(quint64 timeTag = 1)
{
    // The explicit length keeps the zero byte that ends the marker; a length taken from the text
    // would stop before it.
    QByteArray header("#bundle\0", 8);
    // Growing to 16 bytes makes room for the time tag but need not clear it, so all eight new
    // bytes are written next.
    header.resize(16);
    qToBigEndian(timeTag, header.data() + 8);
    return header;
}

// The size counts the content alone, not its own four bytes: a 36-byte message becomes 40 bytes.
// Nothing is padded, so the content should already be a multiple of 4 long if the bundle is to be
// well formed.
QByteArray element(const QByteArray &content)
{
    return int32Bytes(qint32(content.size())) + content;
}

// The first element's content starts at offset 20, after the 16-byte header and a 4-byte size.
// Each later one starts 4 bytes after the end of the one before.
QByteArray bundleOf(const QByteArrayList &contents, quint64 timeTag = 1)
{
    QByteArray bundle = bundleHeader(timeTag);
    for (const QByteArray &content : contents) {
        bundle += element(content);
    }
    return bundle;
}

// Nests `depth` bundles around `message`, each holding only the next.
QByteArray nestedBundle(int depth, const QByteArray &message)
{
    QByteArray packet = message;
    // Works from the inside out, and each level puts 20 bytes in front: 16 of header and 4 of
    // size. The bundle at nesting level n, counting the outermost as 0, therefore starts at offset
    // 20 * n. A depth of 0 returns the message unwrapped.
    for (int level = 0; level < depth; ++level) {
        packet = bundleOf({packet});
    }
    return packet;
}

// Has to be global because a Qt message handler is a plain function pointer and can't carry a
// reference to a local list.
QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

// Every channel message and every error the handler reports, in order, as one text each.
void recordOutcomes(OscProtocolHandler &handler, QStringList &seen)
{
    // The lambdas keep a reference to `seen`, and the connections last as long as the handler, so
    // nothing may be parsed once the list is gone. Sharing one list between the three signals is
    // what makes their relative order testable, which separate spies can't show.
    QObject::connect(
        &handler, &OscProtocolHandler::oscChannelReceived,
        [&seen](int universe, int channel, uchar value) {
            seen.append(QStringLiteral("channel %1 %2 %3").arg(universe).arg(channel).arg(value));
        });
    QObject::connect(&handler, &OscProtocolHandler::protocolError,
                     [&seen](const QString &error) { seen.append(error); });
    // The offset is part of the text, so a row also checks where in the datagram the message was
    // found, as in "other /deck1/play ,f at 60".
    QObject::connect(
        &handler, &OscProtocolHandler::otherAddressReceived,
        [&seen](const QString &address, const QString &typeTags, qsizetype offset) {
            seen.append(QStringLiteral("other %1 %2 at %3").arg(address, typeTags).arg(offset));
        });
}

} // namespace

// Qt Test finds the tests through the private slots and pairs each one with the slot of the same
// name plus `_data`. Renaming one of a pair without the other leaves the test without its rows.
// Each run makes its own handler, so no parsing state passes from row to row.
class OscProtocolHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void acceptsChannelMessages_data();
    void acceptsChannelMessages();
    void refusesDatagrams_data();
    void refusesDatagrams();
    void reportsOtherAddresses_data();
    void reportsOtherAddresses();
    void ignoresEmptyDatagram();
    void takesBundlesApart_data();
    void takesBundlesApart();
    void passesOverFeedback_data();
    void passesOverFeedback();
    void describesTimeTags_data();
    void describesTimeTags();
    void readsOscStrings_data();
    void readsOscStrings();
    void readsOscInt32_data();
    void readsOscInt32();
    void writesProtocolTypeOnlyWhenChanged();

private:
    // Must be built before the datagram is parsed, since a spy records only what is emitted after
    // its construction. Declare it after the handler it watches, so that it is destroyed first.
    struct Spies
    {
        explicit Spies(OscProtocolHandler &handler)
            : channel(&handler, &OscProtocolHandler::oscChannelReceived)
            , error(&handler, &OscProtocolHandler::protocolError)
            , data(&handler, &OscProtocolHandler::oscDataReceived)
            , other(&handler, &OscProtocolHandler::otherAddressReceived)
        {}
        QSignalSpy channel;
        QSignalSpy error;
        QSignalSpy data;
        QSignalSpy other;
    };
};

void OscProtocolHandlerTest::acceptsChannelMessages_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("value");

    const QByteArray example = channelMessage(0, 1, 255);
    // The unchanged message from which several later rows are derived by overwriting bytes at
    // known offsets.
    QTest::newRow("worked example") << example << 0 << 1 << 255;
    // Offset 32 holds the value, and 0x12c is 300. Patching the bytes tests the clamp on a literal
    // big-endian integer instead of one written by the encoder.
    QTest::newRow("300 clamps to 255") << withBytes(example, 32, "0000012c") << 0 << 1 << 255;
    QTest::newRow("-7 clamps to 0") << withBytes(example, 32, "fffffff9") << 0 << 1 << 0;
    QTest::newRow("most negative clamps to 0")
        << channelMessage(0, 1, std::numeric_limits<qint32>::min()) << 0 << 1 << 0;
    // Values from 0 to 255 come out as sent; clamping touches just those outside.
    QTest::newRow("128 is not rescaled") << channelMessage(0, 3, 128) << 0 << 3 << 128;
    QTest::newRow("channel 512, large universe")
        << channelMessage(70000, 512, 0) << 70000 << 512 << 0;
    // The three integers end at byte 36, and the five extra bytes make the length 41. A message
    // may thus have a tail, even one that breaks the 4-byte alignment.
    QTest::newRow("trailing bytes ignored")
        << channelMessage(2, 7, 9) + QByteArray::fromHex("deadbeef01") << 2 << 7 << 9;
    // The first byte of each patch stays zero because it ends the string: the address at 12, the
    // type tags at 20. The three bytes after each are padding, whose content must not matter.
    QTest::newRow("non-zero alignment bytes")
        << withBytes(withBytes(example, 12, "00ffffff"), 20, "00414243") << 0 << 1 << 255;
}

void OscProtocolHandlerTest::acceptsChannelMessages()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, universe);
    QFETCH(int, channel);
    QFETCH(int, value);

    OscProtocolHandler handler;
    Spies spies(handler);
    handler.parseData(datagram);

    // Errors are compared first, so a refused datagram fails here and never reaches `first()` on
    // an empty channel spy.
    QCOMPARE(spies.error.count(), 0);
    QCOMPARE(spies.data.count(), 0);
    QCOMPARE(spies.channel.count(), 1);
    const QList<QVariant> arguments = spies.channel.first();
    QCOMPARE(arguments.at(0).toInt(), universe);
    QCOMPARE(arguments.at(1).toInt(), channel);
    QCOMPARE(arguments.at(2).value<uchar>(), uchar(value));
}

// Rows follow the order in which the parser tests a datagram; each refusal is one error and
// nothing else.
void OscProtocolHandlerTest::refusesDatagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("expectedError");

    const QByteArray example = channelMessage(0, 1, 255);
    // The text for a read that starts at or past the end of the data, as distinct from a string
    // that starts but has no zero byte.
    const QString outOfRange = "offset out of range while reading string";

    QTest::newRow("address without terminator")
        << QByteArray("/osc/channel") << "OSC parse error (address): unterminated OSC string";

    // The address with its padding fills exactly 16 bytes, so it reads well and the type tags
    // would start at the end of the data.
    QTest::newRow("cut after address (16 bytes)")
        << example.left(16) << "OSC parse error (type tags): " + outOfRange;
    // Byte 12, the terminator, is still there, so the address is complete although its padding is
    // cut. The next read then starts at the end, 13, and the fault is reported for the type tags,
    // not the address.
    QTest::newRow("cut inside address padding (13 bytes)")
        << example.left(13) << "OSC parse error (type tags): " + outOfRange;
    // Bytes 16-19 are ",iii", and the zero byte that should follow at 20 is gone.
    QTest::newRow("type tags without terminator")
        << example.left(20) << "OSC parse error (type tags): unterminated OSC string";

    // "iii" and its terminator need just 4 bytes where ",iii" takes 8, so the integers are taken
    // from offset 24 of the example and land at 20.
    QTest::newRow("tags without comma")
        << QByteArray("/osc/channel\0\0\0\0iii\0", 20) + example.mid(24)
        << "OSC type tag string must start with ','. Got: 'iii'";
    // "/x" would otherwise be handed on as another address; the missing comma must be reported
    // before that choice is made.
    QTest::newRow("comma tested before address")
        << QByteArray("/x\0\0iii\0", 8) << "OSC type tag string must start with ','. Got: 'iii'";
    // Four zero bytes are a valid empty string, so the read succeeds and the comma test is what
    // refuses it.
    QTest::newRow("empty tag string") << QByteArray("/osc/channel\0\0\0\0\0\0\0\0", 20)
                                      << "OSC type tag string must start with ','. Got: ''";

    // The limit is 64 characters including the comma, so 63 of the 4000 x's remain, followed by an
    // ellipsis. The three zero bytes end the 4001-byte tag string and pad it to 4004.
    QTest::newRow("long type tags are cut in the report")
        << QByteArray("/osc/channel\0\0\0\0", 16) + QByteArray(",") + QByteArray(4000, 'x') +
               QByteArray(3, '\0')
        << QStringLiteral("Unsupported OSC type tags for /osc/channel: ',") + QString(63, u'x') +
               QChar(0x2026) + QStringLiteral("' (expected ',iii')");

    // The report is cut by characters, however many bytes of UTF-8 each takes.
    const auto withTypeTags = [](const QByteArray &tags) {
        // The tags go in without a leading comma, so the comma error quotes them and shows where
        // the cut falls.
        QByteArray datagram = QByteArray("/x\0\0", 4) + tags + '\0';
        // The outer remainder gives no padding when the length is already a multiple of 4. For 64
        // euro signs the datagram is 4 + 192 + 1 = 197 bytes, and 3 zeros bring it to 200.
        return datagram + QByteArray((4 - datagram.size() % 4) % 4, '\0');
    };
    const QString euro(QChar(0x20ac));
    // Four bytes in UTF-8 but two `QChar`s in a `QString`, and the limit counts `QChar`s.
    const QString face = QString::fromUtf8("\xf0\x9f\x98\x80");
    const QString got = QStringLiteral("OSC type tag string must start with ','. Got: '");
    // Exactly at the limit, so there is no ellipsis, although the text takes 192 bytes.
    QTest::newRow("64 three-byte characters are not cut")
        << withTypeTags(euro.repeated(64).toUtf8()) << got + euro.repeated(64) + "'";
    QTest::newRow("100 three-byte characters are cut after 64")
        << withTypeTags(euro.repeated(100).toUtf8())
        << got + euro.repeated(64) + QChar(0x2026) + "'";
    // 70 faces are 140 `QChar`s; the first 64 are 32 whole faces, so the cut doesn't split a pair.
    QTest::newRow("four-byte characters count twice")
        << withTypeTags(face.repeated(70).toUtf8())
        << got + face.repeated(32) + QChar(0x2026) + "'";
    // Each 0xff byte decodes to one replacement character, giving 300 characters, of which 64 are
    // kept.
    QTest::newRow("bytes that are not UTF-8 are cut too")
        << withTypeTags(QByteArray(300, char(0xff)))
        << got + QString(64, QChar::ReplacementCharacter) + QChar(0x2026) + "'";

    // The integers that are needed are all present, so the refusal comes from the tags alone:
    // extra arguments are not ignored the way trailing bytes are.
    QTest::newRow(",iiii with enough bytes")
        << buildOscMessage("/osc/channel", "iiii", {0, 1, 2, 3})
        << "Unsupported OSC type tags for /osc/channel: ',iiii' (expected ',iii')";
    QTest::newRow(",iif") << buildOscMessage("/osc/channel", "iif", {0, 1, 2.0})
                          << "Unsupported OSC type tags for /osc/channel: ',iif' (expected ',iii')";

    QTest::newRow("cut after second integer (32 bytes)")
        << example.left(32) << "OSC parse error (/osc/channel args): not enough data for int32";
    QTest::newRow("no arguments at all")
        << example.left(24) << "OSC parse error (/osc/channel args): not enough data for int32";
    // Three of the value's four bytes are left, which must not be read as a shorter number.
    QTest::newRow("value cut short (35 bytes)")
        << example.left(35) << "OSC parse error (/osc/channel args): not enough data for int32";

    // This row and the next sit just outside both ends of the range 1-512; 512 itself is accepted
    // in the other table.
    QTest::newRow("channel 0") << channelMessage(0, 0, 255)
                               << "Invalid OSC channel 0 (must be 1-512)";
    QTest::newRow("channel 513") << channelMessage(0, 513, 255)
                                 << "Invalid OSC channel 513 (must be 1-512)";
    // Both numbers are bad here: the patch at 24 sets the universe to -1. The single expected
    // error shows that the channel is tested first and that parsing stops there.
    QTest::newRow("channel tested before universe")
        << withBytes(channelMessage(0, 0, 255), 24, "ffffffff")
        << "Invalid OSC channel 0 (must be 1-512)";
    QTest::newRow("negative channel")
        << channelMessage(0, -5, 1) << "Invalid OSC channel -5 (must be 1-512)";

    QTest::newRow("universe -1") << channelMessage(-1, 1, 255)
                                 << "Invalid OSC universe -1 (must be >= 0)";
}

void OscProtocolHandlerTest::refusesDatagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, expectedError);

    OscProtocolHandler handler;
    Spies spies(handler);
    handler.parseData(datagram);

    QCOMPARE(spies.channel.count(), 0);
    QCOMPARE(spies.data.count(), 0);
    QCOMPARE(spies.error.count(), 1);
    QCOMPARE(spies.error.first().first().toString(), expectedError);
}

// A message to an address other than /osc/channel is the host's, not a fault: it is handed on
// with its address whole and its type tags, whatever its arguments.
void OscProtocolHandlerTest::reportsOtherAddresses_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("typeTags");

    const QByteArray example = channelMessage(0, 1, 255);
    QTest::newRow("deck1/play message")
        << buildOscMessage("/deck1/play", "f", {1.0}) << "/deck1/play"
        << ",f";
    // The patch turns "/osc" into "/OSC" and keeps the length, so the rest of the message stays in
    // place.
    QTest::newRow("address is case-sensitive")
        << withBytes(example, 0, "2f4f5343") << "/OSC/channel"
        << ",iii";
    QTest::newRow("address decoded as UTF-8")
        << buildOscMessage(QStringLiteral("/\u00e9"), "iii", {0, 1, 2}) << QStringLiteral("/\u00e9")
        << ",iii";
    // Unlike type tags quoted in an error, the address is not shortened, since the receiver needs
    // all of it to act on.
    QTest::newRow("a long address is handed on whole")
        << buildOscMessage(QStringLiteral("/") + QString(60000, u'a'), "f", {1.0})
        << QStringLiteral("/") + QString(60000, u'a') << ",f";
    // 16 bytes of address and 4 of type tags make 20, so the float is missing altogether. The
    // message is still reported, which means a receiver has to check the arguments itself.
    QTest::newRow("arguments not looked at")
        << buildOscMessage("/deck1/volume", "f", {0.5}).left(20) << "/deck1/volume"
        << ",f";
}

void OscProtocolHandlerTest::reportsOtherAddresses()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, address);
    QFETCH(QString, typeTags);

    OscProtocolHandler handler;
    Spies spies(handler);
    handler.parseData(datagram);

    // Counts can't be negative, so a sum of zero means that each of them is zero.
    QCOMPARE(spies.error.count() + spies.channel.count() + spies.data.count(), 0);
    QCOMPARE(spies.other.count(), 1);
    QCOMPARE(spies.other.first().at(0).toString(), address);
    QCOMPARE(spies.other.first().at(1).toString(), typeTags);
    // A message that is not inside a bundle starts at offset 0.
    QCOMPARE(spies.other.first().at(2).value<qsizetype>(), 0);
}

// No bytes at all give no signal, not even an error. An empty element inside a bundle is different
// and is reported as a failed address read.
void OscProtocolHandlerTest::ignoresEmptyDatagram()
{
    OscProtocolHandler handler;
    Spies spies(handler);
    handler.parseData(QByteArray());

    QCOMPARE(spies.channel.count() + spies.error.count() + spies.data.count() + spies.other.count(),
             0);
}

// Outcomes in the order the handler gives them: "channel u c v" or the error text.
void OscProtocolHandlerTest::takesBundlesApart_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("outcomes");

    const QByteArray first = channelMessage(0, 1, 255);
    const QByteArray second = channelMessage(3, 512, 7);
    const QByteArray play = buildOscMessage("/deck1/play", "f", {1.0});
    // Marks a fault in a bundle's own framing, after which nothing more is read, not even from the
    // bundles around it. A fault inside an element's message has no such prefix; it ends in "in
    // bundle element at offset N", and the elements after it are still read. Either way, what was
    // reported earlier stands.
    const QString bundleError = "OSC parse error (bundle): ";

    QTest::newRow("bundle of our own") << wrapOscBundle(first) << QStringList{"channel 0 1 255"};
    // A header with no elements is a valid bundle and yields neither message nor error.
    QTest::newRow("empty bundle") << bundleHeader() << QStringList{};
    // The seconds half of the time tag is at its maximum, yet the message must arrive during the
    // parse call, since the outcomes are compared straight after it.
    QTest::newRow("time tag is not waited for")
        << bundleOf({first}, 0xffffffff00000000) << QStringList{"channel 0 1 255"};
    // Elements at 20, 60 and 84: each is 4 bytes after its size field.
    QTest::newRow("flat, a bad element in the middle")
        << bundleOf({first, play, second})
        << QStringList{"channel 0 1 255", "other /deck1/play ,f at 60", "channel 3 512 7"};
    // Three 36-byte contents, each behind a 4-byte size, start at 20, 60 and 100. The last is a
    // message cut to 32 bytes; its size field agrees with that, so the framing is sound and only
    // the message fails.
    QTest::newRow("each element by the single-message rules")
        << bundleOf({channelMessage(0, 0, 1), channelMessage(-1, 1, 1), first.left(32)})
        << QStringList{"Invalid OSC channel 0 (must be 1-512) in bundle element at offset 20",
                       "Invalid OSC universe -1 (must be >= 0) in bundle element at offset 60",
                       "OSC parse error (/osc/channel args): not enough data for int32 in bundle "
                       "element at offset 100"};
    // Outer elements at 20 and 100; the inner bundle at 60 holds its element at 80.
    QTest::newRow("nested, in order")
        << bundleOf({first, bundleOf({second}), channelMessage(1, 2, 3)})
        << QStringList{"channel 0 1 255", "channel 3 512 7", "channel 1 2 3"};
    // A size of 0 passes the framing checks, so the element fails as a message and the one after
    // it is still delivered.
    QTest::newRow("empty element")
        << bundleHeader() + element({}) + element(first)
        << QStringList{"OSC parse error (address): offset out of range while reading string in "
                       "bundle element at offset 20",
                       "channel 0 1 255"};

    // Seven bytes without the closing zero are already taken for a bundle, not for an address
    // lacking its terminator.
    QTest::newRow("bare marker") << QByteArray("#bundle")
                                 << QStringList{bundleError + "bundle at offset 0: header shorter "
                                                              "than 16 bytes (7 bytes)"};
    QTest::newRow("header cut inside the time tag")
        << bundleHeader().left(12)
        << QStringList{bundleError + "bundle at offset 0: header shorter than 16 bytes (12 bytes)"};
    // Replaces "dle" and its zero byte by "dleX". The header keeps its 16 bytes, so the length
    // check passes and the marker check is reached.
    QTest::newRow("marker not followed by a zero byte")
        << withBytes(bundleHeader(), 4, "646c6558")
        << QStringList{bundleError + "bundle at offset 0: \"#bundle\" is not followed by a zero "
                                     "byte"};
    // The good element ends at 16 + 4 + 36 = 56, where two bytes can't hold a size. The error
    // names the offset of the size field, while the size errors below name that of the content,
    // 60.
    QTest::newRow("size field cut short after a good element")
        << bundleOf({first}) + QByteArray(2, '\0')
        << QStringList{"channel 0 1 255", bundleError + "bundle element size at offset 56: 2 "
                                                        "bytes left, too few for a size"};
    // -4 is a multiple of 4, so the sign alone is at fault. The good message after it must not be
    // reported, because without a usable size the next element can't be located.
    QTest::newRow("negative size after a good element")
        << bundleOf({first}) + int32Bytes(-4) + first
        << QStringList{"channel 0 1 255",
                       bundleError + "bundle element at offset 60: negative size -4"};
    // 35 fits in the 36 bytes that follow, so this can fail on alignment alone.
    QTest::newRow("size not a multiple of 4 after a good element")
        << bundleOf({first}) + int32Bytes(35) + first
        << QStringList{"channel 0 1 255",
                       bundleError + "bundle element at offset 60: size 35 is not a multiple of 4"};
    // 40 is aligned, so this can fail on length alone.
    QTest::newRow("size runs past the end after a good element")
        << bundleOf({first}) + int32Bytes(40) + first
        << QStringList{"channel 0 1 255", bundleError + "bundle element at offset 60: size 40 "
                                                        "runs past the end (36 bytes left)"};
    QTest::newRow("first element runs past the end")
        << bundleHeader() + int32Bytes(36) + first.left(32)
        << QStringList{bundleError +
                       "bundle element at offset 20: size 36 runs past the end (32 bytes left)"};
    // The inner bundle's content starts at 60, its first element at 80, the faulty one at 120.
    QTest::newRow("nested bundle malformed after good elements")
        << bundleOf({first, bundleOf({second}) + int32Bytes(7) + QByteArray(8, '\0'),
                     channelMessage(1, 2, 3)})
        << QStringList{"channel 0 1 255", "channel 3 512 7",
                       bundleError + "bundle element at offset 120: size 7 is not a multiple of 4"};
    // The inner bundle is 8 bytes long, and its header is measured against those bytes. Its
    // offset, 60, counts from the start of the datagram, not of the outer bundle's content.
    QTest::newRow("nested bundle with a short header")
        << bundleOf({first, QByteArray("#bundle\0", 8)})
        << QStringList{"channel 0 1 255",
                       bundleError + "bundle at offset 60: header shorter than 16 bytes (8 bytes)"};
    // The deepest nesting allowed. The next row adds one level, whose bundle starts at 64 * 20 =
    // 1280, and the message inside is then not reported.
    QTest::newRow("nested 64 deep") << nestedBundle(64, first) << QStringList{"channel 0 1 255"};
    QTest::newRow("nested 65 deep")
        << nestedBundle(65, first)
        << QStringList{bundleError + "bundle at offset 1280: nested more than 64 deep"};
}

void OscProtocolHandlerTest::takesBundlesApart()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, outcomes);

    OscProtocolHandler handler;
    QStringList seen;
    recordOutcomes(handler, seen);
    // `recordOutcomes` doesn't listen to this signal, so it needs a spy of its own to show that it
    // stays silent.
    QSignalSpy data(&handler, &OscProtocolHandler::oscDataReceived);
    handler.parseData(datagram);

    QCOMPARE(seen, outcomes);
    QCOMPARE(data.count(), 0);
}

void OscProtocolHandlerTest::passesOverFeedback_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QList<qsizetype>>("feedbackOffsets");
    QTest::addColumn<QStringList>("outcomes");

    const QByteArray volume = buildOscMessage(QStringLiteral("/deck1/volume"), "f", {0.5});
    const QByteArray other = buildOscMessage(QStringLiteral("/other"), "i", {1});
    const QByteArray channel = channelMessage(0, 7, 9);
    // 16 bytes of header and 4 of size. With 24 bytes for `volume` and 16 for `other`, `second` is
    // 20 + 24 + 4 = 48 and `third` is 48 + 16 + 4 = 68.
    const qsizetype first = 20;
    const qsizetype second = first + volume.size() + 4;
    const qsizetype third = second + other.size() + 4;

    QTest::newRow("message") << volume << QList<qsizetype>{0} << QStringList();
    // The same bytes as in the row above but with no offset marked, so the predicate, not the
    // address, decides what is dropped.
    QTest::newRow("message not feedback")
        << volume << QList<qsizetype>{} << QStringList{"other /deck1/volume ,f at 0"};
    // The data ends after the address, which would otherwise be an error in the type tags. Marked
    // as feedback, the message is passed over without one.
    QTest::newRow("without type tags")
        << QByteArray("/deck1/volume\0\0\0", 16) << QList<qsizetype>{0} << QStringList();
    QTest::newRow("bundle") << bundleOf({volume, other, channel}) << QList<qsizetype>{first}
                            << QStringList{QStringLiteral("other /other ,i at %1").arg(second),
                                           "channel 0 7 9"};
    // All three offsets are marked, yet the channel message is still delivered: the predicate has
    // no say over /osc/channel.
    QTest::newRow("a channel stays a channel")
        << bundleOf({volume, other, channel}) << QList<qsizetype>{first, second, third}
        << QStringList{"channel 0 7 9"};
}

void OscProtocolHandlerTest::passesOverFeedback()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QList<qsizetype>, feedbackOffsets);
    QFETCH(QStringList, outcomes);

    OscProtocolHandler handler;
    QStringList seen;
    recordOutcomes(handler, seen);
    // Returning true tells the handler to drop the message at that offset. Offsets count from the
    // start of the datagram, as in `otherAddressReceived`.
    handler.parseDatagram(datagram, [&feedbackOffsets](qsizetype offset) {
        return feedbackOffsets.contains(offset);
    });

    QCOMPARE(seen, outcomes);
}

void OscProtocolHandlerTest::describesTimeTags_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("description");

    QTest::newRow("a message has none") << channelMessage(0, 1, 2) << "";
    // In OSC the time tag value 1 means "immediately" instead of a moment in time.
    QTest::newRow("our own bundle")
        << wrapOscBundle(channelMessage(0, 1, 2)) << "timetag=immediately";
    // The upper half counts seconds since 1900, and 0x83aa7e80 is 2208988800, the start of 1970.
    // The lower half is a fraction of 2^32, so 0x80000000 is half a second.
    QTest::newRow("a half second past 1970")
        << bundleOf({}, 0x83aa7e8080000000) << "timetag=1970-01-01T00:00:00.500Z";
    // Just 1 is special; 0 is read as an ordinary time.
    QTest::newRow("zero is the epoch of 1900")
        << bundleOf({}, 0) << "timetag=1900-01-01T00:00:00.000Z";
    // One byte short of a full header gives an empty description, the same as for a plain message.
    QTest::newRow("header too short") << bundleHeader().left(15) << "";
}

void OscProtocolHandlerTest::describesTimeTags()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, description);

    QCOMPARE(OscProtocolHandler::timeTagDescription(datagram), description);
}

void OscProtocolHandlerTest::readsOscStrings_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint32>("offset");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("nextOffset");
    QTest::addColumn<QString>("error");

    // The length is given because the literal contains zero bytes. "ab" takes 4 bytes, while
    // "cdef" takes 8, since its terminator needs a fresh group of four.
    const QByteArray twoStrings("ab\0\0cdef\0\0\0\0", 12);
    QTest::newRow("first string") << twoStrings << 0 << true << "ab" << 4 << "";
    QTest::newRow("second string") << twoStrings << 4 << true << "cdef" << 12 << "";
    // The text ends at the zero byte, and the next offset is rounded up to 4 without looking at
    // the "x" in the padding.
    QTest::newRow("padding left unread") << QByteArray("ab\0xy", 5) << 0 << true << "ab" << 4 << "";
    // Rounding up would give 4, past the end, so the offset stops at the data's size, 3.
    QTest::newRow("ends inside padding") << QByteArray("ab\0", 3) << 0 << true << "ab" << 3 << "";
    QTest::newRow("empty text") << QByteArray("\0\0\0\0", 4) << 0 << true << "" << 4 << "";
    // On failure the text stays empty and the offset does not move, as in the two rows after this
    // one.
    QTest::newRow("unterminated") << QByteArray("abcd") << 0 << false << "" << 0
                                  << "unterminated OSC string";
    QTest::newRow("negative offset")
        << twoStrings << -1 << false << "" << -1 << "offset out of range while reading string";
    QTest::newRow("offset at end")
        << twoStrings << 12 << false << "" << 12 << "offset out of range while reading string";
}

void OscProtocolHandlerTest::readsOscStrings()
{
    QFETCH(QByteArray, data);
    QFETCH(qint32, offset);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(qint32, nextOffset);
    QFETCH(QString, error);

    const OscProtocolHandler handler;
    QString readText;
    QString readError;
    // The call moves `offset` in place, so the comparison with `nextOffset` has to come after it.
    QCOMPARE(handler.readOscString(data, offset, readText, readError), ok);
    QCOMPARE(readText, text);
    QCOMPARE(offset, nextOffset);
    QCOMPARE(readError, error);
}

void OscProtocolHandlerTest::readsOscInt32_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint32>("offset");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint32>("value");
    QTest::addColumn<qint32>("nextOffset");

    const QByteArray data = QByteArray::fromHex("00000001fffffff9");
    QTest::newRow("first") << data << 0 << true << 1 << 4;
    // Read in the wrong byte order, fffffff9 would not be -7, so this row fixes the order as well
    // as the sign.
    QTest::newRow("negative, big-endian") << data << 4 << true << -7 << 8;
    // Integers can be read from any offset: bytes 2-5 are 00 01 ff ff.
    QTest::newRow("unaligned") << data << 2 << true << 0x0001ffff << 6;
    QTest::newRow("three bytes left") << data << 5 << false << 0 << 5;
    QTest::newRow("at end") << data << 8 << false << 0 << 8;
    QTest::newRow("negative offset") << data << -4 << false << 0 << -4;
}

void OscProtocolHandlerTest::readsOscInt32()
{
    QFETCH(QByteArray, data);
    QFETCH(qint32, offset);
    QFETCH(bool, ok);
    QFETCH(qint32, value);
    QFETCH(qint32, nextOffset);

    const OscProtocolHandler handler;
    qint32 readValue = 0;
    QString readError;
    QCOMPARE(handler.readOscInt32(data, offset, readValue, readError), ok);
    QCOMPARE(readValue, value);
    QCOMPARE(offset, nextOffset);
    // Every failing row expects the same text, even the one with a negative offset, so the table
    // needs no error column.
    QCOMPARE(readError, ok ? QString() : QStringLiteral("not enough data for int32"));
}

void OscProtocolHandlerTest::writesProtocolTypeOnlyWhenChanged()
{
    OscProtocolHandler handler;
    capturedMessages.clear();
    // The handler applies to the whole process, so it is installed as late as possible, after the
    // list is cleared and the object under test is built.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // Expected to log nothing, which holds because a new handler already has type 0. The next call
    // changes it and logs once; the one after repeats it and is silent.
    handler.setProtocolType(OscProtocolHandler::ProtocolType(0));
    handler.setProtocolType(OscProtocolHandler::ProtocolType(1));
    handler.setProtocolType(OscProtocolHandler::ProtocolType(1));
    // Must come before the comparison: a failing `QCOMPARE` returns from the function at once and
    // would leave the capturing handler installed for the rest of the run.
    qInstallMessageHandler(previous);

    QCOMPARE(capturedMessages, QStringList{"OscProtocolHandler: protocol type set to 1"});
}

// Runs the tests with a core application, so no display is needed. The moc file is included below
// because the `Q_OBJECT` class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(OscProtocolHandlerTest)
#include "tst_oscprotocolhandler.moc"
