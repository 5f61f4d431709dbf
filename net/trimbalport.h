#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUdpSocket>

// The one UDP endpoint: listens on a chosen local port and sends every outgoing datagram.
// It moves whole datagrams and knows nothing of what they hold.
class TrimbalPort : public QObject
{
    Q_OBJECT

public:
    explicit TrimbalPort(QObject *parent = nullptr);
    ~TrimbalPort() override;

    bool openPort(quint16 port);
    void closePort();
    bool isOpen() const;
    bool sendDatagram(const QByteArray &data, const QHostAddress &address, quint16 port);

signals:
    void dataReceived(QByteArray data);
    void errorOccurred(QString error);
    void targetUnreachable(QString error);
    void portOpened();
    void portClosed();

private slots:
    void readPendingDatagrams();

private:
    void handleSocketError(QAbstractSocket::SocketError error);
    void readDatagram(qint64 capacity);
    void resumeReadNotifications();
    void useFreshSocket();
    bool bindSocket(const QHostAddress &address, quint16 port);
    void prepareSocketForSending();
    void enlargeReceiveBuffer();
    void reportQueuedErrors();

    QUdpSocket *socket = nullptr;
    // Sending binds the socket to an ephemeral port of its own accord, so the socket's state
    // cannot tell whether somebody asked to listen; only openPort and closePort change this.
    bool listening = false;
};
