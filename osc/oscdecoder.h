#pragma once

#include "oscbundlewalker.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// A general reader of OSC packets: messages with the OSC 1.0 types and the common 1.1 ones,
// arrays, and bundles nested to any depth. It keeps no state, logs nothing and never reads
// outside the packet; every fault comes back as a text that names its byte offset.

// One decoded argument. `tag` says which of the fields holds the value; the others stay at their
// defaults.
struct OscArgument
{
    // i f s S b h t d c r m T F N I, or '[' for an array.
    char tag = 0;
    // i h: the number. c: the 32-bit character code. r: 0xrrggbbaa. m: the four bytes as sent
    // (port, status, data 1, data 2), the port in the highest byte.
    qint64 integer = 0;
    // f (the float32 value, exactly) and d.
    double real = 0;
    // t
    OscTimeTag timeTag;
    // s and S: the text's bytes without terminator or padding (UTF-8 as sent). b: the blob.
    QByteArray bytes;
    // '[': the array's elements.
    std::vector<OscArgument> elements;
};

struct OscMessage
{
    QString address;
    // Without the leading comma, array brackets included ("ff", "i[ff]", "").
    QByteArray typeTags;
    std::vector<OscArgument> arguments;
    // Of the address's first byte in the packet.
    qsizetype offset = 0;
    // Of the message's bytes, from `offset` on.
    qsizetype size = 0;
    // Of the innermost bundle that holds the message; none for a message sent on its own.
    std::optional<OscTimeTag> timeTag;
};

using OscDecodeError = OscPacketFault;

// Where one element lies in its packet.
struct OscElementSpan
{
    qsizetype offset = 0;
    qsizetype size = 0;
};

struct OscDecodedPacket
{
    // Every well-formed message, in packet order.
    QList<OscMessage> messages;
    // One per malformed bundle element, in packet order, and at most one fault in a bundle's
    // framing, which ends the packet: the messages before it are still in `messages`.
    QList<OscDecodeError> errors;
    // The element of each malformed-element fault, in the order of `errors`, so that a reader
    // with laxer rules of its own can look at just those bytes again. The framing fault has none.
    QList<OscElementSpan> malformedElements;

    bool isWellFormed() const { return errors.isEmpty(); }
};

OscDecodedPacket decodeOscPacket(QByteArrayView packet);

// The message at `span` of `packet`, read as decodeOscPacket reads it there (its offsets are the
// packet's), so that a reader may keep just the bytes and where each message lies. The span
// carries no time tag: the message has none. None when those bytes are not a well-formed message
// or lie outside the packet.
std::optional<OscMessage> decodeOscMessage(QByteArrayView packet, OscElementSpan span);

// The address of the message at `span` of `packet`: its bytes up to their terminator, without
// reading the rest. Empty when the span holds no terminated text.
QByteArrayView oscMessageAddress(QByteArrayView packet, OscElementSpan span);

// Text forms for people: the inspector's columns, copied rows and session files.

// "immediately" for 1, otherwise the UTC date with milliseconds: "2024-05-01T12:30:00.250Z".
QString oscTimeTagText(OscTimeTag timeTag);

// Floats as sent (the shortest text that reads back as the same float32), strings and chars
// quoted and escaped (\" \' \\ \n \t, \xNN for other control bytes and bytes that are not UTF-8),
// blobs as <hex>, time tags as above, midi as four hex bytes 00:90:3c:7f, colours as #rrggbbaa,
// arrays as [ … ]. T F N I have no text of their own: the type tags already say what they are,
// as in the lines that trimbal logs for what it sends.
QString oscArgumentText(const OscArgument &argument);

// The texts of all arguments, separated by one space.
QString oscArgumentsText(const OscMessage &message);

// The type tags and the arguments as the log writes them after the address: ",f 1",
// ",ff 0.25 0.75", ",T".
QString oscTagsAndArgumentsText(const OscMessage &message);

// One line in the form trimbal logs what it sends: "/deck1/play ,f 1", "/xy ,ff 0.25 0.75",
// "/deck1/cue ,T".
QString oscMessageLine(const OscMessage &message);
