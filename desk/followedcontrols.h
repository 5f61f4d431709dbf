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
    // Of those, the controls that only show the host's values and send nothing (labels, LEDs,
    // meters): they follow the host also while the desk's other controls do not.
    QHash<QString, int> shownAddresses;
    QHash<qint64, int> shownChannels;

    static qint64 channelKey(int universe, int channel)
    {
        return (qint64(universe) << 32) | quint32(channel);
    }
    // The host key under which the desk's control of the channel that `channelKey` names follows
    // the host's values: that of a channel without an OSC address.
    static QString channelHostKey(qint64 channelKey);

    // The controls a desk of these fixture records shows: one per channel of each one's range.
    static FollowedControls ofFixtures(const QVariantList &fixtures);
    // The controls that show the host's values, alone.
    FollowedControls shownOnly() const;
    // A message's value for the controls at its address: its type tags and values, and for
    // controls that show it as text its first argument as they print it ("text").
    QVariantMap hostValueOf(const OscMessage &message) const;
    // The values a packet that trimbal sent gives these controls, by their host key, as the
    // controls would show them.
    QHash<QString, QVariantMap> valuesOfSentPacket(const OscDecodedPacket &decoded) const;
};
