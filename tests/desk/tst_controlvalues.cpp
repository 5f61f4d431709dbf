/*
 * Pins down, mostly with tables of inputs and expected results, how a control's position becomes
 * an OSC call and how a value from the host becomes a position, a state or a text. Host values are
 * maps of type tags and values; calls are maps of an operation name and its arguments. An empty
 * result means that there is nothing to take from the message, or nothing to send. Two tests sweep
 * whole ranges to show that a control which follows the host sends back the value it shows. The
 * last one checks ControlValues, whose methods hand the window the same answers as QVariant.
 */
#include "desk/controlvalues.h"
#include "osc/oscencoding.h"

#include <QTest>

#include <cstring>
#include <optional>

using OptionalInt = std::optional<int>;
using OptionalBool = std::optional<bool>;
using OptionalPoint = std::optional<QPointF>;
using OptionalText = std::optional<QString>;
// Declares the optionals as meta types so that they can be columns of the data tables. An empty
// optional means "no answer" and differs from 0, false or an empty text, which are answers.
Q_DECLARE_METATYPE(OptionalInt)
Q_DECLARE_METATYPE(OptionalBool)
Q_DECLARE_METATYPE(OptionalPoint)
Q_DECLARE_METATYPE(OptionalText)

// A control's position and the OSC it sends, both ways, as the send path, the following of the
// host and the window's controls all map them.
class ControlValuesTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the slot ending in _data first and then calls its namesake once for each row
    // added there. QFETCH finds a column by the variable's name and type, so both have to match
    // the addColumn() call.
    void channelValueToMidi_data();
    void channelValueToMidi();
    void channelValueToUnitFloat_data();
    void channelValueToUnitFloat();
    void midiToChannelValue_data();
    void midiToChannelValue();
    void aFollowedChannelValueSendsWhatTheHostSent();
    void hostValueOfMessage();
    void shownHostValueOfMessage_data();
    void shownHostValueOfMessage();
    void faderPosition_data();
    void faderPosition();
    void aFollowedFaderSendsWhatTheHostSent();
    void buttonOn_data();
    void buttonOn();
    void xyPoint_data();
    void xyPoint();
    void xyPointKey_data();
    void xyPointKey();
    void shownText_data();
    void shownText();
    void ledOn_data();
    void ledOn();
    void meterReading_data();
    void meterReading();
    void followedControlState_data();
    void followedControlState();
    void faderCall_data();
    void faderCall();
    void buttonCall_data();
    void buttonCall();
    void xyPadCall_data();
    void xyPadCall();
    void faderSentText_data();
    void faderSentText();
    void xyPadSentText();
    void theWindowsFormsGiveTheSame();
};

namespace {

// Tags and values are given separately and need not agree: rows below pass "T" with no value, or a
// text under "f", to see which of the two decides.
QVariantMap host(const QString &typeTags, const QVariantList &values)
{
    return hostValue(typeTags, values);
}

// As the receiving side hands it to a control that shows it as text.
QVariantMap shown(const QString &typeTags, const QVariantList &values, const QString &text)
{
    QVariantMap value = hostValue(typeTags, values);
    value.insert(QStringLiteral("text"), text);
    return value;
}

// The form in which faderCall(), buttonCall() and xyPadCall() describe a send: the operation's
// name and its arguments in order. As they return a description, the tests compare maps and need
// no backend. An empty map stands for nothing to send.
QVariantMap call(const QString &operation, const QVariantList &arguments)
{
    return {{QStringLiteral("operation"), operation}, {QStringLiteral("arguments"), arguments}};
}

QVariantMap typed(const QString &address, const QString &tags, const QVariantList &values)
{
    // The values go in as one nested list, the third argument, and are not spread over the
    // arguments. aFollowedFaderSendsWhatTheHostSent() relies on this when it takes them out with
    // at(2).
    return call(QStringLiteral("sendOscTyped"), {address, tags, QVariant(values)});
}

QVariantMap toAddress(const QString &address, int value)
{
    // The value stays in the fader's own 0-255 here; no scaling has been applied to it yet.
    return call(QStringLiteral("sendOscToAddress"), {address, value});
}

QVariantMap toChannel(int universe, int channel, int value)
{
    return call(QStringLiteral("sendOscChannel"), {universe, channel, value});
}

QByteArray floatBytes(float value)
{
    QByteArray bytes(4, '\0');
    // memcpy takes the float's bit pattern without breaking the aliasing rules. The shifts by 24,
    // 16, 8 and 0 then put the most significant byte first whatever the machine's byte order, so
    // 1.0 gives "3f800000".
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char(bits >> (24 - 8 * i));
    }
    return bytes.toHex();
}

} // namespace

// The steps that receivers of the channel message and of the target's int option rely on.
void ControlValuesTest::channelValueToMidi_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("sent");
    // These rows fit the highest step whose position in midiToChannelValue() is not above the
    // value. Step 64 sits at 129, so 128 still gives 63. Step 1 sits at 2, so 2 gives 1, where
    // cutting 2 * 127 / 255 = 0.996 down would give 0. Values outside 0-255 are clamped.
    const QList<std::pair<int, int>> cases{{0, 0},     {1, 0},     {2, 1},  {128, 63}, {129, 64},
                                           {254, 126}, {255, 127}, {-5, 0}, {300, 127}};
    for (const auto &[value, sent] : cases) {
        QTest::addRow("%d", value) << value << sent;
    }
}

void ControlValuesTest::channelValueToMidi()
{
    QFETCH(int, value);
    QFETCH(int, sent);
    // The leading :: is needed because the slot has the same name as the free function and hides
    // it inside the class. The same holds for the other calls written this way.
    QCOMPARE(::channelValueToMidi(value), sent);
}

void ControlValuesTest::channelValueToUnitFloat_data()
{
    QTest::addColumn<int>("value");
    // The results are compared as bytes because QCOMPARE treats floats as equal when they are
    // merely close. That would not show whether 255 gives exactly 1.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << 0 << QByteArray("00000000");
    QTest::newRow("128") << 128 << QByteArray("3f008081");
    QTest::newRow("255 is exactly 1") << 255 << QByteArray("3f800000");
    QTest::newRow("above clamps") << 999 << QByteArray("3f800000");
    QTest::newRow("below clamps") << -1 << QByteArray("00000000");
}

void ControlValuesTest::channelValueToUnitFloat()
{
    QFETCH(int, value);
    QFETCH(QByteArray, bytes);
    QCOMPARE(floatBytes(::channelValueToUnitFloat(value)), bytes);
}

void ControlValuesTest::midiToChannelValue_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("value");
    // Scaled by 255 / 127 and rounded to the nearest: 63 gives 126.496, so 126, and 64 gives
    // 128.504, so 129. Input outside 0-127 is clamped to the ends.
    const QList<std::pair<int, int>> cases{{0, 0},     {1, 2},  {63, 126}, {64, 129},
                                           {127, 255}, {-1, 0}, {200, 255}};
    for (const auto &[sent, value] : cases) {
        QTest::addRow("%d", sent) << sent << value;
    }
}

void ControlValuesTest::midiToChannelValue()
{
    QFETCH(int, sent);
    QFETCH(int, value);
    QCOMPARE(::midiToChannelValue(sent), value);
}

// A channel fader that shows a sent channel message sends that message again, not a neighbour.
void ControlValuesTest::aFollowedChannelValueSendsWhatTheHostSent()
{
    // All 128 steps are tried, since the two mappings round differently and have to fit at each
    // one. Step 64 shows at 129 and 129 sends 64; shown at 128 it would send 63.
    for (int sent = 0; sent <= 127; ++sent) {
        QCOMPARE(::channelValueToMidi(::midiToChannelValue(sent)), sent);
    }
}

void ControlValuesTest::hostValueOfMessage()
{
    // Nine tags but six arguments: T, F and N carry their meaning in the tag and take nothing from
    // the list, so the text after 0.25 belongs to "s" and the bytes to "b".
    const QByteArray packet = buildOscMessage(
        QStringLiteral("/all"), QStringLiteral("ihfdTFsNb"),
        {7, qlonglong(1) << 40, 0.5, 0.25, QStringLiteral("text"), QByteArray("\x01\x02", 2)});
    const OscDecodedPacket decoded = decodeOscPacket(packet);
    QCOMPARE(decoded.messages.size(), 1);
    const QVariantMap value = ::hostValueOfMessage(decoded.messages.front());
    QCOMPARE(value.value(QStringLiteral("typeTags")).toString(), QStringLiteral("ihfdTFsNb"));
    // T and F turn into true and false, while N and the blob add no entry. Nine tags thus leave
    // seven values, and a value's index need not be its tag's index. 0.5 is exact as a float, so
    // it comes back unchanged as a double.
    QCOMPARE(value.value(QStringLiteral("values")).toList(),
             (QVariantList{7, qlonglong(1) << 40, 0.5, 0.25, true, false, QStringLiteral("text")}));
}

// The text is the argument as the decoder prints it: a float's shortest text that reads back as
// the same float, not the longer one of the double it becomes.
void ControlValuesTest::shownHostValueOfMessage_data()
{
    QTest::addColumn<QString>("typeTags");
    QTest::addColumn<QVariantList>("arguments");
    // An invalid QVariant here means that the result must have no "text" key at all, which is not
    // the same as an empty text.
    QTest::addColumn<QVariant>("text");
    // Sent as a float, 0.1 comes back as a double near 0.10000000149. The text must still be
    // "0.1", the same as for the "d" row.
    QTest::newRow("f") << "f" << QVariantList{0.1} << QVariant(QStringLiteral("0.1"));
    QTest::newRow("d") << "d" << QVariantList{0.1} << QVariant(QStringLiteral("0.1"));
    QTest::newRow("i") << "i" << QVariantList{-7} << QVariant(QStringLiteral("-7"));
    QTest::newRow("h") << "h" << QVariantList{qlonglong(1) << 40}
                       << QVariant(QStringLiteral("1099511627776"));
    QTest::newRow("s") << "s" << QVariantList{QStringLiteral("Title 1: Some Track")}
                       << QVariant(QStringLiteral("Title 1: Some Track"));
    QTest::newRow("the first argument")
        << "sf" << QVariantList{QStringLiteral("a"), 0.5} << QVariant(QStringLiteral("a"));
    // T does yield the value true, yet no text goes with it; a label then has to work from the tag
    // or the value.
    QTest::newRow("T has none") << "T" << QVariantList{} << QVariant();
    QTest::newRow("N has none") << "N" << QVariantList{} << QVariant();
    QTest::newRow("no arguments") << "" << QVariantList{} << QVariant();
}

void ControlValuesTest::shownHostValueOfMessage()
{
    QFETCH(QString, typeTags);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariant, text);
    const OscDecodedPacket decoded =
        decodeOscPacket(buildOscMessage(QStringLiteral("/deck1/title"), typeTags, arguments));
    QCOMPARE(decoded.messages.size(), 1);
    const OscMessage &message = decoded.messages.front();
    // Starting from the plain host value shows that the shown form adds the text and changes
    // nothing else.
    QVariantMap expected = ::hostValueOfMessage(message);
    if (text.isValid()) {
        expected.insert(QStringLiteral("text"), text);
    }
    QCOMPARE(::shownHostValueOfMessage(message), expected);
}

void ControlValuesTest::faderPosition_data()
{
    QTest::addColumn<QVariantMap>("value");
    QTest::addColumn<bool>("hasAddress");
    QTest::addColumn<OptionalInt>("position");
    // Floats at an address are scaled by 255 and rounded: 0.5 gives 127.5, so 128, and 0.25 gives
    // 63.75, so 64. Those outside 0-1 end at 0 or 255.
    QTest::newRow("f half") << host("f", {0.5}) << true << OptionalInt(128);
    QTest::newRow("f one") << host("f", {1.0}) << true << OptionalInt(255);
    QTest::newRow("f above one clamps") << host("f", {1.7}) << true << OptionalInt(255);
    QTest::newRow("f below zero clamps") << host("f", {-0.2}) << true << OptionalInt(0);
    QTest::newRow("d") << host("d", {0.25}) << true << OptionalInt(64);
    // Integers at an address count as 0-127 and land where midiToChannelValue() puts them, so 64
    // stands at 129. Larger ones, like 200, stop at 255.
    QTest::newRow("i 127") << host("i", {127}) << true << OptionalInt(255);
    QTest::newRow("i 64") << host("i", {64}) << true << OptionalInt(129);
    QTest::newRow("i 1") << host("i", {1}) << true << OptionalInt(2);
    QTest::newRow("h 200 clamps") << host("h", {qlonglong(200)}) << true << OptionalInt(255);
    QTest::newRow("T") << host("T", {true}) << true << OptionalInt(255);
    QTest::newRow("F") << host("F", {false}) << true << OptionalInt(0);
    // The tag decides what may be a number. The text "0.5" is converted under "f", but the last
    // row has the same text under "s" and gets no position.
    QTest::newRow("a number as text")
        << host("f", {QStringLiteral("0.5")}) << true << OptionalInt(128);
    // Without an address the value is already the channel's 0-255 and is clamped but not scaled:
    // 77 stays 77.
    QTest::newRow("channel takes the value") << host("i", {77}) << false << OptionalInt(77);
    QTest::newRow("channel clamps") << host("i", {300}) << false << OptionalInt(255);
    QTest::newRow("no values") << host("", {}) << true << OptionalInt();
    QTest::newRow("string") << host("s", {QStringLiteral("loud")}) << true << OptionalInt();
    QTest::newRow("nil") << host("N", {QVariant::fromValue(nullptr)}) << true << OptionalInt();
    QTest::newRow("a number under a tag a fader does not take")
        << host("s", {QStringLiteral("0.5")}) << true << OptionalInt();
}

void ControlValuesTest::faderPosition()
{
    QFETCH(QVariantMap, value);
    QFETCH(bool, hasAddress);
    QFETCH(OptionalInt, position);
    QCOMPARE(faderPositionOf(value, hasAddress), position);
}

// Where a fader shows a host value, its own send is that value again, for every value the
// fader's type can send: the user who lets go of it there sends the host no neighbour.
void ControlValuesTest::aFollowedFaderSendsWhatTheHostSent()
{
    // 63 shows at 126, and 126 * 127 / 255 = 62.75 rounds back to 63. Rounding to the nearest step
    // is what closes the circle here; cutting the fraction off would send 62.
    for (const QString &argType : {QStringLiteral("i"), QStringLiteral("h")}) {
        for (int sent = 0; sent <= 127; ++sent) {
            const int position = *faderPositionOf(host(argType, {sent}), true);
            QCOMPARE(::faderCall(0, 1, QStringLiteral("/a"), argType, position),
                     typed(QStringLiteral("/a"), argType, {sent}));
        }
    }
    // Floats go round the other way, from position to value and back, because a float has no fixed
    // set of steps to start from. Position 195 sends 195 / 255, which scales back to 195.
    for (int position = 0; position <= 255; ++position) {
        const QVariantMap sent =
            ::faderCall(0, 1, QStringLiteral("/a"), QStringLiteral("f"), position);
        const QVariantList values = sent.value(QStringLiteral("arguments")).toList().at(2).toList();
        QCOMPARE(faderPositionOf(host(QStringLiteral("f"), values), true), position);
    }
}

void ControlValuesTest::buttonOn_data()
{
    QTest::addColumn<QVariantMap>("value");
    QTest::addColumn<OptionalBool>("on");
    // T and F answer by the tag alone, so a missing value does no harm. Otherwise a number is on
    // when it is not zero.
    QTest::newRow("T without a value") << host("T", {}) << OptionalBool(true);
    QTest::newRow("F without a value") << host("F", {}) << OptionalBool(false);
    QTest::newRow("T") << host("T", {true}) << OptionalBool(true);
    QTest::newRow("int 0") << host("i", {0}) << OptionalBool(false);
    QTest::newRow("int 3") << host("i", {3}) << OptionalBool(true);
    QTest::newRow("float 0") << host("f", {0.0}) << OptionalBool(false);
    QTest::newRow("text") << host("s", {QStringLiteral("on")}) << OptionalBool(true);
    // For a button the text "0" is off, like the empty text. An LED reads it the other way, as
    // ledOn_data() shows, so the two mappings can't be merged.
    QTest::newRow("text 0") << host("s", {QStringLiteral("0")}) << OptionalBool(false);
    QTest::newRow("empty text") << host("s", {QString()}) << OptionalBool(false);
    // Nil is a definite "off", while an impulse and a message without arguments say nothing and
    // leave the answer empty.
    QTest::newRow("nil") << host("N", {QVariant::fromValue(nullptr)}) << OptionalBool(false);
    QTest::newRow("nothing") << host("", {}) << OptionalBool();
    QTest::newRow("impulse") << host("I", {}) << OptionalBool();
}

void ControlValuesTest::buttonOn()
{
    QFETCH(QVariantMap, value);
    QFETCH(OptionalBool, on);
    QCOMPARE(buttonOnOf(value), on);
}

void ControlValuesTest::xyPoint_data()
{
    QTest::addColumn<QVariantMap>("value");
    QTest::addColumn<OptionalPoint>("point");
    // Floats count as 0-1 and integers as 0-127, so 127 becomes 1. The two axes are clamped
    // separately: 1.5 and -1 give the corner (1, 0).
    QTest::newRow("floats") << host("ff", {0.25, 0.75}) << OptionalPoint(QPointF(0.25, 0.75));
    QTest::newRow("ints 0-127") << host("ii", {127, 0}) << OptionalPoint(QPointF(1, 0));
    QTest::newRow("clamped") << host("ff", {1.5, -1.0}) << OptionalPoint(QPointF(1, 0));
    // A point needs two numbers. With one missing there is no answer, rather than a point with a
    // zero filled in.
    QTest::newRow("one number") << host("f", {0.5}) << OptionalPoint();
    QTest::newRow("texts") << host("ss", {QStringLiteral("a"), QStringLiteral("b")})
                           << OptionalPoint();
}

void ControlValuesTest::xyPoint()
{
    QFETCH(QVariantMap, value);
    QFETCH(OptionalPoint, point);
    QCOMPARE(xyPointOf(value), point);
}

void ControlValuesTest::xyPointKey_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QString>("key");
    QTest::newRow("quarters") << 0.25 << 0.75 << QStringLiteral("0.25,0.75");
    // Trailing zeros are dropped, so 0.9996 becomes "1" and not "1.000". followedControlState()
    // stores a key of this form as the pad's "lastSent", which makes it a value to compare and not
    // a text to display; xyPadSentText() gives the latter.
    QTest::newRow("rounded to three decimals") << 0.12345 << 0.9996 << QStringLiteral("0.123,1");
    QTest::newRow("corners") << 0.0 << 1.0 << QStringLiteral("0,1");
    // 0.0005 goes up to 0.001, while 0.0004999, just under the half, goes down to 0.
    QTest::newRow("halves upward") << 0.0005 << 0.0004999 << QStringLiteral("0.001,0");
}

void ControlValuesTest::xyPointKey()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QString, key);
    QCOMPARE(::xyPointKey(x, y), key);
}

// The receiving side's text first; without one, what the window's scripts would print.
void ControlValuesTest::shownText_data()
{
    QTest::addColumn<QVariantMap>("value");
    QTest::addColumn<OptionalText>("text");
    // 0.30000001192092896 is what the float 0.3 becomes as a double. Printed from the value it
    // would show all those digits, so the text that came along has to win.
    QTest::newRow("the decoder's text")
        << shown("f", {0.30000001192092896}, "0.3") << OptionalText(QStringLiteral("0.3"));
    QTest::newRow("a text") << shown("s", {QStringLiteral("Title 1: Some Track")},
                                     "Title 1: Some Track")
                            << OptionalText(QStringLiteral("Title 1: Some Track"));
    // An empty text is an answer and blanks the label; it must not be mistaken for the empty
    // optional.
    QTest::newRow("the empty text") << shown("s", {QString()}, "") << OptionalText(QString());
    QTest::newRow("a text without the decoder's")
        << host("s", {QStringLiteral("x")}) << OptionalText(QStringLiteral("x"));
    QTest::newRow("a channel value") << host("i", {200}) << OptionalText(QStringLiteral("200"));
    QTest::newRow("a float without text") << host("f", {0.75}) << OptionalText("0.75");
    // Whole numbers are written out, without an exponent or a decimal point, and negative zero
    // loses its sign. At 1e21 the form changes to one with an exponent, as in JavaScript.
    QTest::newRow("a whole float in full") << host("d", {1e8}) << OptionalText("100000000");
    QTest::newRow("a negative zero") << host("f", {-0.0}) << OptionalText("0");
    QTest::newRow("a large number with an exponent") << host("d", {1e21}) << OptionalText("1e+21");
    QTest::newRow("True") << host("T", {true}) << OptionalText("true");
    QTest::newRow("False") << host("F", {false}) << OptionalText("false");
    QTest::newRow("T without a value") << host("T", {}) << OptionalText("true");
    QTest::newRow("F without a value") << host("F", {}) << OptionalText("false");
    // Nil clears the label, whereas an impulse, a message without arguments and a blob give no
    // answer.
    QTest::newRow("Nil clears it") << host("N", {}) << OptionalText(QString());
    QTest::newRow("an impulse is no value") << host("I", {}) << OptionalText();
    QTest::newRow("no arguments") << host("", {}) << OptionalText();
    QTest::newRow("a blob") << host("b", {}) << OptionalText();
}

void ControlValuesTest::shownText()
{
    QFETCH(QVariantMap, value);
    QFETCH(OptionalText, text);
    QCOMPARE(::shownTextOf(value), text);
}

void ControlValuesTest::ledOn_data()
{
    QTest::addColumn<QVariantMap>("value");
    QTest::addColumn<OptionalBool>("on");
    QTest::newRow("True") << host("T", {true}) << OptionalBool(true);
    QTest::newRow("True without a value") << host("T", {}) << OptionalBool(true);
    QTest::newRow("False") << host("F", {false}) << OptionalBool(false);
    QTest::newRow("False without a value") << host("F", {}) << OptionalBool(false);
    QTest::newRow("Nil") << host("N", {}) << OptionalBool(false);
    QTest::newRow("a non-zero int") << host("i", {3}) << OptionalBool(true);
    // Any distance from zero lights the LED: -1 does so, and so does 0.001, which must not be
    // rounded to an integer first.
    QTest::newRow("a negative int") << host("i", {-1}) << OptionalBool(true);
    QTest::newRow("int 0") << host("i", {0}) << OptionalBool(false);
    QTest::newRow("float 0") << host("f", {0.0}) << OptionalBool(false);
    QTest::newRow("a small float") << host("f", {0.001}) << OptionalBool(true);
    QTest::newRow("a text") << host("s", {QStringLiteral("playing")}) << OptionalBool(true);
    // A text lights the LED unless it is empty, so "0" counts as lit here although a button takes
    // it as off.
    QTest::newRow("the text 0 is a text") << host("s", {QStringLiteral("0")}) << OptionalBool(true);
    QTest::newRow("the empty text") << host("s", {QString()}) << OptionalBool(false);
    QTest::newRow("an impulse says neither") << host("I", {}) << OptionalBool();
    QTest::newRow("no arguments say neither") << host("", {}) << OptionalBool();
}

void ControlValuesTest::ledOn()
{
    QFETCH(QVariantMap, value);
    QFETCH(OptionalBool, on);
    QCOMPARE(::ledOnOf(value), on);
}

// Floats 0-1 and ints 0-127 at an address, the channel's 0-255 without one; the text is the
// value as it came.
void ControlValuesTest::meterReading_data()
{
    QTest::addColumn<QVariantMap>("value");
    QTest::addColumn<bool>("hasAddress");
    QTest::addColumn<bool>("isLevel");
    QTest::addColumn<double>("level");
    QTest::addColumn<QString>("text");
    QTest::newRow("f") << shown("f", {0.75}, "0.75") << true << true << 0.75 << "0.75";
    QTest::newRow("the decoder's text")
        << shown("f", {double(0.1f)}, "0.1") << true << true << double(0.1f) << "0.1";
    // The level is clamped to 0-1 but the text is not: 1.5 fills the meter and still reads "1.5".
    QTest::newRow("d above one") << shown("d", {1.5}, "1.5") << true << true << 1.0 << "1.5";
    QTest::newRow("f below zero") << shown("f", {-0.25}, "-0.25") << true << true << 0.0 << "-0.25";
    // An integer at an address is divided by 127, so 64 gives about 0.504, not a clean half.
    QTest::newRow("i") << shown("i", {64}, "64") << true << true << 64 / 127.0 << "64";
    QTest::newRow("h full") << shown("h", {qlonglong(127)}, "127") << true << true << 1.0 << "127";
    // Without an address the scale is 0-255 for integers and floats alike: 51 / 255 = 0.2 and
    // 127.5 / 255 = 0.5. The value has no text of its own, so the reading's text is made from the
    // number.
    QTest::newRow("a channel value") << host("i", {51}) << false << true << 0.2 << "51";
    QTest::newRow("a channel's float") << host("f", {127.5}) << false << true << 0.5 << "127.5";
    QTest::newRow("a number without text") << host("f", {0.5}) << true << true << 0.5 << "0.5";
    // In rows without a level the 0.0 and the empty text just fill their columns; meterReading()
    // compares them when there is a reading and skips them otherwise.
    QTest::newRow("a text is no level")
        << shown("s", {QStringLiteral("loud")}, "loud") << true << false << 0.0 << "";
    QTest::newRow("a number in a text is no level")
        << host("s", {QStringLiteral("0.5")}) << true << false << 0.0 << "";
    QTest::newRow("True is no level") << host("T", {true}) << true << false << 0.0 << "";
    QTest::newRow("no arguments") << host("", {}) << true << false << 0.0 << "";
    // 65 is a number, but the tag "c" is not one a meter takes, so the tag outweighs the value
    // here too.
    QTest::newRow("a tag that is no level") << host("c", {65}) << true << false << 0.0 << "";
}

void ControlValuesTest::meterReading()
{
    QFETCH(QVariantMap, value);
    QFETCH(bool, hasAddress);
    QFETCH(bool, isLevel);
    QFETCH(double, level);
    QFETCH(QString, text);
    const std::optional<MeterReading> reading = ::meterReadingOf(value, hasAddress);
    QCOMPARE(reading.has_value(), isLevel);
    if (reading) {
        // QCOMPARE allows doubles a small relative difference, so levels such as 64 / 127 need not
        // match to the last bit.
        QCOMPARE(reading->level, level);
        QCOMPARE(reading->text, text);
    }
}

void ControlValuesTest::followedControlState_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("oscAddress");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QVariantMap>("value");
    QTest::addColumn<QVariantMap>("before");
    // Holds the properties the control has to take on, not its full state. An empty map therefore
    // means "leave the control as it is" and not "reset it", which is why rows with a filled
    // "before" can expect nothing.
    QTest::addColumn<QVariantMap>("after");
    // 0.5 becomes position 128, as in faderPosition_data(). "lastSent" moves along with "value",
    // so both name the position that the host set.
    QTest::newRow("fader") << "fader"
                           << "/v"
                           << "" << host("f", {0.5}) << QVariantMap{}
                           << QVariantMap{{"value", 128}, {"lastSent", 128}};
    QTest::newRow("channel fader")
        << "fader"
        << ""
        << "" << host("i", {77}) << QVariantMap{{"value", 3}, {"lastSent", 3}}
        << QVariantMap{{"value", 77}, {"lastSent", 77}};
    QTest::newRow("fader and a text")
        << "fader"
        << "/v"
        << "" << host("s", {QStringLiteral("x")}) << QVariantMap{{"value", 3}} << QVariantMap{};
    // The pad's "lastSent" is the key of the point, a text, where a fader's is its position, a
    // number.
    QTest::newRow("pad") << "xy"
                         << "/xy"
                         << "" << host("ff", {0.25, 0.75}) << QVariantMap{}
                         << QVariantMap{{"x", 0.25}, {"y", 0.75}, {"lastSent", "0.25,0.75"}};
    // A toggle takes the host's state into "checked" and keeps "hostPressed" false. The row after
    // it is the reverse.
    QTest::newRow("toggle") << "button"
                            << "/p"
                            << "toggle" << host("T", {true}) << QVariantMap{}
                            << QVariantMap{{"checked", true}, {"hostPressed", false}};
    // A momentary button keeps the "checked" it had before and shows the host's press in
    // "hostPressed". This is the case that needs the state passed in as "before".
    QTest::newRow("momentary keeps its own state")
        << "button"
        << "/p"
        << "momentary" << host("i", {1}) << QVariantMap{{"checked", true}, {"hostPressed", false}}
        << QVariantMap{{"checked", true}, {"hostPressed", true}};
    QTest::newRow("label") << "label"
                           << "/title"
                           << "" << shown("s", {QStringLiteral("Track")}, "Track")
                           << QVariantMap{{"text", "before"}} << QVariantMap{{"text", "Track"}};
    QTest::newRow("label and what it cannot show")
        << "label"
        << "/title"
        << "" << host("I", {}) << QVariantMap{{"text", "before"}} << QVariantMap{};
    QTest::newRow("LED") << "led"
                         << "/playing"
                         << "" << host("F", {}) << QVariantMap{{"lit", true}}
                         << QVariantMap{{"lit", false}};
    QTest::newRow("meter") << "meter"
                           << "/vu"
                           << "" << shown("f", {0.5}, "0.5") << QVariantMap{}
                           << QVariantMap{{"level", 0.5}, {"text", "0.5"}};
    // The empty address selects the channel's scale, so 51 gives 51 / 255 = 0.2.
    QTest::newRow("channel meter")
        << "meter"
        << ""
        << "" << host("i", {51}) << QVariantMap{} << QVariantMap{{"level", 0.2}, {"text", "51"}};
    QTest::newRow("meter and a text") << "meter"
                                      << "/vu"
                                      << "" << host("s", {QStringLiteral("loud")})
                                      << QVariantMap{{"level", 0.5}} << QVariantMap{};
    // An unknown kind is no error: it gives the empty map, so the control stays untouched.
    QTest::newRow("a kind the desk does not know")
        << "dial"
        << "/m"
        << "" << host("f", {0.5}) << QVariantMap{{"value", 3}} << QVariantMap{};
    QTest::newRow("a button and what says neither")
        << "button"
        << "/p"
        << "toggle" << host("I", {}) << QVariantMap{{"checked", true}} << QVariantMap{};
}

void ControlValuesTest::followedControlState()
{
    QFETCH(QString, kind);
    QFETCH(QString, oscAddress);
    QFETCH(QString, mode);
    QFETCH(QVariantMap, value);
    QFETCH(QVariantMap, before);
    QFETCH(QVariantMap, after);
    // The address does more than name the control here: whether it is empty picks the scale on
    // which numbers are read.
    QCOMPARE(::followedControlState(kind, oscAddress, mode, value, before), after);
}

// Typed integers round to the nearest step; the target's own int option is the backend's.
void ControlValuesTest::faderCall_data()
{
    QTest::addColumn<QString>("oscAddress");
    QTest::addColumn<QString>("argType");
    QTest::addColumn<int>("position");
    QTest::addColumn<QVariantMap>("sent");
    const QString a = QStringLiteral("/a");
    // Floats are the position divided by 255, unrounded, so that the full position gives exactly
    // 1.
    QTest::newRow("f") << a << "f" << 195 << typed(a, "f", {195 / 255.0});
    QTest::newRow("d") << a << "d" << 255 << typed(a, "d", {1.0});
    QTest::newRow("i") << a << "i" << 195 << typed(a, "i", {97});
    // 128 * 127 / 255 = 63.75 rounds to 64. channelValueToMidi() turns the same 128 into 63, so
    // the two conversions are not interchangeable: this one serves a typed integer, the other the
    // channel message.
    QTest::newRow("i 128") << a << "i" << 128 << typed(a, "i", {64});
    // Position 1 scales to 0.498 and gives 0, position 2 scales to 0.996 and gives 1.
    QTest::newRow("i 1") << a << "i" << 1 << typed(a, "i", {0});
    QTest::newRow("h 2") << a << "h" << 2 << typed(a, "h", {1});
    QTest::newRow("no type") << a << "" << 0 << toAddress(a, 0);
    // Tags that a fader can't fill with its position fall back to the untyped send, which hands
    // over the raw 195.
    QTest::newRow("T acts as no type") << a << "T" << 195 << toAddress(a, 195);
    QTest::newRow("s acts as no type") << a << "s" << 195 << toAddress(a, 195);
    QTest::newRow("channel") << ""
                             << "" << 195 << toChannel(2, 7, 195);
    // Without an address the type is ignored and the raw position goes to the channel. Universe 2
    // and channel 7 are the fixed arguments that faderCall() passes.
    QTest::newRow("channel whatever its type") << ""
                                               << "f" << 97 << toChannel(2, 7, 97);
}

void ControlValuesTest::faderCall()
{
    QFETCH(QString, oscAddress);
    QFETCH(QString, argType);
    QFETCH(int, position);
    QFETCH(QVariantMap, sent);
    QCOMPARE(::faderCall(2, 7, oscAddress, argType, position), sent);
}

void ControlValuesTest::buttonCall_data()
{
    QTest::addColumn<QString>("oscAddress");
    QTest::addColumn<QString>("argType");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QVariantMap>("sent");
    const QString a = QStringLiteral("/b");
    // A channel gets the two ends of its range, 255 for on and 0 for off, whatever the type says.
    QTest::newRow("channel on") << ""
                                << "" << true << toChannel(2, 7, 255);
    QTest::newRow("channel off, also with T") << ""
                                              << "T" << false << toChannel(2, 7, 0);
    QTest::newRow("T on") << a << "T" << true << typed(a, "T", {});
    // Switching off changes the tag from T to F. The list of values stays empty in both rows,
    // since the tag itself is the value.
    QTest::newRow("T off") << a << "T" << false << typed(a, "F", {});
    QTest::newRow("none on") << a << "none" << true << typed(a, "", {});
    QTest::newRow("none off") << a << "none" << false << QVariantMap{};
    QTest::newRow("I on") << a << "I" << true << typed(a, "I", {});
    QTest::newRow("I off") << a << "I" << false << QVariantMap{};
    QTest::newRow("s on") << a << "s" << true << typed(a, "s", {QStringLiteral("go")});
    QTest::newRow("s off") << a << "s" << false << QVariantMap{};
    QTest::newRow("no type on") << a << "" << true << toAddress(a, 255);
    // An unknown type is treated like no type: on and off become 255 and 0 at the address.
    QTest::newRow("other type off") << a << "x" << false << toAddress(a, 0);
}

void ControlValuesTest::buttonCall()
{
    QFETCH(QString, oscAddress);
    QFETCH(QString, argType);
    QFETCH(bool, on);
    QFETCH(QVariantMap, sent);
    // The text "go" is passed in all rows, but it shows up in the result just where the type is
    // "s" and the button is on.
    QCOMPARE(::buttonCall(2, 7, oscAddress, argType, QStringLiteral("go"), on), sent);
}

void ControlValuesTest::xyPadCall_data()
{
    QTest::addColumn<QString>("oscAddress");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QVariantMap>("sent");
    // The coordinates are rounded to three decimals before they are sent, as in xyPointKey():
    // 0.9996 goes out as 1.0.
    QTest::newRow("three decimals")
        << "/xy" << 0.12345 << 0.9996 << typed("/xy", "ff", {0.123, 1.0});
    // A pad without an address has no channel to fall back on, unlike a fader or a button, so it
    // sends nothing.
    QTest::newRow("no address") << "" << 0.5 << 0.5 << QVariantMap{};
}

void ControlValuesTest::xyPadCall()
{
    QFETCH(QString, oscAddress);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QVariantMap, sent);
    QCOMPARE(::xyPadCall(oscAddress, x, y), sent);
}

// The typed forms ignore the target's int option; a channel shows its own 0-255 value.
void ControlValuesTest::faderSentText_data()
{
    QTest::addColumn<QString>("oscAddress");
    QTest::addColumn<QString>("argType");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("sendIntValues");
    QTest::addColumn<QString>("text");
    // 195 / 255 = 0.7647 is shown with three decimals as "0.765". The decimals are fixed, so full
    // scale reads "1.000".
    QTest::newRow("f") << "/a"
                       << "f" << 195 << false << "0.765";
    QTest::newRow("d") << "/a"
                       << "d" << 255 << false << "1.000";
    QTest::newRow("i") << "/a"
                       << "i" << 195 << false << "97";
    QTest::newRow("i 128") << "/a"
                           << "i" << 128 << false << "64";
    QTest::newRow("h") << "/a"
                       << "h" << 2 << false << "1";
    QTest::newRow("no type, float") << "/a"
                                    << "" << 0 << false << "0.000";
    // The untyped send with the int option shows 63 for position 128, as channelValueToMidi()
    // gives, while the "i" row above shows 64 for the same position. The text has to follow the
    // conversion that the send uses.
    QTest::newRow("no type, int option") << "/a"
                                         << "" << 128 << true << "63";
    QTest::newRow("T acts as no type") << "/a"
                                       << "T" << 195 << false << "0.765";
    QTest::newRow("typed ignores the int option") << "/a"
                                                  << "f" << 195 << true << "0.765";
    QTest::newRow("channel") << ""
                             << "" << 195 << false << "195";
    QTest::newRow("channel with a type and the int option") << ""
                                                            << "f" << 97 << true << "97";
}

void ControlValuesTest::faderSentText()
{
    QFETCH(QString, oscAddress);
    QFETCH(QString, argType);
    QFETCH(int, position);
    QFETCH(bool, sendIntValues);
    QFETCH(QString, text);
    QCOMPARE(::faderSentText(position, oscAddress, argType, sendIntValues), text);
}

void ControlValuesTest::xyPadSentText()
{
    // Three fixed decimals, zeros included, so that 0.5 reads "0.500". The key of the same point
    // would be the shorter "0.5,0.25".
    QCOMPARE(::xyPadSentText(0.5, 0.25), QStringLiteral("x 0.500, y 0.250"));
    QCOMPARE(::xyPadSentText(0.12345, 0.9996), QStringLiteral("x 0.123, y 1.000"));
}

// What the window's controls read: the same answers, with undefined for "none", and a fader's
// position as the slider holds it, which need not be whole.
void ControlValuesTest::theWindowsFormsGiveTheSame()
{
    const ControlValues values;
    QCOMPARE(values.faderPosition(host("f", {0.5}), QStringLiteral("/a")), QVariant(128));
    // An invalid QVariant is what reaches the window as undefined. It must not be replaced by 0 or
    // false, which are real answers.
    QVERIFY(
        !values.faderPosition(host("s", {QStringLiteral("x")}), QStringLiteral("/a")).isValid());
    QCOMPARE(values.buttonOn(host("F", {})), QVariant(false));
    QVERIFY(!values.buttonOn(host("I", {})).isValid());
    // The point is handed over as a map with "x" and "y" instead of a QPointF.
    QCOMPARE(values.xyPoint(host("ii", {127, 0})),
             QVariant(QVariantMap{{QStringLiteral("x"), 1.0}, {QStringLiteral("y"), 0.0}}));
    QVERIFY(!values.xyPoint(host("f", {0.5})).isValid());
    // The position is fractional here. 194.6 scales to 96.9 and gives 97, the same as the whole
    // position 195.
    QCOMPARE(values.faderSentText(194.6, QStringLiteral("/a"), QStringLiteral("i"), false),
             QStringLiteral("97"));
    // 300 is beyond the fader's range and ends at 255. With an empty address the text is the
    // channel value itself.
    QCOMPARE(values.faderSentText(300, QString(), QString(), false), QStringLiteral("255"));
    QCOMPARE(values.shownText(host("i", {7})), QVariant(QStringLiteral("7")));
    QVERIFY(!values.shownText(host("I", {})).isValid());
    QCOMPARE(values.ledOn(host("N", {})), QVariant(false));
    QVERIFY(!values.ledOn(host("", {})).isValid());
    // The empty string as address selects the channel's 0-255 scale, as it does for the free
    // function when hasAddress is false.
    QCOMPARE(values.meterReading(host("i", {51}), QString()),
             QVariant(QVariantMap{{QStringLiteral("level"), 0.2}, {QStringLiteral("text"), "51"}}));
    QVERIFY(!values.meterReading(host("T", {true}), QStringLiteral("/vu")).isValid());
}

// Starts a QCoreApplication, so the test needs no display. The .moc include after it brings in the
// meta-object code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(ControlValuesTest)
#include "tst_controlvalues.moc"
