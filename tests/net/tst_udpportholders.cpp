/*
 * Checks that a UDP port can be traced to the processes holding it, that a free port is found
 * after a busy one, and that both results turn into the right message. QtTest runs a slot once for
 * each row that its "_data" partner adds, and the slot fetches the columns by name, so the names
 * in both must agree. The live tests bind to port 0, let the system choose the number, and pass it
 * to the lookup. The tree test passes its own root folder instead, so its outcome does not depend
 * on the machine. The test class has no fields, so no state passes from one test to the next.
 */
#include "net/udpportholders.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

// The lookup against the machine's own proc file system, with a socket the test holds, and
// against a small proc tree written here, which shows the lines that a test cannot bind for
// itself (another process, IPv6 only, a socket no process can be seen holding).
class UdpPortHoldersTest : public QObject
{
    Q_OBJECT

private slots:
    void namesThisProcessForASocketItHolds_data();
    void namesThisProcessForASocketItHolds();
    void aPortNobodyHoldsIsNotBound();
    void readsTheTablesOfAProcTree_data();
    void readsTheTablesOfAProcTree();
    void suggestsAPortThatBinds();
    void problemText_data();
    void problemText();

private:
    static QString ownName();
};

// Reads the name from the proc file the kernel keeps for this process. It gives an empty string if
// the file cannot be opened.
QString UdpPortHoldersTest::ownName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The kernel ends the name with a newline, which has to go before the comparison.
    return QString::fromUtf8(comm.readAll()).trimmed();
}

void UdpPortHoldersTest::namesThisProcessForASocketItHolds_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::newRow("IPv4") << QHostAddress(QHostAddress::AnyIPv4);
    // Where the system has IPv6, this is one IPv6 socket that also takes IPv4, so its line stands
    // in the udp6 table, not in udp.
    QTest::newRow("IPv4 and IPv6") << QHostAddress(QHostAddress::Any);
    QTest::newRow("loopback") << QHostAddress(QHostAddress::LocalHost);
}

void UdpPortHoldersTest::namesThisProcessForASocketItHolds()
{
    QFETCH(QHostAddress, address);
    QUdpSocket held;
    QVERIFY2(held.bind(address, 0), qPrintable(held.errorString()));
    // The socket must still be open here, because its table line and its descriptor vanish when it
    // closes.
    const UdpPortUse use = udpPortUse(held.localPort());
    QVERIFY(use.bound);
    QCOMPARE(use.holders.size(), 1);
    QCOMPARE(use.holders.first().pid, qint64(::getpid()));
    QCOMPARE(use.holders.first().name, ownName());
}

void UdpPortHoldersTest::aPortNobodyHoldsIsNotBound()
{
    quint16 port = 0;
    {
        // The inner block destroys the probe, which closes its socket and leaves a port number
        // that was free a moment ago.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0));
        port = probe.localPort();
    }
    const UdpPortUse use = udpPortUse(port);
    QVERIFY(!use.bound);
    QVERIFY(use.holders.isEmpty());
}

void UdpPortHoldersTest::readsTheTablesOfAProcTree_data()
{
    QTest::addColumn<QString>("udp");
    QTest::addColumn<QString>("udp6");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<QList<qint64>>("pids");

    const QString header = QStringLiteral(
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode ref pointer drops\n");
    // Ports in these tables are hexadecimal: 2328 is 8192 + 768 + 40 = 9000. The inode, here 4711,
    // links the line to a process, whose descriptor reads "socket:[4711]".
    const QString ipv4At9000 = QStringLiteral(
        "  312: 00000000:2328 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000"
        "        0 4711 2 0000000000000000 0\n");
    // Port 2329 is 9001, one above the port asked for, so this line must not count as a match.
    const QString ipv4At9001 = QStringLiteral(
        "  313: 0100007F:2329 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000"
        "        0 4712 2 0000000000000000 0\n");
    const QString ipv6At9000 = QStringLiteral(
        "  312: 00000000000000000000000000000000:2328 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000  1000        0 4713 2 0000000000000000 0\n");
    QTest::newRow("IPv4, held by two processes")
        << header + ipv4At9000 << header << true << QList<qint64>{100, 2000};
    QTest::newRow("IPv6 only") << header << header + ipv6At9000 << true << QList<qint64>{300};
    QTest::newRow("another port") << header + ipv4At9001 << header << false << QList<qint64>{};
    // The inode becomes 9999, which no descriptor in the tree names. The port still counts as
    // bound, but the list of holders is empty.
    QTest::newRow("no process seen holding it")
        << header + QString(ipv4At9000).replace(QStringLiteral(" 4711 "), QStringLiteral(" 9999 "))
        << header << true << QList<qint64>{};
    // An empty text means that neither table file is written, so the lookup meets missing files,
    // not empty ones.
    QTest::newRow("no tables") << QString() << QString() << false << QList<qint64>{};
}

void UdpPortHoldersTest::readsTheTablesOfAProcTree()
{
    QFETCH(QString, udp);
    QFETCH(QString, udp6);
    QFETCH(bool, bound);
    QFETCH(QList<qint64>, pids);

    QTemporaryDir proc;
    QVERIFY(proc.isValid());
    const QDir root(proc.path());
    // Opening a file for writing does not create its folder, so the folder has to come first.
    QVERIFY(root.mkpath(QStringLiteral("net")));
    // The file closes when the lambda returns, so the text is on disk before the lookup reads it.
    const auto write = [&](const QString &path, const QString &text) {
        QFile file(root.filePath(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    };
    if (!udp.isEmpty()) {
        write(QStringLiteral("net/udp"), udp);
        write(QStringLiteral("net/udp6"), udp6);
    }
    // Processes 100 and 2000 hold the IPv4 socket, 300 the IPv6 one, 400 something else.
    const QList<QPair<qint64, QString>> sockets = {
        {100, QStringLiteral("socket:[4711]")},
        {2000, QStringLiteral("socket:[4711]")},
        {300, QStringLiteral("socket:[4713]")},
        {400, QStringLiteral("socket:[47111]")},
    };
    // Inode 47111 begins with 4711, so process 400 would turn up in the first row if the lookup
    // compared only the start of the number.
    for (const auto &[pid, link] : sockets) {
        const QString folder = QString::number(pid);
        QVERIFY(root.mkpath(folder + QStringLiteral("/fd")));
        write(folder + QStringLiteral("/comm"), QStringLiteral("holder%1\n").arg(pid));
        // A descriptor that is not a socket, which the lookup has to pass over to reach the one
        // that is.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), root.filePath(folder + "/fd/0")));
        // The target does not exist as a file. The link's text alone carries the inode, as with a
        // real descriptor.
        QVERIFY(QFile::link(link, root.filePath(folder + "/fd/7")));
    }

    const UdpPortUse use = udpPortUse(9000, proc.path());
    QCOMPARE(use.bound, bound);
    QList<qint64> found;
    for (const UdpPortHolder &holder : use.holders) {
        found.append(holder.pid);
        QCOMPARE(holder.name, QStringLiteral("holder%1").arg(holder.pid));
    }
    // Compares order as well as content, so 100 must come before 2000.
    QCOMPARE(found, pids);
}

void UdpPortHoldersTest::suggestsAPortThatBinds()
{
    QUdpSocket held;
    QVERIFY(held.bind(QHostAddress::Any, 0));
    const quint16 suggested = freeUdpPortAfter(held.localPort());
    QVERIFY(suggested != 0);
    QVERIFY(suggested != held.localPort());
    QUdpSocket taker;
    // The taker keeps the port until the test ends, which the last check relies on.
    QVERIFY2(taker.bind(QHostAddress::Any, suggested), qPrintable(taker.errorString()));
    // Held now, so the next suggestion passes it by.
    QVERIFY(freeUdpPortAfter(quint16(suggested - 1)) != suggested);
}

void UdpPortHoldersTest::problemText_data()
{
    QTest::addColumn<UdpPortUse>("use");
    // An int for easy literals in the rows, narrowed to a port number in the test. Zero stands for
    // no free port, and the text then has no part about one.
    QTest::addColumn<int>("freePort");
    QTest::addColumn<QString>("text");
    QTest::newRow("one holder") << UdpPortUse{true, {{4242, QStringLiteral("pd")}}} << 9002
                                << QStringLiteral("UDP port 9000 is held by pd (pid 4242); UDP "
                                                  "port 9002 is free");
    QTest::newRow("two holders")
        << UdpPortUse{true, {{1, QStringLiteral("a")}, {2, QStringLiteral("b")}}} << 9001
        << QStringLiteral("UDP port 9000 is held by a (pid 1), b (pid 2); UDP port 9001 is free");
    // Bound with no holders gives a different sentence from not bound at all, which the last row
    // covers.
    QTest::newRow("holder not seen")
        << UdpPortUse{true, {}} << 9001
        << QStringLiteral("UDP port 9000 is held by another program, which the system does not "
                          "name; UDP port 9001 is free");
    QTest::newRow("not held, no free port")
        << UdpPortUse{} << 0 << QStringLiteral("UDP port 9000 cannot be bound");
}

void UdpPortHoldersTest::problemText()
{
    QFETCH(UdpPortUse, use);
    QFETCH(int, freePort);
    QFETCH(QString, text);
    QCOMPARE(udpPortProblemText(9000, use, quint16(freePort)), text);
}

QTEST_GUILESS_MAIN(UdpPortHoldersTest)
#include "tst_udpportholders.moc"
