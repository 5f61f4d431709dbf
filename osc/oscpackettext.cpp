/*
 * Converts between a line of text and the bytes of an OSC packet, in both directions. Text is read
 * by one reader whose position only moves forward: each grammar step starts where the last one
 * stopped and appends its bytes to the packet being built. A step that fails notes the place and
 * the reason and gives a failure value that its callers pass up at once, so the first fault is the
 * one reported and the half-built packet is dropped. The type tags are checked as a whole before a
 * value is read, and the value steps rely on that. The other direction decodes the packet, joins
 * its message lines and puts the outer bundle's time tag in front.
 */
#include "oscpackettext.h"

#include "oscbundlewalker.h"
#include "oscdecoder.h"

#include <QDateTime>
#include <QStringList>
#include <QtEndian>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

// Has no closing bracket, because either ']' or white space and a time tag may follow.
constexpr QStringView bundleOpener = u"[bundle";
constexpr QByteArrayView knownTags = "ifsSbhtdcrmTFNI[]";
constexpr QByteArrayView valueFreeTags = "TFNI";
// Seconds from 1900, the time tags' epoch, to 1970, the one QDateTime counts from.
constexpr qint64 timeTagEpochDifference = 2208988800;
// Each open array is one more recursive call of readValues, so this also bounds the stack that a
// typed line can use.
constexpr int maximumArrayNesting = 64;

// Counts from the start of `packet`, so the buffer must begin on a 4-byte boundary of the final
// packet; each message is therefore built in an array of its own. At size 6 it adds 2 zero bytes,
// at size 8 none, which is what the outer % 4 is for.
void appendPadding(QByteArray &packet)
{
    packet.append((4 - packet.size() % 4) % 4, '\0');
}

// The terminator goes in before the padding, so a text whose length is already a multiple of 4
// still ends in a zero byte: "/abc" takes 8 bytes, "/xy" takes 4.
void appendOscString(QByteArray &packet, QByteArrayView text)
{
    packet.append(text);
    packet.append('\0');
    appendPadding(packet);
}

template <typename T> void appendBigEndian(QByteArray &packet, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    packet.append(bytes, sizeof bytes);
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Gives -1 for anything but a hex digit, including the null character that current() returns at
// the end of the text, so a caller may pass that on unchecked.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9') {
        return c.unicode() - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c.unicode() - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c.unicode() - u'A' + 10;
    }
    return -1;
}

// Reads one packet's text from left to right; the first fault ends the reading.
class PacketTextReader
{
public:
    // Keeps only a view, so the characters must outlive the reader.
    explicit PacketTextReader(QStringView text)
        : text(text)
    {}

    // Picks the form by its opening: a bundle begins with "[bundle", a lone message with its
    // address. The reader is good for one call, since nothing sets the position back.
    OscTextParseResult read()
    {
        OscTextParseResult result;
        skipSpaces();
        const bool ok = text.sliced(position).startsWith(bundleOpener) ? readBundle(result.packet)
                                                                       : readLoneMessage(result);
        if (!ok) {
            // Columns count from 1 and in UTF-16 units, so a fault at index 0 is column 1. The
            // packet stays empty, even if some bytes had been built.
            return {{}, faultAt + 1, reason};
        }
        return result;
    }

private:
    // Returns false so that a bool method can fail in one statement. Methods with another result
    // type call it and then return their own failure value.
    bool fail(qsizetype at, const QString &why)
    {
        faultAt = at;
        reason = why;
        return false;
    }

    bool atEnd() const { return position >= text.size(); }
    // Past the end this is a null character, and a zero character in the text looks the same;
    // where the two must be told apart, ask atEnd() first.
    QChar current() const { return atEnd() ? QChar() : text.at(position); }

    void skipSpaces()
    {
        while (!atEnd() && isSpace(current())) {
            ++position;
        }
    }

    // ']' and ';' end a value without white space before them, so "[1 2]" and "1;" read as
    // expected. Quoted texts do not use this test for their content and may hold these characters.
    bool atValueEnd() const
    {
        return atEnd() || isSpace(current()) || current() == u']' || current() == u';';
    }

    // Stops at white space only, as addresses and type tags may hold brackets: ",i[ff]" is one
    // word. For the same reason a ';' directly after an address or the tags becomes part of that
    // word.
    QStringView word()
    {
        const qsizetype start = position;
        while (!atEnd() && !isSpace(current())) {
            ++position;
        }
        return text.sliced(start, position - start);
    }

    // A number, a date or a word: up to white space, the end of an array or of a message.
    QStringView bareValue()
    {
        // May be empty, for instance in "[bundle ]"; the callers refuse that through their own
        // format checks.
        const qsizetype start = position;
        while (!atValueEnd()) {
            ++position;
        }
        return text.sliced(start, position - start);
    }

    bool readLoneMessage(OscTextParseResult &result)
    {
        if (!readMessage(result.packet)) {
            return false;
        }
        skipSpaces();
        // readMessage succeeds only at the end of the text or at a ';', so a ';' is all that can
        // be left here.
        if (current() == u';') {
            return fail(position,
                        QStringLiteral("several messages make a bundle: begin with \"[bundle] \""));
        }
        return true;
    }

    // Writes the header, then each message behind its size. The elements can only be messages:
    // readMessage insists on a '/', so a bundle inside a bundle is refused. "[bundle]" with
    // nothing after it gives the header alone.
    bool readBundle(QByteArray &packet)
    {
        position += bundleOpener.size();
        // Without a time tag in the text this default is written, the same value that the word
        // "immediately" gives.
        OscTimeTag timeTag;
        if (current() != u']') {
            if (!isSpace(current())) {
                return fail(position,
                            QStringLiteral("expected ']' or a time tag after \"[bundle\""));
            }
            skipSpaces();
            if (!readTimeTag(timeTag)) {
                return false;
            }
            skipSpaces();
            if (current() != u']') {
                return fail(position, QStringLiteral("expected ']' after the bundle's time tag"));
            }
        }
        ++position;
        // The length 8 takes in the literal's own zero byte, which is the terminator the
        // OSC-string needs and also brings it to a multiple of 4.
        packet = QByteArray("#bundle", 8);
        appendBigEndian(packet, timeTag.value);
        skipSpaces();
        while (!atEnd()) {
            // A separate array, because the size has to be written before the message and is known
            // only once the message is complete.
            QByteArray message;
            if (!readMessage(message)) {
                return false;
            }
            appendBigEndian(packet, qint32(message.size()));
            packet.append(message);
            skipSpaces();
            if (atEnd()) {
                break;
            }
            if (current() != u';') {
                return fail(position, QStringLiteral("expected \" ; \" before the next message"));
            }
            ++position;
            skipSpaces();
            // Without this test a trailing ';' would simply end the loop and pass unnoticed.
            if (atEnd()) {
                return fail(position, QStringLiteral("a message is missing after ';'"));
            }
        }
        return true;
    }

    // Reads the address, the type tags and their values. On success the position is at the end of
    // the text or at the ';' before the next message, which both callers count on.
    bool readMessage(QByteArray &packet)
    {
        const qsizetype addressStart = position;
        const QStringView address = word();
        if (address.isEmpty()) {
            return fail(addressStart, QStringLiteral("an address is missing"));
        }
        if (!address.startsWith(u'/')) {
            return fail(addressStart, QStringLiteral("an OSC address starts with '/'"));
        }
        // A receiver takes the first zero byte as the end of the address and would read the rest
        // as type tags.
        if (const qsizetype zero = address.indexOf(QChar(u'\0')); zero >= 0) {
            return fail(addressStart + zero, QStringLiteral("an address cannot hold a zero byte"));
        }
        appendOscString(packet, address.toUtf8());
        skipSpaces();
        if (atEnd() || current() == u';') {
            // A message without tags still gets an empty tag string: "/a" becomes 8 bytes, "/a"
            // and "," each padded to 4.
            appendOscString(packet, ",");
            return true;
        }
        if (current() != u',') {
            return fail(position, QStringLiteral("expected the type tags, starting with ','"));
        }
        const qsizetype tagsStart = position;
        const QStringView tags = word();
        if (!checkTags(tags, tagsStart)) {
            return false;
        }
        // checkTags let only ASCII through, so no character is lost here. The word still has its
        // comma, which belongs in the packet.
        appendOscString(packet, tags.toLatin1());
        // Index 0 is the comma.
        qsizetype tagIndex = 1;
        if (!readValues(tags, tagIndex, 0, packet)) {
            return false;
        }
        skipSpaces();
        // Reached with text left over when there are more values than tags: in ",f 1 2" the fault
        // is placed at the 2.
        if (!atEnd() && current() != u';') {
            return fail(
                position,
                QStringLiteral("a value that the type tags '%1' have no tag for").arg(tags));
        }
        return true;
    }

    // Makes sure that each tag is known and the brackets balance, so that readValues can match '['
    // and ']' without checks of its own. The depth goes up at '[' and down at ']': below zero is a
    // stray ']', above zero at the end is an open array, reported at the last tag.
    bool checkTags(QStringView tags, qsizetype tagsStart)
    {
        int depth = 0;
        for (qsizetype i = 1; i < tags.size(); ++i) {
            const QChar tag = tags.at(i);
            // The range is tested before the cast, which would drop the high byte and turn U+0169
            // into 'i'.
            if (tag.unicode() > 0x7f || !knownTags.contains(char(tag.unicode()))) {
                return fail(tagsStart + i, QStringLiteral("unknown type tag '%1'").arg(tag));
            }
            depth += tag == u'[' ? 1 : tag == u']' ? -1 : 0;
            if (depth < 0) {
                return fail(tagsStart + i, QStringLiteral("']' closes no array"));
            }
            if (depth > maximumArrayNesting) {
                return fail(
                    tagsStart + i,
                    QStringLiteral("arrays nested more than %1 deep").arg(maximumArrayNesting));
            }
        }
        if (depth != 0) {
            return fail(tagsStart + tags.size() - 1, QStringLiteral("an array is not closed"));
        }
        return true;
    }

    // The values of `tags` from `tagIndex` to the end, or to the ']' that closes the array at
    // `depth`.
    bool readValues(QStringView tags, qsizetype &tagIndex, int depth, QByteArray &packet)
    {
        // `tagIndex` is shared with the nested calls, so it comes back standing on the array's ']'
        // and the loop steps over it. For ",i[ff]" with "1 [0.5 2]", the outer call reads tag 1,
        // the nested one starts at tag 3 and returns at tag 5, and the outer loop ends at 6.
        bool first = true;
        for (; tagIndex < tags.size(); ++tagIndex) {
            const char tag = char(tags.at(tagIndex).unicode());
            // These tags take no text and leave `first` as it is, so the value after them may
            // still follow the '[' directly: ",[Tf]" reads "[1]".
            if (valueFreeTags.contains(tag)) {
                continue;
            }
            // Only a nested call gets here, since the brackets balance. An empty array passes too,
            // as "[]" or "[ ]".
            if (tag == ']') {
                skipSpaces();
                if (current() != u']') {
                    return fail(position, QStringLiteral("expected ']' to close the array"));
                }
                ++position;
                return checkValueEnd();
            }
            if (!startValue(tags, tagIndex, first && depth > 0)) {
                return false;
            }
            first = false;
            if (tag == '[') {
                ++position;
                ++tagIndex;
                if (!readValues(tags, tagIndex, depth + 1, packet)) {
                    return false;
                }
                continue;
            }
            if (!readValue(tag, packet) || !checkValueEnd()) {
                return false;
            }
        }
        return true;
    }

    // Moves to the start of the value for the tag at `tagIndex`, which needs white space before
    // it unless it opens an array's values.
    bool startValue(QStringView tags, qsizetype tagIndex, bool firstInArray)
    {
        const qsizetype before = position;
        skipSpaces();
        // The tag number in the text counts from 1, as the comma holds index 0: ",ff 1" is told
        // that tag 2 of ',ff' has no value.
        if (atEnd() || current() == u';' || current() == u']') {
            return fail(position, QStringLiteral("no value for the type tag '%1' (tag %2 of '%3')")
                                      .arg(tags.at(tagIndex))
                                      .arg(tagIndex)
                                      .arg(tags));
        }
        if (position == before && !firstInArray) {
            return fail(position, QStringLiteral("expected a space before the value"));
        }
        const char tag = char(tags.at(tagIndex).unicode());
        // The bracket is only checked here; readValues moves past it.
        if (tag == '[' && current() != u'[') {
            return fail(position, QStringLiteral("expected '[' to open the array's values"));
        }
        return true;
    }

    // Matters after a closing quote or bracket, where other text could follow directly, as in "a"b
    // or [1]2. A bare value stops at such an end by itself.
    bool checkValueEnd()
    {
        if (!atValueEnd()) {
            return fail(position, QStringLiteral("unexpected '%1' after the value").arg(current()));
        }
        return true;
    }

    bool readValue(char tag, QByteArray &packet)
    {
        // An 's' and an 'S' differ only in their tag; the value's text and bytes are the same.
        // Brackets and tags without a value are dealt with in readValues and do not come here.
        switch (tag) {
        case 'i':
            return readInteger<qint32>(packet, "a 32-bit integer");
        case 'h':
            return readInteger<qint64>(packet, "a 64-bit integer");
        case 'f':
            return readReal<float>(packet, "float32");
        case 'd':
            return readReal<double>(packet, "double");
        case 's':
        case 'S':
            return readString(packet);
        case 'b':
            return readBlob(packet);
        case 't': {
            OscTimeTag timeTag;
            if (!readTimeTag(timeTag)) {
                return false;
            }
            appendBigEndian(packet, timeTag.value);
            return true;
        }
        case 'c':
            return readCharacter(packet);
        case 'r':
            return readColour(packet);
        case 'm':
            return readMidi(packet);
        }
        return fail(position, QStringLiteral("unknown type tag '%1'").arg(QLatin1Char(tag)));
    }

    // The value's text as ASCII for the number parsers; empty when it holds anything else.
    static std::string asciiText(QStringView value)
    {
        std::string ascii;
        for (const QChar c : value) {
            if (c.unicode() > 0x7f) {
                return {};
            }
            ascii.push_back(char(c.unicode()));
        }
        return ascii;
    }

    // The next value as a number of type T, or a refusal that says it is out of range for
    // rangeName or is not kindName.
    template <typename T>
    std::optional<T> readNumber(const QString &rangeName, const QString &kindName)
    {
        const qsizetype start = position;
        const QStringView value = bareValue();
        const std::string ascii = asciiText(value);
        T number = 0;
        const auto [end, error] =
            std::from_chars(ascii.data(), ascii.data() + ascii.size(), number);
        // Tested first, so that 3000000000 for an 'i' is called out of range rather than not a
        // number.
        if (error == std::errc::result_out_of_range) {
            fail(start, QStringLiteral("%1 is out of range for %2").arg(value, rangeName));
            return std::nullopt;
        }
        // from_chars stops at the first character that does not fit, so the end must be compared
        // too: "1.5" as an integer stops at the '.' and is refused. A value with other than ASCII
        // characters arrives here empty.
        if (ascii.empty() || error != std::errc() || end != ascii.data() + ascii.size()) {
            fail(start, QStringLiteral("'%1' is not %2").arg(value, kindName));
            return std::nullopt;
        }
        return number;
    }

    template <typename T> bool readInteger(QByteArray &packet, const char *what)
    {
        const QString name = QString::fromLatin1(what);
        const std::optional<T> number = readNumber<T>(name, name);
        if (number) {
            // T sets the width on the wire, 4 bytes for 'i' and 8 for 'h'; -1 as an 'i' is ff ff
            // ff ff.
            appendBigEndian(packet, *number);
        }
        return number.has_value();
    }

    template <typename T> bool readReal(QByteArray &packet, const char *what)
    {
        // Parsed as T itself, so a float32 is rounded once, from the text, and not a second time
        // from a double.
        std::optional<T> read =
            readNumber<T>(QStringLiteral("a ") + QLatin1String(what), QStringLiteral("a number"));
        if (!read) {
            return false;
        }
        T number = *read;
        // Every NaN is written as the quiet one of its sign, so that "nan" always means the
        // same bytes.
        if (std::isnan(number)) {
            number = std::copysign(std::numeric_limits<T>::quiet_NaN(), number);
        }
        using Bits = std::conditional_t<sizeof(T) == 4, quint32, quint64>;
        // The float's bits go through an integer of the same width to be put in big-endian order:
        // 1 as a float32 is 3f 80 00 00.
        appendBigEndian(packet, std::bit_cast<Bits>(number));
        return true;
    }

    // After a backslash in a quoted text: the byte or character it stands for, or -1.
    qint64 readEscape(bool allowBraces)
    {
        // The caller has already passed the backslash; its index is kept so that a fault points at
        // the start of the escape.
        const qsizetype backslash = position - 1;
        const QChar c = current();
        ++position;
        switch (c.unicode()) {
        case u'"':
        case u'\'':
        case u'\\':
            return c.unicode();
        case u'n':
            return '\n';
        case u't':
            return '\t';
        case u'x':
            // Braces are for single characters only. In a quoted text, \x{41} goes to readHexByte,
            // which refuses the '{'.
            return allowBraces && current() == u'{' ? readBracedCode(backslash)
                                                    : readHexByte(backslash);
        }
        fail(backslash, c.isNull() ? QStringLiteral("the text ends in '\\'")
                                   : QStringLiteral("unknown escape '\\%1'").arg(c));
        return -1;
    }

    qint64 readHexByte(qsizetype backslash)
    {
        const int high = hexValue(current());
        // The second digit is looked up only if the first is one and the text goes on, so a single
        // test of `low` covers both.
        const int low =
            high < 0 || position + 1 >= text.size() ? -1 : hexValue(text.at(position + 1));
        if (low < 0) {
            fail(backslash, QStringLiteral("'\\x' wants two hex digits"));
            return -1;
        }
        // Exactly two digits belong to the escape: \x414 is the byte 0x41, 4 * 16 + 1 = 65,
        // followed by the character 4.
        position += 2;
        return high * 16 + low;
    }

    qint64 readBracedCode(qsizetype backslash)
    {
        ++position;
        qint64 code = 0;
        int digits = 0;
        // Eight digits are at most 4294967295, which the signed 64-bit result holds without
        // turning negative, so -1 stays free to mark a fault. A ninth digit stands where the '}'
        // is expected and is refused.
        while (hexValue(current()) >= 0 && digits < 8) {
            code = code * 16 + hexValue(current());
            ++position;
            ++digits;
        }
        if (digits == 0 || current() != u'}') {
            fail(backslash, QStringLiteral("'\\x{' wants one to eight hex digits and '}'"));
            return -1;
        }
        ++position;
        return code;
    }

    bool readString(QByteArray &packet)
    {
        const qsizetype opening = position;
        if (current() != u'"') {
            return fail(position, QStringLiteral("a text value is written in double quotes"));
        }
        ++position;
        QByteArray bytes;
        // Text between escapes is converted to UTF-8 one run at a time, which keeps surrogate
        // pairs together, while an escape adds its single byte unconverted. So "a\xffb" gives 61
        // ff 62, although that is not valid UTF-8.
        qsizetype runStart = position;
        while (!atEnd() && current() != u'"') {
            if (current() == u'\\') {
                bytes.append(text.sliced(runStart, position - runStart).toUtf8());
                ++position;
                const qsizetype escapeStart = position - 1;
                const qint64 byte = readEscape(false);
                if (byte < 0) {
                    return false;
                }
                // The zero byte would act as the terminator and cut the text short; the same holds
                // for a zero character typed directly.
                if (byte == 0) {
                    return fail(escapeStart,
                                QStringLiteral("a text value cannot hold a zero byte"));
                }
                bytes.append(char(byte));
                runStart = position;
            } else if (current().isNull()) {
                return fail(position, QStringLiteral("a text value cannot hold a zero byte"));
            } else {
                ++position;
            }
        }
        if (atEnd()) {
            // Points at the opening quote, as the end of the text says little about which quote
            // was left open.
            return fail(opening, QStringLiteral("the quoted text is not closed"));
        }
        bytes.append(text.sliced(runStart, position - runStart).toUtf8());
        ++position;
        appendOscString(packet, bytes);
        return true;
    }

    bool readCharacter(QByteArray &packet)
    {
        const qsizetype opening = position;
        if (current() != u'\'') {
            return fail(position, QStringLiteral("a character is written in single quotes"));
        }
        ++position;
        // Stays -1 for '' and for a text that ends after the opening quote, which leads to the
        // refusal below.
        qint64 code = -1;
        if (current() == u'\\') {
            ++position;
            code = readEscape(true);
            if (code < 0) {
                return false;
            }
        } else if (!atEnd() && current() != u'\'') {
            // A character outside the BMP takes two UTF-16 units but is one code point, so both
            // are consumed and converted together.
            const qsizetype length =
                current().isHighSurrogate() && position + 1 < text.size() ? 2 : 1;
            code = text.sliced(position, length).toUcs4().value(0);
            position += length;
        }
        if (code < 0 || current() != u'\'') {
            return fail(opening, QStringLiteral("a character is one character in single quotes"));
        }
        ++position;
        // The code always takes 4 bytes: 'A' is 00 00 00 41. The braced form can fill all 32 bits.
        appendBigEndian(packet, quint32(code));
        return true;
    }

    // Hex digits, two a byte, from `value`; none when it holds anything else.
    static std::optional<QByteArray> hexBytes(QStringView value)
    {
        // An even length is what lets the loop read the digit at i + 1. An empty value gives an
        // empty array, not a refusal, which makes "<>" an empty blob.
        if (value.size() % 2 != 0) {
            return std::nullopt;
        }
        QByteArray bytes;
        for (qsizetype i = 0; i < value.size(); i += 2) {
            const int high = hexValue(value.at(i));
            const int low = hexValue(value.at(i + 1));
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            bytes.append(char(high * 16 + low));
        }
        return bytes;
    }

    bool readBlob(QByteArray &packet)
    {
        const qsizetype start = position;
        const QStringView value = bareValue();
        const std::optional<QByteArray> bytes =
            value.startsWith(u'<') && value.endsWith(u'>') && value.size() >= 2
                ? hexBytes(value.sliced(1, value.size() - 2))
                : std::nullopt;
        if (!bytes) {
            return fail(start, QStringLiteral("a blob is hex digits, two a byte, in < >"));
        }
        // The size counts the blob's own bytes, not the padding: <0102ff> becomes 00 00 00 03 01
        // 02 ff 00.
        appendBigEndian(packet, qint32(bytes->size()));
        packet.append(*bytes);
        appendPadding(packet);
        return true;
    }

    bool readColour(QByteArray &packet)
    {
        const qsizetype start = position;
        const QStringView value = bareValue();
        // Nine characters are the '#' and two digits for each of four bytes, which need no
        // padding.
        const std::optional<QByteArray> bytes =
            value.size() == 9 && value.startsWith(u'#') ? hexBytes(value.sliced(1)) : std::nullopt;
        if (!bytes) {
            return fail(start, QStringLiteral("a colour is #rrggbbaa"));
        }
        packet.append(*bytes);
        return true;
    }

    bool readMidi(QByteArray &packet)
    {
        const qsizetype start = position;
        const QStringView value = bareValue();
        const bool separated =
            value.size() == 11 && value.at(2) == u':' && value.at(5) == u':' && value.at(8) == u':';
        // The colons' places are checked before they are removed; 00:90:3c:7f is then read as
        // 00903c7f and sent in the order written.
        const std::optional<QByteArray> bytes =
            separated ? hexBytes(value.toString().remove(u':')) : std::nullopt;
        if (!bytes) {
            return fail(start, QStringLiteral("a MIDI message is four hex bytes, 00:90:3c:7f"));
        }
        packet.append(*bytes);
        return true;
    }

    // Serves both the 't' argument and the bundle's header, and leaves the position right after
    // the value for the caller to check.
    bool readTimeTag(OscTimeTag &timeTag)
    {
        const qsizetype start = position;
        const QStringView value = bareValue();
        if (value == u"immediately") {
            timeTag = OscTimeTag{};
            return true;
        }
        const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        // The 'Z' is required because Qt takes a date without a zone as local time, and the same
        // text would then give different packets on different machines.
        if (!time.isValid() || !value.endsWith(u'Z')) {
            return fail(start, QStringLiteral("a time tag is \"immediately\" or a UTC date, "
                                              "2024-05-01T12:30:00.250Z"));
        }
        const qint64 milliseconds = time.toMSecsSinceEpoch();
        // Division rounds towards zero, so times before 1970 need one second less to keep the
        // milliseconds positive: -1 ms becomes second -1 and millisecond 999.
        const qint64 seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
        const qint64 sinceEpoch = seconds + timeTagEpochDifference;
        // The seconds since 1900 must fit the upper 32 bits of the time tag.
        if (sinceEpoch < 0 || sinceEpoch > qint64(std::numeric_limits<quint32>::max())) {
            return fail(
                start,
                QStringLiteral("%1 is outside the time tags' range (1900 to 2036)").arg(value));
        }
        // Rounded up, so that the printed millisecond (rounded down) is the one read.
        const quint64 millisecond = quint64(milliseconds - seconds * 1000);
        // The fraction counts in 1/2^32 of a second. For 1 ms the exact value is 4294967.296,
        // stored as 4294968; the lower 4294967 would print as 0 ms. 250 ms is exact, 0x40000000,
        // and the added 999 does not change it. Even 999 ms stays below 2^32, so nothing carries
        // into the seconds.
        const quint64 fraction = ((millisecond << 32) + 999) / 1000;
        timeTag.value = (quint64(sinceEpoch) << 32) | fraction;
        return true;
    }

    QStringView text;
    // The index of the next unread UTF-16 unit.
    qsizetype position = 0;
    // This and `reason` mean something only after a step has failed.
    qsizetype faultAt = 0;
    QString reason;
};

} // namespace

QString OscTextParseResult::errorText() const
{
    // The reason is inserted last, because it can quote the typed text: a "%1" in there would
    // otherwise be taken for a placeholder.
    return QStringLiteral("column %1: %2").arg(column).arg(reason);
}

OscTextParseResult parseOscPacketText(QStringView text)
{
    return PacketTextReader(text).read();
}

// Lists the well-formed messages first, whatever their place among malformed elements, then the
// first fault only. Messages from inner bundles appear in the same flat list, without their own
// time tags. A line with a fault cannot be read back, since "malformed:" is not an address.
QString oscPacketText(QByteArrayView packet)
{
    const OscDecodedPacket decoded = decodeOscPacket(packet);
    QStringList parts;
    for (const OscMessage &message : decoded.messages) {
        parts.append(oscMessageLine(message));
    }
    if (!decoded.errors.isEmpty()) {
        parts.append(QStringLiteral("malformed: ") + decoded.errors.first().text);
    }
    QString text = parts.join(QStringLiteral(" ; "));
    if (const std::optional<OscTimeTag> timeTag = oscBundleTimeTag(packet)) {
        const QString opener = QStringLiteral("[bundle %1]").arg(oscTimeTagText(*timeTag));
        // A bundle without messages is just its opener, with no space after it.
        text = text.isEmpty() ? opener : opener + QLatin1Char(' ') + text;
    }
    return text;
}
