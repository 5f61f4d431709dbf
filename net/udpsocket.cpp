/*
 * Sends and reads datagrams on plain socket descriptors, turning Qt addresses into the form the
 * kernel takes. UdpEndpoint owns one non-blocking descriptor: open must succeed before send or
 * readOne is used, and the destructor closes it. Its sends go through sendOnSocket, which picks
 * the address layout by socket family and collects queued errors when a send fails. Refusals met
 * while sending or reading end up in one shared flag instead of being returned as failures.
 */
#include "net/udpsocket.h"

#include <QNetworkInterface>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <unistd.h>

namespace {

// A scope may be a number or an interface name: "3" is used as it stands, "eth0" is looked up. An
// unknown name gives 0, which selects no interface.
quint32 interfaceIndex(const QString &scopeId)
{
    bool isNumber = false;
    const quint32 number = scopeId.toUInt(&isNumber);
    return isNumber ? number : quint32(QNetworkInterface::interfaceIndexFromName(scopeId));
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

void requestReceiveBuffer(int fd, int bytes)
{
#ifdef Q_OS_LINUX
    // Privileged processes may pass net.core.rmem_max; everybody else gets what it allows.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) {
        return;
    }
#endif
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Linux reports twice the size that was set, since it counts its own overhead, so this can exceed
// the request. 0 means the size could not be read.
int grantedReceiveBuffer(int fd)
{
    int granted = 0;
    socklen_t length = sizeof granted;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    return granted;
}

int addressFamily(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return AF_UNSPEC;
    }
    return address.ss_family;
}

// Any family other than AF_INET is handled as IPv6. False means that the address cannot be reached
// from such a socket, as with a true IPv6 address on an IPv4 one.
bool socketAddressFor(const QHostAddress &address, quint16 port, int family,
                      sockaddr_storage &target, socklen_t &length)
{
    target = sockaddr_storage{};
    bool isIPv4 = false;
    // This also succeeds for an IPv4-mapped IPv6 address, which can therefore leave through an
    // IPv4 socket too.
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (family == AF_INET) {
        if (!isIPv4) {
            return false;
        }
        auto &in = reinterpret_cast<sockaddr_in &>(target);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(ipv4);
        length = sizeof in;
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol && !isIPv4) {
        return false;
    }
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(target);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    if (isIPv4) {
        in6.sin6_addr.s6_addr[10] = 0xff;
        in6.sin6_addr.s6_addr[11] = 0xff;
        const quint32 networkOrder = htonl(ipv4);
        memcpy(&in6.sin6_addr.s6_addr[12], &networkOrder, 4);
    } else {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&in6.sin6_addr, &bytes, 16);
        if (!address.scopeId().isEmpty()) {
            in6.sin6_scope_id = interfaceIndex(address.scopeId());
        }
    }
    length = sizeof in6;
    return true;
}

qint64 sendOnSocket(int fd, int family, const QByteArray &data, const QHostAddress &address,
                    quint16 port, int &code, QList<QueuedError> &queued)
{
    sockaddr_storage target;
    socklen_t length = 0;
    // Set beforehand so that an address the family cannot express yields a reason without any
    // system call.
    code = EAFNOSUPPORT;
    if (!socketAddressFor(address, port, family, target, length)) {
        return -1;
    }
    const auto sendOnce = [&] {
        return qint64(::sendto(fd, data.constData(), size_t(data.size()), 0,
                               reinterpret_cast<const sockaddr *>(&target), length));
    };
    qint64 written = sendOnce();
    // Saved at once, before later calls can change errno. It means something only when `written`
    // is negative.
    code = errno;
    if (written < 0) {
        // A refusal of an earlier datagram can make this send fail although nothing is wrong with
        // it. Taking the queued errors clears that, and the datagram is tried once more; with
        // nothing queued the failure is this send's own and stands.
        const QList<QueuedError> refusals = takeQueuedErrors(fd);
        queued.append(refusals);
        if (!refusals.isEmpty()) {
            written = sendOnce();
            code = errno;
        }
    }
    return written;
}

UdpEndpoint::~UdpEndpoint()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

QString UdpEndpoint::open(quint16 listenPort, int receiveBufferBytes)
{
    fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return QStringLiteral("cannot open a UDP socket: %1").arg(systemError(errno));
    }
    // Lets the socket hear IPv4 senders as well. The option must be set before bind, as Linux
    // refuses it on a bound socket.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    enableErrorQueue(fd);
    requestReceiveBuffer(fd, receiveBufferBytes);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    local.sin6_port = qToBigEndian(listenPort);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        // The descriptor stays open here and is closed by the destructor.
        return QStringLiteral("cannot listen on port %1: %2")
            .arg(listenPort)
            .arg(systemError(errno));
    }
    family = AF_INET6;
    return {};
}

UdpEndpoint::SendResult UdpEndpoint::send(const QByteArray &packet, const QHostAddress &address,
                                          quint16 port, QString &error) const
{
    int code = 0;
    QList<QueuedError> queued;
    const qint64 written = sendOnSocket(fd, family, packet, address, port, code, queued);
    noteRefusals(queued);
    // A refusal left after the retry still concerns an earlier datagram, so it raises the flag and
    // is not reported as a failure.
    if (written >= 0 || code == ECONNREFUSED) {
        refused = refused || written < 0;
        return SendResult::Sent;
    }
    if (code == EAGAIN || code == EWOULDBLOCK) {
        return SendResult::BufferFull;
    }
    error = QStringLiteral("cannot send: %1").arg(systemError(code));
    return SendResult::Failed;
}

// False means only that nothing is waiting. Any other read error returns true with an empty
// packet, so that a caller's loop goes on to the datagrams behind it; `from` is then not filled
// in.
bool UdpEndpoint::readOne(QByteArray &packet, sockaddr_storage &from) const
{
    // Taken first, because a pending error would make recvfrom fail in place of reading.
    noteRefusals(takeQueuedErrors(fd));
    // Larger than any UDP payload, so nothing is cut off. One buffer per thread keeps 64 KiB off
    // the stack, and the packet gets its own copy.
    static thread_local std::array<char, 65536> buffer;
    socklen_t fromSize = sizeof from;
    const ssize_t size = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                    reinterpret_cast<sockaddr *>(&from), &fromSize);
    if (size < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        }
        refused = refused || errno == ECONNREFUSED;
        packet = QByteArray();
        return true;
    }
    packet = QByteArray(buffer.data(), size);
    return true;
}

// Only refusals raised by the destination count; other queued errors are dropped here. The flag is
// raised, never lowered.
void UdpEndpoint::noteRefusals(const QList<QueuedError> &errors) const
{
    for (const QueuedError &error : errors) {
        refused = refused || (error.code == ECONNREFUSED && error.raisedByDestination);
    }
}
