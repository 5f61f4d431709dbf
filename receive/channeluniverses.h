#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <list>
#include <optional>

// The channels of every universe the host has sent, up to a bound: a host that walks through
// thousands of universes must not grow the buffer without end, so the universe sent to least
// recently is dropped to make room for a new one.
class ChannelUniverses
{
public:
    static constexpr int channelCount = 512;
    static constexpr int maximumUniverses = 64;

    // Channel 1–512 of `universe`, which becomes the most recently sent; the universe dropped
    // to make room for it, if one was. Channels out of range change nothing.
    std::optional<int> set(int universe, int channel, uchar value);
    // The 512 channels of `universe`, all 0 for one that is not kept.
    QByteArray channels(int universe) const;
    bool contains(int universe) const { return kept.contains(universe); }
    qsizetype size() const { return kept.size(); }
    void clear();

private:
    struct Kept
    {
        QByteArray channels;
        std::list<int>::iterator place;
    };

    // Most recently sent first.
    std::list<int> recency;
    QHash<int, Kept> kept;
};
