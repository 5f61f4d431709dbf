/*
 * Turns one datagram into signals. parseData and parseDatagram decode the packet first;
 * handleDecodedDatagram then walks the well-formed messages and the malformed elements together by
 * offset. The former go to handleMessage, which uses the decoded values, the latter to
 * parseMessage, which reads the bytes again. Both apply the feedback test before looking at type
 * tags, and both end in handleChannelValues for channel messages, so the range checks are the same
 * on either path.
 */
#include "oscprotocolhandler.h"

#include "oscbundlewalker.h"

#include <QByteArrayView>
#include <QDebug>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr QByteArrayView channelAddress("/osc/channel");
constexpr QByteArrayView channelTypeTags(",iii");

// The readers work on views into the datagram and report a static reason, so that an accepted
// message is decoded without building a single string; text is decoded only for error reports.
const char *locateOscString(QByteArrayView data, qint32 &offset, QByteArrayView &text)
{
    // An offset at the very end is refused too, so a message that stops after its address fails
    // when its type tags are read instead of yielding an empty string.
    if (offset < 0 || offset >= data.size()) {
        return "offset out of range while reading string";
    }
    const char *begin = data.constData() + offset;
    // The search is bounded by the bytes left, since a view need not end in a null byte.
    const char *terminator =
        static_cast<const char *>(std::memchr(begin, 0, size_t(data.size() - offset)));
    if (!terminator) {
        return "unterminated OSC string";
    }
    text = QByteArrayView(begin, terminator);
    // The rounding counts from the start of `data`, so the view must begin where the message
    // begins. "/osc/channel" has its terminator at 12, next is 13 and becomes 16; ",iii" from
    // there ends at 20, and the arguments start at 24.
    qint64 next = terminator - data.constData() + 1;
    // The padding is skipped unread, and a datagram may end inside it.
    next = std::min<qint64>((next + 3) & ~qint64(3), data.size());
    offset = qint32(next);
    return nullptr;
}

const char *readBigEndianInt32(QByteArrayView data, qint32 &offset, qint32 &value)
{
    // The sum is made in 64 bits, as an offset near the top of qint32 would overflow.
    if (offset < 0 || qint64(offset) + 4 > data.size()) {
        return "not enough data for int32";
    }
    // This overload reads from any address, aligned or not. A failed read has returned before this
    // point, leaving offset and value as they were.
    value = qFromBigEndian<qint32>(data.constData() + offset);
    offset += 4;
    return nullptr;
}

// Invalid UTF-8 becomes replacement characters, so decoding cannot fail.
QString decoded(QByteArrayView text)
{
    return QString::fromUtf8(text);
}

// A received text repeated in an error report, cut short: an address may fill a whole
// datagram, and the report only has to show which one it was.
constexpr qsizetype longestReportedText = 64;

QString reported(const QString &whole)
{
    if (whole.size() <= longestReportedText) {
        return whole;
    }
    return whole.left(longestReportedText) + QChar(0x2026);
}

// No character takes more than three bytes of UTF-8 (four make two), so the text's start decides
// both the part shown and whether anything was cut; a datagram of random bytes is not decoded
// whole.
QString reported(QByteArrayView text)
{
    // 260 bytes: even at three bytes a character that makes over 80 characters, more than the 64
    // shown, so a longer text is sure to get its ellipsis.
    constexpr qsizetype decidingBytes = 4 * longestReportedText + 4;
    return reported(decoded(text.first(std::min(text.size(), decidingBytes))));
}

// A decoded message holds its tags without the comma; it is put back so that signals and reports
// read the same as those from parseMessage.
QString typeTagsWithComma(const OscMessage &message)
{
    return QLatin1Char(',') + QString::fromUtf8(message.typeTags);
}

QString parseError(const char *element, const QString &reason)
{
    // Both texts go in with one arg() call, so a "%1" inside a reason is not taken for a place
    // marker.
    return QStringLiteral("OSC parse error (%1): %2").arg(QLatin1String(element), reason);
}

QString parseError(const char *element, const char *reason)
{
    return parseError(element, QString::fromLatin1(reason));
}

} // namespace

OscProtocolHandler::OscProtocolHandler(QObject *parent)
    : QObject(parent)
{}

bool OscProtocolHandler::readOscString(const QByteArray &data, qint32 &offset, QString &text,
                                       QString &errorText) const
{
    QByteArrayView bytes;
    // On failure only errorText is written; offset and text keep their values, so the caller can
    // tell where reading stopped.
    if (const char *reason = locateOscString(data, offset, bytes)) {
        errorText = QLatin1String(reason);
        return false;
    }
    text = decoded(bytes);
    return true;
}

bool OscProtocolHandler::readOscInt32(const QByteArray &data, qint32 &offset, qint32 &value,
                                      QString &errorText) const
{
    if (const char *reason = readBigEndianInt32(data, offset, value)) {
        errorText = QLatin1String(reason);
        return false;
    }
    return true;
}

void OscProtocolHandler::parseData(QByteArray data)
{
    // With an empty test no message is passed over as feedback.
    parseDatagram(data, {});
}

void OscProtocolHandler::parseDatagram(QByteArrayView data, const FeedbackTest &isFeedback)
{
    handleDecodedDatagram(data, decodeOscPacket(data), isFeedback);
}

// The messages and the malformed elements in the order of their bytes, as a walk of the
// datagram would meet them; a fault in a bundle's framing comes after the elements before it.
void OscProtocolHandler::handleDecodedDatagram(QByteArrayView data, const OscDecodedPacket &decoded,
                                               const FeedbackTest &isFeedback)
{
    // An empty datagram gives neither a message nor an error.
    if (data.isEmpty()) {
        return;
    }
    // A lone message also starts at offset 0, so the offset alone could not tell whether errors
    // should name it.
    const bool inBundle = isOscBundle(data);
    auto message = decoded.messages.cbegin();
    auto malformed = decoded.malformedElements.cbegin();
    // A merge of two lists, each of which must already be in ascending order of offset. Messages
    // at 20 and 84 with a malformed element at 52 are handled as 20, 52, 84.
    while (message != decoded.messages.cend() || malformed != decoded.malformedElements.cend()) {
        if (malformed == decoded.malformedElements.cend() ||
            (message != decoded.messages.cend() && message->offset < malformed->offset)) {
            handleMessage(*message, inBundle ? message->offset : notInBundle, isFeedback);
            ++message;
        } else {
            // Reached only while a malformed element is left. The slice needs `decoded` to come
            // from these same bytes, or its offset and size may lie outside them.
            parseMessage(data.sliced(malformed->offset, malformed->size),
                         inBundle ? malformed->offset : notInBundle, isFeedback);
            ++malformed;
        }
    }
    // This counts on one error per malformed element: with two such elements and three errors, the
    // last is the framing fault, reported without an offset.
    if (decoded.errors.size() > decoded.malformedElements.size()) {
        emit protocolError(parseError("bundle", decoded.errors.constLast().text));
    }
}

QString OscProtocolHandler::timeTagDescription(QByteArrayView datagram)
{
    const std::optional<OscTimeTag> timeTag = oscBundleTimeTag(datagram);
    if (!timeTag) {
        return {};
    }
    return QStringLiteral("timetag=") + oscTimeTagText(*timeTag);
}

void OscProtocolHandler::reportError(const QString &text, qsizetype elementOffset)
{
    if (elementOffset == notInBundle) {
        emit protocolError(text);
    } else {
        emit protocolError(text +
                           QStringLiteral(" in bundle element at offset %1").arg(elementOffset));
    }
}

void OscProtocolHandler::parseMessage(QByteArrayView data, qsizetype elementOffset,
                                      const FeedbackTest &isFeedback)
{
    qint32 offset = 0;
    QByteArrayView address;
    if (const char *reason = locateOscString(data, offset, address)) {
        reportError(parseError("address", reason), elementOffset);
        return;
    }
    // Asked before the type tags are read, so an answer of the host with unreadable tags stays
    // silent as well. The test wants an offset in the datagram, which is 0 for a lone message.
    if (isFeedback && address != channelAddress &&
        isFeedback(elementOffset == notInBundle ? 0 : elementOffset))
        return;
    QByteArrayView typeTags;
    if (const char *reason = locateOscString(data, offset, typeTags)) {
        reportError(parseError("type tags", reason), elementOffset);
        return;
    }
    // An empty tag string, four null bytes for instance, is refused here too.
    if (!typeTags.startsWith(',')) {
        reportError(QStringLiteral("OSC type tag string must start with ','. Got: '%1'")
                        .arg(reported(typeTags)),
                    elementOffset);
        return;
    }
    if (address != channelAddress) {
        // The decoder may have refused this element for its arguments alone; they do not matter
        // for another address, so it is announced like a well-formed message.
        emit otherAddressReceived(decoded(address), decoded(typeTags),
                                  elementOffset == notInBundle ? 0 : elementOffset);
        return;
    }
    if (typeTags != channelTypeTags) {
        reportError(
            QStringLiteral("Unsupported OSC type tags for /osc/channel: '%1' (expected ',iii')")
                .arg(reported(typeTags)),
            elementOffset);
        return;
    }

    qint32 universe = 0;
    qint32 channel = 0;
    qint32 value = 0;
    // Each read starts where the last one ended, and the first failure skips the rest. With the
    // arguments at 24, 28 and 32, a message cut to 34 bytes fails on the value, and nothing is
    // emitted for it.
    const char *reason = readBigEndianInt32(data, offset, universe);
    if (!reason) {
        reason = readBigEndianInt32(data, offset, channel);
    }
    if (!reason) {
        reason = readBigEndianInt32(data, offset, value);
    }
    if (reason) {
        reportError(parseError("/osc/channel args", reason), elementOffset);
        return;
    }
    handleChannelValues(universe, channel, value, elementOffset);
}

void OscProtocolHandler::handleMessage(const OscMessage &message, qsizetype elementOffset,
                                       const FeedbackTest &isFeedback)
{
    const bool isChannel = message.address == QLatin1String(channelAddress);
    if (isFeedback && !isChannel && isFeedback(message.offset)) {
        return;
    }
    if (!isChannel) {
        emit otherAddressReceived(message.address, typeTagsWithComma(message), message.offset);
        return;
    }
    // The decoded tags have no comma, hence sliced(1). The at() calls below rely on this check,
    // which lets through exactly three int32 arguments.
    if (message.typeTags != channelTypeTags.sliced(1)) {
        reportError(
            QStringLiteral("Unsupported OSC type tags for /osc/channel: '%1' (expected ',iii')")
                .arg(reported(typeTagsWithComma(message))),
            elementOffset);
        return;
    }
    handleChannelValues(qint32(message.arguments.at(0).integer),
                        qint32(message.arguments.at(1).integer),
                        qint32(message.arguments.at(2).integer), elementOffset);
}

void OscProtocolHandler::handleChannelValues(qint32 universe, qint32 channel, qint32 value,
                                             qsizetype elementOffset)
{
    // The channel is checked first, so a message with both numbers out of range reports only the
    // channel.
    if (channel < 1 || channel > 512) {
        reportError(QStringLiteral("Invalid OSC channel %1 (must be 1-512)").arg(channel),
                    elementOffset);
        return;
    }
    if (universe < 0) {
        reportError(QStringLiteral("Invalid OSC universe %1 (must be >= 0)").arg(universe),
                    elementOffset);
        return;
    }
    // Clamped before the cast, which would otherwise wrap: 300 becomes 255 rather than 44, and -5
    // becomes 0.
    emit oscChannelReceived(universe, channel, uchar(std::clamp(value, 0, 255)));
}

void OscProtocolHandler::setProtocolType(OscProtocolHandler::ProtocolType type)
{
    if (type == protocolType) {
        return;
    }
    protocolType = type;
    qDebug() << "OscProtocolHandler: protocol type set to" << int(type);
}
