#pragma once

#include "osc/oscdecoder.h"

#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// How a control's position and the OSC it sends stand for each other, both ways: what a fader,
// a button or an XY pad sends for what the hand did, the text a fader shows for it, and the
// position a value from the host (or a packet trimbal sent) stands for, and what a label, an LED
// or a meter shows of it. The send path, the following of the host and the window all map values
// here, so that a control shows the host's value exactly where its own send of that value would
// have put it.
//
// A host value is {"typeTags": the tags without the comma, "values": the numbers, booleans and
// texts}, as followed controls are handed it; for the controls that show it as text, also
// "text": its first argument as the decoder prints it.

// The desk's channel values 0-255 on the integer scale that the /osc/channel message and the
// target's int option send: receivers rely on these steps (1 gives 0, 2 gives 1, 128 gives 63,
// 254 gives 126, 255 gives 127). Out-of-range values are clamped.
int channelValueToMidi(int value);
// 0 gives 0.0, 255 exactly 1.0.
float channelValueToUnitFloat(int value);
// A value sent on the 0-127 scale back on the desk's 0-255 one, to the nearest step.
int midiToChannelValue(int sent);

QVariantMap hostValue(const QString &typeTags, const QVariantList &values);
QVariantMap hostValueOfMessage(const OscMessage &message);
// The same with the "text" of a first argument that is a number or a text.
QVariantMap shownHostValueOfMessage(const OscMessage &message);

// Where a fader stands for a host value, 0-255; none for what a fader cannot show. A fader
// without an OSC address follows its channel, whose values are already on the desk's scale.
std::optional<int> faderPositionOf(const QVariantMap &value, bool hasAddress);
// Whether a host value switches a button on; none when it says neither.
std::optional<bool> buttonOnOf(const QVariantMap &value);
// Two numbers, as a pad sends them (floats 0-1, or ints 0-127), clamped into the pad.
std::optional<QPointF> xyPointOf(const QVariantMap &value);
// The point as the pad sends it, rounded to three decimals, for telling repeats apart.
QString xyPointKey(double x, double y);

// What a label shows of a host value: its "text", else a text as it came, a number as the
// window prints it, True and False as "true" and "false", Nil as nothing; none for what it
// cannot show.
std::optional<QString> shownTextOf(const QVariantMap &value);
// Whether a host value lights an LED: True, a number other than 0 or a text that is not empty;
// False, 0, Nil and the empty text put it out. None for what says neither.
std::optional<bool> ledOnOf(const QVariantMap &value);
// A meter's level 0-1 and the text beside it: floats 0-1, ints 0-127, and the channel message's
// 0-255 for a meter without an address. None for what is no level.
struct MeterReading
{
    double level = 0;
    QString text;
};
std::optional<MeterReading> meterReadingOf(const QVariantMap &value, bool hasAddress);

// What a control out of view stores once it has taken a host value, given what it stored
// before; empty when the value changes nothing. `kind` is "fader", "button", "xy", "label",
// "led" or "meter".
QVariantMap followedControlState(const QString &kind, const QString &oscAddress,
                                 const QString &mode, const QVariantMap &value,
                                 const QVariantMap &state);

// The backend operation a control calls to send, as {"operation": its name, "arguments": the
// list to call it with}; empty when the control sends nothing.
QVariantMap faderCall(int universe, int channel, const QString &oscAddress, const QString &argType,
                      int position);
QVariantMap buttonCall(int universe, int channel, const QString &oscAddress, const QString &argType,
                       const QString &stringValue, bool on);
QVariantMap xyPadCall(const QString &oscAddress, double x, double y);

// What a fader at `position` sends, in the form it goes out: the typed integer or float, the
// target's own integer or float for an address without a type, the channel value otherwise.
QString faderSentText(int position, const QString &oscAddress, const QString &argType,
                      bool sendIntValues);
// "x 0.500, y 0.250"
QString xyPadSentText(double x, double y);

// The same for the window's controls, which reach it as backend.controlValues. What a control
// cannot take comes back undefined.
class ControlValues : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QVariant faderPosition(const QVariantMap &value, const QString &oscAddress) const;
    Q_INVOKABLE QVariant buttonOn(const QVariantMap &value) const;
    Q_INVOKABLE QVariant xyPoint(const QVariantMap &value) const;
    Q_INVOKABLE QString pointKey(double x, double y) const { return xyPointKey(x, y); }
    Q_INVOKABLE QVariant shownText(const QVariantMap &value) const;
    Q_INVOKABLE QVariant ledOn(const QVariantMap &value) const;
    // {"level": 0-1, "text": the value beside the bar}
    Q_INVOKABLE QVariant meterReading(const QVariantMap &value, const QString &oscAddress) const;
    Q_INVOKABLE QVariantMap faderCall(int universe, int channel, const QString &oscAddress,
                                      const QString &argType, int position) const
    {
        return ::faderCall(universe, channel, oscAddress, argType, position);
    }
    Q_INVOKABLE QVariantMap buttonCall(int universe, int channel, const QString &oscAddress,
                                       const QString &argType, const QString &stringValue,
                                       bool on) const
    {
        return ::buttonCall(universe, channel, oscAddress, argType, stringValue, on);
    }
    Q_INVOKABLE QVariantMap xyPadCall(const QString &oscAddress, double x, double y) const
    {
        return ::xyPadCall(oscAddress, x, y);
    }
    Q_INVOKABLE QString faderSentText(double position, const QString &oscAddress,
                                      const QString &argType, bool sendIntValues) const;
    Q_INVOKABLE QString xyPadSentText(double x, double y) const { return ::xyPadSentText(x, y); }
};
