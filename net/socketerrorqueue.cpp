/*
 * Lets a UDP socket report errors caused by datagrams it sent earlier. On Linux,
 * enableErrorQueue() turns the queue on and takeQueuedErrors() empties it one message at a time;
 * on other platforms both do nothing.
 */
#include "net/socketerrorqueue.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#ifdef Q_OS_LINUX

namespace {

bool isExtendedError(const cmsghdr *header)
{
    return (header->cmsg_level == SOL_IP && header->cmsg_type == IP_RECVERR) ||
           (header->cmsg_level == SOL_IPV6 && header->cmsg_type == IPV6_RECVERR);
}

bool takeOneQueuedError(int fd, QueuedError &queued)
{
    // Receives the start of the datagram that caused the error. It is not used, so cutting it off
    // at 64 bytes loses nothing; the error itself arrives in the control data.
    char payload[64];
    iovec payloadVector{payload, sizeof payload};
    alignas(cmsghdr) char control[512];
    msghdr message{};
    message.msg_iov = &payloadVector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT makes an empty queue fail at once instead of blocking, which is what ends the
    // loop in takeQueuedErrors().
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        return false;
    }
    queued = QueuedError{};
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (!isExtendedError(header)) {
            continue;
        }
        sock_extended_err extended;
        memcpy(&extended, CMSG_DATA(header), sizeof extended);
        queued.code = int(extended.ee_errno);
        queued.raisedByDestination =
            extended.ee_origin == SO_EE_ORIGIN_ICMP || extended.ee_origin == SO_EE_ORIGIN_ICMP6;
    }
    return true;
}

} // namespace

void enableErrorQueue(int fd)
{
    const int on = 1;
    ::setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    // Only dual-stack sockets accept this one; IPv4 sockets refuse it and need no more.
    ::setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
}

QList<QueuedError> takeQueuedErrors(int fd)
{
    QList<QueuedError> errors;
    QueuedError queued;
    while (takeOneQueuedError(fd, queued)) {
        // The code stays 0 when a message carried no extended error; such a message is consumed
        // but not reported.
        if (queued.code != 0) {
            errors.append(queued);
        }
    }
    return errors;
}

#else

void enableErrorQueue(int) {}

QList<QueuedError> takeQueuedErrors(int)
{
    return {};
}

#endif
