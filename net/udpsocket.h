#pragma once

#include "net/socketerrorqueue.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include <sys/socket.h>

// The socket work of every UDP endpoint here: trimbal's port and trimbal-replay's socket both
// listen on one dual-stack socket and send from it, so that a host answering to the sender's
// address reaches them too.

// Asks for `bytes` of receive buffer; privileged processes may pass net.core.rmem_max.
void requestReceiveBuffer(int fd, int bytes);
int grantedReceiveBuffer(int fd);
// AF_INET, AF_INET6, or AF_UNSPEC for a socket that is not bound.
int addressFamily(int fd);

// The destination as the socket of `family` takes it: IPv4 goes to a dual-stack socket in its
// IPv4-mapped form. False when the family cannot reach the address.
bool socketAddressFor(const QHostAddress &address, quint16 port, int family,
                      sockaddr_storage &target, socklen_t &length);

// One try, and a second when the refusal of an earlier datagram failed the first; the errors
// taken off the socket's queue on the way go to `queued`. The bytes written, or -1 with `code`.
qint64 sendOnSocket(int fd, int family, const QByteArray &data, const QHostAddress &address,
                    quint16 port, int &code, QList<QueuedError> &queued);

// A dual-stack UDP socket on a port of every address, without an event loop: for a program that
// waits on its descriptor itself.
class UdpEndpoint
{
public:
    UdpEndpoint() = default;
    UdpEndpoint(const UdpEndpoint &) = delete;
    UdpEndpoint &operator=(const UdpEndpoint &) = delete;
    ~UdpEndpoint();

    // Empty, or what went wrong in the words the user reads.
    QString open(quint16 listenPort, int receiveBufferBytes);

    int descriptor() const { return fd; }
    // Whether a host has answered a packet with ICMP "port unreachable".
    bool wasRefused() const { return refused; }

    enum class SendResult { Sent, BufferFull, Failed };
    // A refused packet counts as sent: it is lost, as to a host that is not there. The reason
    // of a failure goes to `error`.
    SendResult send(const QByteArray &packet, const QHostAddress &address, quint16 port,
                    QString &error) const;

    // The datagrams waiting on the socket, at most `limit` of them, each handed to `handle` with
    // the address it came from.
    template <typename Handle> void readWaiting(int limit, Handle handle) const
    {
        QByteArray packet;
        sockaddr_storage from{};
        for (int i = 0; i < limit; ++i) {
            if (!readOne(packet, from)) {
                return;
            }
            if (!packet.isNull()) {
                handle(packet, from);
            }
        }
    }

private:
    // False when nothing is waiting; a null packet for a read that failed.
    bool readOne(QByteArray &packet, sockaddr_storage &from) const;
    void noteRefusals(const QList<QueuedError> &errors) const;

    int fd = -1;
    int family = AF_UNSPEC;
    // The system reports a refusal on whichever call comes next, a send or a read.
    mutable bool refused = false;
};
