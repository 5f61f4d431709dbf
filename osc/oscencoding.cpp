#include "oscencoding.h"

#include <QVariant>
#include <QtEndian>

#include <bit>
#include <cstring>

namespace {

constexpr qsizetype paddedLength(qsizetype length)
{
    return (length + 3) & ~qsizetype(3);
}

// Appends raw bytes and then zero bytes up to the next multiple of 4 in one resize, so the
// padding never needs a second pass. `terminated` adds the OSC-string's own 0x00 first.
void appendAligned(QByteArray &packet, const char *bytes, qsizetype length, bool terminated)
{
    const qsizetype start = packet.size();
    const qsizetype end = start + paddedLength(length + (terminated ? 1 : 0));
    packet.resize(end);
    char *out = packet.data() + start;
    std::memcpy(out, bytes, size_t(length));
    std::memset(out + length, 0, size_t(end - start - length));
}

void appendOscString(QByteArray &packet, const QByteArray &text)
{
    appendAligned(packet, text.constData(), text.size(), true);
}

// The comma is not part of the caller's tag text, so it is written here in front of it.
void appendTypeTagString(QByteArray &packet, const QByteArray &tags)
{
    const qsizetype start = packet.size();
    const qsizetype end = start + paddedLength(tags.size() + 2);
    packet.resize(end);
    char *out = packet.data() + start;
    out[0] = ',';
    std::memcpy(out + 1, tags.constData(), size_t(tags.size()));
    std::memset(out + 1 + tags.size(), 0, size_t(end - start - 1 - tags.size()));
}

template <typename T> void appendBigEndian(QByteArray &packet, T value)
{
    const qsizetype start = packet.size();
    packet.resize(start + qsizetype(sizeof(T)));
    qToBigEndian(value, packet.data() + start);
}

void appendOscBlob(QByteArray &packet, const QByteArray &bytes)
{
    appendBigEndian(packet, qint32(bytes.size()));
    appendAligned(packet, bytes.constData(), bytes.size(), false);
}

bool isValueFreeTag(char tag)
{
    return tag == 'T' || tag == 'F' || tag == 'N' || tag == 'I';
}

bool isDataTag(char tag)
{
    return tag == 'i' || tag == 'h' || tag == 'f' || tag == 'd' || tag == 's' || tag == 'b';
}

void appendArgument(QByteArray &packet, char tag, const QVariant &value)
{
    switch (tag) {
    case 'i':
        appendBigEndian(packet, quint32(quint64(value.toLongLong())));
        break;
    case 'h':
        appendBigEndian(packet, qint64(value.toLongLong()));
        break;
    case 'f':
        appendBigEndian(packet, std::bit_cast<quint32>(float(value.toDouble())));
        break;
    case 'd':
        appendBigEndian(packet, std::bit_cast<quint64>(value.toDouble()));
        break;
    case 's':
        appendOscString(packet, value.toString().toUtf8());
        break;
    case 'b':
        appendOscBlob(packet, value.toString().toUtf8());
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
    if (errorText)
        *errorText = QString::fromLatin1(format).arg(tag);
}

} // namespace

QByteArray buildOscMessage(const QString &address, const QString &typeTags,
                           const QVariantList &values, QString *errorText)
{
    const QByteArray addressBytes = address.toUtf8();
    const QByteArray tagBytes = typeTags.toLatin1();

    QByteArray packet;
    // Room for the widest fixed-size argument per tag: messages without text arguments are
    // built in a single allocation.
    packet.reserve(paddedLength(addressBytes.size() + 1) + paddedLength(tagBytes.size() + 2) +
                   8 * tagBytes.size());
    appendOscString(packet, addressBytes);
    appendTypeTagString(packet, tagBytes);

    qsizetype cursor = 0;
    for (qsizetype i = 0; i < typeTags.size(); ++i) {
        const char tag = typeTags.at(i).toLatin1();
        if (isValueFreeTag(tag))
            continue;
        if (!isDataTag(tag)) {
            setError(errorText, "unsupported type tag '%1'", tagForMessage(typeTags, i));
            return {};
        }
        if (cursor == values.size()) {
            setError(errorText, "missing value for type tag '%1'", QString(QLatin1Char(tag)));
            return {};
        }
        appendArgument(packet, tag, values.at(cursor++));
    }
    return packet;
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
