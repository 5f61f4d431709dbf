#include "net/trimbalport.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

namespace {

// Keeps the port's diagnostic lines so tests can check them, and keeps a burst's thousands of
// lines off the console.
struct CapturedMessages
{
    static inline QList<QPair<QtMsgType, QString>> lines;
    static void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        lines.append({type, text});
    }
};

quint16 unusedUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.localPort();
}

// A socket left readable by an unread error wakes the event loop up again at once, forever; an
// idle loop wakes only for the timer that ends this.
int eventLoopWakeUpsWithin(int milliseconds)
{
    int wakeUps = 0;
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &loop,
                     [&wakeUps] { ++wakeUps; });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return wakeUps;
}

// The port reports what the kernel granted, which bounds how large a burst it can take in.
qsizetype grantedReceiveBuffer()
{
    static const QRegularExpression report(
        QStringLiteral("^OSC UDP receive buffer: (\\d+) bytes$"));
    for (const auto &[type, text] : CapturedMessages::lines) {
        const QRegularExpressionMatch match = report.match(text);
        if (type == QtDebugMsg && match.hasMatch())
            return match.captured(1).toLongLong();
    }
    return 0;
}

QByteArray numbered(int index)
{
    return QByteArray("datagram ") + QByteArray::number(index);
}

} // namespace

class TrimbalPortTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openPortBindsAndReceives();
    void openPortRefusedWhilePortIsHeld();
    void failedBindThenSendThenOpen();
    void closePortReleasesThePort();
    void closePortOnClosedPortDoesNothing();
    void openPortOnOpenPort_data();
    void openPortOnOpenPort();
    void pendingDatagramsDrainedInOneCall();
    void zeroLengthDatagramDropped();
    void emptySendRefused();
    void sendReachesLoopback_data();
    void sendReachesLoopback();
    void sendThenOpen();
    void refusedSendReportsTargetUnreachable_data();
    void refusedSendReportsTargetUnreachable();
    void refusalsOfBackToBackSendsAllReported();
    void burstArrivesWithoutLoss();

private:
    QtMessageHandler previousHandler = nullptr;
};

void TrimbalPortTest::init()
{
    CapturedMessages::lines.clear();
    previousHandler = qInstallMessageHandler(&CapturedMessages::capture);
}

void TrimbalPortTest::cleanup()
{
    qInstallMessageHandler(previousHandler);
}

void TrimbalPortTest::openPortBindsAndReceives()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QSignalSpy opened(&port, &TrimbalPort::portOpened);
    QSignalSpy received(&port, &TrimbalPort::dataReceived);

    QVERIFY(port.openPort(number));
    QVERIFY(port.isOpen());
    QCOMPARE(opened.count(), 1);
    QVERIFY(CapturedMessages::lines.contains(
        {QtDebugMsg, QStringLiteral("OSC UDP port %1 bound successfully.").arg(number)}));

    QUdpSocket sender;
    sender.writeDatagram("hello", QHostAddress::LocalHost, number);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("hello"));
}

void TrimbalPortTest::openPortRefusedWhilePortIsHeld()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
    TrimbalPort port;
    QSignalSpy opened(&port, &TrimbalPort::portOpened);
    QSignalSpy errors(&port, &TrimbalPort::errorOccurred);

    QVERIFY(!port.openPort(holder.localPort()));
    QVERIFY(!port.isOpen());
    QCOMPARE(opened.count(), 0);
    QVERIFY(!errors.isEmpty());
    const QString error = errors.last().at(0).toString();
    QVERIFY(!error.isEmpty());
    QVERIFY(CapturedMessages::lines.contains(
        {QtWarningMsg, QStringLiteral("Failed to bind OSC UDP port %1 : \"%2\"")
                           .arg(holder.localPort())
                           .arg(error)}));
}

// A send after a failed bind must not leave the socket on an ephemeral port, where the next bind
// to the chosen port would fail, nor on what the failed bind left behind for IPv4 alone.
void TrimbalPortTest::failedBindThenSendThenOpen()
{
    auto holder = std::make_unique<QUdpSocket>();
    QVERIFY(holder->bind(QHostAddress::AnyIPv4, 0));
    const quint16 number = holder->localPort();
    QUdpSocket receiver;
    if (!receiver.bind(QHostAddress::LocalHostIPv6, 0))
        QSKIP("this machine has no IPv6 loopback");
    TrimbalPort port;

    QVERIFY(!port.openPort(number));
    QVERIFY(
        port.sendDatagram("after failed bind", QHostAddress::LocalHostIPv6, receiver.localPort()));
    QVERIFY(!port.isOpen());
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    holder.reset();

    QVERIFY(port.openPort(number));
    QVERIFY(port.isOpen());
}

void TrimbalPortTest::closePortReleasesThePort()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QSignalSpy closed(&port, &TrimbalPort::portClosed);
    QVERIFY(port.openPort(number));

    port.closePort();

    QVERIFY(!port.isOpen());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(CapturedMessages::lines.last(),
             qMakePair(QtDebugMsg, QStringLiteral("OSC UDP port closed.")));
    QUdpSocket successor;
    QVERIFY(successor.bind(QHostAddress::AnyIPv4, number));
}

void TrimbalPortTest::closePortOnClosedPortDoesNothing()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    TrimbalPort port;
    // Sending binds the socket for itself; that must not count as open.
    QVERIFY(port.sendDatagram("x", QHostAddress::LocalHost, receiver.localPort()));
    QSignalSpy closed(&port, &TrimbalPort::portClosed);
    CapturedMessages::lines.clear();

    port.closePort();

    QCOMPARE(closed.count(), 0);
    QVERIFY(CapturedMessages::lines.isEmpty());
    QVERIFY(!port.isOpen());
}

void TrimbalPortTest::openPortOnOpenPort_data()
{
    QTest::addColumn<bool>("samePort");
    QTest::newRow("same port") << true;
    QTest::newRow("another port") << false;
}

void TrimbalPortTest::openPortOnOpenPort()
{
    QFETCH(bool, samePort);
    const quint16 first = unusedUdpPort();
    QStringList events;
    TrimbalPort port;
    QVERIFY(port.openPort(first));
    connect(&port, &TrimbalPort::portClosed, this, [&] { events << "closed"; });
    connect(&port, &TrimbalPort::portOpened, this, [&] { events << "opened"; });
    const quint16 second = samePort ? first : unusedUdpPort();

    QVERIFY(port.openPort(second));

    QCOMPARE(events, QStringList({"closed", "opened"}));
    QVERIFY(port.isOpen());
    QSignalSpy received(&port, &TrimbalPort::dataReceived);
    QUdpSocket sender;
    sender.writeDatagram("again", QHostAddress::LocalHost, second);
    QTRY_COMPARE(received.count(), 1);
}

// Loopback delivers while writeDatagram runs, so all three wait in the socket before the slot.
void TrimbalPortTest::pendingDatagramsDrainedInOneCall()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    QSignalSpy received(&port, &TrimbalPort::dataReceived);
    QUdpSocket sender;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sender.writeDatagram(numbered(i), QHostAddress::LocalHost, number),
                 numbered(i).size());

    QVERIFY(QMetaObject::invokeMethod(&port, "readPendingDatagrams"));

    QCOMPARE(received.count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(received.at(i).at(0).toByteArray(), numbered(i));
    QVERIFY(CapturedMessages::lines.contains(
        {QtDebugMsg, QStringLiteral("Received OSC datagram from \"127.0.0.1\" port %1 - size: %2")
                         .arg(sender.localPort())
                         .arg(numbered(0).size())}));
}

void TrimbalPortTest::zeroLengthDatagramDropped()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    QSignalSpy received(&port, &TrimbalPort::dataReceived);
    QUdpSocket sender;
    QCOMPARE(sender.writeDatagram(QByteArray(), QHostAddress::LocalHost, number), 0);
    sender.writeDatagram("after", QHostAddress::LocalHost, number);

    QVERIFY(QMetaObject::invokeMethod(&port, "readPendingDatagrams"));

    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("after"));
}

void TrimbalPortTest::emptySendRefused()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    TrimbalPort port;

    QVERIFY(!port.sendDatagram(QByteArray(), QHostAddress::LocalHost, receiver.localPort()));

    QVERIFY(CapturedMessages::lines.isEmpty());
    QVERIFY(!port.isOpen());
    QVERIFY(port.sendDatagram("next", QHostAddress::LocalHost, receiver.localPort()));
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(receiver.receiveDatagram().data(), QByteArray("next"));
}

void TrimbalPortTest::sendReachesLoopback_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("port closed") << false;
    QTest::newRow("port open") << true;
}

void TrimbalPortTest::sendReachesLoopback()
{
    QFETCH(bool, listening);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    const quint16 listeningPort = unusedUdpPort();
    TrimbalPort port;
    if (listening)
        QVERIFY(port.openPort(listeningPort));

    QVERIFY(port.sendDatagram("/deck1/play", QHostAddress::LocalHost, receiver.localPort()));

    QCOMPARE(port.isOpen(), listening);
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    const QNetworkDatagram datagram = receiver.receiveDatagram();
    QCOMPARE(datagram.data(), QByteArray("/deck1/play"));
    // While listening, replies to the sender's port come back to the listening socket.
    if (listening)
        QCOMPARE(datagram.senderPort(), int(listeningPort));
    QVERIFY(CapturedMessages::lines.contains(
        {QtDebugMsg, QStringLiteral("Sent OSC datagram to \"127.0.0.1\" port %1 - size: 11")
                         .arg(receiver.localPort())}));
}

void TrimbalPortTest::sendThenOpen()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    TrimbalPort port;
    QSignalSpy errors(&port, &TrimbalPort::errorOccurred);
    QVERIFY(port.sendDatagram("before", QHostAddress::LocalHost, receiver.localPort()));
    QVERIFY(!port.isOpen());

    const quint16 number = unusedUdpPort();
    QVERIFY(port.openPort(number));

    QVERIFY(port.isOpen());
    QCOMPARE(errors.count(), 0);
    QSignalSpy received(&port, &TrimbalPort::dataReceived);
    QUdpSocket sender;
    sender.writeDatagram("inbound", QHostAddress::LocalHost, number);
    QTRY_COMPARE(received.count(), 1);
}

void TrimbalPortTest::refusedSendReportsTargetUnreachable_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("port closed") << false;
    QTest::newRow("port open") << true;
}

void TrimbalPortTest::refusedSendReportsTargetUnreachable()
{
    QFETCH(bool, listening);
    const quint16 listeningPort = unusedUdpPort();
    TrimbalPort port;
    if (listening)
        QVERIFY(port.openPort(listeningPort));
    QSignalSpy unreachable(&port, &TrimbalPort::targetUnreachable);
    QSignalSpy errors(&port, &TrimbalPort::errorOccurred);
    QSignalSpy received(&port, &TrimbalPort::dataReceived);

    QVERIFY(port.sendDatagram("/deck1/play", QHostAddress::LocalHost, unusedUdpPort()));

    QTRY_COMPARE_WITH_TIMEOUT(unreachable.count(), 1, 200);
    QCOMPARE(unreachable.at(0).at(0).toString(), QStringLiteral("Connection refused"));
    QCOMPARE(port.isOpen(), listening);
    const int wakeUps = eventLoopWakeUpsWithin(100);
    QVERIFY2(wakeUps < 20, qPrintable(QStringLiteral("%1 wake-ups").arg(wakeUps)));
    if (listening) {
        QUdpSocket sender;
        sender.writeDatagram("still listening", QHostAddress::LocalHost, listeningPort);
        QTRY_COMPARE(received.count(), 1);
    }
    // The refusal is reported once, and does not fail or swallow the next send.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QVERIFY(port.sendDatagram("next", QHostAddress::LocalHost, receiver.localPort()));
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(unreachable.count(), 1);
    QCOMPARE(errors.count(), 0);
}

void TrimbalPortTest::refusalsOfBackToBackSendsAllReported()
{
    const quint16 closedPort = unusedUdpPort();
    TrimbalPort port;
    QSignalSpy unreachable(&port, &TrimbalPort::targetUnreachable);

    for (int i = 0; i < 3; ++i)
        QVERIFY(port.sendDatagram(numbered(i), QHostAddress::LocalHost, closedPort));

    QTRY_COMPARE_WITH_TIMEOUT(unreachable.count(), 3, 200);
}

void TrimbalPortTest::burstArrivesWithoutLoss()
{
    constexpr int burstSize = 5000;
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    const qsizetype granted = grantedReceiveBuffer();
    QVERIFY(granted > 0);
    if (granted < 4 * 1024 * 1024)
        QSKIP("the kernel granted too small a receive buffer; raise net.core.rmem_max or run as "
              "root");
    QSignalSpy received(&port, &TrimbalPort::dataReceived);
    QUdpSocket sender;

    for (int i = 0; i < burstSize; ++i)
        QCOMPARE(sender.writeDatagram(numbered(i), QHostAddress::LocalHost, number),
                 numbered(i).size());

    QTRY_COMPARE(received.count(), burstSize);
    for (int i = 0; i < burstSize; ++i)
        QCOMPARE(received.at(i).at(0).toByteArray(), numbered(i));
}

QTEST_GUILESS_MAIN(TrimbalPortTest)
#include "tst_trimbalport.moc"
