/*
 * Builds each kind of flood as a list of datagrams in memory, and the marker that is sent after
 * one. A FloodKind selects its list in floodDatagrams, its spelling in floodKey and its
 * description in floodName, and floodFromKey turns the spelling back into the kind. The cycles
 * with channel traffic take it from channelDatagram, and hostMixCycle also packs messages together
 * with bundleOf. No state is kept between calls.
 */
#include "floods.h"

#include "osc/oscencoding.h"

#include <QRandomGenerator>
#include <QtEndian>

namespace receivebench {

namespace {

// Channels 1 to 3 belong to markerDatagrams; a lower start would let channel traffic overwrite the
// marker.
constexpr int firstFloodChannel = 4;
constexpr int lastChannel = 512;
constexpr int distinctUnknownAddresses = 5000;
// Leaves room for the OSC address, type tags and blob size below 65,507 bytes, the most that one
// UDP datagram over IPv4 can carry.
constexpr int largeDatagramBytes = 60000;
constexpr int randomDatagrams = 4096;
constexpr int longestRandomDatagram = 512;

// Walks the 509 channels from 4 to 512 and then starts again with each value one higher, modulo
// 256. Index 0 gives channel 4 the value 4, index 508 gives channel 512 the value 0, and index 509
// gives channel 4 the value 5.
QByteArray channelDatagram(int index)
{
    const int span = lastChannel - firstFloodChannel + 1;
    const int channel = firstFloodChannel + index % span;
    return buildOscChannelMessage(0, channel, (index / span + channel) % 256);
}

QList<QByteArray> channelCycle()
{
    QList<QByteArray> datagrams;
    // A single pass, so index / span stays 0 and a repeated cycle sends each channel the same
    // value again: channel 300 gets 44 every time.
    for (int index = 0; index <= lastChannel - firstFloodChannel; ++index) {
        datagrams.append(channelDatagram(index));
    }
    return datagrams;
}

// The same bytes on every run, so that runs compare.
QList<QByteArray> randomCycle()
{
    QRandomGenerator generator(26);
    QList<QByteArray> datagrams;
    for (int index = 0; index < randomDatagrams; ++index) {
        // bounded() excludes its upper limit, hence the + 1 for lengths of 1 to 512. The bytes can
        // start uninitialized because the loop below overwrites each of them. Lengths and bytes
        // come from one generator, so changing the order or number of draws changes everything
        // after it.
        QByteArray bytes(generator.bounded(1, longestRandomDatagram + 1), Qt::Uninitialized);
        for (char &byte : bytes) {
            byte = static_cast<char>(generator.bounded(256));
        }
        datagrams.append(bytes);
    }
    return datagrams;
}

// One datagram in three to one of 5,000 addresses that no control uses, between channels, as a
// misrouted stream of a host's would.
QList<QByteArray> unknownAddressCycle()
{
    QList<QByteArray> datagrams;
    for (int address = 0; address < distinctUnknownAddresses; ++address) {
        // Two consecutive indexes per address, 0 to 9,999 over the cycle, so the channel walk
        // continues unbroken around the unknown addresses. Index 9,999 is 19 whole passes and 328
        // more: channel 332 with the value 95.
        datagrams.append(channelDatagram(2 * address));
        datagrams.append(channelDatagram(2 * address + 1));
        datagrams.append(buildOscMessage(QStringLiteral("/stream/%1/level").arg(address),
                                         QStringLiteral("f"), {float(address) / 5000.0f}));
    }
    return datagrams;
}

QList<QByteArray> largeCycle()
{
    QList<QByteArray> datagrams;
    for (int index = 0; index < 4; ++index) {
        const QByteArray blob(largeDatagramBytes, static_cast<char>('a' + index));
        datagrams.append(
            buildOscMessage(QStringLiteral("/deck1/waveform"), QStringLiteral("b"), {blob}));
    }
    return datagrams;
}

QByteArray bundleOf(const QList<QByteArray> &messages)
{
    // The length of 8 takes in the literal's terminating zero, which is part of the OSC bundle
    // header.
    QByteArray bundle("#bundle", 8);
    // Without the explicit length the array would end at the first zero byte and be empty. The
    // value 1 is OSC's time tag for "immediately".
    bundle.append(QByteArray("\0\0\0\0\0\0\0\1", 8));
    for (const QByteArray &message : messages) {
        // Each element is preceded by its size as a big-endian 32-bit integer, which counts the
        // message alone and not these four bytes.
        char size[4];
        qToBigEndian<qint32>(static_cast<qint32>(message.size()), size);
        bundle.append(size, 4);
        bundle.append(message);
    }
    return bundle;
}

// What a host answering the example desk sends: channel values, feedback of followed controls,
// track titles, bundles of feedback, and now and then a message cut short.
QList<QByteArray> hostMixCycle()
{
    QList<QByteArray> datagrams;
    // Each step adds ten datagrams, so the cycle holds 1,000, of which 400 are channel values.
    for (int step = 0; step < 100; ++step) {
        const float level = float(step) / 100.0f;
        datagrams.append(channelDatagram(4 * step));
        datagrams.append(channelDatagram(4 * step + 1));
        datagrams.append(channelDatagram(4 * step + 2));
        datagrams.append(channelDatagram(4 * step + 3));
        datagrams.append(
            buildOscMessage(QStringLiteral("/deck1/volume"), QStringLiteral("f"), {level}));
        datagrams.append(
            buildOscMessage(QStringLiteral("/deck2/pitch"), QStringLiteral("f"), {level - 0.5f}));
        datagrams.append(
            buildOscMessage(QStringLiteral("/mixer/crossfader"), QStringLiteral("f"), {level}));
        datagrams.append(
            buildOscMessage(QStringLiteral("/deck%1/title").arg(1 + step % 2), QStringLiteral("s"),
                            {QStringLiteral("Track %1 - Artist of the night").arg(step)}));
        datagrams.append(bundleOf(
            {buildOscMessage(QStringLiteral("/deck1/eq/high"), QStringLiteral("f"), {level}),
             buildOscMessage(QStringLiteral("/deck1/eq/low"), QStringLiteral("f"), {1 - level})}));
        const QByteArray whole =
            buildOscMessage(QStringLiteral("/deck2/volume"), QStringLiteral("f"), {level});
        // Every tenth step loses the last two of the float's four bytes: 10 datagrams in 1,000,
        // the one in 100 that floodName mentions.
        datagrams.append(step % 10 == 0 ? whole.left(whole.size() - 2) : whole);
    }
    return datagrams;
}

} // namespace

QList<FloodKind> allFloodKinds()
{
    // Kept in step with the enumeration by hand: floodFromKey searches this list, so a kind left
    // out could not be chosen by its key.
    return {FloodKind::Channels, FloodKind::RandomBytes, FloodKind::UnknownAddresses,
            FloodKind::LargeDatagrams, FloodKind::HostMix};
}

QString floodName(FloodKind kind)
{
    switch (kind) {
    case FloodKind::Channels:
        return QStringLiteral("/osc/channel ,iii over channels 4-512");
    case FloodKind::RandomBytes:
        return QStringLiteral("random bytes (1-512 bytes each)");
    case FloodKind::UnknownAddresses:
        return QStringLiteral("one datagram in three to one of 5,000 unknown addresses");
    case FloodKind::LargeDatagrams:
        return QStringLiteral("60 KB datagrams (/deck1/waveform ,b)");
    case FloodKind::HostMix:
        return QStringLiteral("a host's mix: channels, feedback floats, titles, bundles, "
                              "one message in 100 truncated");
    }
    // Reached only with a value outside the enumeration. As the switch has no default label,
    // compilers can warn when a new kind lacks its case.
    return {};
}

QString floodKey(FloodKind kind)
{
    switch (kind) {
    case FloodKind::Channels:
        return QStringLiteral("channels");
    case FloodKind::RandomBytes:
        return QStringLiteral("random");
    case FloodKind::UnknownAddresses:
        return QStringLiteral("addresses");
    case FloodKind::LargeDatagrams:
        return QStringLiteral("large");
    case FloodKind::HostMix:
        return QStringLiteral("mix");
    }
    return {};
}

std::optional<FloodKind> floodFromKey(const QString &key)
{
    for (const FloodKind kind : allFloodKinds()) {
        if (floodKey(kind) == key) {
            return kind;
        }
    }
    return std::nullopt;
}

QList<QByteArray> floodDatagrams(FloodKind kind)
{
    switch (kind) {
    case FloodKind::Channels:
        return channelCycle();
    case FloodKind::RandomBytes:
        return randomCycle();
    case FloodKind::UnknownAddresses:
        return unknownAddressCycle();
    case FloodKind::LargeDatagrams:
        return largeCycle();
    case FloodKind::HostMix:
        return hostMixCycle();
    }
    return {};
}

QList<QByteArray> markerDatagrams(int value)
{
    // The two masks make the three values differ from one another whatever `value` is, and keep
    // them within a byte if it is. For 7 they are 7, 82 and 173.
    return {buildOscChannelMessage(0, 1, value), buildOscChannelMessage(0, 2, value ^ 0x55),
            buildOscChannelMessage(0, 3, value ^ 0xAA)};
}

} // namespace receivebench
