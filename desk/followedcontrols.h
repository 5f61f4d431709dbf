#pragma once

#include "osc/oscdecoder.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

// The desk's controls whose values the host's messages give, as the thread that receives them
// tells those messages apart: a copy of what the desk model indexes, taken at each change of
// the desk.
struct FollowedControls
{
    // How many controls follow each address, and each channelKey(universe, channel) of the
    // controls without an OSC address.
    QHash<QString, int> addresses;
    QHash<qint64, int> channels;

    static qint64 channelKey(int universe, int channel)
    {
        return (qint64(universe) << 32) | quint32(channel);
    }
    // The host key under which the desk's control of the channel that `channelKey` names follows
    // the host's values: that of a channel without an OSC address.
    static QString channelHostKey(qint64 channelKey);

    // The controls a desk of these fixture records shows: one per channel of each one's range.
    static FollowedControls ofFixtures(const QVariantList &fixtures);
    // The values a packet that trimbal sent gives these controls, by their host key, as the
    // controls would show them.
    QHash<QString, QVariantMap> valuesOfSentPacket(const OscDecodedPacket &decoded) const;
};
