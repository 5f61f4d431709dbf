#include "net/trimbalport.h"

#include "log/linespersecond.h"
#include "net/udpsocket.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QSignalBlocker>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The default receive buffer holds only a few hundred small datagrams; a burst from a fast
// sender would be dropped by the kernel before the receive thread gets to read it.
constexpr int requestedReceiveBufferBytes = 8 * 1024 * 1024;

constexpr qint64 largestDatagramBytes = 65536;

// A batch is sized so that handing it on takes about this long: short enough that input and
// painting get their turn between batches during a flood, long enough to spread the cost of a
// delivery over many datagrams.
constexpr qint64 deliveryTargetNanoseconds = 4'000'000;
constexpr qsizetype smallestDeliveryBatch = 16;
constexpr qsizetype largestDeliveryBatch = 4096;

// The delivery thread has no painting to make room for, so its batches are of one fixed size.
constexpr qsizetype handlerBatchSize = 256;

bool ipv6AvailableForTesting = true;
ReceiveQueueLimits defaultQueueLimits;

} // namespace

// The console gets the line of at most 100 received datagrams a second, and then one line
// a second with the count of the others: a flood would otherwise write hundreds of megabytes a
// minute to it, and writing them would cost more than receiving.
class TrimbalPort::ReceivedDatagramLines
{
public:
    // A batch comes mostly from one sender, so its address is made into text once.
    void write(const QList<ReceivedDatagram> &datagrams)
    {
        for (const ReceivedDatagram &datagram : datagrams) {
            if (!allowance.admit(datagram.data.size(), writeSkipped)) {
                continue;
            }
            if (senderText.isEmpty() || datagram.sender != sender) {
                sender = datagram.sender;
                senderText = sender.toString();
            }
            qDebug() << "Received OSC datagram from" << senderText << "port" << datagram.senderPort
                     << "- size:" << datagram.data.size();
        }
    }

    // The count of a second that no later datagram closed.
    void finish() { allowance.finish(writeSkipped); }

private:
    static void writeSkipped(const SkippedLines &skipped)
    {
        qDebug().noquote() << QStringLiteral("… %1 more OSC datagrams (%2 MB) received in the last "
                                             "second, not written")
                                  .arg(QLocale(QLocale::English).toString(skipped.count),
                                       QString::number(double(skipped.bytes) / 1e6, 'f', 1));
    }

    LinesPerSecond allowance{100};
    QHostAddress sender;
    QString senderText;
};

// The thread that hands the receiver's queue to the datagram handler: the receive thread wakes it
// when the queue holds datagrams again, and it empties the queue batch by batch.
class TrimbalPort::HandlerDelivery
{
public:
    ~HandlerDelivery() { stop(); }

    void start(std::function<void()> run) { thread = std::thread(std::move(run)); }

    void wake()
    {
        {
            const std::lock_guard lock(mutex);
            waiting = true;
        }
        woken.notify_one();
    }

    // False once the delivery is stopping.
    bool waitForDatagrams()
    {
        std::unique_lock lock(mutex);
        woken.wait(lock, [this] { return waiting || stopping.load(); });
        waiting = false;
        return !stopping.load();
    }

    bool isStopping() const { return stopping.load(); }

    void stop()
    {
        {
            const std::lock_guard lock(mutex);
            stopping.store(true);
        }
        woken.notify_one();
        if (thread.joinable()) {
            thread.join();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable woken;
    bool waiting = false;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

TrimbalPort::TrimbalPort(QObject *parent)
    : QObject(parent)
    , queueLimits(defaultQueueLimits)
    , receivedLines(std::make_unique<ReceivedDatagramLines>())
{
    useFreshSocket();
    shareCurrentSocket();
}

TrimbalPort::~TrimbalPort()
{
    closePort();
    shareDescriptor(-1);
    socket->disconnect(this);
}

void TrimbalPort::setIPv6AvailableForTesting(bool available)
{
    ipv6AvailableForTesting = available;
}

void TrimbalPort::setDefaultReceiveQueueLimitsForTesting(ReceiveQueueLimits limits)
{
    defaultQueueLimits = limits;
}

bool TrimbalPort::openPort(quint16 port)
{
    if (listening) {
        closePort();
    }
    QString error;
    if (!bindForListening(port, error)) {
        useFreshSocket();
        shareCurrentSocket();
        qWarning() << "Failed to bind OSC UDP port" << port << ":" << error;
        emit errorOccurred(error);
        return false;
    }
    listening = true;
    shareCurrentSocket();
    requestReceiveBuffer(listeningFd, requestedReceiveBufferBytes);
    qDebug() << "OSC UDP receive buffer:" << grantedReceiveBuffer(listeningFd) << "bytes";
    qDebug() << "OSC UDP port" << port << "bound successfully.";
    startReceiving();
    emit portOpened();
    return true;
}

// Qt binds (so that failures read as Qt's socket errors), then hands the descriptor over: a Qt
// socket would keep watching it from this thread.
bool TrimbalPort::bindForListening(quint16 port, QString &error)
{
    useFreshSocket();
    const QHostAddress anyAddress =
        ipv6AvailableForTesting ? QHostAddress(QHostAddress::Any) : QHostAddress::AnyIPv4;
    // A failed bind is told once, by openPort, not also as the socket's own error.
    const QSignalBlocker quietWhileBinding(socket);
    if (!bindSocket(anyAddress, port)) {
        error = socket->errorString();
        return false;
    }
    listeningFd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (listeningFd < 0) {
        error = qt_error_string(errno);
        return false;
    }
    listeningFamily = addressFamily(listeningFd);
    useFreshSocket();
    return true;
}

void TrimbalPort::closePort()
{
    if (!listening) {
        return;
    }
    listening = false;
    stopReceiving();
    shareCurrentSocket();
    qDebug() << "OSC UDP port closed.";
    emit portClosed();
}

bool TrimbalPort::isOpen() const
{
    return listening;
}

bool TrimbalPort::listensOnIPv6() const
{
    return listening && listeningFamily == AF_INET6;
}

quint64 TrimbalPort::droppedDatagrams() const
{
    return receiver ? receiver->droppedDatagrams() : droppedInLastSession;
}

quint64 TrimbalPort::droppedByKernel() const
{
    return receiver ? receiver->droppedByKernel() : droppedByKernelInLastSession;
}

void TrimbalPort::setReceiveQueueLimits(ReceiveQueueLimits limits)
{
    queueLimits = limits;
}

void TrimbalPort::setDatagramHandler(DatagramHandler handler)
{
    datagramHandler = std::move(handler);
}

bool TrimbalPort::sendDatagram(const QByteArray &data, const QHostAddress &address, quint16 port)
{
    if (data.isEmpty()) {
        return false;
    }
    if (listening) {
        return sendThroughListeningSocket(data, address, port);
    }
    prepareSocketForSending();
    reportQueuedErrors(int(socket->socketDescriptor()));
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

bool TrimbalPort::sendThroughListeningSocket(const QByteArray &data, const QHostAddress &address,
                                             quint16 port)
{
    reportQueuedErrors(listeningFd);
    int code = 0;
    QList<QueuedError> refusals;
    const qint64 written =
        sendOnSocket(listeningFd, listeningFamily, data, address, port, code, refusals);
    reportQueuedErrors(refusals);
    const bool sent = written == data.size();
    logSend(address, port, written, sent ? QString() : qt_error_string(code));
    return sent;
}

bool TrimbalPort::sendDatagramFromAnyThread(const QByteArray &data, const QHostAddress &address,
                                            quint16 port, QString *error)
{
    if (data.isEmpty()) {
        return false;
    }
    QList<QueuedError> refusals;
    qint64 written = -1;
    int code = EBADF;
    {
        const std::lock_guard lock(sharedSendingMutex);
        if (sharedSendingFd >= 0) {
            refusals = takeQueuedErrors(sharedSendingFd);
            written = sendOnSocket(sharedSendingFd, sharedSendingFamily, data, address, port, code,
                                   refusals);
        }
    }
    // Outside the lock: a receiver of these signals may close the port.
    reportQueuedErrors(refusals);
    if (written == data.size()) {
        return true;
    }
    if (error) {
        *error = qt_error_string(code);
    }
    return false;
}

void TrimbalPort::logSend(const QHostAddress &address, quint16 port, qint64 written,
                          const QString &error)
{
    if (error.isEmpty()) {
        qDebug() << "Sent OSC datagram to" << address.toString() << "port" << port
                 << "- size:" << written;
        return;
    }
    qWarning() << "Failed to send OSC datagram to" << address.toString() << "port" << port
               << "- written:" << written << "error:" << error;
}

// Every callback of the receiver runs on its thread and only posts to this one; what it posts
// checks the session first, so that nothing of an earlier listening arrives after a close.
void TrimbalPort::startReceiving()
{
    const quint64 current = ++session;
    droppedReported = 0;
    DatagramReceiver::Reports reports;
    if (datagramHandler) {
        handlerDelivery = std::make_unique<HandlerDelivery>();
        reports.datagramsWaiting = [delivery = handlerDelivery.get()] {
            delivery->wake();
        };
    } else {
        reports.datagramsWaiting = [this, current] {
            QMetaObject::invokeMethod(
                this, [this, current] { deliverReceived(current); }, Qt::QueuedConnection);
        };
    }
    reports.errorsQueued = [this, current](const QList<QueuedError> &errors) {
        QMetaObject::invokeMethod(
            this,
            [this, current, errors] {
                if (current == session) {
                    reportQueuedErrors(errors);
                }
            },
            Qt::QueuedConnection);
    };
    reports.readFailed = [this, current](int code) {
        QMetaObject::invokeMethod(
            this,
            [this, current, code] {
                if (current == session) {
                    reportReadFailure(code);
                }
            },
            Qt::QueuedConnection);
    };
    receiver = std::make_unique<DatagramReceiver>(listeningFd, queueLimits, std::move(reports));
    if (handlerDelivery) {
        handlerDelivery->start([this, delivery = handlerDelivery.get(), handler = datagramHandler] {
            deliverToHandler(*delivery, handler);
        });
    }
}

// Datagrams still queued when the delivery stops belong to a listening that has ended.
void TrimbalPort::stopReceiving()
{
    ++session;
    if (handlerDelivery) {
        handlerDelivery->stop();
    }
    droppedInLastSession = receiver->droppedDatagrams();
    droppedByKernelInLastSession = receiver->droppedByKernel();
    receiver.reset();
    handlerDelivery.reset();
    receivedLines->finish();
    ::close(listeningFd);
    listeningFd = -1;
}

// Runs on the delivery thread, which alone reports dropped datagrams while it runs.
void TrimbalPort::deliverToHandler(HandlerDelivery &delivery, const DatagramHandler &handler)
{
#ifdef Q_OS_LINUX
    pthread_setname_np(pthread_self(), "trimbal-deliver");
#endif
    QList<ReceivedDatagram> datagrams;
    while (delivery.waitForDatagrams()) {
        bool more = true;
        while (more && !delivery.isStopping()) {
            receiver->take(handlerBatchSize, datagrams, more);
            reportDroppedDatagrams();
            receivedLines->write(datagrams);
            handler(datagrams);
        }
    }
}

void TrimbalPort::deliverReceived(quint64 forSession)
{
    if (forSession != session || !receiver) {
        return;
    }
    QElapsedTimer handling;
    handling.start();
    bool more = false;
    QList<ReceivedDatagram> datagrams;
    receiver->take(deliveryBatchSize, datagrams, more);
    if (more) {
        QMetaObject::invokeMethod(
            this, [this, forSession] { deliverReceived(forSession); }, Qt::QueuedConnection);
    }
    reportDroppedDatagrams();
    receivedLines->write(datagrams);
    // A receiver of this signal may close the port, which ends the receiver.
    const QPointer<TrimbalPort> alive(this);
    emit datagramsReceived(datagrams);
    if (alive && datagrams.size() == deliveryBatchSize) {
        resizeDeliveryBatch(handling.nsecsElapsed());
    }
}

// Only a full batch tells how many would fit in the target time.
void TrimbalPort::resizeDeliveryBatch(qint64 fullBatchNanoseconds)
{
    const qsizetype fitting = qsizetype(double(deliveryBatchSize) * deliveryTargetNanoseconds /
                                        double(qMax<qint64>(fullBatchNanoseconds, 1)));
    deliveryBatchSize =
        qBound(smallestDeliveryBatch, (deliveryBatchSize + fitting) / 2, largestDeliveryBatch);
}

void TrimbalPort::reportDroppedDatagrams()
{
    const quint64 dropped = receiver->droppedDatagrams();
    if (dropped == droppedReported) {
        return;
    }
    qWarning() << "OSC UDP receive queue full:" << dropped - droppedReported << "datagrams dropped";
    droppedReported = dropped;
}

void TrimbalPort::reportQueuedErrors(const QList<QueuedError> &errors)
{
    for (const QueuedError &queued : errors) {
        const QString text = qt_error_string(queued.code);
        if (queued.raisedByDestination) {
            emit targetUnreachable(text);
        } else {
            qWarning() << "OSC UDP socket error:" << text;
        }
    }
}

bool TrimbalPort::reportQueuedErrors(int fd)
{
    if (fd < 0) {
        return false;
    }
    const QList<QueuedError> errors = takeQueuedErrors(fd);
    reportQueuedErrors(errors);
    return !errors.isEmpty();
}

void TrimbalPort::reportReadFailure(int code)
{
    const QString text = qt_error_string(code);
    qWarning() << "OSC UDP socket error:" << text;
    emit errorOccurred(text);
}

// The socket that sends while nobody listens is read only for the errors queued on it; a
// datagram that reaches it has no listener and is dropped.
void TrimbalPort::drainSendingSocket()
{
    reportQueuedErrors(int(socket->socketDescriptor()));
    if (!socket->hasPendingDatagrams()) {
        resumeReadNotifications();
    }
    while (socket->hasPendingDatagrams()) {
        discardDatagram(qMax<qint64>(socket->pendingDatagramSize(), 0));
    }
}

void TrimbalPort::discardDatagram(qint64 capacity)
{
    QByteArray buffer(capacity, Qt::Uninitialized);
    socket->readDatagram(buffer.data(), buffer.size());
}

// An error in the socket's queue makes it readable without a datagram to read, and after such a
// wake-up Qt stops watching the socket until something reads from it: without this read, no
// later refusal would be noticed. Finding nothing is expected here, so its error stays quiet.
void TrimbalPort::resumeReadNotifications()
{
    const QSignalBlocker nothingToReadIsExpected(socket);
    discardDatagram(largestDatagramBytes);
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
// for the listening address, and a socket bound by a send cannot bind again: only a fresh socket
// starts clean.
void TrimbalPort::useFreshSocket()
{
    if (socket) {
        if (socket->state() == QAbstractSocket::UnconnectedState &&
            socket->socketDescriptor() == -1) {
            return;
        }
        socket->disconnect(this);
        socket->abort();
        // The old socket may be in the middle of delivering one of its own signals.
        socket->deleteLater();
    }
    socket = new QUdpSocket(this);
    connect(socket, &QUdpSocket::readyRead, this, &TrimbalPort::drainSendingSocket);
    connect(socket, &QUdpSocket::errorOccurred, this, &TrimbalPort::handleSocketError);
}

bool TrimbalPort::bindSocket(const QHostAddress &address, quint16 port)
{
    if (!socket->bind(address, port)) {
        return false;
    }
    enableErrorQueue(int(socket->socketDescriptor()));
    return true;
}

// Binding here rather than letting the first send do it gives the socket its error queue before
// the first datagram leaves, so even that datagram's refusal is reported.
void TrimbalPort::prepareSocketForSending()
{
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        bindSocket(QHostAddress::Any, 0);
    }
}

// Whenever the port starts sending through another socket. The sending socket is bound at once,
// since another thread cannot bind it on its first send.
void TrimbalPort::shareCurrentSocket()
{
    if (!listening) {
        prepareSocketForSending();
    }
    shareDescriptor(listening ? listeningFd : int(socket->socketDescriptor()));
}

// The socket shared before ends here unless the port still holds it: a closed listening socket
// releases its port number now.
void TrimbalPort::shareDescriptor(int fd)
{
    const int duplicate = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int family = duplicate < 0 ? AF_UNSPEC : addressFamily(duplicate);
    int previous = -1;
    {
        const std::lock_guard lock(sharedSendingMutex);
        previous = std::exchange(sharedSendingFd, duplicate);
        sharedSendingFamily = family;
    }
    if (previous >= 0) {
        ::close(previous);
    }
}
