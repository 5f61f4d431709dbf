/*
 * Splits a packet into its message-sized elements without looking inside them. A packet that does
 * not start with the bundle marker goes to the visitor whole; otherwise a recursive walk reads
 * each element's size, checks it, and either descends into a nested bundle or visits the content.
 * Offsets are carried down as positions in the whole packet, so a fault found at any depth is
 * passed up unchanged. The visited bytes are views into the packet, not copies.
 */
#include "oscbundlewalker.h"

#include <QtEndian>

namespace {

constexpr QByteArrayView bundleMarker("#bundle");
// Eight bytes of marker with its closing zero, then eight of time tag.
constexpr qsizetype bundleHeaderSize = 16;
// Every level costs at least one element header, so a datagram could nest thousands deep; the
// limit keeps the walk's recursion far from the stack's end.
constexpr int maximumNesting = 64;

// Holds only a reference to the visitor, which must outlive the walk.
class BundleWalker
{
public:
    explicit BundleWalker(const std::function<void(const OscPacketElement &)> &visit)
        : visit(visit)
    {}

    // `bundle` begins at `offset` in the packet.
    std::optional<OscPacketFault> walkBundle(QByteArrayView bundle, qsizetype offset, int depth)
    {
        // The outermost bundle has depth 1, so 64 levels pass and the 65th is a fault.
        if (depth > maximumNesting) {
            return bundleFault(offset,
                               QStringLiteral("nested more than %1 deep").arg(maximumNesting));
        }
        if (bundle.size() < bundleHeaderSize) {
            return bundleFault(offset, QStringLiteral("header shorter than %1 bytes (%2 bytes)")
                                           .arg(bundleHeaderSize)
                                           .arg(bundle.size()));
        }
        // Callers have compared only the seven characters of the marker. The size check above must
        // come first, as it makes this read and the time tag's stay inside the bundle.
        if (bundle.at(bundleMarker.size()) != '\0') {
            return bundleFault(offset,
                               QStringLiteral("\"#bundle\" is not followed by a zero byte"));
        }
        const OscTimeTag timeTag{qFromBigEndian<quint64>(bundle.data() + 8)};

        // A bundle of just the header is valid and visits nothing.
        qsizetype position = bundleHeaderSize;
        while (position < bundle.size()) {
            const qsizetype sizeOffset = offset + position;
            const qsizetype left = bundle.size() - position;
            if (left < 4) {
                return OscPacketFault{sizeOffset,
                                      QStringLiteral("bundle element size at offset %1: %2 bytes "
                                                     "left, too few for a size")
                                          .arg(sizeOffset)
                                          .arg(left)};
            }
            const qint32 size = qFromBigEndian<qint32>(bundle.data() + position);
            const qsizetype contentOffset = sizeOffset + 4;
            if (size < 0) {
                return elementError(contentOffset, QStringLiteral("negative size %1").arg(size));
            }
            if (size % 4 != 0) {
                return elementError(contentOffset,
                                    QStringLiteral("size %1 is not a multiple of 4").arg(size));
            }
            // `left` is at least 4 here, so the subtraction cannot go below zero. Without this
            // check sliced() would be asked for bytes beyond the bundle.
            if (size > left - 4) {
                return elementError(contentOffset,
                                    QStringLiteral("size %1 runs past the end (%2 bytes left)")
                                        .arg(size)
                                        .arg(left - 4));
            }
            const QByteArrayView content = bundle.sliced(position + 4, size);
            if (content.startsWith(bundleMarker)) {
                std::optional<OscPacketFault> fault = walkBundle(content, contentOffset, depth + 1);
                if (fault) {
                    return fault;
                }
            } else {
                visit({content, contentOffset, timeTag});
            }
            // Even an element of size 0 advances by its size field, so the loop ends. With the
            // first size field at 16 and a size of 8, the content is at 20 and the next size field
            // at 28.
            position += 4 + size;
        }
        return std::nullopt;
    }

private:
    static OscPacketFault bundleFault(qsizetype offset, const QString &reason)
    {
        return {offset, QStringLiteral("bundle at offset %1: %2").arg(offset).arg(reason)};
    }

    // Points at the content, four bytes after the size field that is at fault.
    static OscPacketFault elementError(qsizetype contentOffset, const QString &reason)
    {
        return {contentOffset,
                QStringLiteral("bundle element at offset %1: %2").arg(contentOffset).arg(reason)};
    }

    const std::function<void(const OscPacketElement &)> &visit;
};

} // namespace

bool isOscBundle(QByteArrayView packet)
{
    return packet.startsWith(bundleMarker);
}

std::optional<OscTimeTag> oscBundleTimeTag(QByteArrayView packet)
{
    // Looks at the header alone; faults in the elements do not matter here.
    if (!isOscBundle(packet) || packet.size() < bundleHeaderSize) {
        return std::nullopt;
    }
    return OscTimeTag{qFromBigEndian<quint64>(packet.data() + 8)};
}

std::optional<OscPacketFault>
walkOscPacket(QByteArrayView packet, const std::function<void(const OscPacketElement &)> &visit)
{
    // An empty packet takes this way too and is visited as an element of no bytes.
    if (!isOscBundle(packet)) {
        visit({packet, 0, std::nullopt});
        return std::nullopt;
    }
    return BundleWalker(visit).walkBundle(packet, 0, 1);
}
