#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QtGlobal>

// One datagram as the receive thread took it from the socket.
struct ReceivedDatagram
{
    QByteArray data;
    // IPv4 senders appear as plain IPv4 addresses, also when they reach a dual-stack socket.
    QHostAddress sender;
    quint16 senderPort = 0;
    // "address:port" of the sender, as the inspector, the log and session files name it; made
    // once for each sender, not for each datagram.
    QString peer;
    // Microseconds on the monotonic clock (std::chrono::steady_clock) when the kernel received
    // the datagram; when the kernel does not say, when it was read from the socket.
    qint64 receivedAtMicroseconds = 0;
};

Q_DECLARE_METATYPE(ReceivedDatagram)
