#pragma once

// The kinds of traffic the receivers are flooded with, each a cycle of datagrams sent in turn.
// None of them touches channels 1 to 3 of universe 0, which carry the marker that tells when a
// receiver has caught up (see markerDatagrams).

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace receivebench {

enum class FloodKind { Channels, RandomBytes, UnknownAddresses, LargeDatagrams, HostMix };

QList<FloodKind> allFloodKinds();
QString floodName(FloodKind kind);
// How the kind is spelled on the command line and to the sender process.
QString floodKey(FloodKind kind);
std::optional<FloodKind> floodFromKey(const QString &key);

QList<QByteArray> floodDatagrams(FloodKind kind);

// Channels 1, 2 and 3 of universe 0 set to `value`, value ^ 0x55 and value ^ 0xAA: sent after a
// flood, they are handled after it, so a receiver that shows them has handled the flood.
QList<QByteArray> markerDatagrams(int value);

} // namespace receivebench
