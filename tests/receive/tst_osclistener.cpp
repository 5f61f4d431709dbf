/*
 * Drives a listener through real UDP datagrams on loopback and checks what comes out: status, log
 * lines, signals, channel values and the inspector's count. Each test gets new objects from
 * init(), with the listener on top of the processor, log and inspector it was given as raw
 * pointers. Datagrams arrive through the event loop, so tests that send wait with a retrying check
 * or a signal spy before reading results. Port 9000 is fixed, so these tests need it free on the
 * machine.
 */
#include "receive/osclistener.h"

#include "inspector/addressstatsmodel.h"
#include "inspector/inspectormodel.h"
#include "log/backendlog.h"
#include "net/trimbalport.h"
#include "sessions/sessionrecorder.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

// "/osc/channel ,iii universe channel value".
QByteArray channelMessage(int universe, int channel, int value)
{
    // The explicit length keeps the zero bytes, at which the plain constructor would stop. OSC
    // strings end in a zero and are padded to a multiple of four: the 12-character address and the
    // 4-character type tag each take four zeros, giving 16 + 8 = 24 bytes.
    QByteArray datagram("/osc/channel\0\0\0\0,iii\0\0\0\0", 24);
    for (const int argument : {universe, channel, value}) {
        // Each argument goes out as four bytes, highest first, so 200 becomes 00 00 00 C8 and the
        // whole message is 36 bytes long.
        for (int shift = 24; shift >= 0; shift -= 8) {
            datagram.append(char((argument >> shift) & 0xff));
        }
    }
    return datagram;
}

} // namespace

// Listening on UDP 9000 as the window does, in a network of the test's own, with a real
// processor, log and inspector behind it.
class OscListenerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsAndStopsWithItsStatusAndLines();
    void refusalsLogged_data();
    void refusalsLogged();
    void portTakenByAnotherProgram();
    void tickPublishesWhatArrived();
    void protocolErrorReported();
    void monitorShowsTheUniverseChosen();

private:
    QStringList newLines() const;
    void sendToListener(const QByteArray &datagram);

    std::unique_ptr<QTemporaryDir> folder;
    QString previousFolder;
    std::unique_ptr<BackendLog> log;
    std::unique_ptr<SessionRecorder> recorder;
    std::unique_ptr<ReceiveProcessor> processor;
    std::unique_ptr<AddressStatsModel> addressStats;
    std::unique_ptr<InspectorModel> inspector;
    std::unique_ptr<OscListener> listener;
    // Where newLines() starts reading; a test moves it forward to leave out lines it has already
    // dealt with.
    qsizetype linesBefore = 0;
};

void OscListenerTest::init()
{
    // The log writes its debug file into the working folder.
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    previousFolder = QDir::currentPath();
    QDir::setCurrent(folder->path());
    log = std::make_unique<BackendLog>(500);
    recorder = std::make_unique<SessionRecorder>();
    processor = std::make_unique<ReceiveProcessor>(log.get(), recorder.get());
    addressStats = std::make_unique<AddressStatsModel>();
    inspector = std::make_unique<InspectorModel>(addressStats.get());
    listener = std::make_unique<OscListener>(log.get(), processor.get(), inspector.get());
    listener->refreshPorts();
    // Taken last, so that anything logged during the setup above stays out of a test's lines.
    linesBefore = log->lines().size();
}

void OscListenerTest::cleanup()
{
    // Stopping comes first, while the objects the listener points to still exist; they are then
    // destroyed in the reverse order of their creation. The working folder is restored before the
    // temporary one is removed, since some systems can't delete a folder in use.
    if (listener->getIsRunning()) {
        listener->stopEmulation();
    }
    listener.reset();
    inspector.reset();
    addressStats.reset();
    processor.reset();
    recorder.reset();
    log.reset();
    QDir::setCurrent(previousFolder);
    folder.reset();
}

// The lines since the last call, without their times.
QStringList OscListenerTest::newLines() const
{
    static const QRegularExpression time(QStringLiteral(R"(^\[\d{2}:\d{2}:\d{2}\] )"));
    // Reads from the mark without moving it, so repeated calls return the same lines again until
    // the test sets linesBefore.
    QStringList lines = log->lines().mid(linesBefore);
    for (QString &line : lines) {
        line.remove(time);
    }
    return lines;
}

void OscListenerTest::sendToListener(const QByteArray &datagram)
{
    // The socket is never bound by hand; the system gives it a free port at the first write, so it
    // doesn't compete for 9000.
    QUdpSocket host;
    QCOMPARE(host.writeDatagram(datagram, QHostAddress::LocalHost, 9000), datagram.size());
}

void OscListenerTest::startsAndStopsWithItsStatusAndLines()
{
    QCOMPARE(listener->getAvailablePorts(),
             (QStringList{QStringLiteral("UDP 9000 (OSC)"), QStringLiteral("UDP 9001 (OSC)")}));
    QCOMPARE(listener->getSelectedPortIndex(), 0);
    QCOMPARE(listener->getStatusMessage(), QStringLiteral("Ready"));
    QSignalSpy running(listener.get(), &OscListener::isRunningChanged);
    QSignalSpy status(listener.get(), &OscListener::statusMessageChanged);

    listener->startEmulation();

    QVERIFY(listener->getIsRunning());
    QCOMPARE(listener->getBaudRate(), 9000);
    QCOMPARE(listener->getStatusMessage(), QStringLiteral("Listening OSC on UDP 9000"));
    QCOMPARE(running.size(), 1);
    QStringList lines = newLines();
    // Just the first and last lines are fixed here, which leaves room for others between them; the
    // stop below must log exactly two.
    QCOMPARE(lines.first(), QStringLiteral("[INFO] OSC UDP socket successfully bound."));
    QCOMPARE(lines.last(), QStringLiteral("[INFO] OSC emulation started on UDP port 9000."));

    linesBefore = log->lines().size();
    listener->stopEmulation();

    QVERIFY(!listener->getIsRunning());
    QCOMPARE(listener->getStatusMessage(), QStringLiteral("Stopped"));
    QCOMPARE(running.size(), 2);
    // One status change for the start and one for the stop; the spy was created after "Ready" was
    // already set.
    QCOMPARE(status.size(), 2);
    QCOMPARE(newLines(), (QStringList{QStringLiteral("[INFO] OSC UDP socket closed."),
                                      QStringLiteral("[INFO] OSC emulation stopped.")}));
}

void OscListenerTest::refusalsLogged_data()
{
    QTest::addColumn<bool>("runningFirst");
    QTest::addColumn<QString>("warning");
    QTest::newRow("stop while not running")
        << false << QStringLiteral("[WARNING] Trimbal is not running.");
    QTest::newRow("start while running")
        << true << QStringLiteral("[WARNING] Trimbal is already running.");
}

void OscListenerTest::refusalsLogged()
{
    QFETCH(bool, runningFirst);
    QFETCH(QString, warning);
    if (runningFirst) {
        listener->startEmulation();
        QVERIFY(listener->getIsRunning());
        // Moves the mark past the lines of the successful start, so that the refused second one
        // must add the warning and nothing else.
        linesBefore = log->lines().size();
        listener->startEmulation();
        QVERIFY(listener->getIsRunning());
    } else {
        listener->stopEmulation();
    }
    QCOMPARE(newLines(), QStringList{warning});
}

void OscListenerTest::portTakenByAnotherProgram()
{
    QUdpSocket other;
    // Bound without address sharing and held until the test ends, so the listener's own bind to
    // the port fails.
    QVERIFY(other.bind(QHostAddress::Any, 9000));
    QSignalSpy errors(listener.get(), &OscListener::errorOccurred);

    listener->startEmulation();

    QVERIFY(!listener->getIsRunning());
    QCOMPARE(listener->getStatusMessage(), QStringLiteral("Failed to start OSC emulation"));
    QVERIFY2(newLines().contains(QStringLiteral("[CRITICAL] Failed to bind OSC UDP port 9000.")),
             qPrintable(newLines().join(u'\n')));
    QVERIFY(!errors.isEmpty());
    // The signal carries the socket's own error text, while the log line above names the port.
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("The bound address is already in use"));
}

void OscListenerTest::tickPublishesWhatArrived()
{
    listener->startEmulation();
    QSignalSpy buffer(listener.get(), &OscListener::oscBufferChanged);

    sendToListener(channelMessage(0, 1, 200));
    sendToListener(channelMessage(0, 3, 7));
    sendToListener(channelMessage(5, 512, 99));

    // The values below are read without retrying, so they must already be published when the
    // packet count reaches 3.
    QTRY_COMPARE(listener->getPacketCount(), 3);
    // Red, green and blue are channels 1, 2 and 3 of universe 0; channel 2 was never sent, so
    // green stays 0.
    QCOMPARE(listener->getRedValue(), 200);
    QCOMPARE(listener->getGreenValue(), 0);
    QCOMPARE(listener->getBlueValue(), 7);
    QCOMPARE(listener->getChannelValue(1), 200);
    QCOMPARE(listener->getChannelValue(0), 0);
    QCOMPARE(listener->getChannelValue(513), 0);
    // Channel numbers start at 1 but the buffer's indexes at 0, so channel 3 is at index 2.
    QCOMPARE(uchar(listener->getOscBuffer().at(2)), uchar(7));
    QCOMPARE(listener->getUniverseChannelValue(5, 512), 99);
    QCOMPARE(listener->getUniverseChannelValue(6, 1), 0);
    // The inspector gets its own retry, as its count may follow later than the listener's.
    QTRY_COMPARE(inspector->getTotalCount(), 3);
    QVERIFY(!buffer.isEmpty());

    listener->stopEmulation();
    // Stopping clears the channel values of all the universes checked here but keeps the packet
    // count.
    QCOMPARE(listener->getRedValue(), 0);
    QCOMPARE(listener->getUniverseChannelValue(5, 512), 0);
    QCOMPARE(listener->getPacketCount(), 3);
}

void OscListenerTest::protocolErrorReported()
{
    listener->startEmulation();
    QSignalSpy errors(listener.get(), &OscListener::errorOccurred);

    // Eight bytes, a multiple of four as OSC requires, so the size is valid and the missing
    // leading slash is what makes it an error.
    sendToListener(QByteArray("no slash", 8));

    QVERIFY(errors.wait(5000));
    const QStringList lines = newLines().filter(QStringLiteral("[CRITICAL] Protocol Error: "));
    QCOMPARE(lines.size(), 1);
    // The log line and the signal must carry the same error text, the line with its prefix in
    // front.
    QVERIFY2(lines.first().endsWith(errors.first().first().toString()), qPrintable(lines.first()));
}

void OscListenerTest::monitorShowsTheUniverseChosen()
{
    QSignalSpy universe(listener.get(), &OscListener::monitorUniverseChanged);
    QSignalSpy monitor(listener.get(), &OscListener::monitorBufferChanged);
    // -1 and 32768 lie just outside the range 0 to 32767; 0 is a usable universe, yet choosing it
    // on a new listener signals no change.
    for (const int refused : {-1, 32768, 0}) {
        listener->setMonitorUniverse(refused);
    }
    QCOMPARE(universe.size(), 0);
    listener->setMonitorUniverse(32767);
    QCOMPARE(listener->getMonitorUniverse(), 32767);
    QCOMPARE(universe.size(), 1);
    QCOMPARE(monitor.size(), 1);
    // A universe with nothing received still gives a full 512 bytes of zeros, so reading by index
    // is valid before any datagram arrives.
    QCOMPARE(listener->getMonitorBuffer(), QByteArray(512, '\0'));

    // The universe was chosen before the start and must survive it, or the value for 32767 would
    // never show in the monitor.
    listener->startEmulation();
    sendToListener(channelMessage(32767, 2, 42));
    QTRY_COMPARE(uchar(listener->getMonitorBuffer().at(1)), uchar(42));
}

QTEST_GUILESS_MAIN(OscListenerTest)
#include "tst_osclistener.moc"
