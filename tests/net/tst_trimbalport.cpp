#include "net/trimbalport.h"
#include "udpflood.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocale>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Keeps the port's diagnostic lines so tests can check them, and keeps a burst's thousands of
// lines off the console. A port with a datagram handler writes them on its delivery thread; they
// are read once that has ended.
struct CapturedMessages
{
    static inline QList<QPair<QtMsgType, QString>> lines;
    static inline std::mutex linesMutex;
    static void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        const std::lock_guard lock(linesMutex);
        lines.append({type, text});
    }
};

// Free for IPv6 as for IPv4, as the port binds both.
quint16 unusedUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::Any, 0)) {
        return 0;
    }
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
        if (type == QtDebugMsg && match.hasMatch()) {
            return match.captured(1).toLongLong();
        }
    }
    return 0;
}

QByteArray numbered(int index)
{
    // One size for all, so that a queue bounded in bytes holds a known number of them.
    return QByteArray("datagram ") + QByteArray::number(index).rightJustified(6, '0');
}

QList<QByteArray> numberedRange(int count)
{
    QList<QByteArray> datagrams;
    for (int i = 0; i < count; ++i) {
        datagrams.append(numbered(i));
    }
    return datagrams;
}

// Sends numbered(0) … numbered(count - 1) to the port on loopback; returns how many left whole.
int sendNumbered(QUdpSocket &sender, quint16 port, int count)
{
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray datagram = numbered(i);
        sent += sender.writeDatagram(datagram, QHostAddress::LocalHost, port) == datagram.size();
    }
    return sent;
}

// Every datagram the port hands on, flattened out of its batches.
struct Collector
{
    explicit Collector(TrimbalPort &port)
    {
        QObject::connect(&port, &TrimbalPort::datagramsReceived, &context,
                         [this](const QList<ReceivedDatagram> &batch) {
                             ++batches;
                             datagrams.append(batch);
                         });
    }
    QList<QByteArray> payloads() const
    {
        QList<QByteArray> result;
        for (const ReceivedDatagram &datagram : datagrams) {
            result.append(datagram.data);
        }
        return result;
    }

    QObject context;
    QList<ReceivedDatagram> datagrams;
    int batches = 0;
};

// Runs whatever has been posted to this thread so far (queued deliveries among it), and nothing
// that arrives later.
void runPostedEvents()
{
    QCoreApplication::sendPostedEvents();
}

// Waits without running the event loop, as a thread busy with other work would.
bool busyWaitFor(const std::function<bool()> &condition, int milliseconds = 5000)
{
    for (QDeadlineTimer deadline(milliseconds); !condition();) {
        if (deadline.hasExpired()) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A connected socket learns of the refusal of its datagram on its next read.
class ConnectedIPv6Sender
{
public:
    explicit ConnectedIPv6Sender(quint16 port)
        : fd(::socket(AF_INET6, SOCK_DGRAM, 0))
    {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(port);
        target.sin6_addr = in6addr_loopback;
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0;
    }
    ~ConnectedIPv6Sender() { ::close(fd); }

    bool send(const QByteArray &datagram)
    {
        return connected && ::send(fd, datagram.constData(), size_t(datagram.size()), 0) > 0;
    }
    bool wasRefused()
    {
        char byte;
        refused = refused || (::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED);
        return refused;
    }

private:
    int fd;
    bool connected = false;
    bool refused = false;
};

// The port's own send, or the one for other threads, called from a thread of its own.
bool sendThroughPort(TrimbalPort &port, bool fromAnotherThread, const QByteArray &data,
                     const QHostAddress &address, quint16 number)
{
    if (!fromAnotherThread) {
        return port.sendDatagram(data, address, number);
    }
    bool sent = false;
    std::thread([&] { sent = port.sendDatagramFromAnyThread(data, address, number); }).join();
    return sent;
}

bool hasIPv6Loopback()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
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
    void waitingDatagramsArriveInOrderWithTheirSender();
    void zeroLengthDatagramDropped();
    void bothFamiliesHeard_data();
    void bothFamiliesHeard();
    void eachDatagramNamesItsOwnSender();
    void ipv4OnlyWithoutIPv6();
    void emptySendRefused();
    void sendReachesLoopback_data();
    void sendReachesLoopback();
    void sendThenOpen();
    void refusedSendReportsTargetUnreachable_data();
    void refusedSendReportsTargetUnreachable();
    void refusalsOfBackToBackSendsAllReported();
    void sendFromAnotherThreadWhileThePortClosesAndOpens();
    void failedSendFromAnotherThreadSaysWhy();
    void burstArrivesWithoutLoss();
    void consoleLinesOfABurstBounded();
    void kernelDropsCountedAndArrivalTimesKept();
    void fullQueueDropsAndCounts_data();
    void fullQueueDropsAndCounts();
    void nothingDeliveredAfterClose_data();
    void nothingDeliveredAfterClose();
    void closedByTheReceiverOfABatch();
    void reopenDuringFlood();
    void destroyDuringFlood();
    void handlerTakesDatagramsOnAThreadOfItsOwn();
    void handlerNeverCalledAfterClose();
    void emptyHandlerBringsTheSignalBack();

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
    TrimbalPort::setIPv6AvailableForTesting(true);
}

void TrimbalPortTest::openPortBindsAndReceives()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QSignalSpy opened(&port, &TrimbalPort::portOpened);
    Collector received(port);

    QVERIFY(port.openPort(number));
    QVERIFY(port.isOpen());
    QCOMPARE(opened.count(), 1);
    QVERIFY(CapturedMessages::lines.contains(
        {QtDebugMsg, QStringLiteral("OSC UDP port %1 bound successfully.").arg(number)}));

    QUdpSocket sender;
    sender.writeDatagram("hello", QHostAddress::LocalHost, number);
    QTRY_COMPARE(received.datagrams.size(), 1);
    QCOMPARE(received.payloads(), QList<QByteArray>{"hello"});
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
// to the chosen port would fail, nor on what the failed bind left behind.
void TrimbalPortTest::failedBindThenSendThenOpen()
{
    auto holder = std::make_unique<QUdpSocket>();
    QVERIFY(holder->bind(QHostAddress::AnyIPv4, 0));
    const quint16 number = holder->localPort();
    QUdpSocket receiver;
    if (!receiver.bind(QHostAddress::LocalHostIPv6, 0)) {
        QSKIP("this machine has no IPv6 loopback");
    }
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
    QUdpSocket ipv6Successor;
    if (hasIPv6Loopback()) {
        QVERIFY(ipv6Successor.bind(QHostAddress::AnyIPv6, number));
    }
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
    Collector received(port);
    QUdpSocket sender;
    sender.writeDatagram("again", QHostAddress::LocalHost, second);
    QTRY_COMPARE(received.payloads(), QList<QByteArray>{"again"});
}

// Loopback delivers while writeDatagram runs, so all three wait before the event loop runs; the
// receive thread may hand them on in one batch or several, but in the order sent.
void TrimbalPortTest::waitingDatagramsArriveInOrderWithTheirSender()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    Collector received(port);
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    const qint64 before = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    QCOMPARE(sendNumbered(sender, number, 3), 3);

    QTRY_COMPARE(received.datagrams.size(), 3);

    QCOMPARE(received.payloads(), numberedRange(3));
    for (const ReceivedDatagram &datagram : received.datagrams) {
        QCOMPARE(datagram.sender, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(datagram.senderPort, sender.localPort());
        QVERIFY(datagram.receivedAtMicroseconds >= before);
    }
    QVERIFY(received.datagrams.at(0).receivedAtMicroseconds <=
            received.datagrams.at(2).receivedAtMicroseconds);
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
    Collector received(port);
    QUdpSocket sender;
    QCOMPARE(sender.writeDatagram(QByteArray(), QHostAddress::LocalHost, number), 0);
    sender.writeDatagram("after", QHostAddress::LocalHost, number);

    QTRY_COMPARE(received.datagrams.size(), 1);
    runPostedEvents();

    QCOMPARE(received.payloads(), QList<QByteArray>{"after"});
}

void TrimbalPortTest::bothFamiliesHeard_data()
{
    QTest::addColumn<QHostAddress>("loopback");
    QTest::addColumn<QString>("peerHost");
    QTest::newRow("IPv4, reported without its IPv6 mapping")
        << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6) << QStringLiteral("[::1]");
}

void TrimbalPortTest::bothFamiliesHeard()
{
    QFETCH(QHostAddress, loopback);
    QFETCH(QString, peerHost);
    if (!hasIPv6Loopback()) {
        QSKIP("this machine has no IPv6 loopback");
    }
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    QVERIFY(port.listensOnIPv6());
    Collector received(port);
    QUdpSocket sender;
    QVERIFY(sender.bind(loopback, 0));

    sender.writeDatagram("hello", loopback, number);

    QTRY_COMPARE(received.datagrams.size(), 1);
    const ReceivedDatagram &datagram = received.datagrams.constFirst();
    QCOMPARE(datagram.data, QByteArray("hello"));
    QCOMPARE(datagram.sender.toString(), loopback.toString());
    QCOMPARE(datagram.sender.protocol(), loopback.protocol());
    QCOMPARE(datagram.senderPort, sender.localPort());
    QCOMPARE(datagram.peer, QStringLiteral("%1:%2").arg(peerHost).arg(sender.localPort()));
}

// Each sender's name is made once and kept among a few; with more senders than are kept, taking
// turns, every datagram still names its own.
void TrimbalPortTest::eachDatagramNamesItsOwnSender()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    Collector received(port);
    constexpr int senderCount = 12;
    constexpr int rounds = 3;
    std::vector<std::unique_ptr<QUdpSocket>> senders;
    for (int i = 0; i < senderCount; ++i) {
        senders.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(senders.back()->bind(QHostAddress::LocalHost, 0));
    }

    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < senderCount; ++i) {
            const QByteArray payload = QByteArray::number(senders[size_t(i)]->localPort());
            QCOMPARE(senders[size_t(i)]->writeDatagram(payload, QHostAddress::LocalHost, number),
                     payload.size());
        }
    }

    QTRY_COMPARE(received.datagrams.size(), senderCount * rounds);
    for (const ReceivedDatagram &datagram : std::as_const(received.datagrams)) {
        QCOMPARE(QByteArray::number(datagram.senderPort), datagram.data);
        QCOMPARE(datagram.peer, QStringLiteral("127.0.0.1:%1").arg(datagram.senderPort));
    }
}

// Without IPv6 the port still listens, on IPv4; an IPv6 sender finds nobody there. Were the
// IPv6 datagram heard, it would wait on the same socket ahead of the IPv4 one.
void TrimbalPortTest::ipv4OnlyWithoutIPv6()
{
    if (!hasIPv6Loopback()) {
        QSKIP("this machine has no IPv6 loopback to be refused on");
    }
    TrimbalPort::setIPv6AvailableForTesting(false);
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    QVERIFY(!port.listensOnIPv6());
    Collector received(port);
    ConnectedIPv6Sender ipv6Sender(number);

    QVERIFY(ipv6Sender.send("over IPv6"));
    QUdpSocket ipv4Sender;
    ipv4Sender.writeDatagram("over IPv4", QHostAddress::LocalHost, number);

    QTRY_COMPARE(received.payloads(), QList<QByteArray>{"over IPv4"});
    QTRY_VERIFY(ipv6Sender.wasRefused());
    runPostedEvents();
    QCOMPARE(received.payloads(), QList<QByteArray>{"over IPv4"});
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
    QTest::addColumn<QHostAddress>("loopback");
    QTest::addColumn<bool>("fromAnotherThread");
    const QHostAddress ipv4(QHostAddress::LocalHost);
    const QHostAddress ipv6(QHostAddress::LocalHostIPv6);
    for (const bool other : {false, true}) {
        const char *thread = other ? ", from another thread" : "";
        QTest::addRow("port closed, IPv4%s", thread) << false << ipv4 << other;
        QTest::addRow("port open, IPv4%s", thread) << true << ipv4 << other;
        QTest::addRow("port closed, IPv6%s", thread) << false << ipv6 << other;
        QTest::addRow("port open, IPv6%s", thread) << true << ipv6 << other;
    }
}

void TrimbalPortTest::sendReachesLoopback()
{
    QFETCH(bool, listening);
    QFETCH(QHostAddress, loopback);
    QFETCH(bool, fromAnotherThread);
    QUdpSocket receiver;
    if (!receiver.bind(loopback, 0)) {
        QSKIP("this machine has no loopback of this family");
    }
    const quint16 listeningPort = unusedUdpPort();
    TrimbalPort port;
    if (listening) {
        QVERIFY(port.openPort(listeningPort));
    }

    QVERIFY(
        sendThroughPort(port, fromAnotherThread, "/deck1/play", loopback, receiver.localPort()));

    QCOMPARE(port.isOpen(), listening);
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    const QNetworkDatagram datagram = receiver.receiveDatagram();
    QCOMPARE(datagram.data(), QByteArray("/deck1/play"));
    // While listening, replies to the sender's port come back to the listening socket.
    if (listening) {
        QCOMPARE(datagram.senderPort(), int(listeningPort));
    }
    const QPair<QtMsgType, QString> sentLine = {
        QtDebugMsg, QStringLiteral("Sent OSC datagram to \"%1\" port %2 - size: 11")
                        .arg(loopback.toString())
                        .arg(receiver.localPort())};
    // The send for other threads leaves its console line to logSend, wherever the caller likes.
    QCOMPARE(CapturedMessages::lines.contains(sentLine), !fromAnotherThread);
    if (fromAnotherThread) {
        TrimbalPort::logSend(loopback, receiver.localPort(), 11);
        QVERIFY(CapturedMessages::lines.contains(sentLine));
    }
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
    Collector received(port);
    QUdpSocket sender;
    sender.writeDatagram("inbound", QHostAddress::LocalHost, number);
    QTRY_COMPARE(received.payloads(), QList<QByteArray>{"inbound"});
}

void TrimbalPortTest::refusedSendReportsTargetUnreachable_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("fromAnotherThread");
    QTest::newRow("port closed") << false << false;
    QTest::newRow("port open") << true << false;
    QTest::newRow("port closed, from another thread") << false << true;
    QTest::newRow("port open, from another thread") << true << true;
}

void TrimbalPortTest::refusedSendReportsTargetUnreachable()
{
    QFETCH(bool, listening);
    QFETCH(bool, fromAnotherThread);
    const quint16 listeningPort = unusedUdpPort();
    TrimbalPort port;
    if (listening) {
        QVERIFY(port.openPort(listeningPort));
    }
    QSignalSpy unreachable(&port, &TrimbalPort::targetUnreachable);
    QSignalSpy errors(&port, &TrimbalPort::errorOccurred);
    Collector received(port);

    QVERIFY(sendThroughPort(port, fromAnotherThread, "/deck1/play", QHostAddress::LocalHost,
                            unusedUdpPort()));

    QTRY_COMPARE_WITH_TIMEOUT(unreachable.count(), 1, 200);
    QCOMPARE(unreachable.at(0).at(0).toString(), QStringLiteral("Connection refused"));
    QCOMPARE(port.isOpen(), listening);
    const int wakeUps = eventLoopWakeUpsWithin(100);
    QVERIFY2(wakeUps < 20, qPrintable(QStringLiteral("%1 wake-ups").arg(wakeUps)));
    if (listening) {
        QUdpSocket sender;
        sender.writeDatagram("still listening", QHostAddress::LocalHost, listeningPort);
        QTRY_COMPARE(received.datagrams.size(), 1);
    }
    // The refusal is reported once, and does not fail or swallow the next send.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QVERIFY(sendThroughPort(port, fromAnotherThread, "next", QHostAddress::LocalHost,
                            receiver.localPort()));
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(unreachable.count(), 1);
    QCOMPARE(errors.count(), 0);
}

void TrimbalPortTest::refusalsOfBackToBackSendsAllReported()
{
    const quint16 closedPort = unusedUdpPort();
    TrimbalPort port;
    QSignalSpy unreachable(&port, &TrimbalPort::targetUnreachable);

    for (int i = 0; i < 3; ++i) {
        QVERIFY(port.sendDatagram(numbered(i), QHostAddress::LocalHost, closedPort));
    }

    QTRY_COMPARE_WITH_TIMEOUT(unreachable.count(), 3, 200);
}

// A thread sends without pause while this one closes and opens the port again and again: every
// datagram leaves, through the listening socket or the sending one, in order, and each opening
// finds the port number free although the other thread was sending through its socket.
void TrimbalPortTest::sendFromAnotherThreadWhileThePortClosesAndOpens()
{
    // The sender sends up to a few datagrams while the port is open or closed, then waits for
    // the next change; each change comes once the sender has sent in the state before.
    constexpr int changes = 40;
    constexpr int mostPerState = 10;
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    const quint16 listeningPort = unusedUdpPort();
    TrimbalPort port;
    std::atomic<int> change{0};
    std::atomic<int> sent{0};
    std::atomic<int> failed{0};
    std::thread sender([&] {
        int seen = 0;
        int inThisState = 0;
        while (change < changes) {
            if (change != seen) {
                seen = change;
                inThisState = 0;
            }
            if (inThisState == mostPerState) {
                std::this_thread::yield();
                continue;
            }
            if (!port.sendDatagramFromAnyThread(numbered(sent), QHostAddress::LocalHost,
                                                receiver.localPort())) {
                ++failed;
            }
            ++inThisState;
            ++sent;
        }
    });
    // Read as it comes, since the whole run would overflow the receiver's buffer.
    QList<QByteArray> arrived;
    QSet<quint16> from;
    const auto receive = [&] {
        while (receiver.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = receiver.receiveDatagram();
            arrived.append(datagram.data());
            from.insert(quint16(datagram.senderPort()));
        }
        return arrived.size() >= sent;
    };
    bool everyOpeningBound = true;
    for (int next = 0; next < changes; ++next) {
        const int sentBefore = sent;
        if (next % 2 == 0) {
            everyOpeningBound = port.openPort(listeningPort) && everyOpeningBound;
        } else {
            port.closePort();
        }
        busyWaitFor([&] { return sent > sentBefore; });
        receive();
        ++change;
    }
    sender.join();
    QVERIFY(everyOpeningBound);
    QCOMPARE(failed.load(), 0);
    QTRY_VERIFY(receive());
    QCOMPARE(arrived, numberedRange(sent));
    QVERIFY(from.contains(listeningPort));
    QVERIFY(from.size() > 1);
    QVERIFY(port.openPort(listeningPort));
}

// Listening on IPv4 alone, an IPv6 destination cannot be reached.
void TrimbalPortTest::failedSendFromAnotherThreadSaysWhy()
{
    TrimbalPort::setIPv6AvailableForTesting(false);
    TrimbalPort port;
    QVERIFY(port.openPort(unusedUdpPort()));
    QString error;
    bool sent = true;
    std::thread([&] {
        sent =
            port.sendDatagramFromAnyThread("/deck1/play", QHostAddress::LocalHostIPv6, 9, &error);
    }).join();
    QVERIFY(!sent);
    QCOMPARE(error, qt_error_string(EAFNOSUPPORT));
    const QPair<QtMsgType, QString> failedLine = {
        QtWarningMsg, QStringLiteral("Failed to send OSC datagram to \"::1\" port 9 - written: -1 "
                                     "error: \"%1\"")
                          .arg(qt_error_string(EAFNOSUPPORT))};
    QVERIFY(!CapturedMessages::lines.contains(failedLine));
    TrimbalPort::logSend(QHostAddress::LocalHostIPv6, 9, -1, error);
    QVERIFY(CapturedMessages::lines.contains(failedLine));
    // The port's own send writes the same line itself.
    CapturedMessages::lines.clear();
    QVERIFY(!port.sendDatagram("/deck1/play", QHostAddress::LocalHostIPv6, 9));
    QCOMPARE(CapturedMessages::lines, (QList<QPair<QtMsgType, QString>>{failedLine}));
}

// The test's thread sends the whole burst without returning to the event loop, as a busy window
// would; the burst is far more than the kernel's buffer holds, so the receive thread carries it.
void TrimbalPortTest::burstArrivesWithoutLoss()
{
    constexpr int burstSize = 20000;
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    const qsizetype granted = grantedReceiveBuffer();
    QVERIFY(granted > 0);
    if (granted < 4 * 1024 * 1024) {
        QSKIP("the kernel granted too small a receive buffer; raise net.core.rmem_max or run as "
              "root");
    }
    Collector received(port);
    QUdpSocket sender;

    QCOMPARE(sendNumbered(sender, number, burstSize), burstSize);

    QTRY_COMPARE(received.datagrams.size(), burstSize);
    QCOMPARE(received.payloads(), numberedRange(burstSize));
    QCOMPARE(port.droppedDatagrams(), 0u);
    QVERIFY(received.batches < burstSize / 10);
}

// A burst gets the console lines of its first datagrams in a second, and one line with the count
// of the others.
void TrimbalPortTest::consoleLinesOfABurstBounded()
{
    constexpr int burstSize = 1000;
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    Collector received(port);
    QUdpSocket sender;

    QCOMPARE(sendNumbered(sender, number, burstSize), burstSize);
    QTRY_COMPARE(received.datagrams.size(), burstSize);
    port.closePort();

    int datagramLines = 0;
    QStringList countLines;
    const std::lock_guard lock(CapturedMessages::linesMutex);
    for (const auto &[level, text] : std::as_const(CapturedMessages::lines)) {
        if (text.startsWith(QLatin1String("Received OSC datagram from"))) {
            ++datagramLines;
        } else if (text.contains(QLatin1String("more OSC datagrams"))) {
            countLines.append(text);
        }
    }
    QVERIFY2(datagramLines >= 100 && datagramLines < burstSize,
             qPrintable(QString::number(datagramLines)));
    QVERIFY(!countLines.isEmpty());
    qint64 counted = 0;
    for (const QString &line : std::as_const(countLines)) {
        QVERIFY2(line.startsWith(QStringLiteral("… ")) &&
                     line.contains(QStringLiteral(" received in the last second, not written")),
                 qPrintable(line));
        counted += QLocale(QLocale::English).toLongLong(line.section(u' ', 1, 1));
    }
    QCOMPARE(counted + datagramLines, burstSize);
}

// A socket with a small buffer fills before anybody reads it: the kernel drops the rest, and the
// next datagram read after them says how many. The datagrams that waited carry the time they
// arrived, not the time they were read.
void TrimbalPortTest::kernelDropsCountedAndArrivalTimesKept()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    const int smallBuffer = 4096;
    QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer), 0);
    // The kernel stamps datagrams as they arrive only while some socket asks for it, and stamps
    // those that came before with the time they are read; the receiver asks as soon as it has
    // the socket, before anything arrives, and so does this one.
    const int on = 1;
    QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const quint16 number = ntohs(address.sin_port);
    QUdpSocket sender;
    constexpr int sent = 200;
    QCOMPARE(sendNumbered(sender, number, sent), sent);
    const qint64 beforeReading = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();

    QList<ReceivedDatagram> taken;
    {
        DatagramReceiver receiver(fd, {},
                                  {[] {}, [](const QList<QueuedError> &) {},
                                   [](int) {
                                   }});
        bool more = false;
        QList<ReceivedDatagram> batch;
        const auto takeAll = [&] {
            receiver.take(sent + 1, batch, more);
            taken += batch;
        };
        QVERIFY(busyWaitFor([&] {
            takeAll();
            return !taken.isEmpty();
        }));
        const qsizetype waited = taken.size();
        QVERIFY2(waited < sent, "the small buffer held every datagram");
        for (qsizetype i = 0; i < waited; ++i) {
            QVERIFY(taken.at(i).receivedAtMicroseconds < beforeReading);
            QVERIFY(i == 0 ||
                    taken.at(i).receivedAtMicroseconds >= taken.at(i - 1).receivedAtMicroseconds);
        }
        QCOMPARE(receiver.droppedByKernel(), 0u);

        QCOMPARE(sender.writeDatagram(numbered(sent), QHostAddress::LocalHost, number),
                 numbered(sent).size());
        QVERIFY(busyWaitFor([&] {
            takeAll();
            return taken.size() > waited;
        }));
        QCOMPARE(taken.constLast().data, numbered(sent));
        QCOMPARE(qsizetype(receiver.droppedByKernel()) + taken.size(), sent + 1);
        QCOMPARE(receiver.droppedDatagrams(), 0u);
    }
    ::close(fd);
}

void TrimbalPortTest::fullQueueDropsAndCounts_data()
{
    QTest::addColumn<qsizetype>("datagramLimit");
    QTest::addColumn<qsizetype>("byteLimit");
    QTest::addColumn<int>("kept");
    const qsizetype size = numbered(0).size();
    QTest::newRow("by count") << qsizetype(10) << qsizetype(1 << 20) << 10;
    QTest::newRow("by bytes") << qsizetype(1000) << 25 * size << 25;
}

// Nothing takes from the queue while the test's thread waits, so what the queue cannot hold is
// dropped, counted and reported once the queue is next emptied.
void TrimbalPortTest::fullQueueDropsAndCounts()
{
    QFETCH(qsizetype, datagramLimit);
    QFETCH(qsizetype, byteLimit);
    QFETCH(int, kept);
    constexpr int sent = 100;
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    port.setReceiveQueueLimits({datagramLimit, byteLimit});
    QVERIFY(port.openPort(number));
    Collector received(port);
    QUdpSocket sender;

    for (int i = 0; i < sent; ++i) {
        sender.writeDatagram(numbered(i), QHostAddress::LocalHost, number);
    }

    QVERIFY(busyWaitFor([&] { return port.droppedDatagrams() == quint64(sent - kept); }));
    QTRY_COMPARE(received.datagrams.size(), kept);
    QCOMPARE(received.payloads(), numberedRange(kept));
    QVERIFY(CapturedMessages::lines.contains(
        {QtWarningMsg,
         QStringLiteral("OSC UDP receive queue full: %1 datagrams dropped").arg(sent - kept)}));

    sender.writeDatagram("room again", QHostAddress::LocalHost, number);
    QTRY_COMPARE(received.payloads().constLast(), QByteArray("room again"));
    port.closePort();
    QCOMPARE(port.droppedDatagrams(), quint64(sent - kept));
}

void TrimbalPortTest::nothingDeliveredAfterClose_data()
{
    QTest::addColumn<int>("rounds");
    QTest::newRow("once") << 1;
    QTest::newRow("closed and opened again, many times") << 20;
}

// A flood keeps batches queued on the way to this thread when the port closes; none of them
// may be handed on afterwards.
void TrimbalPortTest::nothingDeliveredAfterClose()
{
    QFETCH(int, rounds);
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    Collector received(port);
    UdpFlood flood(number, numberedRange(100));

    for (int round = 0; round < rounds; ++round) {
        const qsizetype before = received.datagrams.size();
        QVERIFY(port.openPort(number));
        QTRY_VERIFY(received.datagrams.size() > before);

        port.closePort();
        const qsizetype atClose = received.datagrams.size();
        runPostedEvents();

        QCOMPARE(received.datagrams.size(), atClose);
    }
    flood.stop();
    QVERIFY(flood.sent() > 0);
}

// As the backend does when a datagram makes it stop: the rest of the batch and every later
// one stay undelivered.
void TrimbalPortTest::closedByTheReceiverOfABatch()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    QVERIFY(port.openPort(number));
    int batches = 0;
    connect(&port, &TrimbalPort::datagramsReceived, this, [&] {
        ++batches;
        port.closePort();
    });
    UdpFlood flood(number, numberedRange(100));

    QTRY_COMPARE(batches, 1);
    runPostedEvents();
    flood.stop();

    QCOMPARE(batches, 1);
    QVERIFY(!port.isOpen());
}

void TrimbalPortTest::reopenDuringFlood()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    Collector received(port);
    QSignalSpy closed(&port, &TrimbalPort::portClosed);
    UdpFlood flood(number, numberedRange(100));

    QVERIFY(port.openPort(number));
    for (int round = 0; round < 20; ++round) {
        const qsizetype before = received.datagrams.size();
        QTRY_VERIFY(received.datagrams.size() > before);
        QVERIFY(port.openPort(number));
    }
    flood.stop();

    QCOMPARE(closed.count(), 20);
    QVERIFY(port.isOpen());
}

// Destroyed with its thread reading, its queue full of a flood and deliveries posted; under the
// sanitizers this finds any use of the port or its receiver after it is gone.
void TrimbalPortTest::destroyDuringFlood()
{
    const quint16 number = unusedUdpPort();
    UdpFlood flood(number, numberedRange(100));
    for (int round = 0; round < 20; ++round) {
        auto port = std::make_unique<TrimbalPort>();
        qsizetype received = 0;
        connect(port.get(), &TrimbalPort::datagramsReceived, this,
                [&received](const QList<ReceivedDatagram> &batch) { received += batch.size(); });
        QVERIFY(port->openPort(number));
        QTRY_VERIFY(received > 0);

        port.reset();
        runPostedEvents();
    }
    flood.stop();
}

// What a handler is given, from whichever thread calls it.
struct HandlerRecord
{
    TrimbalPort::DatagramHandler handler()
    {
        return [this](const QList<ReceivedDatagram> &batch) {
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            for (const ReceivedDatagram &datagram : batch) {
                payloads.append(datagram.data);
                senders.append(datagram.sender);
            }
        };
    }
    qsizetype count()
    {
        const std::lock_guard lock(mutex);
        return payloads.size();
    }

    std::mutex mutex;
    QList<QByteArray> payloads;
    QList<QHostAddress> senders;
    std::set<std::thread::id> threads;
};

void TrimbalPortTest::handlerTakesDatagramsOnAThreadOfItsOwn()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    HandlerRecord record;
    port.setDatagramHandler(record.handler());
    QSignalSpy signalled(&port, &TrimbalPort::datagramsReceived);
    QVERIFY(port.openPort(number));
    QUdpSocket sender;
    constexpr int count = 300;

    for (int i = 0; i < count; ++i) {
        sender.writeDatagram(numbered(i), QHostAddress::LocalHost, number);
    }

    QVERIFY(busyWaitFor([&] { return record.count() == count; }));
    port.closePort();
    QCOMPARE(record.payloads, numberedRange(count));
    QCOMPARE(record.senders, QList<QHostAddress>(count, QHostAddress(QHostAddress::LocalHost)));
    QCOMPARE(record.threads.size(), size_t(1));
    QVERIFY(*record.threads.begin() != std::this_thread::get_id());
    runPostedEvents();
    QCOMPARE(signalled.size(), 0);
    const QString line =
        QStringLiteral("Received OSC datagram from \"127.0.0.1\" port %1 - size: 15")
            .arg(sender.localPort());
    // The console takes the first hundred a second one by one, and counts the others.
    qsizetype lines = 0;
    qsizetype counted = 0;
    for (const auto &[type, text] : CapturedMessages::lines) {
        lines += type == QtDebugMsg && text == line;
        if (text.contains(QLatin1String("more OSC datagrams"))) {
            counted += QLocale(QLocale::English).toLongLong(text.section(u' ', 1, 1));
        }
    }
    QVERIFY(lines >= 100);
    QCOMPARE(lines + counted, count);
}

// closePort waits for a call in progress and stops the delivery: a call that starts after it
// returns would see the port closed.
void TrimbalPortTest::handlerNeverCalledAfterClose()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    std::atomic<bool> closed{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsWhileClosed{0};
    port.setDatagramHandler([&](const QList<ReceivedDatagram> &) {
        ++calls;
        if (closed.load()) {
            ++callsWhileClosed;
        }
    });
    UdpFlood flood(number, numberedRange(100));

    for (int round = 0; round < 20; ++round) {
        const int before = calls.load();
        closed = false;
        QVERIFY(port.openPort(number));
        QVERIFY(busyWaitFor([&] { return calls.load() > before; }));
        port.closePort();
        closed = true;
    }
    flood.stop();

    QCOMPARE(callsWhileClosed.load(), 0);
}

void TrimbalPortTest::emptyHandlerBringsTheSignalBack()
{
    const quint16 number = unusedUdpPort();
    TrimbalPort port;
    HandlerRecord record;
    port.setDatagramHandler(record.handler());
    port.setDatagramHandler({});
    Collector received(port);
    QVERIFY(port.openPort(number));
    QUdpSocket sender;

    sender.writeDatagram(numbered(1), QHostAddress::LocalHost, number);

    QTRY_COMPARE(received.payloads(), QList<QByteArray>{numbered(1)});
    port.closePort();
    QCOMPARE(record.count(), 0);
}

QTEST_GUILESS_MAIN(TrimbalPortTest)
#include "tst_trimbalport.moc"
