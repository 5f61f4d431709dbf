/*
 * Keeps channel values for a bounded number of universes, with a hash for lookup and a list for
 * order of use; each hash entry stores its place in the list, so neither needs a search.
 */
#include "channeluniverses.h"

std::optional<int> ChannelUniverses::set(int universe, int channel, uchar value)
{
    if (channel < 1 || channel > channelCount) {
        return std::nullopt;
    }
    std::optional<int> dropped;
    auto found = kept.find(universe);
    if (found != kept.end()) {
        // splice moves the node itself, so the stored iterator stays valid.
        recency.splice(recency.begin(), recency, found->place);
    } else {
        if (kept.size() == maximumUniverses) {
            dropped = recency.back();
            kept.remove(*dropped);
            recency.pop_back();
        }
        recency.push_front(universe);
        found = kept.insert(universe, {QByteArray(channelCount, '\0'), recency.begin()});
    }
    found->channels[channel - 1] = char(value);
    return dropped;
}

QByteArray ChannelUniverses::channels(int universe) const
{
    const auto found = kept.constFind(universe);
    return found == kept.cend() ? QByteArray(channelCount, '\0') : found->channels;
}

void ChannelUniverses::clear()
{
    kept.clear();
    recency.clear();
}
