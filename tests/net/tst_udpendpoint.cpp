#include "net/udpsocket.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <poll.h>

namespace {

// A port that nobody listens on, taken from a socket that is closed again.
quint16 closedPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

bool waitReadable(int fd, int ms)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, ms) > 0;
}

// A queued error, such as the refusal of a packet, shows as POLLERR.
bool waitForQueuedError(int fd, int ms)
{
    pollfd entry{fd, 0, 0};
    return ::poll(&entry, 1, ms) > 0 && (entry.revents & POLLERR) != 0;
}

} // namespace

class TestUdpEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void sendsAndReadsOnOneSocket_data();
    void sendsAndReadsOnOneSocket();
    void packetAfterARefusalStillLeaves();
    void busyPortIsNamed();
};

void TestUdpEndpoint::sendsAndReadsOnOneSocket_data()
{
    QTest::addColumn<QHostAddress>("loopback");
    QTest::newRow("IPv4") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6);
}

// The host answers to the address the packet came from, and the endpoint reads the answer.
void TestUdpEndpoint::sendsAndReadsOnOneSocket()
{
    QFETCH(QHostAddress, loopback);
    QUdpSocket host;
    QVERIFY(host.bind(loopback, 0));
    UdpEndpoint endpoint;
    QCOMPARE(endpoint.open(0, 1 << 20), QString());

    QString error;
    QCOMPARE(endpoint.send("/deck1/play", loopback, host.localPort(), error),
             UdpEndpoint::SendResult::Sent);
    QVERIFY(host.waitForReadyRead(5000));
    const QNetworkDatagram request = host.receiveDatagram();
    QCOMPARE(request.data(), QByteArray("/deck1/play"));
    host.writeDatagram("/deck1/playing", request.senderAddress(), quint16(request.senderPort()));

    QVERIFY(waitReadable(endpoint.descriptor(), 5000));
    QList<QByteArray> answers;
    endpoint.readWaiting(
        8, [&](const QByteArray &packet, const sockaddr_storage &) { answers.append(packet); });
    QCOMPARE(answers, QList<QByteArray>{"/deck1/playing"});
    QVERIFY(!endpoint.wasRefused());
}

// The system reports an earlier packet's refusal on the next send; that send must still carry
// its own packet once the target listens again.
void TestUdpEndpoint::packetAfterARefusalStillLeaves()
{
    const quint16 port = closedPort();
    UdpEndpoint endpoint;
    QCOMPARE(endpoint.open(0, 1 << 20), QString());
    QString error;
    QCOMPARE(endpoint.send("first", QHostAddress::LocalHost, port, error),
             UdpEndpoint::SendResult::Sent);
    QVERIFY(waitForQueuedError(endpoint.descriptor(), 5000));

    QUdpSocket host;
    QVERIFY(host.bind(QHostAddress::LocalHost, port));
    QCOMPARE(endpoint.send("second", QHostAddress::LocalHost, port, error),
             UdpEndpoint::SendResult::Sent);
    QVERIFY(host.waitForReadyRead(5000));
    QCOMPARE(host.receiveDatagram().data(), QByteArray("second"));
    QVERIFY(endpoint.wasRefused());
}

void TestUdpEndpoint::busyPortIsNamed()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv6, 0));
    UdpEndpoint endpoint;
    const QString error = endpoint.open(holder.localPort(), 1 << 20);
    QVERIFY2(error.startsWith(QStringLiteral("cannot listen on port %1: ").arg(holder.localPort())),
             qPrintable(error));
}

QTEST_GUILESS_MAIN(TestUdpEndpoint)
#include "tst_udpendpoint.moc"
