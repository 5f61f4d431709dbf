/*
 * Converts in both directions between control positions and OSC values, and turns a control's
 * position into a description of the call that sends it. Incoming messages become a map of type
 * tags and values; the readers pick out the first tag and the values and return an empty optional
 * when a control cannot take them, which followedControlState turns into an empty map and
 * ControlValues into an invalid QVariant. Outgoing positions become an operation name with its
 * arguments, and nothing is sent from here. No function keeps state between calls, so the only
 * order that matters is inside each function, where NaN is ruled out before clamping.
 */
#include "controlvalues.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString typeTagsKey = QStringLiteral("typeTags");
const QString valuesKey = QStringLiteral("values");
const QString textKey = QStringLiteral("text");

int clampToByte(int value)
{
    return std::clamp(value, 0, 255);
}

// Halves upward, as the window's own rounding has always done.
double roundedToWhole(double value)
{
    // Halves go up for negative numbers too: 2.5 gives 3 and -2.5 gives -2, where std::round would
    // give -3.
    return std::floor(value + 0.5);
}

double roundedToThousandths(double value)
{
    // Adding zero turns a negative zero into the zero the pad sends.
    return roundedToWhole(value * 1000) / 1000 + 0.0;
}

// A value's number as the window's scripts read it: booleans are 1 and 0, a text is its number
// when it holds one and nothing but blanks around it (a blank text is 0), null is 0; anything
// else is not a number.
double numberOf(const QVariant &value)
{
    // NaN is the mark for "not a number" throughout; callers that go on to clamp or convert the
    // result have to test for it first.
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Nullptr:
        return 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.isEmpty()) {
            return 0;
        }
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        return isNumber ? number : notANumber;
    }
    default:
        break;
    }
    bool isNumber = false;
    const double number = value.toDouble(&isNumber);
    return isNumber ? number : notANumber;
}

// Covers both an invalid variant and one holding null. Callers test it before numberOf, which
// would count a null as 0 and so move a control to its lower end.
bool isAbsent(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

// Judges by the stored type, not by whether the value converts: a boolean and a text such as "5"
// are both refused, although numberOf would give a number for either.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// A number as the window's scripts print one: whole numbers and fractions in full, the shortest
// digits that read back as the same number, an exponent only for the very large and very small.
QString scriptNumberText(const QVariant &number)
{
    // Everything goes through a double, so a 64-bit integer beyond 2^53 is printed as the nearest
    // double.
    const double value = number.toDouble();
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    const double magnitude = std::abs(value);
    // Catches negative zero as well, which compares equal to 0 and so prints without a sign.
    if (magnitude == 0) {
        return QStringLiteral("0");
    }
    // Both limits belong to a side: 0.000001 is still written out in full, while 1e21 already
    // takes the exponent.
    const char format = magnitude >= 1e21 || magnitude < 1e-6 ? 'g' : 'f';
    return QString::number(value, format, QLocale::FloatingPointShortest);
}

// The first tag alone decides how values are scaled. Without tags it is a null QChar, which
// matches none of the tag tests, so callers need no separate check for an empty string.
QChar firstTag(const QVariantMap &value)
{
    const QString tags = value.value(typeTagsKey).toString();
    return tags.isEmpty() ? QChar() : tags.front();
}

QVariantList valuesOf(const QVariantMap &value)
{
    return value.value(valuesKey).toList();
}

bool isIntegerTag(QChar tag)
{
    return tag == u'i' || tag == u'h';
}

bool isRealTag(QChar tag)
{
    return tag == u'f' || tag == u'd';
}

bool isIntegerType(const QString &argType)
{
    return argType == QStringLiteral("i") || argType == QStringLiteral("h");
}

bool isRealType(const QString &argType)
{
    return argType == QStringLiteral("f") || argType == QStringLiteral("d");
}

// A typed integer rounds to the nearest step (128 sends 64), unlike the target's int option.
int typedIntegerOf(int position)
{
    // The division is done in double so that the fraction survives until the rounding: 128 * 127 /
    // 255 is 63.75 and gives 64, where channelValueToMidi gives 63.
    return int(roundedToWhole(clampToByte(position) * 127.0 / 255.0));
}

double typedRealOf(int position)
{
    return clampToByte(position) / 255.0;
}

QVariantMap call(const QString &operation, const QVariantList &arguments)
{
    return {{QStringLiteral("operation"), operation}, {QStringLiteral("arguments"), arguments}};
}

QVariantMap channelCall(int universe, int channel, int value)
{
    return call(QStringLiteral("sendOscChannel"), {universe, channel, value});
}

QVariantMap typedCall(const QString &oscAddress, const QString &typeTags,
                      const QVariantList &values)
{
    // The values travel as one nested list, so the call has three arguments even when the tags
    // carry no value.
    return call(QStringLiteral("sendOscTyped"), {oscAddress, typeTags, QVariant(values)});
}

QVariantMap addressCall(const QString &oscAddress, int value)
{
    return call(QStringLiteral("sendOscToAddress"), {oscAddress, value});
}

QString numberText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// T and F carry no value: the tag itself says on or off.
std::optional<bool> onOffOfTag(QChar tag)
{
    if (tag == u'T') {
        return true;
    }
    if (tag == u'F') {
        return false;
    }
    return std::nullopt;
}

} // namespace

int channelValueToMidi(int value)
{
    // Adding 63, about a quarter of the divisor, lifts a result only when its fraction is above
    // roughly three quarters. For 128 the sum is 16256 + 63 = 16319, just short of 64 * 255 =
    // 16320, so it stays at 63. Changing the 63 moves the steps receivers rely on.
    return (clampToByte(value) * 127 + 63) / 255;
}

float channelValueToUnitFloat(int value)
{
    return static_cast<float>(clampToByte(value)) / 255.0f;
}

int midiToChannelValue(int sent)
{
    // Here 63 is half of the divisor rounded down, which makes this round to the nearest: 64 gives
    // 16383 / 127 = 129. The way there and back is not exact, since several channel values share
    // one sent step: 128 goes out as 63 and comes back as 126.
    return (std::clamp(sent, 0, 127) * 255 + 63) / 127;
}

QVariantMap hostValue(const QString &typeTags, const QVariantList &values)
{
    return {{typeTagsKey, typeTags}, {valuesKey, values}};
}

// The arguments a control can take: numbers, booleans and texts; the type tags say the rest.
QVariantMap hostValueOfMessage(const OscMessage &message)
{
    QVariantList values;
    for (const OscArgument &argument : message.arguments) {
        switch (argument.tag) {
        case 'i':
            values.append(int(argument.integer));
            break;
        case 'h':
            values.append(qlonglong(argument.integer));
            break;
        case 'f':
        case 'd':
            values.append(argument.real);
            break;
        case 'T':
            values.append(true);
            break;
        case 'F':
            values.append(false);
            break;
        case 's':
        case 'S':
            values.append(QString::fromUtf8(argument.bytes));
            break;
        // Arguments of other kinds leave no value behind but keep their tag, so a value's place in
        // the list need not match its tag's place. A lone Nil gives the tag "N" with an empty
        // list, and readers have to recognise it by the tag.
        default:
            break;
        }
    }
    return hostValue(QString::fromLatin1(message.typeTags), values);
}

// A text is shown as it came; a number as the decoder prints it, which the double of the value
// alone does not tell (a float's shortest text that reads back as the same float).
QVariantMap shownHostValueOfMessage(const OscMessage &message)
{
    QVariantMap value = hostValueOfMessage(message);
    // Without arguments there is no first one to read, and the map goes back without a "text"
    // entry.
    if (message.arguments.empty()) {
        return value;
    }
    const OscArgument &first = message.arguments.front();
    if (first.tag == 's' || first.tag == 'S') {
        value.insert(textKey, QString::fromUtf8(first.bytes));
    } else if (first.tag == 'i' || first.tag == 'h' || first.tag == 'f' || first.tag == 'd') {
        // A float 0.1 widened to double would print as 0.10000000149011612, so the text is taken
        // from the argument while its type is still known. Other tags get no "text", and
        // shownTextOf works from the tag and values instead.
        value.insert(textKey, oscArgumentText(first));
    }
    return value;
}

// A boolean stands for the ends of the fader, as a button's 255 and 0 would.
std::optional<int> faderPositionOf(const QVariantMap &value, bool hasAddress)
{
    const QVariantList values = valuesOf(value);
    if (values.isEmpty() || isAbsent(values.front())) {
        return std::nullopt;
    }
    const QVariant &first = values.front();
    const bool isBoolean = first.typeId() == QMetaType::Bool;
    const double number = isBoolean ? (first.toBool() ? 255 : 0) : numberOf(first);
    const QChar tag = firstTag(value);
    // Stays NaN when an addressed control gets a number under a tag that is neither integer nor
    // real, since its scale is then unknown; the result is none.
    double position = std::numeric_limits<double>::quiet_NaN();
    // A boolean already stands at 255 or 0 and must skip the scaling below.
    if (!hasAddress || isBoolean) {
        position = number;
    } else if (isIntegerTag(tag)) {
        position = number * 255 / 127;
    } else if (isRealTag(tag)) {
        position = number * 255;
    }
    // Has to come before the clamp, which lets NaN through, and converting NaN to int is
    // undefined. Infinities are fine, as the clamp brings them to 0 or 255 while still a double.
    if (std::isnan(position)) {
        return std::nullopt;
    }
    return int(std::clamp(roundedToWhole(position), 0.0, 255.0));
}

// T and F say it without a value; a number says it by being other than 0.
std::optional<bool> buttonOnOf(const QVariantMap &value)
{
    const QVariantList values = valuesOf(value);
    if (values.isEmpty()) {
        return onOffOfTag(firstTag(value));
    }
    const QVariant &first = values.front();
    // Only an invalid value is refused; a null goes on to numberOf, counts as 0 and switches the
    // button off.
    if (!first.isValid()) {
        return std::nullopt;
    }
    if (first.typeId() == QMetaType::Bool) {
        return first.toBool();
    }
    return numberOf(first) != 0;
}

std::optional<QPointF> xyPointOf(const QVariantMap &value)
{
    const QVariantList values = valuesOf(value);
    if (values.size() < 2) {
        return std::nullopt;
    }
    // One scale serves both axes, taken from the first tag: integers 127 and 0 give the point (1,
    // 0). Any other tag, or none, leaves the numbers as they are.
    const double scale = isIntegerTag(firstTag(value)) ? 127 : 1;
    const double x = numberOf(values.at(0)) / scale;
    const double y = numberOf(values.at(1)) / scale;
    if (std::isnan(x) || std::isnan(y)) {
        return std::nullopt;
    }
    return QPointF(std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0));
}

QString xyPointKey(double x, double y)
{
    return numberText(roundedToThousandths(x)) + u',' + numberText(roundedToThousandths(y));
}

std::optional<QString> shownTextOf(const QVariantMap &value)
{
    // The decoder's text comes first because it keeps digits that the stored double would print
    // differently.
    const auto text = value.constFind(textKey);
    if (text != value.cend()) {
        return text->toString();
    }
    const QChar tag = firstTag(value);
    if (tag == u'N') {
        // An empty text is an answer in itself and clears the label, whereas nullopt leaves the
        // label as it was.
        return QString();
    }
    const QVariantList values = valuesOf(value);
    const QVariant first = values.isEmpty() ? QVariant() : values.front();
    if (first.typeId() == QMetaType::Bool || tag == u'T' || tag == u'F') {
        // A stored boolean wins over the tag; the tag decides only when the first value is missing
        // or of another type.
        const bool on = first.typeId() == QMetaType::Bool ? first.toBool() : tag == u'T';
        return on ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (first.typeId() == QMetaType::QString) {
        return first.toString();
    }
    if (isNumber(first)) {
        return scriptNumberText(first);
    }
    return std::nullopt;
}

std::optional<bool> ledOnOf(const QVariantMap &value)
{
    // Nil is settled by its tag before the values are looked at, because its list is normally
    // empty and would otherwise read as "says neither".
    const QChar tag = firstTag(value);
    if (tag == u'N') {
        return false;
    }
    const QVariantList values = valuesOf(value);
    if (values.isEmpty()) {
        return onOffOfTag(tag);
    }
    const QVariant &first = values.front();
    if (isAbsent(first)) {
        return std::nullopt;
    }
    // A text is judged by being empty or not, never by its number, so "0" lights the LED. This has
    // to stay ahead of numberOf, which would read that text as 0.
    if (first.typeId() == QMetaType::QString) {
        return !first.toString().isEmpty();
    }
    if (first.typeId() == QMetaType::Bool) {
        return first.toBool();
    }
    return numberOf(first) != 0;
}

// The text beside the bar is the value as it came: the decoder's, or the number as it stands.
std::optional<MeterReading> meterReadingOf(const QVariantMap &value, bool hasAddress)
{
    const QVariantList values = valuesOf(value);
    // Stricter than the fader: booleans and texts holding a number are no level.
    if (values.isEmpty() || !isNumber(values.front())) {
        return std::nullopt;
    }
    const double number = values.front().toDouble();
    const QChar tag = firstTag(value);
    // The value that fills the bar. It stays NaN when an addressed meter's tag gives no scale, and
    // the reading is then none.
    double full = std::numeric_limits<double>::quiet_NaN();
    if (!hasAddress) {
        full = 255;
    } else if (isIntegerTag(tag)) {
        full = 127;
    } else if (isRealTag(tag)) {
        full = 1;
    }
    if (std::isnan(number) || std::isnan(full)) {
        return std::nullopt;
    }
    const auto text = value.constFind(textKey);
    // Only the level is clamped. A float 1.5 fills the bar at 1 while the text still says 1.5.
    return MeterReading{std::clamp(number / full, 0.0, 1.0),
                        text != value.cend() ? text->toString() : scriptNumberText(values.front())};
}

namespace {

// What the labels, LEDs and meters show is their whole state.
QVariantMap shownControlState(const QString &kind, const QString &oscAddress,
                              const QVariantMap &value)
{
    if (kind == QStringLiteral("label")) {
        const std::optional<QString> text = shownTextOf(value);
        // A cleared label gives a map with an empty text, which is not the same as the empty map
        // for "no change".
        return text ? QVariantMap{{textKey, *text}} : QVariantMap();
    }
    if (kind == QStringLiteral("led")) {
        const std::optional<bool> on = ledOnOf(value);
        return on ? QVariantMap{{QStringLiteral("lit"), *on}} : QVariantMap();
    }
    if (kind == QStringLiteral("meter")) {
        const std::optional<MeterReading> reading = meterReadingOf(value, !oscAddress.isEmpty());
        return reading ? QVariantMap{{QStringLiteral("level"), reading->level},
                                     {textKey, reading->text}}
                       : QVariantMap();
    }
    return {};
}

} // namespace

// A followed value counts as sent: the host has it, so the control sends no repeat of it. A
// momentary button shows the host's "on" beside its own state, which a toggle's is.
QVariantMap followedControlState(const QString &kind, const QString &oscAddress,
                                 const QString &mode, const QVariantMap &value,
                                 const QVariantMap &state)
{
    if (kind == QStringLiteral("fader")) {
        const std::optional<int> position = faderPositionOf(value, !oscAddress.isEmpty());
        if (!position) {
            return {};
        }
        // The clamped position is stored as both the value and the last one sent, so that the two
        // compare equal until the fader is moved.
        return {{QStringLiteral("value"), *position}, {QStringLiteral("lastSent"), *position}};
    }
    if (kind == QStringLiteral("xy")) {
        const std::optional<QPointF> point = xyPointOf(value);
        if (!point) {
            return {};
        }
        // The key comes from xyPointKey, the same rounding xyPadCall sends with, so a move too
        // small to change the third decimal gives the same key.
        return {{QStringLiteral("x"), point->x()},
                {QStringLiteral("y"), point->y()},
                {QStringLiteral("lastSent"), xyPointKey(point->x(), point->y())}};
    }
    if (kind != QStringLiteral("button")) {
        return shownControlState(kind, oscAddress, value);
    }
    const std::optional<bool> on = buttonOnOf(value);
    if (!on) {
        return {};
    }
    // Built in three layers, each overriding the one before: defaults for a button that stored
    // nothing yet, then what it stored, then the host's value. Inserting the stored state last
    // would undo the host's change; leaving it out would lose the other of the two flags.
    QVariantMap next{{QStringLiteral("checked"), false}, {QStringLiteral("hostPressed"), false}};
    next.insert(state);
    next.insert(mode == QStringLiteral("toggle") ? QStringLiteral("checked")
                                                 : QStringLiteral("hostPressed"),
                *on);
    return next;
}

// A fader without an address sends its channel whatever its type; a type other than the
// integer and real ones sends in the target's own form.
QVariantMap faderCall(int universe, int channel, const QString &oscAddress, const QString &argType,
                      int position)
{
    // Tested before the type, because the typed and address calls both need an address to send to.
    if (oscAddress.isEmpty()) {
        return channelCall(universe, channel, position);
    }
    if (isIntegerType(argType)) {
        return typedCall(oscAddress, argType, {typedIntegerOf(position)});
    }
    if (isRealType(argType)) {
        return typedCall(oscAddress, argType, {typedRealOf(position)});
    }
    return addressCall(oscAddress, position);
}

// "none", "I" and "s" are triggers: the target has no "off" message for them.
QVariantMap buttonCall(int universe, int channel, const QString &oscAddress, const QString &argType,
                       const QString &stringValue, bool on)
{
    // Comes ahead of the trigger types, so a button on a channel sends 0 on release whatever its
    // type is.
    if (oscAddress.isEmpty()) {
        return channelCall(universe, channel, on ? 255 : 0);
    }
    if (argType == QStringLiteral("T")) {
        // Off is a message of its own here, with the tag F and no values.
        return typedCall(oscAddress, on ? QStringLiteral("T") : QStringLiteral("F"), {});
    }
    if (argType == QStringLiteral("none") || argType == QStringLiteral("I") ||
        argType == QStringLiteral("s")) {
        if (!on) {
            // The empty map tells the caller that a trigger's release sends nothing.
            return {};
        }
        if (argType == QStringLiteral("none")) {
            return typedCall(oscAddress, QString(), {});
        }
        if (argType == QStringLiteral("I")) {
            return typedCall(oscAddress, QStringLiteral("I"), {});
        }
        return typedCall(oscAddress, QStringLiteral("s"), {stringValue});
    }
    // Every other type, the integer and real ones included, goes out as 255 or 0 for the target to
    // convert; unlike a fader, a button has no typed number form.
    return addressCall(oscAddress, on ? 255 : 0);
}

// Without an address the pad moves but sends nothing.
QVariantMap xyPadCall(const QString &oscAddress, double x, double y)
{
    if (oscAddress.isEmpty()) {
        return {};
    }
    return typedCall(oscAddress, QStringLiteral("ff"),
                     {roundedToThousandths(x), roundedToThousandths(y)});
}

// Follows the same branches as faderCall and has to change with it, or the text would differ from
// what is sent. Position 128 reads "128" without an address, "64" for an integer type, "0.502" for
// a real one, and for other types "63" or "0.502" depending on sendIntValues.
QString faderSentText(int position, const QString &oscAddress, const QString &argType,
                      bool sendIntValues)
{
    const int value = clampToByte(position);
    if (oscAddress.isEmpty()) {
        return QString::number(value);
    }
    if (isIntegerType(argType)) {
        return QString::number(typedIntegerOf(value));
    }
    if (isRealType(argType) || !sendIntValues) {
        return QString::number(typedRealOf(value), 'f', 3);
    }
    return QString::number(channelValueToMidi(value));
}

QString xyPadSentText(double x, double y)
{
    // Always three decimals, so the text keeps its width as the pad moves; xyPointKey drops
    // trailing zeros and is meant for comparing.
    return QStringLiteral("x %1, y %2")
        .arg(QString::number(roundedToThousandths(x), 'f', 3),
             QString::number(roundedToThousandths(y), 'f', 3));
}

QVariant ControlValues::faderPosition(const QVariantMap &value, const QString &oscAddress) const
{
    const std::optional<int> position = faderPositionOf(value, !oscAddress.isEmpty());
    // An invalid QVariant reaches the window as undefined, which its scripts can tell from a real
    // position 0.
    return position ? QVariant(*position) : QVariant();
}

QVariant ControlValues::buttonOn(const QVariantMap &value) const
{
    const std::optional<bool> on = buttonOnOf(value);
    return on ? QVariant(*on) : QVariant();
}

QVariant ControlValues::xyPoint(const QVariantMap &value) const
{
    const std::optional<QPointF> point = xyPointOf(value);
    if (!point) {
        return {};
    }
    return QVariantMap{{QStringLiteral("x"), point->x()}, {QStringLiteral("y"), point->y()}};
}

QVariant ControlValues::shownText(const QVariantMap &value) const
{
    const std::optional<QString> text = shownTextOf(value);
    return text ? QVariant(*text) : QVariant();
}

QVariant ControlValues::ledOn(const QVariantMap &value) const
{
    const std::optional<bool> on = ledOnOf(value);
    return on ? QVariant(*on) : QVariant();
}

QVariant ControlValues::meterReading(const QVariantMap &value, const QString &oscAddress) const
{
    const std::optional<MeterReading> reading = meterReadingOf(value, !oscAddress.isEmpty());
    if (!reading) {
        return {};
    }
    return QVariantMap{{QStringLiteral("level"), reading->level},
                       {QStringLiteral("text"), reading->text}};
}

QString ControlValues::faderSentText(double position, const QString &oscAddress,
                                     const QString &argType, bool sendIntValues) const
{
    // The leading colons are needed: inside the class the plain name finds this member, which
    // would call itself without end. The window's fractional position is rounded and clamped while
    // still a double, so 128.6 gives 129 and a huge value cannot overflow the int.
    return ::faderSentText(int(std::clamp(roundedToWhole(position), 0.0, 255.0)), oscAddress,
                           argType, sendIntValues);
}
