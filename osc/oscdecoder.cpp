/*
 * Decodes OSC packets into messages and writes messages out as text. For a whole packet, the
 * bundle walk hands over one element at a time; a reader takes the address, the type tags and then
 * the arguments from it in that order, with one cursor that all its steps advance. An element that
 * fails is recorded as an error and a span, and the walk goes on with the next one. Single
 * messages can be read again later from their span. The text functions at the end work on decoded
 * messages only, and arrays make them call each other recursively.
 */
#include "oscdecoder.h"

#include <QDateTime>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace {

// Arrays are read without recursion, but their text forms and their destruction recurse: the
// limit keeps a datagram of brackets from running the stack out.
constexpr std::size_t maximumArrayNesting = 64;
// Room made at once for a message's arguments; more grow as they are read.
constexpr std::size_t typicalArguments = 8;

// Reads one message whose bytes are `data`, which lie at `base` in the packet. Offsets in the
// texts are those of the packet, so that an element's faults point at the bytes themselves.
class MessageReader
{
public:
    // The cursor counts within `data`, and `base` is added only when an offset is reported. As
    // every field is padded to 4 bytes, the cursor stays a multiple of 4.
    MessageReader(QByteArrayView data, qsizetype base)
        : data(data)
        , base(base)
    {}

    // Meant for one call per reader, since the cursor is not reset. When the result is empty,
    // `error` holds the reason.
    std::optional<OscMessage> read()
    {
        OscMessage message;
        message.offset = base;
        message.size = data.size();
        QByteArrayView address;
        if (!readString("address", address)) {
            return std::nullopt;
        }
        // An address alone is not accepted: "/a" with its two zero bytes ends at 4, the size of
        // the data, and is reported as having no type tags.
        if (position == data.size()) {
            return fail(position, "type tag string", QStringLiteral("missing"));
        }
        const qsizetype tagsOffset = position;
        QByteArrayView tags;
        if (!readString("type tag string", tags)) {
            return std::nullopt;
        }
        if (!tags.startsWith(',')) {
            return fail(tagsOffset, "type tag string", QStringLiteral("does not start with ','"));
        }
        // Kept without the ','.
        message.typeTags = tags.sliced(1).toByteArray();
        if (!readArguments(tags, tagsOffset, message.arguments)) {
            return std::nullopt;
        }
        // The tags must account for every byte; a message with bytes to spare is refused as a
        // whole.
        if (position != data.size()) {
            return fail(position, "end of message",
                        QStringLiteral("%1 bytes after the last argument").arg(left()));
        }
        // Made last: most of what fails to decode has a long address of random bytes.
        message.address = QString::fromUtf8(address);
        return message;
    }

    // Public so that the caller can add to the text and move it out.
    OscDecodeError error;

private:
    // The texts read "<what> at offset <n>: <reason>".
    std::nullopt_t fail(qsizetype at, QAnyStringView what, const QString &reason)
    {
        error = {
            base + at,
            QStringLiteral("%1 at offset %2: %3").arg(what.toString()).arg(base + at).arg(reason)};
        return std::nullopt;
    }

    std::nullopt_t failArgument(qsizetype at, char tag, const QString &reason)
    {
        return fail(at, QStringLiteral("argument '%1'").arg(QLatin1Char(tag)), reason);
    }

    qsizetype left() const { return data.size() - position; }

    // Moves the cursor only on success. `what` names the field in the error text, and `text` is a
    // view into the data.
    bool readString(QAnyStringView what, QByteArrayView &text)
    {
        const qsizetype start = position;
        const qsizetype terminator = data.indexOf('\0', start);
        if (terminator < 0) {
            fail(start, what, QStringLiteral("not terminated"));
            return false;
        }
        // At least one zero byte ends a string, then padding up to a multiple of 4: a terminator
        // at 2 or 3 leads to 4, one at 4 leads to 8.
        const qsizetype next = (terminator + 4) & ~qsizetype(3);
        if (next > data.size()) {
            fail(start, what, QStringLiteral("padding runs past the end"));
            return false;
        }
        text = data.sliced(start, terminator - start);
        position = next;
        return true;
    }

    // Used with integer types only; 'f' and 'd' fetch their bits this way and convert them
    // afterwards, so the byte order is settled before a floating-point value exists.
    template <typename T> bool readNumber(char tag, qsizetype argumentOffset, T &value)
    {
        if (left() < qsizetype(sizeof(T))) {
            failArgument(argumentOffset, tag,
                         QStringLiteral("needs %1 bytes, %2 left").arg(sizeof(T)).arg(left()));
            return false;
        }
        value = qFromBigEndian<T>(data.data() + position);
        position += sizeof(T);
        return true;
    }

    // Faults are reported at the size field, where the argument starts, although the cursor has
    // already passed it.
    bool readBlob(qsizetype argumentOffset, QByteArray &bytes)
    {
        qint32 size = 0;
        if (!readNumber('b', argumentOffset, size)) {
            return false;
        }
        if (size < 0) {
            failArgument(argumentOffset, 'b', QStringLiteral("negative size %1").arg(size));
            return false;
        }
        // Rounds up to a multiple of 4: 5 becomes 8, and 0 stays 0. The size is widened first, so
        // that with a 64-bit qsizetype a size near the top of qint32 does not overflow.
        const qsizetype padded = (qsizetype(size) + 3) & ~qsizetype(3);
        if (padded > left()) {
            failArgument(
                argumentOffset, 'b',
                QStringLiteral("size %1 runs past the end (%2 bytes left)").arg(size).arg(left()));
            return false;
        }
        // Only the stated size is copied, while the cursor skips the padding as well.
        bytes = data.sliced(position, size).toByteArray();
        position += padded;
        return true;
    }

    bool readArgument(char tag, OscArgument &argument)
    {
        const qsizetype argumentOffset = position;
        argument.tag = tag;
        switch (tag) {
        case 'i':
        case 'c':
        case 'r':
        case 'm': {
            qint32 value = 0;
            if (!readNumber(tag, argumentOffset, value)) {
                return false;
            }
            // Only 'i' is signed. The bytes ff ff ff ff give -1 for 'i' but 0xffffffff for 'c',
            // 'r' and 'm', whose text forms rely on a value that is not negative.
            argument.integer = tag == 'i' ? value : qint64(quint32(value));
            return true;
        }
        case 'h':
            return readNumber(tag, argumentOffset, argument.integer);
        case 'f': {
            quint32 bits = 0;
            if (!readNumber(tag, argumentOffset, bits)) {
                return false;
            }
            argument.real = std::bit_cast<float>(bits);
            return true;
        }
        case 'd': {
            quint64 bits = 0;
            if (!readNumber(tag, argumentOffset, bits)) {
                return false;
            }
            argument.real = std::bit_cast<double>(bits);
            return true;
        }
        case 't':
            return readNumber(tag, argumentOffset, argument.timeTag.value);
        case 's':
        case 'S': {
            QByteArrayView text;
            if (!readString(QStringLiteral("argument '%1'").arg(QLatin1Char(tag)), text)) {
                return false;
            }
            argument.bytes = text.toByteArray();
            return true;
        }
        case 'b':
            return readBlob(argumentOffset, argument.bytes);
        // These tags take no bytes from the data; the tag is the whole argument.
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            return true;
        }
        // Not reached as long as readArguments() lets through only tags that have a case above. A
        // tag added to its list but not here would fail with no error text.
        return false;
    }

    // Arrays nest as the brackets do: each '[' opens a level that the matching ']' closes.
    bool readArguments(QByteArrayView tags, qsizetype tagsOffset,
                       std::vector<OscArgument> &arguments)
    {
        // The levels open at a time live on the stack: a flood decodes hundreds of thousands of
        // messages a second, and most have a few arguments and no array.
        std::array<std::vector<OscArgument> *, maximumArrayNesting + 1> levels{&arguments};
        // For each open level, the offset of its '[', to name the bracket if it is never closed.
        std::array<qsizetype, maximumArrayNesting> openers{};
        std::size_t depth = 0;
        // The ',' is not an argument, hence the - 1; it is certain to be there because read() has
        // checked for it. The cap keeps a long tag string from reserving room before its arguments
        // have proved to exist.
        arguments.reserve(std::min<std::size_t>(std::size_t(tags.size() - 1), typicalArguments));
        for (qsizetype i = 1; i < tags.size(); ++i) {
            const char tag = tags.at(i);
            const qsizetype tagOffset = tagsOffset + i;
            if (tag == '[') {
                // Tested before the level is opened: `openers` has no slot at this depth, and
                // `levels` none beyond it.
                if (depth == maximumArrayNesting) {
                    fail(
                        tagOffset, "type tag '['",
                        QStringLiteral("arrays nested more than %1 deep").arg(maximumArrayNesting));
                    return false;
                }
                // Only the innermost open level grows. Its parents stay as they are until it is
                // closed, so the pointers in `levels` up to `depth` are not invalidated by a
                // vector that reallocates.
                OscArgument &array = levels[depth]->emplace_back();
                array.tag = '[';
                openers[depth] = tagOffset;
                levels[++depth] = &array.elements;
                continue;
            }
            if (tag == ']') {
                if (depth == 0) {
                    fail(tagOffset, "type tag ']'",
                         QStringLiteral("unbalanced array, closes no '['"));
                    return false;
                }
                // The pointer above `depth` may go stale from here on; the next '[' overwrites it
                // before it is used.
                --depth;
                continue;
            }
            // Unknown tags stop the message because the size of their argument is not known, so
            // nothing after them could be located.
            if (!QByteArrayView("ifsSbhtdcrmTFNI").contains(tag)) {
                fail(tagOffset, QStringLiteral("type tag '%1'").arg(tagText(tag)),
                     QStringLiteral("unknown"));
                return false;
            }
            // The argument is filled in place. One that fails halfway stays in the vector, but
            // read() then drops the whole message.
            if (!readArgument(tag, levels[depth]->emplace_back())) {
                return false;
            }
        }
        if (depth != 0) {
            // Names the innermost bracket still open. For ",[[i]" the ']' closes the one at 2, so
            // the one at 1 is reported.
            fail(openers[depth - 1], "type tag '['",
                 QStringLiteral("unbalanced array, not closed"));
            return false;
        }
        return true;
    }

    static QString tagText(char tag)
    {
        // As uchar, since a plain char above 0x7f may be negative. Bytes that do not print are
        // shown as in "\x01".
        const auto byte = uchar(tag);
        if (byte >= 0x20 && byte < 0x7f) {
            return QString(QLatin1Char(tag));
        }
        return QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }

    QByteArrayView data;
    qsizetype base = 0;
    // Next byte to read, from 0 to the size of the data.
    qsizetype position = 0;
};

QString hexBytes(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

// std::to_chars gives the fewest digits that read back as the same value of type T. The result
// needs no check: the longest forms, such as -2.2250738585072014e-308, have 24 characters.
template <typename T> QString shortestText(T value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

void appendEscapedByte(QString &text, uchar byte)
{
    text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
}

// For bytes below 0x80 only. The backslash is escaped along with the quote, so that a backslash in
// the data cannot be taken for an escape; the other kind of quote stays as it is.
void appendEscapedAscii(QString &text, uchar byte, char quote)
{
    if (byte == uchar(quote) || byte == '\\') {
        text += QLatin1Char('\\');
        text += QLatin1Char(char(byte));
    } else if (byte == '\n') {
        text += QLatin1String("\\n");
    } else if (byte == '\t') {
        text += QLatin1String("\\t");
    } else if (byte < 0x20 || byte == 0x7f) {
        appendEscapedByte(text, byte);
    } else {
        text += QLatin1Char(char(byte));
    }
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, 0 when there is none.
qsizetype utf8SequenceLength(QByteArrayView bytes)
{
    // `bytes` must not be empty.
    const auto lead = uchar(bytes.front());
    qsizetype length = 0;
    // Bounds for the second byte alone; the later ones may be anything from 0x80 to 0xbf. Some
    // leads narrow them to shut out overlong forms (e0, f0), surrogates (ed) and values past
    // U+10FFFF (f4). So c3 a9 gives 2, and ed a0 80 gives 0.
    uchar low = 0x80;
    uchar high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    if (length == 0 || bytes.size() < length) {
        return 0;
    }
    for (qsizetype i = 1; i < length; ++i) {
        const auto next = uchar(bytes.at(i));
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
            return 0;
        }
    }
    return length;
}

// Bytes that are not UTF-8 appear as escapes and not as replacement characters, so that different
// data does not look the same.
QString quotedText(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size() + 2);
    text += QLatin1Char('"');
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto byte = uchar(bytes.at(i));
        if (byte < 0x80) {
            appendEscapedAscii(text, byte, '"');
            ++i;
            continue;
        }
        const qsizetype length = utf8SequenceLength(bytes.sliced(i));
        if (length == 0) {
            // Only the one byte is given up, and the next is tried afresh: e2 41 becomes \xe2
            // followed by A.
            appendEscapedByte(text, byte);
            ++i;
            continue;
        }
        text += QString::fromUtf8(bytes.sliced(i, length));
        i += length;
    }
    text += QLatin1Char('"');
    return text;
}

// Takes the whole 32-bit value: 0x41 gives 'A', 0xe9 gives '\xe9' and 0x20ac gives '\x{20ac}',
// with braces because the number of digits varies.
QString characterText(qint64 code)
{
    QString text(QLatin1Char('\''));
    if (code < 0x80) {
        appendEscapedAscii(text, uchar(code), '\'');
    } else if (code < 0x100) {
        appendEscapedByte(text, uchar(code));
    } else {
        text += QStringLiteral("\\x{%1}").arg(code, 0, 16);
    }
    text += QLatin1Char('\'');
    return text;
}

// Highest byte first, which is the order in the packet: 0x00903c7f gives 00:90:3c:7f.
QString midiText(qint64 bytes)
{
    return QStringLiteral("%1:%2:%3:%4")
        .arg((bytes >> 24) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((bytes >> 16) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((bytes >> 8) & 0xff, 2, 16, QLatin1Char('0'))
        .arg(bytes & 0xff, 2, 16, QLatin1Char('0'));
}

QString joinedTexts(const std::vector<OscArgument> &arguments)
{
    QStringList texts;
    for (const OscArgument &argument : arguments) {
        QString text = oscArgumentText(argument);
        // Arguments without a value of their own have no text; skipping them avoids doubled
        // spaces. An empty string still counts, as its text is the two quotes.
        if (!text.isEmpty()) {
            texts.append(std::move(text));
        }
    }
    return texts.join(QLatin1Char(' '));
}

bool spanLiesIn(QByteArrayView packet, OscElementSpan span)
{
    // Subtracts instead of adding offset and size, whose sum could overflow. The tests before it
    // ensure that the difference is not negative.
    return span.offset >= 0 && span.size >= 0 && span.offset <= packet.size() &&
           span.size <= packet.size() - span.offset;
}

} // namespace

OscDecodedPacket decodeOscPacket(QByteArrayView packet)
{
    OscDecodedPacket decoded;
    const std::optional<OscPacketFault> framingFault =
        walkOscPacket(packet, [&](const OscPacketElement &element) {
            MessageReader reader(element.bytes, element.offset);
            std::optional<OscMessage> message = reader.read();
            if (!message) {
                // A time tag is present exactly when the element came out of a bundle, so a plain
                // message's error gets no such prefix.
                if (element.timeTag) {
                    reader.error.text = QStringLiteral("bundle element at offset %1: %2")
                                            .arg(element.offset)
                                            .arg(reader.error.text);
                }
                decoded.errors.append(std::move(reader.error));
                // Lists only elements that were framed correctly but could not be read; a framing
                // fault adds to `errors` alone.
                decoded.malformedElements.append({element.offset, element.bytes.size()});
                return;
            }
            // The reader sees just the element's bytes, so the bundle's time tag is added here.
            message->timeTag = element.timeTag;
            decoded.messages.append(std::move(*message));
        });
    // Comes after the errors of the elements before it, and the messages decoded up to that point
    // are kept.
    if (framingFault) {
        decoded.errors.append(std::move(*framingFault));
    }
    return decoded;
}

// With the span's offset as base, the message gets the same offsets as in a decode of the whole
// packet. The time tag is not filled in, and the reason of a failure is dropped.
std::optional<OscMessage> decodeOscMessage(QByteArrayView packet, OscElementSpan span)
{
    if (!spanLiesIn(packet, span)) {
        return std::nullopt;
    }
    return MessageReader(packet.sliced(span.offset, span.size), span.offset).read();
}

// Checks nothing after the address, so it also serves elements that do not decode. The result
// points into `packet` and is valid only as long as its bytes are.
QByteArrayView oscMessageAddress(QByteArrayView packet, OscElementSpan span)
{
    if (!spanLiesIn(packet, span)) {
        return {};
    }
    const QByteArrayView message = packet.sliced(span.offset, span.size);
    const qsizetype terminator = message.indexOf('\0');
    return terminator < 0 ? QByteArrayView() : message.first(terminator);
}

QString oscTimeTagText(OscTimeTag timeTag)
{
    if (timeTag.isImmediate()) {
        return QStringLiteral("immediately");
    }
    // Seconds from 1900, the time tags' epoch, to 1970, the one QDateTime counts from.
    constexpr qint64 epochDifference = 2208988800;
    // Signed, because times before 1970 come out negative.
    const qint64 seconds = qint64(timeTag.value >> 32) - epochDifference;
    // The fraction counts in units of 1/2^32 second: 0x80000000 * 1000 >> 32 is 500. The product
    // needs 42 bits at most and fits the 64-bit value; the rest is cut off, not rounded.
    const qint64 milliseconds = qint64(((timeTag.value & 0xffffffffu) * 1000) >> 32);
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + milliseconds, Qt::UTC)
        .toString(Qt::ISODateWithMs);
}

QString oscArgumentText(const OscArgument &argument)
{
    switch (argument.tag) {
    case 'i':
    case 'h':
        return QString::number(argument.integer);
    case 'f':
        // Back to float first, or the digits of the double would show: 0.1 sent as a float would
        // read 0.10000000149011612.
        return shortestText(float(argument.real));
    case 'd':
        return shortestText(argument.real);
    case 's':
    case 'S':
        return quotedText(argument.bytes);
    case 'b':
        return QLatin1Char('<') + hexBytes(argument.bytes) + QLatin1Char('>');
    case 't':
        return oscTimeTagText(argument.timeTag);
    case 'c':
        return characterText(argument.integer);
    case 'r':
        // Padded to all eight digits, so that leading zeros stay visible: 0x00ff0080 gives
        // #00ff0080.
        return QStringLiteral("#%1").arg(argument.integer, 8, 16, QLatin1Char('0'));
    case 'm':
        return midiText(argument.integer);
    case '[':
        return QLatin1Char('[') + joinedTexts(argument.elements) + QLatin1Char(']');
    }
    // 'T', 'F', 'N' and 'I' end here; they show only in the type tags.
    return {};
}

QString oscArgumentsText(const OscMessage &message)
{
    return joinedTexts(message.arguments);
}

QString oscTagsAndArgumentsText(const OscMessage &message)
{
    // Both texts go in with one arg() call, so a "%2" within an argument is not taken for a
    // placeholder. Trimming removes the space left when no argument has a text: ",T " becomes
    // ",T".
    return QStringLiteral(",%1 %2")
        .arg(QString::fromLatin1(message.typeTags), oscArgumentsText(message))
        .trimmed();
}

QString oscMessageLine(const OscMessage &message)
{
    return QStringLiteral("%1 %2").arg(message.address, oscTagsAndArgumentsText(message)).trimmed();
}
