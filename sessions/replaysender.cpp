#include "replaysender.h"

#include "sessionrecorder.h"

#include "log/monotonicclock.h"
#include "net/targethost.h"
#include "net/trimbalport.h"

ReplaySender::ReplaySender(TrimbalPort *port, SessionRecorder *recorder)
    : port(port)
    , recorder(recorder)
{}

void ReplaySender::shareTarget(const std::optional<QHostAddress> &address, quint16 targetPort,
                               const QString &host)
{
    Target shared;
    shared.known = address.has_value();
    if (shared.known) {
        shared.address = *address;
        shared.port = targetPort;
        shared.peer = hostAndPort(shared.address.toString(), targetPort);
        shared.destination = hostAndPort(host, targetPort);
    }
    const std::lock_guard lock(targetMutex);
    target = std::move(shared);
}

// Sent and recorded here, at its time; shown later, on the window's thread, the console's line
// too, which a slow terminal or disk could otherwise hold the next packet up with.
ReplayedPacket ReplaySender::send(const QByteArray &datagram)
{
    Target current;
    {
        const std::lock_guard lock(targetMutex);
        current = target;
    }
    ReplayedPacket replayed = ReplayedPacket::left(datagram);
    if (!current.known) {
        return replayed;
    }
    replayed.address = current.address;
    replayed.port = current.port;
    replayed.destination = current.destination;
    // Taken before the send, so that no answer to the packet can have arrived earlier.
    const qint64 sendingAtUs = steadyClockMicroseconds();
    if (!port->sendDatagramFromAnyThread(datagram, current.address, current.port,
                                         &replayed.error)) {
        replayed.outcome = ReplayedPacket::Outcome::Failed;
        return replayed;
    }
    replayed.outcome = ReplayedPacket::Outcome::Sent;
    replayed.sentAtUs = sendingAtUs;
    replayed.peer = current.peer;
    recorder->append(SessionDirection::Sent, datagram, current.peer, replayed.sentAtUs);
    return replayed;
}
