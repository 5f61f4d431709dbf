#include "oscencoding.h"

#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr qsizetype paddedLength(qsizetype length)
{
    return (length + 3) & ~qsizetype(3);
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Builds a packet through a raw write position: sending happens on every control movement, and
// a QByteArray::resize per element costs more than the encoding itself. The buffer starts at the
// caller's estimate and only grows for long text arguments.
class PacketWriter
{
public:
    explicit PacketWriter(qsizetype estimate)
        : packet(estimate, Qt::Uninitialized)
    {}

    // The next `length` bytes of the packet, to be filled by the caller.
    char *take(qsizetype length)
    {
        if (used + length > packet.size()) {
            packet.resize(std::max(2 * packet.size(), used + length));
        }
        char *out = packet.data() + used;
        used += length;
        return out;
    }

    template <typename T> void appendBigEndian(T value) { qToBigEndian(value, take(sizeof(T))); }

    // Bytes, an OSC-string's terminator if asked for, then zero bytes to the next multiple of 4.
    void appendAligned(const char *bytes, qsizetype length, bool terminated)
    {
        const qsizetype total = paddedLength(length + (terminated ? 1 : 0));
        char *out = take(total);
        std::memcpy(out, bytes, size_t(length));
        std::memset(out + length, 0, size_t(total - length));
    }

    // ASCII, by far the common case for addresses and values, is copied straight into the
    // packet; only other text pays for a separate UTF-8 conversion.
    void appendUtf8(QStringView text, bool counted, bool terminated)
    {
        if (!isAscii(text)) {
            const QByteArray bytes = text.toUtf8();
            if (counted) {
                appendBigEndian(qint32(bytes.size()));
            }
            appendAligned(bytes.constData(), bytes.size(), terminated);
            return;
        }
        if (counted) {
            appendBigEndian(qint32(text.size()));
        }
        const qsizetype total = paddedLength(text.size() + (terminated ? 1 : 0));
        char *out = take(total);
        char *end = out + total;
        out = std::transform(text.begin(), text.end(), out,
                             [](QChar c) { return char(c.unicode()); });
        std::memset(out, 0, size_t(end - out));
    }

    void appendOscString(QStringView text) { appendUtf8(text, false, true); }
    void appendOscBlob(QStringView text) { appendUtf8(text, true, false); }

    // The comma is not part of the caller's tag text, so it is written here in front of it.
    // Like QString::toLatin1, a character outside Latin-1 becomes '?'; such a tag is refused.
    void appendTypeTagString(QStringView tags)
    {
        const qsizetype total = paddedLength(tags.size() + 2);
        char *out = take(total);
        char *end = out + total;
        *out++ = ',';
        out = std::transform(tags.begin(), tags.end(), out,
                             [](QChar c) { return c.unicode() < 0x100 ? char(c.unicode()) : '?'; });
        std::memset(out, 0, size_t(end - out));
    }

    QByteArray finish()
    {
        packet.truncate(used);
        return std::move(packet);
    }

private:
    QByteArray packet;
    qsizetype used = 0;
};

// Same result as QVariant::toLongLong; an int, what the user interface passes most, skips the
// general conversion machinery.
qint64 toInteger(const QVariant &value)
{
    if (value.typeId() == QMetaType::Int) {
        return *static_cast<const int *>(value.constData());
    }
    return value.toLongLong();
}

bool isValueFreeTag(char tag)
{
    return tag == 'T' || tag == 'F' || tag == 'N' || tag == 'I';
}

bool isDataTag(char tag)
{
    return tag == 'i' || tag == 'h' || tag == 'f' || tag == 'd' || tag == 's' || tag == 'b';
}

void appendArgument(PacketWriter &writer, char tag, const QVariant &value)
{
    switch (tag) {
    case 'i':
        writer.appendBigEndian(quint32(quint64(toInteger(value))));
        break;
    case 'h':
        writer.appendBigEndian(qint64(toInteger(value)));
        break;
    case 'f':
        writer.appendBigEndian(std::bit_cast<quint32>(float(value.toDouble())));
        break;
    case 'd':
        writer.appendBigEndian(std::bit_cast<quint64>(value.toDouble()));
        break;
    case 's':
        writer.appendOscString(value.toString());
        break;
    case 'b':
        writer.appendOscBlob(value.toString());
        break;
    }
}

// The tag as the user typed it. A character outside the BMP is one tag to the user, so both
// halves of its surrogate pair go into the message rather than a lone, unprintable half.
QString tagForMessage(const QString &typeTags, qsizetype index)
{
    const bool pair = typeTags.at(index).isHighSurrogate() && index + 1 < typeTags.size() &&
                      typeTags.at(index + 1).isLowSurrogate();
    return typeTags.mid(index, pair ? 2 : 1);
}

void setError(QString *errorText, const char *format, const QString &tag)
{
    if (errorText) {
        *errorText = QString::fromLatin1(format).arg(tag);
    }
}

} // namespace

QByteArray buildOscMessage(const QString &address, const QString &typeTags,
                           const QVariantList &values, QString *errorText)
{
    // Room for an ASCII address and the widest fixed-size argument per tag: most messages are
    // built without the buffer ever growing.
    PacketWriter writer(paddedLength(address.size() + 1) + paddedLength(typeTags.size() + 2) +
                        8 * typeTags.size());
    writer.appendOscString(address);
    writer.appendTypeTagString(typeTags);

    qsizetype cursor = 0;
    for (qsizetype i = 0; i < typeTags.size(); ++i) {
        const char tag = typeTags.at(i).toLatin1();
        if (isValueFreeTag(tag)) {
            continue;
        }
        if (!isDataTag(tag)) {
            setError(errorText, "unsupported type tag '%1'", tagForMessage(typeTags, i));
            return {};
        }
        if (cursor == values.size()) {
            setError(errorText, "missing value for type tag '%1'", QString(QLatin1Char(tag)));
            return {};
        }
        appendArgument(writer, tag, values.at(cursor++));
    }
    return writer.finish();
}

QByteArray buildOscChannelMessage(qint32 universe, qint32 channel, qint32 value)
{
    static constexpr char header[] = "/osc/channel\0\0\0\0,iii\0\0\0";
    QByteArray packet(36, Qt::Uninitialized);
    char *out = packet.data();
    std::memcpy(out, header, 24);
    qToBigEndian(universe, out + 24);
    qToBigEndian(channel, out + 28);
    qToBigEndian(value, out + 32);
    return packet;
}

QByteArray wrapOscBundle(const QByteArray &message)
{
    static constexpr char header[] = "#bundle\0\0\0\0\0\0\0\0\1";
    QByteArray bundle(20 + message.size(), Qt::Uninitialized);
    char *out = bundle.data();
    std::memcpy(out, header, 16);
    qToBigEndian(qint32(message.size()), out + 16);
    std::memcpy(out + 20, message.constData(), size_t(message.size()));
    return bundle;
}
