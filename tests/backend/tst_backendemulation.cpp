/*
 * Runs a TrimbalBackend against real UDP traffic and compares what it shows with what was sent:
 * getters, signals, the window's log lines and the lines of the log file. A test builds its
 * backend inside a fresh working folder, starts it, sends datagrams through one shared loopback
 * socket and then waits. As datagrams are handled off the GUI thread, the wait is a marker
 * datagram sent last: once its value can be read, the datagrams sent before it have been handled.
 * Counts, folded errors and drop reports may come later still, so they are polled or awaited
 * through a spy. Most tests bind port 9000 itself, so they need it free and cannot run beside
 * another process that holds it.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "net/trimbalport.h"
#include "osc/oscencoding.h"
#include "udpflood.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

// Listening on the fixed port 9000 with real datagrams from a loopback socket.
class BackendEmulationTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows do not
    // share a log file.
    void init();
    // Runs after each test function or row, also after a failed one, which is why the process-wide
    // test settings are put back here and not at the end of the tests that change them.
    void cleanup();

    void startListens_data();
    void startListens();
    void secondStartChangesNothing();
    void stopClearsBufferAndKeepsCounts();
    void stopWhenStopped();
    void startWithoutSelectedPort();
    void startWhenPortIsTaken();
    void sendingFirstDoesNotBlockStart();
    void otherPortListens();
    void otherPortTakesOnlyPortNumbers();
    void takenPortNamesItsHolderAndAFreePort();
    void channelMessage_data();
    void channelMessage();
    void packetCountPublishedByTick();
    void controlCharactersOfReceivedTextEscaped();
    void destroyWhileListening();
    void bundleElementsHandledInOrder();
    void channelMessageOverIPv6();
    void stopInTheMiddleOfABatch_data();
    void stopInTheMiddleOfABatch();
    void floodWhileStoppingAndStarting();
    void destroyDuringFlood();
    void noChannelValueLost();
    void logLinesInDatagramOrder();
    void hostAddressesNamedUpToTheBound();
    void universesKeptUpToTheBound();
    void errorKindsFoldedUpToTheBound();
    void droppedDatagramsCountedAndLogged();
    void rawLinesNameTheArrival();
    void stopShowsEverythingHandledBeforeIt();

private:
    // A failed check in this helper or the next one leaves the helper only; by default the calling
    // test goes on with its next statement, though it is already marked as failed.
    void startOn9000(TrimbalBackend &backend);
    void sendTo9000(const QByteArray &datagram);
    // Waits until a datagram sent after everything else has been handled: channel 512 of
    // universe 0 is set to the next marker value.
    void waitUntilHandled(TrimbalBackend &backend);
    // The file ends with the stop and the closing line, whatever was being received.
    void compareClosingLines() const;

    // Holds the log file of the running test. The backends are locals of the test functions, so
    // they are gone, with their closing lines written, before cleanup removes the folder.
    std::unique_ptr<BackendWorkingFolder> folder;
    // One socket for the whole test object, never bound explicitly: the first send gives it a
    // port. Sending from a single socket over loopback keeps the datagrams in order, which the
    // marker relies on.
    QUdpSocket sender;
    // The last marker value sent, kept across tests. It is 0 until the first wait and from 1 to
    // 255 afterwards.
    int marker = 0;
};

void BackendEmulationTest::init()
{
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
}

void BackendEmulationTest::cleanup()
{
    folder.reset();
    // Both settings are static, so a value left behind by one test would reach the backends of the
    // tests after it. Empty braces give back the default queue limits.
    TrimbalPort::setIPv6AvailableForTesting(true);
    TrimbalPort::setDefaultReceiveQueueLimitsForTesting({});
}

namespace {

QList<QByteArray> channelMessages()
{
    QList<QByteArray> datagrams;
    // Starts at channel 4 because channels 1 to 3 of universe 0 are the red, green and blue ones,
    // which write extra lines to the file. The values run from 1 to 255 and are never 0 (channel 4
    // gives 5, 255 gives 1, 512 gives 3), so a cleared buffer can be told from one the flood has
    // written to.
    for (int channel = 4; channel <= 512; ++channel) {
        datagrams.append(buildOscChannelMessage(0, channel, channel % 255 + 1));
    }
    return datagrams;
}

// No raw-datagram line between a stop and the next start: nothing handled while stopped.
QStringList linesHandledWhileStopped(const QStringList &fileTexts)
{
    QStringList handled;
    bool stopped = false;
    for (const QString &text : fileTexts) {
        // The stop line is one of the window's, with time and level in front, so its end is
        // compared. The start line and the raw lines are the file's own and begin with their text.
        // Lines before the first stop are passed over, as the flag starts out false.
        if (text.endsWith(QLatin1String("OSC emulation stopped."))) {
            stopped = true;
        } else if (text.startsWith(QLatin1String("OSC emulation started - UDP Port: "))) {
            stopped = false;
        } else if (stopped && text.startsWith(QLatin1String("Raw OSC datagram received"))) {
            handled.append(text);
        }
    }
    return handled;
}

// A raw-datagram line of the file without its arrival time, which it must name; other lines as
// they are.
QString withoutArrival(const QString &text)
{
    static const QRegularExpression arrival(
        QStringLiteral(R"(, arrived \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})"));
    if (!text.startsWith(QLatin1String("Raw OSC datagram received"))) {
        return text;
    }
    QString stripped = text;
    // The removal changes the copy in place and returns it, so a result equal to the input means
    // that no arrival time was found. The prefix then makes the caller's comparison fail and shows
    // why, instead of letting a line without its time pass.
    return stripped.remove(arrival) == text ? QStringLiteral("<no arrival> ") + text : stripped;
}

QStringList withoutArrivals(const QStringList &texts)
{
    QStringList stripped;
    for (const QString &text : texts) {
        stripped.append(withoutArrival(text));
    }
    return stripped;
}

bool hasIPv6Loopback()
{
    QUdpSocket probe;
    // Port 0 lets the system pick a free port, so the bind tells whether the address family works
    // and not whether some port is taken. The probe closes on return.
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

void BackendEmulationTest::startOn9000(TrimbalBackend &backend)
{
    // The start is done when the call returns: the running state is checked without a wait, and a
    // datagram sent from here on finds the socket bound.
    backend.startEmulation();
    QVERIFY(backend.getIsRunning());
}

void BackendEmulationTest::sendTo9000(const QByteArray &datagram)
{
    // A failed send returns -1, so comparing with the size stops a datagram that never left from
    // looking like one the backend lost.
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, 9000), datagram.size());
}

void BackendEmulationTest::waitUntilHandled(TrimbalBackend &backend)
{
    // Steps through 1 to 255 and back to 1 (254 gives 255, 255 gives 1). Two markers in a row
    // differ and none is 0, so neither the previous marker nor a buffer just cleared by a start or
    // stop can end the wait early. A test that uses this wait should leave channel 512 of universe
    // 0 alone, and must count the marker as one more packet.
    marker = marker % 255 + 1;
    sendTo9000(buildOscChannelMessage(0, 512, marker));
    // Polls while events are processed, which is needed because the handled values reach the
    // getters through this thread's event loop.
    QTRY_COMPARE(backend.getChannelValue(512), marker);
}

void BackendEmulationTest::startListens_data()
{
    QTest::addColumn<bool>("ipv6Available");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::newRow("dual-stack") << true
                                << QStringList{"[INFO] OSC UDP socket successfully bound.",
                                               "[INFO] OSC emulation started on UDP port 9000."};
    // The missing IPv6 is simulated, so this row also runs on machines that have it. The extra
    // line must come between the bind and the start messages.
    QTest::newRow("IPv4 only") << false
                               << QStringList{"[INFO] OSC UDP socket successfully bound.",
                                              "[INFO] IPv6 is not available; listening on IPv4 "
                                              "only.",
                                              "[INFO] OSC emulation started on UDP port 9000."};
}

void BackendEmulationTest::compareClosingLines() const
{
    // The summary of the datagrams whose details were not written may come between the stop and
    // the closing line.
    QStringList texts = folder->logFileTexts();
    if (texts.size() > 1 && texts.at(texts.size() - 2).contains(" more datagrams (")) {
        texts.removeAt(texts.size() - 2);
    }
    // Reads the file and not the backend, which the callers have destroyed by now. With 10 lines
    // left, the slice takes indexes 7 and 8, and index 9 is the closing line checked below.
    QCOMPARE(withoutTimes(texts.mid(texts.size() - 3, 2)),
             QStringList({"[INFO] OSC UDP socket closed.", "[INFO] OSC emulation stopped."}));
    QCOMPARE(texts.constLast(), QStringLiteral("=== Trimbal Debug Log Ended ==="));
}

void BackendEmulationTest::startListens()
{
    QFETCH(bool, ipv6Available);
    QFETCH(QStringList, expectedLines);
    // Just the dual-stack row depends on the machine; the other one forces IPv4 whatever the
    // machine offers.
    if (ipv6Available && !hasIPv6Loopback()) {
        QSKIP("this machine has no IPv6");
    }
    TrimbalPort::setIPv6AvailableForTesting(ipv6Available);
    TrimbalBackend backend;
    // A new backend may already have lines in its log, so the tests remember the count and compare
    // what was added after it.
    const qsizetype linesBefore = backend.getLogMessages().size();
    QSignalSpy ticks(&backend, &TrimbalBackend::oscBufferChanged);

    backend.startEmulation();

    QCOMPARE(newLogMessages(backend, linesBefore), expectedLines);
    QCOMPARE(backend.getIsRunning(), true);
    QCOMPARE(backend.getStatusMessage(), QStringLiteral("Listening OSC on UDP 9000"));
    // The baud rate getter gives the number of the UDP port last tried. It keeps 9000 after a stop
    // and after a failed bind, while a start refused for want of a selected port leaves it at
    // 8000.
    QCOMPARE(backend.getBaudRate(), 9000);
    QCOMPARE(backend.getPacketCount(), 0);
    const QStringList fileTexts = folder->logFileTexts();
    QCOMPARE(fileTexts.mid(fileTexts.size() - 2),
             QStringList({"OSC emulation started - UDP Port: 9000",
                          "Update timer started - Interval: 50ms"}));
    // No datagram has been sent, so the signal must come from the update timer alone. One second
    // leaves room for about 20 of its 50 ms intervals.
    QVERIFY(ticks.wait(1000));
}

void BackendEmulationTest::secondStartChangesNothing()
{
    TrimbalBackend backend;
    startOn9000(backend);
    const qsizetype linesBefore = backend.getLogMessages().size();
    QSignalSpy statusChanged(&backend, &TrimbalBackend::statusMessageChanged);

    backend.startEmulation();

    QCOMPARE(newLogMessages(backend, linesBefore),
             QStringList{"[WARNING] Trimbal is already running."});
    QCOMPARE(backend.getIsRunning(), true);
    QCOMPARE(statusChanged.size(), 0);
    // Shows that the first listening survived the refused start: its socket still receives and its
    // values still arrive.
    waitUntilHandled(backend);
}

void BackendEmulationTest::stopClearsBufferAndKeepsCounts()
{
    TrimbalBackend backend;
    startOn9000(backend);
    sendTo9000(buildOscChannelMessage(0, 1, 200));
    sendTo9000(buildOscChannelMessage(0, 3, 7));
    waitUntilHandled(backend);
    // Two channel messages and the marker make 3. The count is polled because it may be published
    // later than the marker's value.
    QTRY_COMPARE(backend.getPacketCount(), 3);
    const qsizetype linesBefore = backend.getLogMessages().size();
    QSignalSpy rgbChanged(&backend, &TrimbalBackend::rgbValuesChanged);

    backend.stopEmulation();

    QCOMPARE(newLogMessages(backend, linesBefore),
             QStringList({"[INFO] OSC UDP socket closed.", "[INFO] OSC emulation stopped."}));
    QCOMPARE(backend.getIsRunning(), false);
    QCOMPARE(backend.getStatusMessage(), QStringLiteral("Stopped"));
    // Red goes from 200 to 0 and blue from 7 to 0, but the stop announces the colours in one
    // signal.
    QCOMPARE(rgbChanged.size(), 1);
    for (int channel = 1; channel <= 512; ++channel) {
        QCOMPARE(backend.getChannelValue(channel), 0);
    }
    QCOMPARE(backend.getRedValue(), 0);
    QCOMPARE(backend.getBlueValue(), 0);
    QCOMPARE(backend.getPacketCount(), 3);
    QCOMPARE(backend.getBaudRate(), 9000);

    backend.startEmulation();
    // The count outlives the stop so that it can still be read; the next start is what sets it
    // back to 0.
    QCOMPARE(backend.getPacketCount(), 0);
}

void BackendEmulationTest::stopWhenStopped()
{
    TrimbalBackend backend;
    const qsizetype linesBefore = backend.getLogMessages().size();

    backend.stopEmulation();

    QCOMPARE(newLogMessages(backend, linesBefore),
             QStringList{"[WARNING] Trimbal is not running."});
    // A refused stop leaves the status at its first text; "Stopped" is for a stop that ended a
    // listening.
    QCOMPARE(backend.getStatusMessage(), QStringLiteral("Ready"));
    QCOMPARE(backend.getIsRunning(), false);
}

void BackendEmulationTest::startWithoutSelectedPort()
{
    TrimbalBackend backend;
    // Index -1 means that no port is selected. The start must then end with the warning, before
    // status or port number change.
    backend.setSelectedPortIndex(-1);
    const qsizetype linesBefore = backend.getLogMessages().size();

    backend.startEmulation();

    QCOMPARE(newLogMessages(backend, linesBefore),
             QStringList{"[WARNING] Please select an OSC UDP port."});
    QCOMPARE(backend.getIsRunning(), false);
    QCOMPARE(backend.getStatusMessage(), QStringLiteral("Ready"));
    QCOMPARE(backend.getBaudRate(), 8000);
}

void BackendEmulationTest::startWhenPortIsTaken()
{
    QUdpSocket holder;
    // An exclusive bind on the IPv4 side is enough to make the backend's own bind fail, even
    // though it listens on IPv6 as well where that is available.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 9000, QAbstractSocket::DontShareAddress));
    TrimbalBackend backend;
    const qsizetype linesBefore = backend.getLogMessages().size();
    QSignalSpy errors(&backend, &TrimbalBackend::errorOccurred);

    backend.startEmulation();

    // The failed bind is told once.
    QCOMPARE(errors.size(), 1);
    const QString error = errors.constFirst().at(0).toString();
    QVERIFY(!error.isEmpty());
    const QStringList expected = {"[CRITICAL] Emulator Port Error: " + error,
                                  "[WARNING] Trimbal is not running.",
                                  "[CRITICAL] Failed to bind OSC UDP port 9000."};
    QCOMPARE(newLogMessages(backend, linesBefore), expected);
    QCOMPARE(backend.getStatusMessage(), QStringLiteral("Failed to start OSC emulation"));
    QCOMPARE(backend.getIsRunning(), false);
    QCOMPARE(backend.getBaudRate(), 9000);

    // The same backend must be able to start once the port is free, so the failed attempt may
    // leave no half-open socket or running flag behind.
    holder.close();
    backend.startEmulation();
    QCOMPARE(backend.getIsRunning(), true);
}

namespace {

quint16 freeUdpPort()
{
    QUdpSocket probe;
    // The system picks the number, and the probe gives it back on return: the port was free at
    // that moment but is not reserved. 0 means that none could be bound.
    return probe.bind(QHostAddress::Any, 0) ? probe.localPort() : 0;
}

QString ownProcessName()
{
    // The kernel keeps the short name of a process here, cut to 15 characters and ended by a
    // newline, which the trim removes. Reading it is simpler than deriving it from the program's
    // path, which can be longer. The result is empty where the file cannot be opened.
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

} // namespace

// The fixed ports keep their list and index; the other port is chosen beside them.
void BackendEmulationTest::otherPortListens()
{
    const quint16 number = freeUdpPort();
    QVERIFY(number != 0);
    TrimbalBackend backend;
    QSignalSpy chosen(&backend, &TrimbalBackend::listensOnOtherPortChanged);
    backend.setOtherListeningPort(number);
    backend.setListensOnOtherPort(true);
    QCOMPARE(chosen.size(), 1);

    backend.startEmulation();

    QVERIFY(backend.getIsRunning());
    QCOMPARE(backend.getStatusMessage(), QStringLiteral("Listening OSC on UDP %1").arg(number));
    QCOMPARE(backend.getBaudRate(), int(number));
    QCOMPARE(backend.getAvailablePorts(),
             QStringList({QStringLiteral("UDP 9000 (OSC)"), QStringLiteral("UDP 9001 (OSC)")}));
    // Choosing another port neither adds to the list nor moves the selection, so the way back to
    // the fixed port further down needs no new selection.
    QCOMPARE(backend.getSelectedPortIndex(), 0);
    const QByteArray datagram = buildOscChannelMessage(0, 7, 99);
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, number), datagram.size());
    QTRY_COMPARE(backend.getChannelValue(7), 99);
    QCOMPARE(backend.getListeningPortProblem(), QString());

    backend.stopEmulation();
    // The other number stays set but is no longer used: the next start goes by the selected index
    // 0 again, which is port 9000.
    backend.setListensOnOtherPort(false);
    backend.startEmulation();
    QCOMPARE(backend.getBaudRate(), 9000);
}

void BackendEmulationTest::otherPortTakesOnlyPortNumbers()
{
    TrimbalBackend backend;
    QSignalSpy changes(&backend, &TrimbalBackend::otherListeningPortChanged);
    // The values next to the valid range of 1 to 65535, and a negative one. They are dropped
    // without a signal, and the number stays 0, meaning not set.
    for (const int refused : {0, -1, 65536}) {
        backend.setOtherListeningPort(refused);
    }
    QCOMPARE(changes.size(), 0);
    QCOMPARE(backend.getOtherListeningPort(), 0);
    backend.setOtherListeningPort(65535);
    // Setting the same number again must not signal, so two calls give one change.
    backend.setOtherListeningPort(65535);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(backend.getOtherListeningPort(), 65535);

    // Chosen before a number is set: nothing to bind.
    TrimbalBackend unset;
    unset.setListensOnOtherPort(true);
    const qsizetype linesBefore = unset.getLogMessages().size();
    unset.startEmulation();
    QCOMPARE(newLogMessages(unset, linesBefore),
             QStringList{"[CRITICAL] Invalid OSC UDP port selected."});
    QVERIFY(!unset.getIsRunning());
}

void BackendEmulationTest::takenPortNamesItsHolderAndAFreePort()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 number = holder.localPort();
    TrimbalBackend backend;
    backend.setOtherListeningPort(number);
    backend.setListensOnOtherPort(true);
    QSignalSpy problems(&backend, &TrimbalBackend::listeningPortProblemChanged);

    backend.startEmulation();

    QVERIFY(!backend.getIsRunning());
    // The start returns before the holder of the port is known. The wait needs a signal that comes
    // after it, and the long limit allows for the search through the system's processes and ports.
    QVERIFY(problems.wait(10000));
    const int suggested = backend.getSuggestedListeningPort();
    QVERIFY(suggested != 0 && suggested != number);
    // This test process holds the port itself, so its own name and process id are what the message
    // must contain.
    const QString problem =
        QStringLiteral("UDP port %1 is held by %2 (pid %3); UDP port %4 is free")
            .arg(number)
            .arg(ownProcessName())
            .arg(QCoreApplication::applicationPid())
            .arg(suggested);
    QCOMPARE(backend.getListeningPortProblem(), problem);
    QCOMPARE(withoutTimes(backend.getLogMessages()).constLast(), "[WARNING] " + problem);

    // Following the suggestion has to work as it stands, and a successful start clears the problem
    // text.
    backend.setOtherListeningPort(suggested);
    backend.startEmulation();
    QVERIFY(backend.getIsRunning());
    QCOMPARE(backend.getListeningPortProblem(), QString());
}

void BackendEmulationTest::sendingFirstDoesNotBlockStart()
{
    TrimbalBackend backend;
    // A send before the first start must not take port 9000 or leave anything behind that makes
    // the bind below fail.
    backend.sendOscToAddress(QStringLiteral("/deck1/play"), 255);

    backend.startEmulation();

    QCOMPARE(backend.getIsRunning(), true);
    waitUntilHandled(backend);
}

void BackendEmulationTest::channelMessage_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("value");
    QTest::addColumn<QList<int>>("expectedRgb");
    QTest::addColumn<QStringList>("fileLines");

    QTest::newRow("channel 1") << 0 << 1 << 255 << QList<int>{255, 0, 0}
                               << QStringList{"OSC Channel Received - Universe: 0, Channel: 1, "
                                              "Value: 255",
                                              "Current RGB Buffer - R: 255, G: 0, B: 0"};
    QTest::newRow("channel 3") << 0 << 3 << 128 << QList<int>{0, 0, 128}
                               << QStringList{"OSC Channel Received - Universe: 0, Channel: 3, "
                                              "Value: 128",
                                              "Current RGB Buffer - R: 0, G: 0, B: 128"};
    // Channel 10 is no colour channel, and universe 1 is not the one the colours are read from, so
    // both rows expect black and no lines beyond the raw one.
    QTest::newRow("channel 10") << 0 << 10 << 77 << QList<int>{0, 0, 0} << QStringList();
    QTest::newRow("universe 1") << 1 << 1 << 99 << QList<int>{0, 0, 0} << QStringList();
}

void BackendEmulationTest::channelMessage()
{
    QFETCH(int, universe);
    QFETCH(int, channel);
    QFETCH(int, value);
    QFETCH(QList<int>, expectedRgb);
    QFETCH(QStringList, fileLines);

    TrimbalBackend backend;
    startOn9000(backend);
    QSignalSpy rgbChanged(&backend, &TrimbalBackend::rgbValuesChanged);
    const qsizetype linesBefore = backend.getLogMessages().size();
    const qsizetype fileLinesBefore = folder->logFileTexts().size();
    const QByteArray datagram = buildOscChannelMessage(universe, channel, value);

    sendTo9000(datagram);
    waitUntilHandled(backend);

    QCOMPARE(QList<int>({backend.getRedValue(), backend.getGreenValue(), backend.getBlueValue()}),
             expectedRgb);
    // This getter reads universe 0. For the universe 1 row it must stay 0, as a 99 here would mean
    // that the universes share one buffer.
    QCOMPARE(backend.getChannelValue(channel), universe == 0 ? value : 0);
    const QByteArray published = backend.property("oscBuffer").toByteArray();
    QCOMPARE(published.size(), 512);
    // Channels count from 1 and the bytes of the published buffer from 0, so channel 10 is byte 9.
    QCOMPARE(static_cast<uchar>(published.at(channel - 1)), universe == 0 ? value : 0);
    if (universe == 0 && channel <= 3) {
        QVERIFY(!rgbChanged.isEmpty());
    }
    QCOMPARE(newLogMessages(backend, linesBefore), QStringList());

    // The message has 36 bytes: 16 for the padded address, 8 for the type tags and 12 for three
    // integers. The line shows the first 64 hex digits, which are 32 bytes, so universe and
    // channel can be seen in it but the value cannot.
    const QString rawLine = "Raw OSC datagram received - Size: 36 bytes, Hex: " +
                            QString::fromLatin1(datagram.toHex().left(64));
    const QStringList fileTexts = withoutArrivals(folder->logFileTexts().mid(fileLinesBefore));
    QCOMPARE(fileTexts.constFirst(), rawLine);
    QCOMPARE(fileTexts.mid(1, fileLines.size()), fileLines);
    // The marker's raw line must follow directly, which proves that nothing else was written for
    // the datagram. For channel 1 it is index 3, after the raw line and two colour lines; for
    // channel 10 it is index 1.
    QCOMPARE(fileTexts.at(1 + fileLines.size()),
             "Raw OSC datagram received - Size: 36 bytes, "
             "Hex: " +
                 QString::fromLatin1(buildOscChannelMessage(0, 512, marker).toHex().left(64)));
}

void BackendEmulationTest::packetCountPublishedByTick()
{
    TrimbalBackend backend;
    startOn9000(backend);
    const qsizetype linesBefore = backend.getLogMessages().size();
    for (int channel = 4; channel < 14; ++channel) {
        sendTo9000(buildOscChannelMessage(0, channel, channel));
    }
    // The length is given because the text holds zero bytes, which would otherwise end it: 12
    // bytes of address, 4 of type tags and 4 for the float 1.0.
    sendTo9000(QByteArray("/deck1/play\0,f\0\0\x3f\x80\0\0", 20));
    waitUntilHandled(backend);
    // Created after the marker has arrived, so the wait below needs a tick that comes later than
    // the marker's value.
    QSignalSpy published(&backend, &TrimbalBackend::packetCountChanged);

    QVERIFY(published.wait(1000));
    // Ten channel messages and the marker make 11. The message to the address that no control uses
    // is logged but does not count.
    QCOMPARE(backend.getPacketCount(), 11);
    QCOMPARE(newLogMessages(backend, linesBefore),
             QStringList{"[INFO] Host sends /deck1/play ,f, which no control of the desk uses"});
}

// Texts of the host reach the log with their control characters made visible, whether they
// name an address or are part of a protocol error.
void BackendEmulationTest::controlCharactersOfReceivedTextEscaped()
{
    TrimbalBackend backend;
    startOn9000(backend);
    QSignalSpy errors(&backend, &TrimbalBackend::errorOccurred);
    const qsizetype linesBefore = backend.getLogMessages().size();

    // Written out as it is, the newline would start a second line that looks like a genuine log
    // entry.
    sendTo9000(buildOscMessage(QStringLiteral("/x\n[12:00:00] [INFO] forged\x01"),
                               QStringLiteral("i"), {1}));
    QByteArray wrongTags = buildOscChannelMessage(0, 1, 1);
    // The type tags start at byte 16, after the padded address. Replacing 4 bytes with 4 keeps the
    // message 36 bytes long, so the refusal is about the tags and not about the size.
    wrongTags.replace(16, 4, QByteArray(",i\n\x01", 4));
    sendTo9000(wrongTags);
    QTRY_COMPARE(errors.size(), 1);

    // The signal carries the text as received; escaping belongs to the log, as the lines compared
    // below show.
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("Unsupported OSC type tags for /osc/channel: ',i\n\x01' (expected "
                            "',iii')"));
    const QStringList escaped{
        R"([INFO] Host sends /x\n[12:00:00] [INFO] forged\x01 ,i, which no control of the desk uses)",
        R"([CRITICAL] Protocol Error: Unsupported OSC type tags for /osc/channel: ',i\n\x01' (expected ',iii'))"};
    QCOMPARE(newLogMessages(backend, linesBefore), escaped);
    const QStringList fileTexts = withoutTimes(folder->logFileTexts());
    QVERIFY(fileTexts.contains(escaped.at(0)));
    QVERIFY(fileTexts.contains(escaped.at(1)));
}

void BackendEmulationTest::destroyWhileListening()
{
    auto backend = std::make_unique<TrimbalBackend>();
    startOn9000(*backend);

    backend.reset();

    compareClosingLines();
    QUdpSocket again;
    // An exclusive bind succeeds only if the destroyed backend has given the port back.
    QVERIFY(again.bind(QHostAddress::AnyIPv4, 9000, QAbstractSocket::DontShareAddress));
}

// A host that bundles everything: each element counts as a message of its own, in order, and the
// raw line in the file shows the time tag, which is not waited for.
void BackendEmulationTest::bundleElementsHandledInOrder()
{
    TrimbalBackend backend;
    startOn9000(backend);
    const qsizetype linesBefore = backend.getLogMessages().size();
    const QByteArray first = buildOscChannelMessage(0, 1, 200);
    const QByteArray second = buildOscChannelMessage(0, 1, 40);
    const QByteArray bad = buildOscChannelMessage(0, 600, 1);
    // In a bundle each message follows its length, written as 4 bytes with the highest first: 36
    // bytes give 00 00 00 24.
    auto element = [](const QByteArray &message) {
        QByteArray sized(4, '\0');
        qToBigEndian<qint32>(qint32(message.size()), sized.data());
        return sized + message;
    };
    // A time tag far in the future, which a receiver that waited would hold for a long time.
    const QByteArray bundle = QByteArray("#bundle\0", 8) + QByteArray::fromHex("ff00000000000000") +
                              element(first) + element(bad) + element(second);
    const int fileLinesBefore = int(folder->logFileTexts().size());

    sendTo9000(bundle);
    waitUntilHandled(backend);

    // The value 40 comes from the last element, so the order was kept and the refused element
    // between the two did not end the bundle. The count below is the two good elements and the
    // marker; the refused one adds nothing.
    QCOMPARE(backend.getRedValue(), 40);
    QCOMPARE(backend.getPacketCount(), 3);
    const QStringList added = newLogMessages(backend, linesBefore);
    QCOMPARE(added.size(), 1);
    QVERIFY2(added.constFirst().startsWith(
                 "[CRITICAL] Protocol Error: Invalid OSC channel 600 (must be 1-512) in bundle "
                 "element at offset "),
             qPrintable(added.constFirst()));
    const QString raw = folder->logFileTexts().at(fileLinesBefore);
    QVERIFY2(withoutArrival(raw).startsWith(
                 "Raw OSC datagram received - Size: " + QString::number(bundle.size()) +
                 " bytes, Hex: 2362756e646c6500"),
             qPrintable(raw));
    // The upper half of a time tag counts seconds since 1900: ff000000 is 4278190080, and taking
    // off the 2208988800 seconds up to 1970 leaves 2069201280, the time shown here. The lower half
    // is the fraction, here 0.
    QVERIFY2(raw.endsWith(", timetag=2035-07-28T02:08:00.000Z"), qPrintable(raw));
}

void BackendEmulationTest::channelMessageOverIPv6()
{
    QUdpSocket ipv6Sender;
    if (!ipv6Sender.bind(QHostAddress::LocalHostIPv6, 0)) {
        QSKIP("this machine has no IPv6 loopback");
    }
    TrimbalBackend backend;
    startOn9000(backend);
    const QByteArray datagram = buildOscChannelMessage(0, 1, 200);

    QCOMPARE(ipv6Sender.writeDatagram(datagram, QHostAddress::LocalHostIPv6, 9000),
             datagram.size());

    QTRY_COMPARE(backend.getRedValue(), 200);
    // No marker is sent in this test, so the one message over IPv6 is the whole count.
    QCOMPARE(backend.getPacketCount(), 1);
}

void BackendEmulationTest::stopInTheMiddleOfABatch_data()
{
    QTest::addColumn<bool>("startAgain");
    QTest::newRow("stopped") << false;
    QTest::newRow("stopped and started again") << true;
}

// A slot of errorOccurred stops the emulation while the invalid datagram is handled; the
// datagrams after it, in the same batch or a later one, are not handled, not even by the
// listening that starts right after.
void BackendEmulationTest::stopInTheMiddleOfABatch()
{
    QFETCH(bool, startAgain);
    TrimbalBackend backend;
    startOn9000(backend);
    // Connected before the spy is made, and slots run in the order of their connection. Once the
    // spy holds the error, the stop and the possible new start are therefore already done.
    connect(&backend, &TrimbalBackend::errorOccurred, &backend, [&backend, startAgain] {
        backend.stopEmulation();
        if (startAgain) {
            backend.startEmulation();
        }
    });
    QSignalSpy errors(&backend, &TrimbalBackend::errorOccurred);

    sendTo9000(buildOscChannelMessage(0, 5, 5));
    sendTo9000(buildOscChannelMessage(0, 600, 6));
    sendTo9000(buildOscChannelMessage(0, 6, 6));
    sendTo9000(buildOscChannelMessage(0, 7, 7));
    QTRY_COMPARE(errors.size(), 1);
    // Delivers what was queued for this thread before the stop. Results of the old listening that
    // arrive now must be ignored.
    QCoreApplication::sendPostedEvents();

    QCOMPARE(backend.getIsRunning(), startAgain);
    // Channel 5 was handled before the error and counts 1; the invalid datagram does not count. A
    // new start has set the count back to 0.
    QCOMPARE(backend.getPacketCount(), startAgain ? 0 : 1);
    const QStringList fileTexts = folder->logFileTexts();
    const qsizetype errorLine = fileTexts.indexOf(
        QRegularExpression(QStringLiteral(".*\\[CRITICAL\\] Protocol Error: .*")));
    QVERIFY(errorLine >= 0);
    QCOMPARE(fileTexts.mid(errorLine).filter(QStringLiteral("Raw OSC datagram received")),
             QStringList());
    if (startAgain) {
        waitUntilHandled(backend);
        // Just the marker may count for the new listening. If datagrams of the old one had leaked
        // into it, the count would be higher and channels 6 and 7 would hold 6 and 7.
        QCOMPARE(backend.getPacketCount(), 1);
        QCOMPARE(backend.getChannelValue(6), 0);
        QCOMPARE(backend.getChannelValue(7), 0);
    }
}

void BackendEmulationTest::floodWhileStoppingAndStarting()
{
    TrimbalBackend backend;
    UdpFlood flood(9000, channelMessages());

    for (int round = 0; round < 10; ++round) {
        startOn9000(backend);
        // Makes sure that the stop meets a listening with datagrams under way, not one that has
        // received nothing yet.
        QTRY_VERIFY(backend.getPacketCount() > 0);
        backend.stopEmulation();
        const int handled = backend.getPacketCount();
        // Anything posted before the stop is delivered now, after it. Neither the count nor the
        // cleared buffer may change, and the flood's values are never 0, so a late write would
        // show.
        QCoreApplication::sendPostedEvents();

        QCOMPARE(backend.getPacketCount(), handled);
        QCOMPARE(backend.getOscBuffer(), QByteArray(512, '\0'));
    }
    flood.stop();

    QCOMPARE(linesHandledWhileStopped(folder->logFileTexts()), QStringList());
}

void BackendEmulationTest::destroyDuringFlood()
{
    auto backend = std::make_unique<TrimbalBackend>();
    UdpFlood flood(9000, channelMessages());
    startOn9000(*backend);
    // Without this wait the backend could be destroyed before the flood reaches it, and the test
    // would prove no more than destroyWhileListening.
    QTRY_VERIFY(backend->getPacketCount() > 0);

    backend.reset();
    // Events still queued for the destroyed backend would be delivered here; reaching the next
    // line without a crash is part of the check.
    QCoreApplication::sendPostedEvents();
    flood.stop();

    compareClosingLines();
}

// Datagrams are handled off the GUI thread and shown in batches: every value and every count
// arrives all the same, the last value of each channel in the buffer.
void BackendEmulationTest::noChannelValueLost()
{
    TrimbalBackend backend;
    startOn9000(backend);
    QByteArray expected(512, '\0');
    int sent = 0;
    // Bursts the kernel's receive buffer holds whole, each waited for.
    for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 250; ++i, ++sent) {
            // Covers channels 1 to 511 and then begins again, so later bursts overwrite earlier
            // values and the last one must win. At 250 sent, in burst 1, the channel is 251 and
            // the value (1750 + 1) % 256 = 215.
            const int channel = sent % 511 + 1;
            const int value = (sent * 7 + burst) % 256;
            expected[channel - 1] = char(value);
            sendTo9000(buildOscChannelMessage(0, channel, value));
        }
        // The counter runs across bursts, so the count must reach 250, then 500, and 5000 at the
        // end. A single lost datagram makes this time out.
        QTRY_COMPARE(backend.getPacketCount(), sent);
    }

    QCOMPARE(backend.getOscBuffer(), expected);
    QCOMPARE(backend.getRedValue(), int(uchar(expected.at(0))));
    QCOMPARE(backend.getInspectorModel()->getTotalCount(), sent);
}

// The window's lines and the file's lines of each datagram, in the order of the datagrams: an
// address of the host named once, and a run of errors of one kind counted rather than repeated.
void BackendEmulationTest::logLinesInDatagramOrder()
{
    TrimbalBackend backend;
    startOn9000(backend);
    const qsizetype linesBefore = backend.getLogMessages().size();
    const qsizetype fileLinesBefore = folder->logFileTexts().size();
    const QByteArray red = buildOscChannelMessage(0, 1, 10);
    const QByteArray unknown =
        buildOscMessage(QStringLiteral("/nowhere"), QStringLiteral("i"), {1});
    const QByteArray green = buildOscChannelMessage(0, 2, 20);
    const QByteArray badChannel = buildOscChannelMessage(0, 600, 1);
    QSignalSpy errors(&backend, &TrimbalBackend::errorOccurred);

    // The two unknown messages and the two bad ones are neighbours, so the second of each pair
    // shows what is left out: its raw line is still written to the file, but the address is not
    // named again and the error is held back for the summary.
    for (const QByteArray &datagram : {red, unknown, unknown, green, badChannel, badChannel}) {
        sendTo9000(datagram);
    }
    // The kind of an error is its text with the numbers replaced by #, so refusals of different
    // channel numbers would be folded into the same line.
    const QString repeated = QStringLiteral(
        "[CRITICAL] Protocol Error: 1 more like \"Invalid OSC channel # (must be #-#)\" in the "
        "last second; the latest: Invalid OSC channel 600 (must be 1-512)");
    QTRY_VERIFY(backend.getLogMessages().constLast().endsWith(repeated));

    // Two bad datagrams give two signals: the first error at once, and the summary for the second
    // one when the second is over.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(newLogMessages(backend, linesBefore),
             QStringList({"[INFO] Host sends /nowhere ,i, which no control of the desk uses",
                          "[CRITICAL] Protocol Error: Invalid OSC channel 600 (must be 1-512)",
                          repeated}));
    auto raw = [](const QByteArray &datagram) {
        return QStringLiteral("Raw OSC datagram received - Size: %1 bytes, Hex: %2")
            .arg(datagram.size())
            .arg(QString::fromLatin1(datagram.toHex().left(64)));
    };
    // The window's lines reach the file with their time, the file's own without.
    QStringList fileTexts = withoutArrivals(folder->logFileTexts().mid(fileLinesBefore));
    for (QString &text : fileTexts) {
        if (text.startsWith(QLatin1Char('['))) {
            text = withoutTime(text);
        }
    }
    QCOMPARE(fileTexts,
             QStringList({raw(red), "OSC Channel Received - Universe: 0, Channel: 1, Value: 10",
                          "Current RGB Buffer - R: 10, G: 0, B: 0", raw(unknown),
                          "[INFO] Host sends /nowhere ,i, which no control of the desk uses",
                          raw(unknown), raw(green),
                          "OSC Channel Received - Universe: 0, Channel: 2, Value: 20",
                          "Current RGB Buffer - R: 10, G: 20, B: 0", raw(badChannel),
                          "[CRITICAL] Protocol Error: Invalid OSC channel 600 (must be 1-512)",
                          raw(badChannel), repeated}));
}

// Every address that no control uses is named once, up to the bound; past it one line says so,
// and the address statistics count the rest in one row.
void BackendEmulationTest::hostAddressesNamedUpToTheBound()
{
    TrimbalBackend backend;
    startOn9000(backend);
    const int addresses = ReceiveProcessor::maximumNamedHostAddresses + 50;
    for (int sent = 0; sent < addresses; ++sent) {
        sendTo9000(
            buildOscMessage(QStringLiteral("/unknown/%1").arg(sent), QStringLiteral("i"), {sent}));
        // Pauses after 200 sends, then 400 and so on, so that the burst does not outgrow the
        // socket's buffer or the receive queue. A lost datagram would upset the exact counts
        // below.
        if (sent % 200 == 199) {
            waitUntilHandled(backend);
        }
    }
    // An address that has been seen before, now with other type tags. It must neither be named
    // again nor add to the row for the other addresses.
    sendTo9000(buildOscMessage(QStringLiteral("/unknown/0"), QStringLiteral("f"), {1.0}));
    waitUntilHandled(backend);

    const QStringList named = folder->logFileTexts().filter(QStringLiteral("[INFO] Host sends"));
    // One line for each named address up to the bound, and one more that says the rest are not
    // named.
    QCOMPARE(named.size(), ReceiveProcessor::maximumNamedHostAddresses + 1);
    QVERIFY2(named.constFirst().endsWith(
                 QStringLiteral("Host sends /unknown/0 ,i, which no control of the desk uses")),
             qPrintable(named.constFirst()));
    QVERIFY2(named.constLast().endsWith(
                 QStringLiteral("Host sends more than 1,000 addresses that no control of the "
                                "desk uses; the others are not named")),
             qPrintable(named.constLast()));
    QCOMPARE(withoutTimes(backend.getLogMessages()).filter(QStringLiteral("Protocol Error")),
             QStringList());

    AddressStatsModel *statistics = backend.getAddressStatsModel();
    // The rows are brought up to date on request, so they are read after this call.
    statistics->refresh();
    QCOMPARE(statistics->rowCount(), AddressStatsModel::maximumAddresses + 1);
    const QModelIndex others = statistics->index(0);
    QCOMPARE(statistics->data(others, AddressStatsModel::AddressRole).toString(),
             QStringLiteral("(other addresses)"));
    // The marker channel that waitUntilHandled sends took one of the rows.
    QCOMPARE(statistics->data(others, AddressStatsModel::CountRole).toInt(),
             addresses - (AddressStatsModel::maximumAddresses - 1));
}

// The least recently sent universes go first, told once; the monitor reads any kept universe
// while the members of universe 0 keep meaning universe 0.
void BackendEmulationTest::universesKeptUpToTheBound()
{
    TrimbalBackend backend;
    QSignalSpy monitorChanges(&backend, &TrimbalBackend::monitorBufferChanged);
    // A universe can be watched before anything has been received for it, and before the start.
    backend.setMonitorUniverse(100);
    QCOMPARE(backend.getMonitorUniverse(), 100);
    QCOMPARE(monitorChanges.size(), 1);
    startOn9000(backend);
    for (int universe = 1; universe <= 100; ++universe) {
        sendTo9000(buildOscChannelMessage(universe, 1, universe));
        sendTo9000(buildOscChannelMessage(universe, 3, 3));
    }
    waitUntilHandled(backend);

    // Universe 0 came last (the marker), so 63 of the others are kept: 38 to 100.
    QCOMPARE(backend.getUniverseChannelValue(37, 1), 0);
    QCOMPARE(backend.getUniverseChannelValue(38, 1), 38);
    QCOMPARE(backend.getUniverseChannelValue(100, 1), 100);
    QCOMPARE(backend.getUniverseChannelValue(0, 512), marker);
    QCOMPARE(backend.getChannelValue(1), 0);
    QCOMPARE(backend.getRedValue(), 0);
    // Polled because the monitor's copy may be published after the marker's value can be read.
    QTRY_COMPARE(backend.getMonitorRedValue(), 100);
    QCOMPARE(backend.getMonitorBlueValue(), 3);
    QCOMPARE(backend.getMonitorBuffer().size(), 512);
    QCOMPARE(int(uchar(backend.getMonitorBuffer().at(0))), 100);
    // A dropped universe can still be chosen and reads as 0. The number 32768 below is out of
    // range: it is ignored, and the choice stays at 37.
    backend.setMonitorUniverse(37);
    QCOMPARE(backend.getMonitorRedValue(), 0);
    backend.setMonitorUniverse(32768);
    QCOMPARE(backend.getMonitorUniverse(), 37);

    const QStringList dropped =
        withoutTimes(backend.getLogMessages()).filter(QStringLiteral("universes"));
    // With universe 0 there were 101 universes for 64 places, so 37 were dropped, but the log
    // tells of the first one alone.
    QCOMPARE(dropped, QStringList{QStringLiteral(
                          "[INFO] Host sends more than 64 universes: the channel buffer keeps "
                          "the 64 sent to most recently, and dropped universe 1")});

    backend.stopEmulation();
    QCOMPARE(backend.getUniverseChannelValue(100, 1), 0);
}

namespace {

// Datagrams refused for as many different reasons as there are rows, each reason a kind.
QList<QByteArray> datagramsOfDifferentErrorKinds()
{
    const QByteArray channel = buildOscChannelMessage(0, 1, 1);
    QByteArray wrongTags = channel;
    // The changes at byte 16 keep the length, so these two are refused for their type tags and not
    // for their size.
    wrongTags.replace(16, 4, QByteArray(",iif", 4));
    QByteArray noComma = channel;
    noComma.replace(16, 4, QByteArray("iiii", 4));
    // Eleven datagrams. The cut to 30 bytes ends in the middle of the channel number, which takes
    // bytes 28 to 31. The bundled errors are kinds of their own because their text adds the bundle
    // element. The last entry is also the latest error of each round, which the summary text in
    // the test depends on.
    return {
        QByteArray("/abc"),
        QByteArray("/abc\0\0\0\0", 8),
        QByteArray("/abc\0\0\0\0,iii", 12),
        noComma,
        wrongTags,
        channel.left(30),
        buildOscChannelMessage(0, 600, 1),
        buildOscChannelMessage(-1, 1, 1),
        QByteArray("#bundle"),
        wrapOscBundle(buildOscChannelMessage(0, 600, 1)),
        wrapOscBundle(buildOscChannelMessage(-1, 1, 1)),
    };
}

} // namespace

// Errors are folded by kind, however their numbers differ: the first of each kind is told at once,
// the rest of its second in one line. Kinds past the bound are folded together.
void BackendEmulationTest::errorKindsFoldedUpToTheBound()
{
    TrimbalBackend backend;
    startOn9000(backend);
    const QList<QByteArray> kinds = datagramsOfDifferentErrorKinds();
    // Leaves more than two kinds beyond the bound, so that folding them together can be told from
    // keeping them apart. With eleven kinds this holds for a bound of up to 8.
    QVERIFY(kinds.size() > ReceiveProcessor::maximumErrorKinds + 2);
    constexpr int timesEach = 3;
    QSignalSpy errors(&backend, &TrimbalBackend::errorOccurred);

    for (int time = 0; time < timesEach; ++time) {
        for (const QByteArray &datagram : kinds) {
            sendTo9000(datagram);
        }
    }
    waitUntilHandled(backend);
    // Each kind within the bound tells its first error at once, and the kinds past it share one
    // more place. Each of these places then adds one summary, hence twice this number of signals.
    const int toldAtOnce = ReceiveProcessor::maximumErrorKinds + 1;
    QTRY_COMPARE(errors.size(), 2 * toldAtOnce);

    const QStringList lines =
        withoutTimes(backend.getLogMessages()).filter(QStringLiteral("Protocol Error"));
    QCOMPARE(lines.size(), 2 * toldAtOnce);
    QCOMPARE(lines.filter(QStringLiteral(" in the last second; the latest: ")).size(), toldAtOnce);
    // With a bound of 8, for example, 3 kinds are left over. Sent 3 times each they give 9 errors,
    // of which the first is told at once and 8 are in the summary. The offset 20 in that line is
    // the 16 bytes of the bundle's head and the 4 of the element's length.
    const int otherKinds = int(kinds.size()) - ReceiveProcessor::maximumErrorKinds;
    QCOMPARE(lines.filter(QStringLiteral("more errors of other kinds")),
             QStringList{QStringLiteral("[CRITICAL] Protocol Error: %1 more errors of other kinds "
                                        "in the last second; the latest: Invalid OSC universe -1 "
                                        "(must be >= 0) in bundle element at offset 20")
                             .arg(otherKinds * timesEach - 1)});
}

// Datagrams the receive queue cannot take are counted for the status panel and told in the log
// at most once a second, with what the kernel dropped; a start counts afresh.
void BackendEmulationTest::droppedDatagramsCountedAndLogged()
{
    // Keeps the default number of datagrams and lowers the limit in bytes to 1000, so a single
    // larger datagram is refused even by an empty queue, while the markers of 36 bytes still pass.
    TrimbalPort::setDefaultReceiveQueueLimitsForTesting({ReceiveQueueLimits{}.datagrams, 1000});
    TrimbalBackend backend;
    startOn9000(backend);
    QSignalSpy changes(&backend, &TrimbalBackend::droppedDatagramsChanged);
    const QByteArray tooLarge(1001, 'x');

    for (int i = 0; i < 5; ++i) {
        sendTo9000(tooLarge);
    }
    waitUntilHandled(backend);
    QTRY_COMPARE(backend.getDroppedDatagrams(), 5);
    const QString told = QStringLiteral(
        "[WARNING] 5 received datagrams dropped since the last report (0 by the kernel's socket "
        "buffer, 5 by the receive queue); 5 since listening began");
    // The report may be held back for up to a second after the count is known, so the line is
    // polled.
    QTRY_VERIFY(withoutTimes(backend.getLogMessages()).contains(told));
    QVERIFY(!changes.isEmpty());

    // The stop must report the drops not yet told, without waiting for the second to pass: 1 since
    // the last report and 6 in all. The marker before it makes sure that the sixth datagram has
    // reached the queue.
    sendTo9000(tooLarge);
    waitUntilHandled(backend);
    backend.stopEmulation();
    QCOMPARE(backend.getDroppedDatagrams(), 6);
    QVERIFY(withoutTimes(backend.getLogMessages())
                .contains(QStringLiteral("[WARNING] 1 received datagrams dropped since the last "
                                         "report (0 by the kernel's socket buffer, 1 by the "
                                         "receive queue); 6 since listening began")));
    startOn9000(backend);
    QCOMPARE(backend.getDroppedDatagrams(), 0);
}

// The file's line of a datagram names the time it arrived, to the microsecond, which is never
// before it was sent nor after the line was written; datagrams read together keep times of
// their own.
void BackendEmulationTest::rawLinesNameTheArrival()
{
    TrimbalBackend backend;
    startOn9000(backend);
    const qsizetype fileLinesBefore = folder->logFileTexts().size();
    const QDateTime beforeSending = QDateTime::currentDateTime();
    for (int channel = 4; channel < 14; ++channel) {
        sendTo9000(buildOscChannelMessage(0, channel, channel));
    }
    waitUntilHandled(backend);
    const QDateTime afterHandling = QDateTime::currentDateTime();

    const QStringList raws = folder->logFileTexts()
                                 .mid(fileLinesBefore)
                                 .filter(QStringLiteral("Raw OSC datagram received"));
    QCOMPARE(raws.size(), 11);
    QStringList arrivals;
    for (const QString &raw : raws) {
        const QString arrival = raw.section(QStringLiteral(", arrived "), 1);
        // A date and time to the microsecond has 26 characters. QDateTime keeps milliseconds, so
        // the first 23 are parsed. As the section takes everything after the separator, the size
        // also shows that nothing follows the time.
        QCOMPARE(arrival.size(), 26);
        const QDateTime at =
            QDateTime::fromString(arrival.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        QVERIFY2(at.isValid(), qPrintable(raw));
        // The wall clock is read once for a run: a second of slack for a clock set meanwhile.
        QVERIFY2(at >= beforeSending.addMSecs(-1000) && at <= afterHandling.addMSecs(1000),
                 qPrintable(raw));
        // Comparing as text is the same as comparing times here, since the fields have fixed
        // widths and run from year to microsecond. Equal times are allowed for neighbours.
        QVERIFY2(arrivals.isEmpty() || arrival >= arrivals.constLast(), qPrintable(raw));
        arrivals.append(arrival);
    }
    arrivals.removeDuplicates();
    // One time shared by all 11 lines would mean that the time of reading or writing was noted
    // instead of the arrival.
    QVERIFY2(arrivals.size() > 1, qPrintable(arrivals.join(u' ')));
}

// A stop shows what was handled before the port closed, counts and rows alike, and nothing
// changes after it.
void BackendEmulationTest::stopShowsEverythingHandledBeforeIt()
{
    TrimbalBackend backend;
    UdpFlood flood(9000, channelMessages());
    InspectorModel *inspector = backend.getInspectorModel();

    for (int round = 0; round < 5; ++round) {
        // The start sets the packet count back but not the inspector's rows, so they are cleared
        // by hand to let both begin each round at 0.
        inspector->clear();
        startOn9000(backend);
        QTRY_VERIFY(backend.getPacketCount() > 0);
        backend.stopEmulation();
        const int handled = backend.getPacketCount();
        // The stop has to publish what was handled since the last tick to both places before it
        // returns; otherwise the two numbers would differ here or move after the posted events
        // below.
        QCOMPARE(inspector->getTotalCount(), handled);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(backend.getPacketCount(), handled);
        QCOMPARE(inspector->getTotalCount(), handled);
    }
}

// Builds a core application without a GUI, which is enough for the event loop that the polling,
// the timers and the sockets need.
QTEST_GUILESS_MAIN(BackendEmulationTest)
#include "tst_backendemulation.moc"
