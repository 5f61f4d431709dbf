#include "net/trimbalport.h"

#include <QDebug>
#include <QSignalBlocker>
#include <QVariant>

#ifdef Q_OS_LINUX
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// The default receive buffer holds only a few hundred small datagrams; a burst from a fast
// sender would be dropped by the kernel before the event loop gets to read it.
constexpr int requestedReceiveBufferBytes = 8 * 1024 * 1024;

constexpr qint64 largestDatagramBytes = 65536;

#ifdef Q_OS_LINUX

// An unconnected UDP socket on Linux never learns of the ICMP errors its datagrams cause unless
// it asks for them to be queued; without this a closed target port would go unnoticed.
void enableErrorQueue(qintptr fd)
{
    const int on = 1;
    ::setsockopt(int(fd), SOL_IP, IP_RECVERR, &on, sizeof on);
    // Only dual-stack sockets accept this one; IPv4 sockets refuse it and need no more.
    ::setsockopt(int(fd), SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
}

struct QueuedError
{
    int code = 0;
    bool raisedByDestination = false;
};

bool isExtendedError(const cmsghdr *header)
{
    return (header->cmsg_level == SOL_IP && header->cmsg_type == IP_RECVERR) ||
           (header->cmsg_level == SOL_IPV6 && header->cmsg_type == IPV6_RECVERR);
}

bool takeOneQueuedError(qintptr fd, QueuedError &queued)
{
    char payload[64];
    iovec payloadVector{payload, sizeof payload};
    alignas(cmsghdr) char control[512];
    msghdr message{};
    message.msg_iov = &payloadVector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(int(fd), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return false;
    queued = QueuedError{};
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (!isExtendedError(header))
            continue;
        sock_extended_err extended;
        memcpy(&extended, CMSG_DATA(header), sizeof extended);
        queued.code = int(extended.ee_errno);
        queued.raisedByDestination =
            extended.ee_origin == SO_EE_ORIGIN_ICMP || extended.ee_origin == SO_EE_ORIGIN_ICMP6;
    }
    return true;
}

// Reading the queue also clears the socket's pending error, which would otherwise make the next
// send or read fail with the refusal of an earlier datagram.
QList<QueuedError> takeQueuedErrors(qintptr fd)
{
    QList<QueuedError> errors;
    QueuedError queued;
    while (takeOneQueuedError(fd, queued)) {
        if (queued.code != 0)
            errors.append(queued);
    }
    return errors;
}

// Privileged processes may pass net.core.rmem_max; everybody else gets what that limit allows.
void requestReceiveBuffer(qintptr fd, int bytes)
{
    if (::setsockopt(int(fd), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(int(fd), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

#endif

} // namespace

TrimbalPort::TrimbalPort(QObject *parent)
    : QObject(parent)
{
    useFreshSocket();
}

TrimbalPort::~TrimbalPort()
{
    closePort();
    socket->disconnect(this);
}

bool TrimbalPort::openPort(quint16 port)
{
    if (listening)
        closePort();
    useFreshSocket();
    if (!bindSocket(QHostAddress::AnyIPv4, port)) {
        const QString error = socket->errorString();
        useFreshSocket();
        qWarning() << "Failed to bind OSC UDP port" << port << ":" << error;
        emit errorOccurred(error);
        return false;
    }
    listening = true;
    enlargeReceiveBuffer();
    qDebug() << "OSC UDP port" << port << "bound successfully.";
    emit portOpened();
    return true;
}

void TrimbalPort::closePort()
{
    if (!listening)
        return;
    listening = false;
    socket->close();
    qDebug() << "OSC UDP port closed.";
    emit portClosed();
}

bool TrimbalPort::isOpen() const
{
    return listening;
}

bool TrimbalPort::sendDatagram(const QByteArray &data, const QHostAddress &address, quint16 port)
{
    if (data.isEmpty())
        return false;
    prepareSocketForSending();
    reportQueuedErrors();
    const qint64 written = socket->writeDatagram(data, address, port);
    if (written == data.size()) {
        qDebug() << "Sent OSC datagram to" << address.toString() << "port" << port
                 << "- size:" << written;
        return true;
    }
    qWarning() << "Failed to send OSC datagram to" << address.toString() << "port" << port
               << "- written:" << written << "error:" << socket->errorString();
    return false;
}

void TrimbalPort::readPendingDatagrams()
{
    reportQueuedErrors();
    if (!socket->hasPendingDatagrams())
        resumeReadNotifications();
    while (socket->hasPendingDatagrams())
        readDatagram(qMax<qint64>(socket->pendingDatagramSize(), 0));
}

void TrimbalPort::readDatagram(qint64 capacity)
{
    QByteArray buffer(capacity, Qt::Uninitialized);
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 read = socket->readDatagram(buffer.data(), buffer.size(), &sender, &senderPort);
    if (read <= 0)
        return;
    buffer.truncate(read);
    qDebug() << "Received OSC datagram from" << sender.toString() << "port" << senderPort
             << "- size:" << read;
    emit dataReceived(buffer);
}

// An error in the socket's queue makes it readable without a datagram to read, and after such a
// wake-up Qt stops watching the socket until something reads from it: without this read,
// nothing more would be received. Finding nothing is expected here, so its error stays quiet;
// a datagram that arrived meanwhile is delivered.
void TrimbalPort::resumeReadNotifications()
{
    const QSignalBlocker nothingToReadIsExpected(socket);
    readDatagram(largestDatagramBytes);
}

void TrimbalPort::handleSocketError(QAbstractSocket::SocketError error)
{
    const QString text = socket->errorString();
    if (error == QAbstractSocket::ConnectionRefusedError ||
        error == QAbstractSocket::RemoteHostClosedError) {
        emit targetUnreachable(text);
        return;
    }
    qWarning() << "OSC UDP socket error:" << text;
    emit errorOccurred(text);
}

// Qt keeps the descriptor of a failed bind and reuses it for the next bind or send, still made
// for the listening address (IPv4 only), and a socket bound by a send cannot bind again: only a
// fresh socket starts clean.
void TrimbalPort::useFreshSocket()
{
    if (socket) {
        if (socket->state() == QAbstractSocket::UnconnectedState &&
            socket->socketDescriptor() == -1)
            return;
        socket->disconnect(this);
        socket->abort();
        // The old socket may be in the middle of delivering one of its own signals.
        socket->deleteLater();
    }
    socket = new QUdpSocket(this);
    connect(socket, &QUdpSocket::readyRead, this, &TrimbalPort::readPendingDatagrams);
    connect(socket, &QUdpSocket::errorOccurred, this, &TrimbalPort::handleSocketError);
}

bool TrimbalPort::bindSocket(const QHostAddress &address, quint16 port)
{
    if (!socket->bind(address, port))
        return false;
#ifdef Q_OS_LINUX
    enableErrorQueue(socket->socketDescriptor());
#endif
    return true;
}

// Binding here rather than letting the first send do it gives the socket its error queue before
// the first datagram leaves, so even that datagram's refusal is reported.
void TrimbalPort::prepareSocketForSending()
{
    if (socket->state() == QAbstractSocket::UnconnectedState)
        bindSocket(QHostAddress::Any, 0);
}

void TrimbalPort::enlargeReceiveBuffer()
{
#ifdef Q_OS_LINUX
    requestReceiveBuffer(socket->socketDescriptor(), requestedReceiveBufferBytes);
#else
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                            requestedReceiveBufferBytes);
#endif
    const int granted =
        socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    qDebug() << "OSC UDP receive buffer:" << granted << "bytes";
}

void TrimbalPort::reportQueuedErrors()
{
#ifdef Q_OS_LINUX
    if (socket->socketDescriptor() == -1)
        return;
    for (const QueuedError &queued : takeQueuedErrors(socket->socketDescriptor())) {
        const QString text = qt_error_string(queued.code);
        if (queued.raisedByDestination)
            emit targetUnreachable(text);
        else
            qWarning() << "OSC UDP socket error:" << text;
    }
#endif
}
