#pragma once

#include "net/datagramreceiver.h"
#include "net/receiveddatagram.h"
#include "net/socketerrorqueue.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <mutex>

// The one UDP endpoint: listens on a chosen local port and sends every outgoing datagram.
// It moves whole datagrams and knows nothing of what they hold.
//
// While listening, a thread of its own reads the socket in batches into a bounded queue, and the
// port hands the queued datagrams on in batches: on its own thread through datagramsReceived, or,
// when a datagram handler is set, on a delivery thread of its own, so that what a receiver does
// with a flood leaves the port's thread free. Either way a flood is read at the kernel's pace
// whatever the consumer is busy with. Outgoing datagrams leave through the listening socket, so
// that replies come back to the port that listens.
//
// Apart from sendDatagramFromAnyThread, the port is used on its own thread only.
class TrimbalPort : public QObject
{
    Q_OBJECT

public:
    // Takes received datagrams, in arrival order, on the port's delivery thread. It must not call
    // back into the port.
    using DatagramHandler = std::function<void(const QList<ReceivedDatagram> &datagrams)>;

    explicit TrimbalPort(QObject *parent = nullptr);
    ~TrimbalPort() override;

    bool openPort(quint16 port);
    void closePort();
    bool isOpen() const;
    bool sendDatagram(const QByteArray &data, const QHostAddress &address, quint16 port);
    // The same send, safe on any thread while the port's own thread opens, closes or reopens
    // it: the datagram leaves through whichever socket the port sends through at that moment.
    // Refusals of earlier datagrams found on the way are reported as by sendDatagram. False,
    // with the reason in `error`, when the datagram did not leave. It writes no console line, so
    // that a slow console never holds up the caller: logSend writes sendDatagram's, where the
    // caller chooses.
    bool sendDatagramFromAnyThread(const QByteArray &data, const QHostAddress &address,
                                   quint16 port, QString *error = nullptr);
    // The console line of a send that wrote `written` bytes, or, with an error, of one that
    // failed (having written -1 or too few).
    static void logSend(const QHostAddress &address, quint16 port, qint64 written,
                        const QString &error = QString());

    // Whether the open port hears IPv6 senders as well as IPv4 ones; false where the machine
    // offers no IPv6 and the port listens on IPv4 alone.
    bool listensOnIPv6() const;
    // Datagrams dropped since the last openPort because the queue between the receive thread
    // and this port's thread was full.
    quint64 droppedDatagrams() const;
    // Datagrams the kernel dropped since the last openPort because the socket's buffer was full,
    // as the datagrams read after the drops tell.
    quint64 droppedByKernel() const;
    // Bounds of that queue, for the next openPort on.
    void setReceiveQueueLimits(ReceiveQueueLimits limits);
    // From the next openPort on, received datagrams go to `handler` instead of
    // datagramsReceived; no call is running or comes after closePort returns. An empty handler
    // brings datagramsReceived back.
    void setDatagramHandler(DatagramHandler handler);

    // Makes every port listen as on a machine without IPv6.
    static void setIPv6AvailableForTesting(bool available);
    // The queue bounds every port made from now on starts with, so that a test can make the
    // queue drop what it likes.
    static void setDefaultReceiveQueueLimitsForTesting(ReceiveQueueLimits limits);

signals:
    // Received datagrams of at least one byte, in arrival order, while no datagram handler is
    // set; none after closePort returns.
    void datagramsReceived(QList<ReceivedDatagram> datagrams);
    void errorOccurred(QString error);
    void targetUnreachable(QString error);
    void portOpened();
    void portClosed();

private slots:
    void drainSendingSocket();

private:
    class HandlerDelivery;
    class ReceivedDatagramLines;

    bool bindForListening(quint16 port, QString &error);
    void startReceiving();
    void stopReceiving();
    void deliverReceived(quint64 forSession);
    void deliverToHandler(HandlerDelivery &delivery, const DatagramHandler &handler);
    void resizeDeliveryBatch(qint64 fullBatchNanoseconds);
    void reportDroppedDatagrams();
    void reportQueuedErrors(const QList<QueuedError> &errors);
    bool reportQueuedErrors(int fd);
    void reportReadFailure(int code);
    bool sendThroughListeningSocket(const QByteArray &data, const QHostAddress &address,
                                    quint16 port);
    void handleSocketError(QAbstractSocket::SocketError error);
    void discardDatagram(qint64 capacity);
    void resumeReadNotifications();
    void useFreshSocket();
    bool bindSocket(const QHostAddress &address, quint16 port);
    void prepareSocketForSending();
    void shareCurrentSocket();
    void shareDescriptor(int fd);

    // Sends while the port does not listen; while it listens, only binds for it.
    QUdpSocket *socket = nullptr;
    // The listening socket, taken over from Qt once bound, so that the receive thread alone
    // reads it and Qt does not wake this thread for every datagram.
    int listeningFd = -1;
    int listeningFamily = 0;
    bool listening = false;
    std::unique_ptr<DatagramReceiver> receiver;
    DatagramHandler datagramHandler;
    // While listening with a handler; stopped before the receiver goes.
    std::unique_ptr<HandlerDelivery> handlerDelivery;
    ReceiveQueueLimits queueLimits;
    // Used by whichever thread delivers, one at a time.
    std::unique_ptr<ReceivedDatagramLines> receivedLines;
    // Tells queued deliveries of an earlier listening apart from the current one's.
    quint64 session = 0;
    quint64 droppedReported = 0;
    qsizetype deliveryBatchSize = 256;
    quint64 droppedInLastSession = 0;
    quint64 droppedByKernelInLastSession = 0;

    // What sendDatagramFromAnyThread sends through: a duplicate of the listening socket while
    // listening, of the sending socket otherwise. It is replaced and closed only under the lock,
    // which a send holds throughout, so no send ever uses a closed descriptor, and the socket
    // it duplicates ends when the port lets go of it.
    std::mutex sharedSendingMutex;
    int sharedSendingFd = -1;
    int sharedSendingFamily = 0;
};
