#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// An OSC time tag: 32 bits of seconds since 1900-01-01 UTC, then 32 bits of fraction. The value
// 1 means "immediately".
struct OscTimeTag
{
    quint64 value = 1;

    bool isImmediate() const { return value == 1; }
    friend bool operator==(OscTimeTag, OscTimeTag) = default;
};

// One message-sized piece of a packet: the whole packet when it is not a bundle, otherwise the
// content of one bundle element that is not itself a bundle.
struct OscPacketElement
{
    QByteArrayView bytes;
    // Of the first byte of `bytes` in the packet; a bundle element's size field lies just before.
    qsizetype offset = 0;
    // Of the innermost bundle that holds the element; none for a packet that is a message.
    std::optional<OscTimeTag> timeTag;
};

// What is wrong with a packet: the offset of the faulty byte, and a text that names it too.
struct OscPacketFault
{
    qsizetype offset = 0;
    QString text;
};

bool isOscBundle(QByteArrayView packet);

// The time tag of a bundle, none when `packet` is not a bundle or is too short to hold one.
std::optional<OscTimeTag> oscBundleTimeTag(QByteArrayView packet);

// Hands every message element of `packet` to `visit`, in packet order, descending into nested
// bundles. A fault in a bundle's framing ends the walk after the elements before it, and is the
// result. The elements' contents are not examined: an element that is not a well-formed message
// is still visited.
std::optional<OscPacketFault>
walkOscPacket(QByteArrayView packet, const std::function<void(const OscPacketElement &)> &visit);
