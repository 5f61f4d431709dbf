#pragma once

#include "sessionplayer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <mutex>
#include <optional>

class SessionRecorder;
class TrimbalPort;

// Sends a replay's packets on the player's timing thread, to the target as the window's thread
// last shared it, and records them. The window's thread sends what is left while the target
// is unknown: while a name is looked up, or when it cannot be used.
class ReplaySender
{
public:
    ReplaySender(TrimbalPort *port, SessionRecorder *recorder);

    // On the window's thread, whenever the target changes: its address once known, the port,
    // and the host as the user gave it.
    void shareTarget(const std::optional<QHostAddress> &address, quint16 targetPort,
                     const QString &host);
    // On the player's timing thread.
    ReplayedPacket send(const QByteArray &datagram);

private:
    struct Target
    {
        bool known = false;
        QHostAddress address;
        quint16 port = 0;
        QString peer;
        QString destination;
    };

    TrimbalPort *port;
    SessionRecorder *recorder;
    std::mutex targetMutex;
    Target target;
};
