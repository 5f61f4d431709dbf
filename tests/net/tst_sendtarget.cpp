/*
 * Drives a SendTarget through a real TrimbalPort into a UDP socket on loopback, and checks what
 * arrives, what is logged and which signals fire. Log lines, target changes and sent reports all
 * go into one list of strings, so a test compares their order as well as their text. Where set-up
 * calls add entries of their own, a test clears the list before the step it checks. Name lookups
 * and refusals report through the event loop, so those tests must let it run before they compare.
 */
#include "net/sendtarget.h"
#include "net/targethost.h"
#include "net/trimbalport.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

// Where sends go, with a real port sending to real sockets on loopback.
class SendTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sendsToANumericHostAtOnce();
    void hostTextsTakenOrRefused_data();
    void hostTextsTakenOrRefused();
    void portsOutsideTheRangeRefused();
    void sendsWaitForTheNameInTheirOrder();
    void unresolvableNameDropsTheWaitingSends();
    void newHostDropsTheSendsWaitingForTheOldName();
    void nobodyListeningWarned();

private:
    // Gives an empty array when nothing comes within five seconds, so a lost datagram fails the
    // caller's comparison. No test here sends an empty one, which would look the same.
    QByteArray receiveOne();

    std::unique_ptr<TrimbalPort> port;
    std::unique_ptr<SendTarget> target;
    std::unique_ptr<QUdpSocket> receiver;
    // In order of arrival; the opening words of an entry tell its source.
    QStringList events;
};

void SendTargetTest::init()
{
    port = std::make_unique<TrimbalPort>();
    target = std::make_unique<SendTarget>(port.get());
    receiver = std::make_unique<QUdpSocket>();
    // Port 0 lets the system pick a free port; tests read it back with localPort().
    QVERIFY(receiver->bind(QHostAddress::LocalHost, 0));
    // One test object serves all tests and data rows, so entries would otherwise carry over.
    events.clear();
    connect(target.get(), &SendTarget::logLine, this, [this](const QString &text, QtMsgType) {
        events.append(QStringLiteral("log: ") + text);
    });
    connect(target.get(), &SendTarget::targetChanged, this,
            [this] { events.append(QStringLiteral("target changed")); });
    target->setSentHandler([this](const QByteArray &datagram, const QString &txDescription,
                                  const QString &peer, const QString &destination, qint64 sentAt) {
        // A failure here leaves only the lambda, so the entry below would be missing too.
        QVERIFY(sentAt > 0);
        // The size fills %1 first, then the three texts fill %2 to %4 in one pass, so a percent
        // sign in one of them is not taken for a placeholder.
        events.append(QStringLiteral("sent %1 bytes: %2 to %3 (%4)")
                          .arg(datagram.size())
                          .arg(txDescription, peer, destination));
    });
}

void SendTargetTest::cleanup()
{
    // The target goes first, as it was given a raw pointer to the port.
    target.reset();
    port.reset();
    receiver.reset();
}

QByteArray SendTargetTest::receiveOne()
{
    // Events are handled meanwhile: a name's lookup reports through them.
    if (!QTest::qWaitFor([this] { return receiver->hasPendingDatagrams(); }, 5000)) {
        return QByteArray();
    }
    // Sized beforehand, because readDatagram discards whatever does not fit.
    QByteArray datagram(int(receiver->pendingDatagramSize()), '\0');
    receiver->readDatagram(datagram.data(), datagram.size());
    return datagram;
}

void SendTargetTest::sendsToANumericHostAtOnce()
{
    QSignalSpy portChanged(target.get(), &SendTarget::portChanged);
    target->setPort(receiver->localPort());
    QCOMPARE(target->port(), receiver->localPort());
    QCOMPARE(portChanged.size(), 1);
    // No host was set: a fresh target already points at 127.0.0.1.
    QCOMPARE(target->address(), QHostAddress(QHostAddress::LocalHost));
    events.clear();

    QVERIFY(target->send("first", QStringLiteral("the first")));

    QCOMPARE(receiveOne(), QByteArray("first"));
    const QString at = QStringLiteral("127.0.0.1:") + QString::number(receiver->localPort());
    // For a numeric host, peer and destination are the same text, so one argument fills both
    // places.
    QCOMPARE(events, QStringList{QStringLiteral("sent 5 bytes: the first to %1 (%1)").arg(at)});
}

void SendTargetTest::hostTextsTakenOrRefused_data()
{
    QTest::addColumn<QString>("typed");
    // The text host() must give back, which is kept even when it is refused.
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("usable");
    QTest::newRow("IPv6 in brackets, with blanks") << " [::1] "
                                                   << "::1" << true;
    QTest::newRow("IPv4") << "127.0.0.1"
                          << "127.0.0.1" << true;
    QTest::newRow("not a host") << "bad host!"
                                << "bad host!" << false;
    // Not taken for a name to look up: the problem must be there without a return to the event
    // loop.
    QTest::newRow("out-of-range IPv4") << "999.1.1.1"
                                       << "999.1.1.1" << false;
}

void SendTargetTest::hostTextsTakenOrRefused()
{
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QFETCH(bool, usable);
    target->setHost(QStringLiteral("127.0.0.2"));
    QSignalSpy hostChanged(target.get(), &SendTarget::hostChanged);
    QSignalSpy problemChanged(target.get(), &SendTarget::hostProblemChanged);
    events.clear();

    target->setHost(typed);
    // The repeat must change nothing; the counts of one below rely on it.
    target->setHost(typed);

    QCOMPARE(target->host(), host);
    QCOMPARE(hostChanged.size(), 1);
    QCOMPARE(target->hostProblem().isEmpty(), usable);
    QCOMPARE(problemChanged.size(), usable ? 0 : 1);
    QCOMPARE(target->address().has_value(), usable);
    QCOMPARE(events.first(), QStringLiteral("log: OSC target host set to ") + host);
    QCOMPARE(events.last(), QStringLiteral("target changed"));
    if (!usable) {
        events.clear();
        QVERIFY(!target->send("refused", QStringLiteral("refused")));
        QCOMPARE(events,
                 QStringList{
                     QStringLiteral("log: Cannot send OSC: invalid target host '%1'.").arg(host)});
    }
}

void SendTargetTest::portsOutsideTheRangeRefused()
{
    QSignalSpy portChanged(target.get(), &SendTarget::portChanged);
    // The first three lie outside 1 to 65535; 8000 is valid but already set, so it is no change
    // either.
    for (const int refused : {0, -1, 65536, 8000}) {
        target->setPort(refused);
    }
    QCOMPARE(target->port(), 8000);
    QCOMPARE(portChanged.size(), 0);
    target->setPort(65535);
    QCOMPARE(target->port(), 65535);
    // The list was not cleared, so this also shows that the four calls above logged nothing.
    QCOMPARE(events, (QStringList{QStringLiteral("target changed"),
                                  QStringLiteral("log: OSC target port set to 65535")}));
}

// /etc/hosts names localhost on every machine, so no DNS is needed.
void SendTargetTest::sendsWaitForTheNameInTheirOrder()
{
    target->setPort(receiver->localPort());
    target->setHost(QStringLiteral("localhost"));
    QVERIFY(!target->address().has_value());
    events.clear();

    // True here means queued: nothing is reported as sent until the name resolves.
    QVERIFY(target->send("one", QStringLiteral("one")));
    QVERIFY(target->send("two", QStringLiteral("two")));
    QVERIFY(events.isEmpty());

    QCOMPARE(receiveOne(), QByteArray("one"));
    QCOMPARE(receiveOne(), QByteArray("two"));
    QVERIFY(target->address().has_value());
    // The peer shows the resolved address, while the destination keeps the name as typed.
    const QString peer = hostAndPort(target->address()->toString(), receiver->localPort());
    const QString destination =
        QStringLiteral("localhost:") + QString::number(receiver->localPort());
    QCOMPARE(events,
             (QStringList{QStringLiteral("log: OSC target host localhost resolved to ") +
                              target->address()->toString(),
                          QStringLiteral("sent 3 bytes: one to %1 (%2)").arg(peer, destination),
                          QStringLiteral("sent 3 bytes: two to %1 (%2)").arg(peer, destination),
                          QStringLiteral("target changed")}));
}

void SendTargetTest::unresolvableNameDropsTheWaitingSends()
{
    target->setPort(receiver->localPort());
    // The .invalid domain is reserved, so no lookup of it can succeed.
    target->setHost(QStringLiteral("nothing-here.invalid"));
    // The queue keeps the first thousand.
    for (int send = 0; send < 1001; ++send) {
        // The 1001st call also returns true although the queue is full, and the count logged below
        // stays at 1000.
        QVERIFY(target->send("waiting", QStringLiteral("waiting")));
    }
    events.clear();
    // Still in time for the signal, since the event loop has not run since setHost.
    QSignalSpy problemChanged(target.get(), &SendTarget::hostProblemChanged);

    QVERIFY(problemChanged.wait(10000));

    QVERIFY2(target->hostProblem().startsWith(QStringLiteral("cannot be resolved: ")),
             qPrintable(target->hostProblem()));
    QCOMPARE(events.size(), 2);
    QVERIFY2(
        events.first().startsWith("log: Cannot resolve OSC target host 'nothing-here.invalid': "),
        qPrintable(events.first()));
    QVERIFY2(events.first().endsWith(" (1000 messages not sent)"), qPrintable(events.first()));
    QCOMPARE(events.last(), QStringLiteral("target changed"));
    QVERIFY(!receiver->hasPendingDatagrams());
}

// They were meant for the name: sent once another host resolves, they would reach a host the
// user did not send them to, late.
void SendTargetTest::newHostDropsTheSendsWaitingForTheOldName()
{
    target->setPort(receiver->localPort());
    target->setHost(QStringLiteral("localhost"));
    QVERIFY(target->send("one", QStringLiteral("one")));
    QVERIFY(target->send("two", QStringLiteral("two")));
    events.clear();

    // A numeric host takes effect at once, before the lookup of localhost could report, so both
    // sends are still waiting.
    target->setHost(QStringLiteral("127.0.0.1"));
    QCOMPARE(events.first(),
             QStringLiteral("log: Cannot send OSC to 'localhost': the target host changed before "
                            "it was resolved (2 messages not sent)"));
    target->setHost(QStringLiteral("localhost"));
    QVERIFY(target->send("three", QStringLiteral("three")));
    // Had "one" or "two" survived the change of host, it would arrive here first.
    QCOMPARE(receiveOne(), QByteArray("three"));
    QVERIFY(target->send("four", QStringLiteral("four")));
    // A second copy of "three" would show up here.
    QCOMPARE(receiveOne(), QByteArray("four"));
}

void SendTargetTest::nobodyListeningWarned()
{
    // The number was just in use by this test, so closing the receiver leaves it with no listener.
    const quint16 closedPort = receiver->localPort();
    receiver->close();
    target->setPort(closedPort);
    events.clear();

    QVERIFY(target->send("nobody", QStringLiteral("nobody")));

    // The send itself succeeds and is the first entry; the refusal comes back later, through the
    // event loop, as the second.
    QTRY_VERIFY(events.size() >= 2);
    const QString warningStart =
        QStringLiteral("log: Nobody is listening on 127.0.0.1:%1 (is Kestrava running with OSC "
                       "on that port?) - ")
            .arg(closedPort);
    QVERIFY2(events.at(1).startsWith(warningStart), qPrintable(events.at(1)));
}

QTEST_GUILESS_MAIN(SendTargetTest)
#include "tst_sendtarget.moc"
