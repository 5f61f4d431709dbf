/*
 * Builds random OSC messages and bundles and checks that liblo and the project's encoder, decoder,
 * text form and protocol handler agree on them. One test feeds our encoder's packets to liblo; the
 * others let liblo serialise a message or bundle and hand the bytes to our side. compareWithLiblo
 * is the shared judge of decoded messages: it has liblo read its own bytes back, then compares
 * argument by argument. The builders return raw liblo pointers, so a test puts what it receives
 * into an owning pointer before the first check can return early.
 */
#include "osc/oscdecoder.h"
#include "osc/oscencoding.h"
#include "osc/oscpackettext.h"
#include "osc/oscprotocolhandler.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <lo/lo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// liblo reads and writes the same wire format independently of our code, so agreeing with it in
// both directions on random input is evidence that the byte layout is right, not just
// self-consistent. A fixed seed keeps every run the same.
namespace {

// The floors at the end of the bundle and text tests are fractions of this count, and whether the
// random cases reach them depends on the seed, so a change to either number can make those floors
// fail.
constexpr int caseCount = 300;
constexpr quint32 seed = 0x05c0ffee;

// Lets a unique_ptr release a message when a failed check returns early from a test. A message
// that was added to a bundle must not get such an owner as well, since the bundle's deleter
// releases it.
struct LoMessageDeleter
{
    void operator()(lo_message message) const { lo_message_free(message); }
};
using LoMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, LoMessageDeleter>;

// liblo's serialise functions allocate the result with malloc when they are given no buffer, so it
// has to go back through free rather than delete.
struct FreeDeleter
{
    void operator()(void *memory) const { std::free(memory); }
};

// Text without NUL, mixing ASCII with two- and three-byte UTF-8 and a four-byte character.
QString randomText(QRandomGenerator &random, int maxLength)
{
    // Each character here is a single UTF-16 unit, so at() picks a whole one. The four-byte
    // character needs a surrogate pair and is therefore appended as a string below. maxLength
    // counts characters, so the UTF-8 form can be longer.
    static const QString alphabet = QStringLiteral("abcXYZ019/_-. \u00e9\u00fc\u20ac\u65e5");
    QString text;
    const int length = random.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i) {
        if (random.bounded(20) == 0) {
            text += QStringLiteral("\U0001F3B5");
        } else {
            text += alphabet.at(random.bounded(int(alphabet.size())));
        }
    }
    return text;
}

// Mixes three sizes: small signed numbers, 0 to 4294967295, and the full 64 bits. The last two
// often exceed an int32, which exercises the narrowing that compareArgument expects for the tag
// 'i'.
qint64 randomInteger(QRandomGenerator &random)
{
    switch (random.bounded(3)) {
    case 0:
        return random.bounded(-1000, 1000);
    case 1:
        return qint64(random.generate());
    default:
        return qint64(random.generate64());
    }
}

// The factor lies in [-0.5, 0.5) and the exponent runs from -5 to 29, so the magnitude stays at or
// below 5e28. That is well within a float's range, and narrowing the result cannot give infinity.
double randomReal(QRandomGenerator &random)
{
    return (random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(-5, 30));
}

QVariant randomValue(QRandomGenerator &random, char tag)
{
    switch (tag) {
    case 'i':
    case 'h':
        return randomInteger(random);
    case 'f':
    case 'd':
        return randomReal(random);
    default:
        return randomText(random, 9);
    }
}

// liblo's argument pointers are only 4-byte aligned, while lo_arg as a union asks for 8: the
// fields are copied out rather than accessed through the union.
template <typename T> T argumentAs(const lo_arg *argument)
{
    // T has to be trivially copyable, and its size decides how many bytes are read, so the caller
    // must pick it from the type tag.
    T value;
    std::memcpy(&value, argument, sizeof value);
    return value;
}

// Expects liblo's value to match what was given to our encoder. A failed QCOMPARE leaves just this
// helper, so the calling loop goes on to the next argument with the test already marked as failed.
void compareArgument(char tag, const lo_arg *argument, const QVariant &value)
{
    const char *bytes = reinterpret_cast<const char *>(argument);
    switch (tag) {
    case 'i':
        // Integers wider than 32 bits are expected to keep their low 32 bits: 4294967295 must
        // arrive as -1.
        QCOMPARE(argumentAs<qint32>(argument), qint32(quint32(quint64(value.toLongLong()))));
        break;
    case 'h':
        QCOMPARE(argumentAs<qint64>(argument), value.toLongLong());
        break;
    case 'f':
        QCOMPARE(argumentAs<float>(argument), float(value.toDouble()));
        break;
    case 'd':
        QCOMPARE(argumentAs<double>(argument), value.toDouble());
        break;
    case 's':
        QCOMPARE(QByteArray(bytes), value.toString().toUtf8());
        break;
    case 'b':
        // liblo's blob starts with its length as an int32, in host order after deserialising, and
        // the data follows 4 bytes in. The length is needed because a blob may hold zero bytes.
        QCOMPARE(QByteArray(bytes + 4, argumentAs<qint32>(argument)), value.toString().toUtf8());
        break;
    }
}

// What the parser must make of a channel message with these numbers.
QString expectedRefusal(qint32 universe, qint32 channel)
{
    // The channel is judged before the universe, so universe -1 with channel 513 must be refused
    // for its channel. An empty result means the message is to be accepted.
    if (channel < 1 || channel > 512) {
        return QStringLiteral("Invalid OSC channel %1 (must be 1-512)").arg(channel);
    }
    if (universe < 0) {
        return QStringLiteral("Invalid OSC universe %1 (must be >= 0)").arg(universe);
    }
    return {};
}

qint32 randomChannelField(QRandomGenerator &random, int low, int high)
{
    // One draw in eight is any 32-bit pattern, to reach far outside the range; the others stay
    // within low to high, both included.
    return random.bounded(8) == 0 ? qint32(random.generate()) : random.bounded(low, high + 1);
}

// Frees the nested bundles and the messages along with the outer bundle, so one owner at the top
// is enough for a whole tree.
struct LoBundleDeleter
{
    void operator()(lo_bundle bundle) const { lo_bundle_free_recursive(bundle); }
};
using LoBundle = std::unique_ptr<std::remove_pointer_t<lo_bundle>, LoBundleDeleter>;

QByteArray serialised(lo_message message, const QByteArray &path)
{
    size_t size = 0;
    // The null buffer makes liblo allocate one and report its length in size. The QByteArray below
    // takes a copy before the buffer is freed on return.
    const std::unique_ptr<void, FreeDeleter> bytes(
        lo_message_serialise(message, path.constData(), nullptr, &size));
    return QByteArray(static_cast<const char *>(bytes.get()), qsizetype(size));
}

QByteArray serialised(lo_bundle bundle)
{
    size_t size = 0;
    const std::unique_ptr<void, FreeDeleter> bytes(lo_bundle_serialise(bundle, nullptr, &size));
    return QByteArray(static_cast<const char *>(bytes.get()), qsizetype(size));
}

// A message of random arguments of every type liblo writes, at a random address.
struct LoBuiltMessage
{
    QByteArray path;
    // Not owned here: a LoMessage or the enclosing bundle frees it, and this struct must not be
    // used for its message after that.
    lo_message message = nullptr;
    // Stays empty for a message that is not in a bundle, which compareWithLiblo expects of the
    // decoded message too.
    std::optional<OscTimeTag> timeTag;
};

LoBuiltMessage randomLoMessage(QRandomGenerator &random)
{
    // sizeof counts the terminating NUL, hence the -1 in the draw below: 14 tags give indexes 0 to
    // 13.
    static const char tags[] = "ifsSbhtdcmTFNI";
    LoBuiltMessage built{"/" + randomText(random, 12).toUtf8(), lo_message_new(), std::nullopt};
    const int tagCount = random.bounded(9);
    for (int t = 0; t < tagCount; ++t) {
        switch (tags[random.bounded(int(sizeof tags) - 1)]) {
        case 'i':
            lo_message_add_int32(built.message, qint32(randomInteger(random)));
            break;
        case 'f':
            lo_message_add_float(built.message, float(randomReal(random)));
            break;
        case 's':
            lo_message_add_string(built.message, randomText(random, 9).toUtf8().constData());
            break;
        case 'S':
            lo_message_add_symbol(built.message, randomText(random, 9).toUtf8().constData());
            break;
        case 'b': {
            // liblo makes no blob of 0 bytes; the decoder's tests cover that one.
            QByteArray bytes(random.bounded(1, 9), Qt::Uninitialized);
            for (char &byte : bytes) {
                byte = char(random.bounded(256));
            }
            lo_blob blob = lo_blob_new(qint32(bytes.size()), bytes.constData());
            lo_message_add_blob(built.message, blob);
            // The message has its own copy of the data by now, so the blob made for the call is
            // released here.
            lo_blob_free(blob);
            break;
        }
        case 'h':
            lo_message_add_int64(built.message, randomInteger(random));
            break;
        case 't':
            // A braced list is evaluated from left to right, so the seconds are drawn before the
            // fraction with every compiler and the sequence stays repeatable.
            lo_message_add_timetag(built.message, {random.generate(), random.generate()});
            break;
        case 'd':
            lo_message_add_double(built.message, randomReal(random));
            break;
        case 'c':
            lo_message_add_char(built.message, char(random.bounded(32, 127)));
            break;
        case 'm': {
            uint8_t midi[4];
            for (uint8_t &byte : midi) {
                byte = uint8_t(random.bounded(256));
            }
            lo_message_add_midi(built.message, midi);
            break;
        }
        case 'T':
            lo_message_add_true(built.message);
            break;
        case 'F':
            lo_message_add_false(built.message);
            break;
        case 'N':
            lo_message_add_nil(built.message);
            break;
        case 'I':
            lo_message_add_infinitum(built.message);
            break;
        }
    }
    return built;
}

lo_timetag randomLoTimeTag(QRandomGenerator &random)
{
    // liblo's own LO_TT_IMMEDIATE is a C compound literal, which C++ does not have.
    if (random.bounded(3) == 0) {
        return {0, 1};
    }
    return {random.generate(), random.generate()};
}

// A bundle of messages and bundles, nested up to `depth` levels, and the messages it holds in
// packet order with the time tag of the bundle that holds each. The bundle owns the messages.
lo_bundle randomLoBundle(QRandomGenerator &random, int depth, std::vector<LoBuiltMessage> &held)
{
    const lo_timetag timeTag = randomLoTimeTag(random);
    // The 64-bit form has the seconds in the upper half and the fraction in the lower, so liblo's
    // {0, 1} becomes the value 1.
    const OscTimeTag ours{(quint64(timeTag.sec) << 32) | timeTag.frac};
    lo_bundle bundle = lo_bundle_new(timeTag);
    // Zero to four elements, so empty bundles occur as well and must decode without error to no
    // messages.
    const int elementCount = random.bounded(5);
    for (int e = 0; e < elementCount; ++e) {
        if (depth > 1 && random.bounded(3) == 0) {
            // The recursive call appends to the same list before the next element is drawn, which
            // keeps held in packet order. Its messages carry the inner bundle's own time tag.
            lo_bundle_add_bundle(bundle, randomLoBundle(random, depth - 1, held));
            continue;
        }
        LoBuiltMessage built = randomLoMessage(random);
        built.timeTag = ours;
        lo_bundle_add_message(bundle, built.path.constData(), built.message);
        held.push_back(std::move(built));
    }
    return bundle;
}

// Compares our reading of one argument with liblo's reading of the same bytes.
void compareDecoded(char tag, const lo_arg *argument, const OscArgument &decoded)
{
    const char *bytes = reinterpret_cast<const char *>(argument);
    QCOMPARE(decoded.tag, tag);
    switch (tag) {
    case 'i':
        QCOMPARE(decoded.integer, qint64(argumentAs<qint32>(argument)));
        break;
    case 'h':
        QCOMPARE(decoded.integer, argumentAs<qint64>(argument));
        break;
    case 'f':
        // QCOMPARE treats nearly equal floating-point numbers as equal, so the bit patterns are
        // compared instead. The float went through a double on our side, which is exact, so
        // narrowing it restores the same bits.
        QCOMPARE(std::bit_cast<quint32>(float(decoded.real)),
                 std::bit_cast<quint32>(argumentAs<float>(argument)));
        break;
    case 'd':
        QCOMPARE(std::bit_cast<quint64>(decoded.real),
                 std::bit_cast<quint64>(argumentAs<double>(argument)));
        break;
    case 's':
    case 'S':
        QCOMPARE(decoded.bytes, QByteArray(bytes));
        break;
    case 'b':
        QCOMPARE(decoded.bytes, QByteArray(bytes + 4, argumentAs<qint32>(argument)));
        break;
    case 't': {
        const auto timeTag = argumentAs<lo_timetag>(argument);
        QCOMPARE(decoded.timeTag.value, (quint64(timeTag.sec) << 32) | timeTag.frac);
        break;
    }
    case 'c':
        // Going through uchar keeps a byte of 0x80 or more positive where char is signed.
        QCOMPARE(decoded.integer, qint64(uchar(argumentAs<char>(argument))));
        break;
    case 'm': {
        const auto midi = argumentAs<std::array<uint8_t, 4>>(argument);
        // The four bytes form one number with the first byte on top: 00 90 3c 7f gives 0x00903c7f.
        // Widening the first byte as unsigned keeps the result positive when that byte is 0x80 or
        // more.
        QCOMPARE(decoded.integer,
                 qint64(quint32(midi[0]) << 24 | midi[1] << 16 | midi[2] << 8 | midi[3]));
        break;
    }
    default:
        QVERIFY(decoded.elements.empty());
    }
}

// liblo reads the message's own bytes back; our decoder's view of the same message, wherever it
// sat in the packet, must give the same address, tags and values.
void compareWithLiblo(const LoBuiltMessage &built, const OscMessage &decoded,
                      const QByteArray &packet)
{
    QByteArray bytes = serialised(built.message, built.path);
    // A message inside a bundle has the same bytes as one on its own, so the slice at the decoded
    // offset must equal the fresh serialisation. This is what proves the offset right.
    QCOMPARE(packet.mid(decoded.offset, bytes.size()), bytes);
    int result = 0;
    const LoMessage read(lo_message_deserialise(bytes.data(), size_t(bytes.size()), &result));
    QVERIFY2(read, qPrintable(QStringLiteral("liblo error %1").arg(result)));

    QCOMPARE(decoded.address.toUtf8(), built.path);
    const QByteArray types(lo_message_get_types(read.get()));
    QCOMPARE(decoded.typeTags, types);
    // Has to hold before the loop, which indexes the decoded arguments by tag position. That works
    // because randomLoMessage writes no arrays, so each tag stands for one argument.
    QCOMPARE(qsizetype(decoded.arguments.size()), types.size());
    lo_arg **arguments = lo_message_get_argv(read.get());
    for (qsizetype t = 0; t < types.size(); ++t) {
        compareDecoded(types.at(t), arguments[t], decoded.arguments.at(size_t(t)));
    }
    QCOMPARE(decoded.timeTag.has_value(), built.timeTag.has_value());
    if (built.timeTag) {
        QCOMPARE(decoded.timeTag->value, built.timeTag->value);
    }
}

} // namespace

// The five tests seed their generators with seed plus 0 to 4, so a change in what one of them
// draws does not shift the cases of the others.
class OscLibloAgreementTest : public QObject
{
    Q_OBJECT

private slots:
    void libloReadsOurMessages();
    void weReadLibloChannelMessages();
    void weDecodeLibloMessages();
    void weDecodeLibloBundles();
    void ourTextOfLibloMessagesReadsBackToTheirBytes();
};

void OscLibloAgreementTest::libloReadsOurMessages()
{
    // Leaves out S, t, c and m, for which randomValue and compareArgument have no case of their
    // own.
    static const char tags[] = "ihfdsbTFNI";
    QRandomGenerator random(seed);
    for (int n = 0; n < caseCount; ++n) {
        const QString address = "/" + randomText(random, 20);
        QByteArray typeTags;
        QVariantList values;
        const int tagCount = random.bounded(9);
        for (int t = 0; t < tagCount; ++t) {
            const char tag = tags[random.bounded(int(sizeof tags) - 1)];
            typeTags += tag;
            if (QByteArrayView("ihfdsb").contains(tag)) {
                values.append(randomValue(random, tag));
            }
        }

        QString error;
        QByteArray packet = buildOscMessage(address, QString::fromLatin1(typeTags), values, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The returned path points into packet, so packet must stay alive and unchanged while path
        // is in use.
        const char *path = lo_get_path(packet.data(), packet.size());
        QVERIFY(path);
        QCOMPARE(QByteArray(path), address.toUtf8());

        int result = 0;
        const LoMessage message(
            lo_message_deserialise(packet.data(), size_t(packet.size()), &result));
        QVERIFY2(message, qPrintable(QStringLiteral("liblo refused case %1 (%2): error %3")
                                         .arg(n)
                                         .arg(packet.toHex(' '))
                                         .arg(result)));
        QCOMPARE(QByteArray(lo_message_get_types(message.get())), typeTags);
        // liblo works this length out from the arguments it read, so equality shows that the
        // packet has neither missing padding nor surplus bytes at its end.
        QCOMPARE(lo_message_length(message.get(), path), size_t(packet.size()));

        lo_arg **arguments = lo_message_get_argv(message.get());
        qsizetype valueIndex = 0;
        for (int t = 0; t < tagCount; ++t) {
            if (QByteArrayView("ihfdsb").contains(typeTags.at(t))) {
                compareArgument(typeTags.at(t), arguments[t], values.at(valueIndex++));
            }
        }
    }
}

void OscLibloAgreementTest::weReadLibloChannelMessages()
{
    QRandomGenerator random(seed + 1);
    OscProtocolHandler handler;
    QSignalSpy channels(&handler, &OscProtocolHandler::oscChannelReceived);
    QSignalSpy errors(&handler, &OscProtocolHandler::protocolError);

    for (int n = 0; n < caseCount; ++n) {
        // The ranges reach a little past each limit that matters: universes from -2, channels from
        // -1 to 514, and values from -300 to 600 around the 0 to 255 that can be sent on.
        const qint32 universe = randomChannelField(random, -2, 100000);
        const qint32 channel = randomChannelField(random, -1, 514);
        const qint32 value = randomChannelField(random, -300, 600);

        const LoMessage message(lo_message_new());
        lo_message_add_int32(message.get(), universe);
        lo_message_add_int32(message.get(), channel);
        lo_message_add_int32(message.get(), value);
        size_t size = 0;
        const std::unique_ptr<void, FreeDeleter> bytes(
            lo_message_serialise(message.get(), "/osc/channel", nullptr, &size));
        QVERIFY(bytes);

        // The handler and its spies serve all cases, so signals of the previous case are dropped
        // before the counts are checked.
        channels.clear();
        errors.clear();
        handler.parseData(QByteArray(static_cast<const char *>(bytes.get()), qsizetype(size)));

        const QString refusal = expectedRefusal(universe, channel);
        if (refusal.isEmpty()) {
            QCOMPARE(errors.count(), 0);
            QCOMPARE(channels.count(), 1);
            QCOMPARE(channels.first().at(0).toInt(), universe);
            QCOMPARE(channels.first().at(1).toInt(), channel);
            // A value out of range is clamped, not refused: -300 arrives as 0 and 600 as 255.
            QCOMPARE(channels.first().at(2).value<uchar>(), uchar(std::clamp(value, 0, 255)));
        } else {
            QCOMPARE(channels.count(), 0);
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toString(), refusal);
        }
    }
}

void OscLibloAgreementTest::weDecodeLibloMessages()
{
    QRandomGenerator random(seed + 2);
    for (int n = 0; n < caseCount; ++n) {
        const LoBuiltMessage built = randomLoMessage(random);
        // Takes over the raw pointer before any check, as built does not free it.
        const LoMessage owner(built.message);
        const QByteArray packet = serialised(built.message, built.path);

        const OscDecodedPacket decoded = decodeOscPacket(packet);
        QVERIFY2(decoded.isWellFormed(), qPrintable(decoded.errors.value(0).text));
        QCOMPARE(decoded.messages.size(), 1);
        compareWithLiblo(built, decoded.messages.first(), packet);
    }
}

void OscLibloAgreementTest::weDecodeLibloBundles()
{
    QRandomGenerator random(seed + 3);
    int messagesInNestedBundles = 0;
    for (int n = 0; n < caseCount; ++n) {
        std::vector<LoBuiltMessage> held;
        const LoBundle bundle(randomLoBundle(random, 3, held));
        const QByteArray packet = serialised(bundle.get());

        const OscDecodedPacket decoded = decodeOscPacket(packet);
        QVERIFY2(decoded.isWellFormed(), qPrintable(decoded.errors.value(0).text));
        // Must hold before the loop pairs messages by position. The decoder gives one flat list,
        // whatever the nesting.
        QCOMPARE(qsizetype(decoded.messages.size()), qsizetype(held.size()));
        for (size_t m = 0; m < held.size(); ++m) {
            compareWithLiblo(held[m], decoded.messages.at(qsizetype(m)), packet);
            // The packet's own tag is the outermost one, so a different tag means the message sat
            // deeper. Nested messages whose tag happens to equal it go uncounted, which makes the
            // count a lower bound.
            if (held[m].timeTag != oscBundleTimeTag(packet)) {
                ++messagesInNestedBundles;
            }
        }
    }
    // The cases must reach inside nested bundles, or the time tags above prove little.
    QVERIFY(messagesInNestedBundles > caseCount / 2);
}

void OscLibloAgreementTest::ourTextOfLibloMessagesReadsBackToTheirBytes()
{
    QRandomGenerator random(seed + 4);
    int readBack = 0;
    for (int n = 0; n < caseCount; ++n) {
        const LoBuiltMessage built = randomLoMessage(random);
        const LoMessage owner(built.message);
        // The text form keeps time tags to the millisecond, and an address ends at a space.
        if (QByteArrayView(lo_message_get_types(built.message)).contains('t') ||
            built.path.contains(' ')) {
            continue;
        }
        const QByteArray packet = serialised(built.message, built.path);
        const QString text = oscPacketText(packet);
        const OscTextParseResult read = parseOscPacketText(text);
        QVERIFY2(read.ok(), qPrintable(text + QStringLiteral(": ") + read.errorText()));
        QCOMPARE(read.packet.toHex(), packet.toHex());
        ++readBack;
    }
    // Cases skipped above prove nothing, so more than 100 of the 300 must have made the whole
    // trip.
    QVERIFY(readBack > caseCount / 3);
}

// Runs with a QCoreApplication, so no display is needed. The .moc include that follows is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(OscLibloAgreementTest)
#include "tst_osclibloagreement.moc"
