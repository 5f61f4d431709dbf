#include "net/datagramreceiver.h"

#include "log/monotonicclock.h"
#include "net/targethost.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One system call takes up to this many datagrams; more gains little once the per-call cost is
// spread over a few dozen.
constexpr int batchCapacity = 64;
// The largest UDP payload fits whole, so no datagram is ever cut.
constexpr size_t slotBytes = 65536;
// Without a wake-up pipe the thread notices a stop only between waits of this length.
constexpr int waitWithoutWakeUpMs = 50;
// While datagrams keep coming, the thread lets them gather in the kernel's buffer for this long
// before it reads again: a flood is then read in full batches, a few system calls for a hundred
// datagrams, instead of a wait and two reads for each one or two. A datagram that comes alone is
// read at once, and so are large datagrams, which cost their copy far more than the calls, and a
// stream that would fill much of the buffer meanwhile.
constexpr int gatheringMs = 1;
constexpr qint64 smallDatagramBytes = 1024;
// What the kernel keeps for a small datagram besides its payload, about: its buffer fills with
// this as much as with the bytes.
constexpr qint64 kernelBytesPerDatagram = 1024;
constexpr int gatheringShareOfBuffer = 8;
// A host sends from a socket or two; a test rig from a few threads of its own.
constexpr size_t knownSenderCount = 8;

// Whether the stream that the last read found may gather for a while: many small datagrams, as
// many again taking a small part of the buffer.
bool mayGather(int datagrams, qint64 bytes, qint64 bufferBytes)
{
    if (datagrams < 2 || bytes > datagrams * smallDatagramBytes) {
        return false;
    }
    return (bytes + datagrams * kernelBytesPerDatagram) * gatheringShareOfBuffer < bufferBytes;
}

int receiveBufferBytes(int fd)
{
    int bytes = 0;
    socklen_t length = sizeof bytes;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) {
        return 0;
    }
    return bytes;
}

#ifndef Q_OS_LINUX
struct mmsghdr
{
    msghdr msg_hdr;
    unsigned int msg_len;
};
#endif

qint64 wallClockMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The kernel stamps each datagram with the wall-clock time it arrived, and counts, with each, the
// datagrams it dropped for want of room in the socket's buffer.
void askForArrivalDetails(int fd)
{
    const int on = 1;
#ifdef SO_TIMESTAMPNS
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
#endif
#ifdef SO_RXQ_OVFL
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
#endif
}

// Room for the two control messages asked for above.
constexpr size_t controlBytes = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(quint32)) + 64;

struct ArrivalDetails
{
    qint64 wallMicroseconds = -1;
    std::optional<quint32> kernelDrops;
};

ArrivalDetails arrivalDetails(msghdr &header)
{
    ArrivalDetails details;
    for (cmsghdr *control = CMSG_FIRSTHDR(&header); control;
         control = CMSG_NXTHDR(&header, control)) {
        if (control->cmsg_level != SOL_SOCKET) {
            continue;
        }
#ifdef SCM_TIMESTAMPNS
        if (control->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp;
            memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
            details.wallMicroseconds = qint64(stamp.tv_sec) * 1'000'000 + stamp.tv_nsec / 1000;
        }
#endif
#ifdef SO_RXQ_OVFL
        if (control->cmsg_type == SO_RXQ_OVFL) {
            quint32 drops = 0;
            memcpy(&drops, CMSG_DATA(control), sizeof drops);
            details.kernelDrops = drops;
        }
#endif
    }
    return details;
}

QHostAddress plainAddress(const sockaddr *address)
{
    const QHostAddress given(address);
    bool isMappedIPv4 = false;
    const quint32 ipv4 = given.toIPv4Address(&isMappedIPv4);
    if (isMappedIPv4 && given.protocol() == QAbstractSocket::IPv6Protocol) {
        return QHostAddress(ipv4);
    }
    return given;
}

quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    }
    return 0;
}

bool openWakeUpPipe(int &readEnd, int &writeEnd)
{
    int ends[2];
    if (::pipe(ends) != 0) {
        return false;
    }
    for (const int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

} // namespace

struct DatagramReceiver::ReadSlots
{
    // A sender as the kernel names it, and as the rest of the program does.
    struct KnownSender
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        QHostAddress plain;
        quint16 port = 0;
        QString peer;
    };

    ReadSlots()
        : payloads(batchCapacity * slotBytes)
    {
        for (int i = 0; i < batchCapacity; ++i) {
            vectors[i] = iovec{payloads.data() + i * slotBytes, slotBytes};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i];
        }
    }

    int read(int fd)
    {
        for (int i = 0; i < batchCapacity; ++i) {
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            messages[i].msg_hdr.msg_control = controls[i].bytes;
            messages[i].msg_hdr.msg_controllen = controlBytes;
        }
#ifdef Q_OS_LINUX
        return ::recvmmsg(fd, messages.data(), batchCapacity, MSG_DONTWAIT, nullptr);
#else
        int count = 0;
        for (; count < batchCapacity; ++count) {
            const ssize_t length = ::recvmsg(fd, &messages[count].msg_hdr, MSG_DONTWAIT);
            if (length < 0)
                return count > 0 ? count : -1;
            messages[count].msg_len = unsigned(length);
        }
        return count;
#endif
    }

    // A flood comes from few senders, so each one's address is converted once, not per datagram.
    const KnownSender &senderOf(int index)
    {
        const socklen_t length = messages[index].msg_hdr.msg_namelen;
        for (KnownSender &known : knownSenders) {
            if (known.length == length && memcmp(&known.address, &senders[index], length) == 0) {
                return known;
            }
        }
        KnownSender &replaced = knownSenders[nextReplacedSender];
        nextReplacedSender = (nextReplacedSender + 1) % knownSenders.size();
        memcpy(&replaced.address, &senders[index], length);
        replaced.length = length;
        replaced.plain = plainAddress(reinterpret_cast<const sockaddr *>(&replaced.address));
        replaced.port = portOf(replaced.address);
        replaced.peer = hostAndPort(replaced.plain.toString(), replaced.port);
        return replaced;
    }

    // Each datagram carries the time the kernel received it, on the monotonic clock. The list
    // is refilled in place: a flood would otherwise allocate one for every read.
    void takeDatagrams(int count, std::vector<ReceivedDatagram> &taken)
    {
        const qint64 now = steadyClockMicroseconds();
        const qint64 wallMinusMonotonic = wallClockMicroseconds() - now;
        taken.clear();
        for (int i = 0; i < count; ++i) {
            const ArrivalDetails details = arrivalDetails(messages[i].msg_hdr);
            if (details.kernelDrops) {
                kernelDrops = *details.kernelDrops;
            }
            const unsigned length = messages[i].msg_len;
            if (length == 0) {
                continue;
            }
            // A stamp can never be later than the read; a wall clock set back meanwhile would
            // otherwise put the datagram in the future.
            const qint64 arrived =
                details.wallMicroseconds < 0
                    ? now
                    : std::min(details.wallMicroseconds - wallMinusMonotonic, now);
            const KnownSender &sender = senderOf(i);
            taken.push_back(ReceivedDatagram{QByteArray(payloads.data() + i * slotBytes, length),
                                             sender.plain, sender.port, sender.peer, arrived});
        }
    }

    struct alignas(cmsghdr) ControlBuffer
    {
        char bytes[controlBytes];
    };
    std::array<ControlBuffer, batchCapacity> controls;
    // The kernel's count of datagrams it dropped on this socket, as the latest datagram said.
    quint32 kernelDrops = 0;

    std::vector<char> payloads;
    std::array<iovec, batchCapacity> vectors;
    std::array<sockaddr_storage, batchCapacity> senders;
    std::array<mmsghdr, batchCapacity> messages;
    std::array<KnownSender, knownSenderCount> knownSenders;
    size_t nextReplacedSender = 0;
};

DatagramReceiver::DatagramReceiver(int fd, ReceiveQueueLimits limits, Reports reports)
    : fd(fd)
    , limits(limits)
    , reports(std::move(reports))
{
    askForArrivalDetails(fd);
    openWakeUpPipe(wakeRead, wakeWrite);
    thread = std::thread([this] { run(); });
}

DatagramReceiver::~DatagramReceiver()
{
    stopping.store(true);
    if (wakeWrite >= 0) {
        const char wake = 0;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &wake, 1);
    }
    thread.join();
    if (wakeRead >= 0) {
        ::close(wakeRead);
        ::close(wakeWrite);
    }
}

void DatagramReceiver::take(qsizetype most, QList<ReceivedDatagram> &taken, bool &more)
{
    taken.clear();
    const std::lock_guard lock(queueMutex);
    const qsizetype count = qMin<qsizetype>(most, qsizetype(queue.size()));
    taken.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        queuedBytes -= queue.front().data.size();
        taken.append(std::move(queue.front()));
        queue.pop_front();
    }
    more = !queue.empty();
    consumerNotified = more;
}

void DatagramReceiver::run()
{
#ifdef Q_OS_LINUX
    pthread_setname_np(pthread_self(), "trimbal-receive");
#endif
    const auto buffers = std::make_unique<ReadSlots>();
    pollfd watched[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const int timeout = wakeRead >= 0 ? -1 : waitWithoutWakeUpMs;
    const qint64 bufferBytes = receiveBufferBytes(fd);
    while (!stopping.load()) {
        if (::poll(watched, 2, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            reports.readFailed(errno);
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        // A queued error keeps the socket flagged until the queue is read, even with nothing
        // else to read; left there, the next wait would return at once, forever.
        if (watched[0].revents & POLLERR) {
            reportQueuedErrors();
        }
        if (!(watched[0].revents & POLLIN)) {
            continue;
        }
        Drain drain;
        if (!readAvailable(*buffers, drain)) {
            return;
        }
        if (mayGather(drain.datagrams, drain.bytes, bufferBytes)) {
            letDatagramsGather(watched[1]);
        }
    }
}

void DatagramReceiver::letDatagramsGather(pollfd &wakeUp)
{
    if (wakeRead >= 0) {
        ::poll(&wakeUp, 1, gatheringMs);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(gatheringMs));
    }
}

bool DatagramReceiver::readAvailable(ReadSlots &buffers, Drain &drain)
{
    while (!stopping.load(std::memory_order_relaxed)) {
        const int count = buffers.read(fd);
        if (count > 0) {
            buffers.takeDatagrams(count, fresh);
            drain.datagrams += count;
            for (const ReceivedDatagram &datagram : fresh) {
                drain.bytes += datagram.data.size();
            }
            // Known before the datagrams that told it can be taken, so that a consumer who has
            // them sees the drops they counted.
            kernelDropped.store(buffers.kernelDrops, std::memory_order_relaxed);
            enqueue(fresh);
            continue;
        }
        if (count == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // A refusal of a datagram sent earlier fails the next read once; the queue says which.
        const int code = errno;
        const QList<QueuedError> errors = takeQueuedErrors(fd);
        if (errors.isEmpty()) {
            reports.readFailed(code);
            return false;
        }
        reports.errorsQueued(errors);
    }
    return true;
}

void DatagramReceiver::reportQueuedErrors()
{
    const QList<QueuedError> errors = takeQueuedErrors(fd);
    if (!errors.isEmpty()) {
        reports.errorsQueued(errors);
    }
}

void DatagramReceiver::enqueue(std::vector<ReceivedDatagram> &fresh)
{
    bool notify = false;
    {
        const std::lock_guard lock(queueMutex);
        for (ReceivedDatagram &datagram : fresh) {
            if (qsizetype(queue.size()) >= limits.datagrams ||
                queuedBytes + datagram.data.size() > limits.bytes) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            queuedBytes += datagram.data.size();
            queue.push_back(std::move(datagram));
        }
        if (!queue.empty() && !consumerNotified) {
            consumerNotified = true;
            notify = true;
        }
    }
    if (notify) {
        reports.datagramsWaiting();
    }
}
