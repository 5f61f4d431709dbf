/*
 * Matches the messages of a packet against the desk's counted controls, by followed address first
 * and by packed channel key otherwise, and returns each value under the host key the desk model
 * indexes its controls by.
 */
#include "followedcontrols.h"

#include "controlvalues.h"
#include "deskmodel.h"

QString FollowedControls::channelHostKey(qint64 channelKey)
{
    // Undoes channelKey: universe 2, channel 5 comes back as "/osc/channel/2/5", the text
    // indexControls builds for a control without an address.
    return QStringLiteral("/osc/channel/%1/%2")
        .arg(int(channelKey >> 32))
        .arg(int(quint32(channelKey)));
}

FollowedControls FollowedControls::ofFixtures(const QVariantList &fixtures)
{
    // A temporary model does the indexing, so the rules stay in one place.
    DeskModel model;
    model.setFixtures(fixtures);
    return *model.followedControls();
}

FollowedControls FollowedControls::shownOnly() const
{
    // Positional: the shown counts fill both pairs, in field order.
    return {shownAddresses, shownChannels, shownAddresses, shownChannels};
}

QVariantMap FollowedControls::hostValueOf(const OscMessage &message) const
{
    return shownAddresses.contains(message.address) ? shownHostValueOfMessage(message)
                                                    : hostValueOfMessage(message);
}

QHash<QString, QVariantMap>
FollowedControls::valuesOfSentPacket(const OscDecodedPacket &decoded) const
{
    QHash<QString, QVariantMap> values;
    for (const OscMessage &message : decoded.messages) {
        if (addresses.contains(message.address)) {
            // A later message for the same key replaces the earlier value.
            values.insert(message.address, hostValueOf(message));
            continue;
        }
        // The three tags announce the three integers read below.
        if (message.address != QLatin1String("/osc/channel") || message.typeTags != "iii") {
            continue;
        }
        const int universe = int(message.arguments.at(0).integer);
        const int channel = int(message.arguments.at(1).integer);
        const qint64 key = channelKey(universe, channel);
        if (channels.contains(key)) {
            // Channel values leave on the 0-127 scale; the desk's channel faders stand on 0-255.
            values.insert(channelHostKey(key),
                          hostValue(QStringLiteral("i"),
                                    {midiToChannelValue(int(message.arguments.at(2).integer))}));
        }
    }
    return values;
}
