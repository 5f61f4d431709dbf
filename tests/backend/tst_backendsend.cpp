/*
 * Runs the send calls of TrimbalBackend and checks what leaves the socket and what reaches the
 * log. init() gives each test run a fresh working folder and a bound loopback socket, the test
 * builds its own backend and usually points it at that socket's port, and cleanup() drops both.
 * The table-driven tests hold the call itself as a column, so one test body serves the channel,
 * address, typed and text sends. Results that arrive later, such as name lookups and socket
 * errors, need a running event loop, so those tests wait with the QTRY macros.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <functional>

using BackendCall = std::function<void(TrimbalBackend &)>;
// Lets a call be stored as a column of the data tables and taken out again with QFETCH.
Q_DECLARE_METATYPE(BackendCall)

// The send operations, as received byte for byte by a loopback socket standing in for the host.
class BackendSendTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test calls the _data function first and then runs the test of the same name once per row,
    // with init() and cleanup() around each row.
    void sent_data();
    void sent();
    void refused_data();
    void refused();
    void typedSendWithTwoArgumentsAsFromQml();
    void nobodyListeningWarning();
    void oversizedSendKeepsListening();
    void hostNameResolvedWithoutWaiting();
    void unresolvableHostNameWarnsOnce();
    void ipv6TargetWrittenInBrackets();
    void hostTextCheckedWhileTyped_data();
    void hostTextCheckedWhileTyped();
    void packetTextCheckedWhileTyped_data();
    void packetTextCheckedWhileTyped();

private:
    void targetReceiver(TrimbalBackend &backend);
    QByteArray receiveOne();

    // Has to exist before a test builds its backend; sent() reads the log file back through it.
    std::unique_ptr<BackendWorkingFolder> folder;
    // Bound to the IPv4 loopback address, so a test that sends to IPv6 needs a socket of its own.
    std::unique_ptr<QUdpSocket> receiver;
};

// A QVERIFY that fails in here makes Qt Test skip the test function, so the tests can rely on both
// members being set and on the socket having a port. Port 0 lets the system choose a free one,
// which keeps runs side by side from colliding.
void BackendSendTest::init()
{
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
    receiver = std::make_unique<QUdpSocket>();
    QVERIFY(receiver->bind(QHostAddress::LocalHost, 0));
}

// The backend is a local of the test function and is gone by now, so nothing uses the folder any
// more. Without the reset, the next init() would build its new folder while the old one still
// existed.
void BackendSendTest::cleanup()
{
    receiver.reset();
    folder.reset();
}

// Changes the port only. The host stays at the backend's default, which the log line in sent()
// expects to be 127.0.0.1.
void BackendSendTest::targetReceiver(TrimbalBackend &backend)
{
    backend.setOscTargetPort(receiver->localPort());
}

// Looks for a waiting datagram first, because waitForReadyRead() waits for new data and could time
// out although one is already there. On a timeout it returns a marker text instead of an empty
// array; at 18 bytes it matches no size in the sent() table, where the sizes are multiples of 4.
QByteArray BackendSendTest::receiveOne()
{
    if (!receiver->hasPendingDatagrams() && !receiver->waitForReadyRead(2000)) {
        return QByteArray("<nothing received>");
    }
    return receiver->receiveDatagram().data();
}

void BackendSendTest::sent_data()
{
    QTest::addColumn<BackendCall>("call");
    QTest::addColumn<bool>("intValues");
    QTest::addColumn<bool>("bundle");
    QTest::addColumn<QByteArray>("datagramHex");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("size");

    // 36 bytes: OSC ends a string with at least one zero byte and pads it to a multiple of 4, so
    // the 12 characters of the address take 16 bytes and the 4 of ",iii" take 8. Three big-endian
    // 32-bit integers follow: universe 0, channel 1, value 127.
    const QByteArray channelMessageHex =
        "2f6f73632f6368616e6e656c000000002c6969690000000000000000000000010000007f";
    // 40 bytes: "#bundle" with its zero byte (8), the time tag 1 that means "immediately" (8), the
    // element size 0x14 = 20 (4), then the 20-byte message itself. The bundle option therefore
    // adds 20 bytes to a message.
    const QByteArray playBundleHex = "2362756e646c65000000000000000001000000142f6465636b312f706c61"
                                     "79002c6600003f800000";
    // These helpers capture by value because the calls run in sent(), after this function and its
    // locals are gone.
    auto channel = [](int universe, int ch, int value) {
        return BackendCall([=](TrimbalBackend &b) { b.sendOscChannel(universe, ch, value); });
    };
    auto address = [](const QString &oscAddress, int value) {
        return BackendCall([=](TrimbalBackend &b) { b.sendOscToAddress(oscAddress, value); });
    };
    auto typed = [](const QString &oscAddress, const QString &tags, const QVariantList &values) {
        return BackendCall([=](TrimbalBackend &b) { b.sendOscTyped(oscAddress, tags, values); });
    };
    // A QVERIFY that fails inside the lambda marks the row as failed but leaves only the lambda;
    // sent() carries on after the call.
    auto text = [](const QString &packetText) {
        return BackendCall([=](TrimbalBackend &b) { QVERIFY(b.sendOscText(packetText)); });
    };

    QTest::newRow("channel 255") << channel(0, 1, 255) << false << false << channelMessageHex
                                 << "/osc/channel ,iii 0 1 127" << 36;
    QTest::newRow("channel ignores int setting")
        << channel(0, 1, 255) << true << false << channelMessageHex << "/osc/channel ,iii 0 1 127"
        << 36;
    // Values are limited to 0-255 before scaling, so 300 goes out like 255, as 127, and -5 in the
    // next row goes out as 0.
    QTest::newRow("channel 300 clamped")
        << channel(2, 512, 300) << false << false
        << QByteArray("2f6f73632f6368616e6e656c000000002c696969000000000000000200000200"
                      "0000007f")
        << "/osc/channel ,iii 2 512 127" << 36;
    QTest::newRow("channel -5 clamped")
        << channel(0, 1, -5) << false << false
        << QByteArray("2f6f73632f6368616e6e656c000000002c6969690000000000000000000000010000"
                      "0000")
        << "/osc/channel ,iii 0 1 0" << 36;
    // Pins the rounding: 128 * 127 / 255 is 63.7 and the fraction is dropped. Rounding to nearest,
    // or halving the value, would give 64.
    QTest::newRow("channel 128 is 63")
        << channel(0, 1, 128) << false << false
        << QByteArray("2f6f73632f6368616e6e656c000000002c6969690000000000000000000000010000"
                      "003f")
        << "/osc/channel ,iii 0 1 63" << 36;
    // sent() compares 96 hex digits, which is 48 bytes. The bundle header takes 20 of them, so
    // only the first 28 bytes of the message (56 digits) belong in the expected text; the full
    // length of 56 bytes is checked by the size column.
    QTest::newRow("channel in bundle")
        << channel(0, 1, 255) << false << true
        << "2362756e646c6500000000000000000100000024" + channelMessageHex.left(56)
        << "[bundle] /osc/channel ,iii 0 1 127" << 56;
    QTest::newRow("address float in bundle")
        << address("/deck1/play", 255) << false << true << playBundleHex
        << "[bundle] /deck1/play ,f 1.000" << 40;
    // Without the int setting the value is sent as a float from 0 to 1: 128 / 255 = 0.50196, which
    // is 0x3f008081 and appears as 0.502 in the log.
    QTest::newRow("address float 128")
        << address("/x", 128) << false << false << QByteArray("2f7800002c6600003f008081")
        << "/x ,f 0.502" << 12;
    QTest::newRow("address float 0")
        << address("/x", -3) << false << false << QByteArray("2f7800002c66000000000000")
        << "/x ,f 0.000" << 12;
    QTest::newRow("address int 128") << address("/x", 128) << true << false
                                     << QByteArray("2f7800002c6900000000003f") << "/x ,i 63" << 12;
    // An address of blanks only is refused, but blanks around other text are part of the address
    // and are sent. The 4 characters plus the closing zero byte need 8 bytes.
    QTest::newRow("address blanks kept")
        << address(" /x ", 255) << true << false << QByteArray("202f7820000000002c6900000000007f")
        << " /x  ,i 127" << 16;
    QTest::newRow("typed ff") << typed("/xy", "ff", {0.25, 0.75}) << false << false
                              << QByteArray("2f7879002c6666003e8000003f400000")
                              << "/xy ,ff 0.25 0.75" << 16;
    // The type tag string is sent even when it is empty: a lone comma padded to 4 bytes.
    QTest::newRow("typed empty tags")
        << typed("/x", "", {}) << false << false << QByteArray("2f7800002c000000") << "/x ," << 8;
    // The tag T carries no argument data, so the datagram ends after the tags. The log line still
    // shows the value that was passed in.
    QTest::newRow("typed T ignores values") << typed("/x", "T", {1}) << false << false
                                            << QByteArray("2f7800002c540000") << "/x ,T 1" << 8;
    QTest::newRow("typed string") << typed("/a", "s", {"abc"}) << false << false
                                  << QByteArray("2f6100002c730000616263 00").replace(" ", "")
                                  << "/a ,s abc" << 12;
    // The string comes from the fixtures file: its direction stays out of the rest of the line.
    QTest::newRow("typed string of another direction")
        << typed("/a", "s", {QStringLiteral("\u202E\u05D0")}) << false << false
        << QByteArray("2f6100002c730000e280aed790000000")
        << QStringLiteral("\u2068/a ,s \u05D0\u2069") << 16;
    // Written by hand as the log prints it; the line shows the packet as it went.
    QTest::newRow("text float") << text("/deck1/eq/low ,f 0.3") << false << false
                                << QByteArray("2f6465636b312f65712f6c6f770000002c6600003e99999a")
                                << "/deck1/eq/low ,f 0.3" << 24;
    // Extra blanks between the parts are not significant in a packet text, and the log shows the
    // tidied form.
    QTest::newRow("text true, int setting ignored")
        << text("  /deck1/play   ,T ") << true << false
        << QByteArray("2f6465636b312f706c6179002c540000") << "/deck1/play ,T" << 16;
    QTest::newRow("text message in the bundle option")
        << text("/deck1/play ,f 1") << false << true << playBundleHex << "[bundle] /deck1/play ,f 1"
        << 40;
    // A text that is already a bundle goes out as written even with the option on: 16 bytes of
    // header, then 4 + 12 and 4 + 8 for the two messages, 44 in all.
    QTest::newRow("text bundle not wrapped again")
        << text("[bundle immediately] /a ,i 1 ; /b ,T") << false << true
        << QByteArray("2362756e646c650000000000000000010000000c2f6100002c6900000000000100000008"
                      "2f6200002c540000")
        << "[bundle immediately] /a ,i 1 ; /b ,T" << 44;
    // A blob is a 4-byte length, the data, then padding that the length does not count: 00000002,
    // 0aff, 0000.
    QTest::newRow("text string and blob") << text("/a ,sb \"x y\" <0aff>") << false << false
                                          << QByteArray("2f6100002c7362007820790000000002"
                                                        "0aff0000")
                                          << "/a ,sb \"x y\" <0aff>" << 20;
}

void BackendSendTest::sent()
{
    QFETCH(BackendCall, call);
    QFETCH(bool, intValues);
    QFETCH(bool, bundle);
    QFETCH(QByteArray, datagramHex);
    QFETCH(QString, description);
    QFETCH(int, size);

    TrimbalBackend backend;
    targetReceiver(backend);
    backend.setSendIntValues(intValues);
    backend.setSendAsBundle(bundle);
    // Counted after the settings are made, so that lines they may log are not taken for the output
    // of the call.
    const qsizetype linesBefore = backend.getLogMessages().size();

    call(backend);

    const QByteArray datagram = receiveOne();
    QCOMPARE(datagram.size(), size);
    QCOMPARE(datagram.toHex().left(96), datagramHex);
    // The hex in the log is cut at the same 48 bytes as the comparison above, so the one column
    // serves both.
    const QString txLine =
        QStringLiteral("[INFO] TX OSC %1, size=%2 bytes, dst=127.0.0.1:%3, hex=%4")
            .arg(description, QString::number(size), QString::number(receiver->localPort()),
                 QString::fromLatin1(datagramHex));
    // Compares the whole list, so a second line logged by the same call fails the row too.
    QCOMPARE(newLogMessages(backend, linesBefore), QStringList{txLine});
    QCOMPARE(withoutTime(folder->logFileTexts().constLast()), txLine);
}

void BackendSendTest::refused_data()
{
    QTest::addColumn<BackendCall>("call");
    QTest::addColumn<QString>("warning");

    auto channel = [](int universe, int ch) {
        return BackendCall([=](TrimbalBackend &b) { b.sendOscChannel(universe, ch, 10); });
    };
    auto typed = [](const QString &oscAddress, const QString &tags, const QVariantList &values) {
        return BackendCall([=](TrimbalBackend &b) { b.sendOscTyped(oscAddress, tags, values); });
    };
    // Leaves the backend with a bad host; refused() sets a good one again before its follow-up
    // send.
    auto toHost = [](const QString &host) {
        return BackendCall([=](TrimbalBackend &b) {
            b.setOscTargetHost(host);
            b.sendOscToAddress(QStringLiteral("/x"), 1);
        });
    };

    QTest::newRow("channel 513") << channel(0, 513)
                                 << "Cannot send OSC: invalid channel 513 (must be 1-512).";
    // Both arguments are wrong here, and the warning has to name the channel.
    QTest::newRow("channel checked first")
        << channel(-1, 0) << "Cannot send OSC: invalid channel 0 (must be 1-512).";
    QTest::newRow("universe -1") << channel(-1, 1)
                                 << "Cannot send OSC: invalid universe -1 (must be >= 0).";
    QTest::newRow("blank address")
        << BackendCall([](TrimbalBackend &b) { b.sendOscToAddress(QStringLiteral("   "), 10); })
        << "Cannot send OSC: empty oscAddress.";
    QTest::newRow("empty typed address")
        << typed("", "f", {1}) << "Cannot send OSC: empty oscAddress.";
    QTest::newRow("missing value")
        << typed("/x", "ff", {0.5}) << "Cannot send OSC /x: missing value for type tag 'f'";
    QTest::newRow("leading comma")
        << typed("/x", ",f", {0.5}) << "Cannot send OSC /x: unsupported type tag ','";
    QTest::newRow("host text that is no name")
        << toHost("bad host!") << "Cannot send OSC: invalid target host 'bad host!'.";
    QTest::newRow("bad address") << toHost("999.1.1.1")
                                 << "Cannot send OSC: invalid target host '999.1.1.1'.";

    // The address has 70000 characters and takes 70004 bytes with its padding; 4 for the tags and
    // 4 for the float make 70012. The limit of 65507 is the 65535 bytes of an IPv4 packet less 20
    // for the IP header and 8 for the UDP header.
    const QString longAddress = QStringLiteral("/") + QString(69999, u'a');
    // The log shows the first 64 characters of a long address and then an ellipsis: the slash and
    // 63 letters.
    const QString addressInLog = QStringLiteral("/") + QString(63, u'a') + QChar(0x2026);
    QTest::newRow("address beyond a datagram")
        << BackendCall([=](TrimbalBackend &b) { b.sendOscToAddress(longAddress, 10); })
        << "Cannot send OSC " + addressInLog +
               ": the datagram of 70012 bytes is larger than UDP allows (65507)";
    // The string needs 65504 bytes with its zero byte and padding; the address and the tags add 4
    // each, which gives 65512.
    QTest::newRow("string beyond a datagram")
        << typed("/s", "s", {QString(65500, u'x')})
        << "Cannot send OSC /s: the datagram of 65512 bytes is larger than UDP allows (65507)";
    // The message alone would fit: 65492 for the string plus 8 is 65500. Wrapping makes it 65520,
    // so the size has to be checked after the bundle is built. The option is switched off again so
    // that the follow-up send in refused() goes out plain.
    QTest::newRow("the bundle's 20 bytes make it too large") << BackendCall([](TrimbalBackend &b) {
        b.setSendAsBundle(true);
        b.sendOscTyped(QStringLiteral("/s"), QStringLiteral("s"), {QString(65490, u'x')});
        b.setSendAsBundle(false);
    }) << "Cannot send OSC /s: the datagram of 65520 bytes is larger than UDP allows (65507)";
    auto badText = [](const QString &packetText) {
        return BackendCall([=](TrimbalBackend &b) { QVERIFY(!b.sendOscText(packetText)); });
    };
    QTest::newRow("text without a comma")
        << badText("/a f 0.5")
        << "Cannot send OSC /a f 0.5: column 4: expected the type tags, starting with ','";
    // Columns count from 1. The text has 11 characters, so a missing value is reported at column
    // 12, just past the end.
    QTest::newRow("text with a value too few")
        << badText("/xy ,ff 0.5")
        << "Cannot send OSC /xy ,ff 0.5: column 12: no value for the type tag 'f' (tag 2 of ',ff')";
    QTest::newRow("long host text shortened")
        << toHost(QString(100, u'h'))
        << "Cannot send OSC: invalid target host '" + QString(64, u'h') + QChar(0x2026) + "'.";
}

void BackendSendTest::refused()
{
    QFETCH(BackendCall, call);
    QFETCH(QString, warning);

    TrimbalBackend backend;
    targetReceiver(backend);

    call(backend);

    const QStringList added = withoutTimes(backend.getLogMessages());
    // Searches the whole log instead of its last line, as a row may log more than the warning.
    QVERIFY(added.contains("[WARNING] " + warning));
    // Whatever arrives first must be the datagram sent after the refused call.
    backend.setOscTargetHost(QStringLiteral("127.0.0.1"));
    backend.sendOscChannel(0, 5, 0);
    // The last 8 bytes are channel 5 and value 0. The calls in the table use other channels and
    // values, so a datagram that slipped out of a refused call would be received first and would
    // not match.
    QCOMPARE(receiveOne().toHex().right(16), QByteArray("0000000500000000"));
}

// Calls by name through the meta-object, as QML does. This works only while sendOscTyped() is
// invokable and its third parameter has a default value; a direct C++ call would not notice the
// loss of the first.
void BackendSendTest::typedSendWithTwoArgumentsAsFromQml()
{
    TrimbalBackend backend;
    targetReceiver(backend);

    QVERIFY(QMetaObject::invokeMethod(&backend, "sendOscTyped",
                                      Q_ARG(QString, QStringLiteral("/deck1/sync")),
                                      Q_ARG(QString, QStringLiteral("I"))));

    QCOMPARE(receiveOne().toHex(), QByteArray("2f6465636b312f73796e63002c490000"));
    QVERIFY(backend.getLogMessages().constLast().contains(" TX OSC /deck1/sync ,I, size=16 "));
}

void BackendSendTest::nobodyListeningWarning()
{
    TrimbalBackend backend;
    // Has to be read before close(), since a closed socket no longer reports its port. The port
    // was free to bind a moment ago, so it is unlikely that another program listens there.
    const quint16 closedPort = receiver->localPort();
    receiver->close();
    backend.setOscTargetPort(closedPort);
    const qsizetype linesBefore = backend.getLogMessages().size();

    backend.sendOscToAddress(QStringLiteral("/deck1/play"), 255);
    const QString warningStart =
        QStringLiteral("[WARNING] Nobody is listening on 127.0.0.1:%1 (is Kestrava running with "
                       "OSC on that port?) - ")
            .arg(closedPort);
    // UDP gives no answer on the send itself. The refusal comes back afterwards as a socket error,
    // so the event loop has to run before the second line can appear.
    QTRY_VERIFY(newLogMessages(backend, linesBefore).size() >= 2);

    const QStringList added = newLogMessages(backend, linesBefore);
    QVERIFY2(added.at(0).startsWith("[INFO] TX OSC /deck1/play ,f 1.000, size=20 bytes"),
             qPrintable(added.at(0)));
    QVERIFY2(added.at(1).startsWith(warningStart), qPrintable(added.at(1)));
    // The system's own error text has to follow the dash.
    QVERIFY(added.at(1).size() > warningStart.size());
}

// A send that cannot leave is the sender's problem: the port keeps listening.
void BackendSendTest::oversizedSendKeepsListening()
{
    TrimbalBackend backend;
    backend.startEmulation();
    QVERIFY(backend.getIsRunning());

    backend.sendOscToAddress(QStringLiteral("/") + QString(70000, u'a'), 10);

    QVERIFY(backend.getIsRunning());
    QUdpSocket host;
    // Being marked as running is not enough, so a real channel message (universe 0, channel 7,
    // value 0x21) is sent to the listening port. The value is stored as received, without scaling.
    host.writeDatagram(QByteArray::fromHex("2f6f73632f6368616e6e656c000000002c696969000000000000"
                                           "00000000000700000021"),
                       QHostAddress::LocalHost, 9000);
    QTRY_COMPARE(backend.getChannelValue(7), 0x21);
    backend.stopEmulation();
}

// The send made while the name is looked up leaves once the address is known; /etc/hosts names
// localhost on every machine, so no DNS is needed.
void BackendSendTest::hostNameResolvedWithoutWaiting()
{
    TrimbalBackend backend;
    targetReceiver(backend);
    backend.setOscTargetHost(QStringLiteral(" localhost "));
    QCOMPARE(backend.getOscTargetHost(), QStringLiteral("localhost"));

    backend.sendOscToAddress(QStringLiteral("/deck1/play"), 255);

    // The result of the lookup is delivered through the event loop. Calling receiveOne() straight
    // away would only block on the receiver, and the send that is waiting for the address would
    // not leave.
    QTRY_VERIFY(receiver->hasPendingDatagrams());
    QCOMPARE(receiveOne().toHex(), QByteArray("2f6465636b312f706c6179002c6600003f800000"));
    const QStringList log = withoutTimes(backend.getLogMessages());
    QVERIFY(log.contains("[INFO] OSC target host localhost resolved to 127.0.0.1"));
    // The line names the host as it was set, not the address it resolved to, and comes after the
    // line about the lookup.
    QVERIFY(log.constLast().startsWith("[INFO] TX OSC /deck1/play ,f 1.000, size=20 bytes, "
                                       "dst=localhost:" +
                                       QString::number(receiver->localPort())));
    QVERIFY(backend.getOscTargetHostProblem().isEmpty());
}

void BackendSendTest::unresolvableHostNameWarnsOnce()
{
    TrimbalBackend backend;
    targetReceiver(backend);
    QSignalSpy problem(&backend, &TrimbalBackend::oscTargetHostProblemChanged);
    // The top-level domain .invalid is reserved and never resolves. Both sends are made before the
    // lookup can report back, so they are held and then counted in a single warning.
    backend.setOscTargetHost(QStringLiteral("nothing-here.invalid"));
    backend.sendOscToAddress(QStringLiteral("/deck1/play"), 255);
    backend.sendOscToAddress(QStringLiteral("/deck1/cue"), 255);

    // Waits longer than the 5 seconds QTRY_VERIFY allows, since a resolver may take its time to
    // give up.
    QTRY_VERIFY_WITH_TIMEOUT(!backend.getOscTargetHostProblem().isEmpty(), 10000);
    QVERIFY(backend.getOscTargetHostProblem().startsWith("cannot be resolved: "));
    const QStringList log = withoutTimes(backend.getLogMessages());
    QCOMPARE(log.filter("Cannot resolve OSC target host").size(), 1);
    QVERIFY(log.constLast().startsWith(
        "[WARNING] Cannot resolve OSC target host 'nothing-here.invalid': "));
    QVERIFY(log.constLast().endsWith(" (2 messages not sent)"));
    QVERIFY(!receiver->hasPendingDatagrams());

    // A good address clears the problem at once, without the event loop running.
    backend.setOscTargetHost(QStringLiteral("127.0.0.1"));
    QVERIFY(backend.getOscTargetHostProblem().isEmpty());
}

void BackendSendTest::ipv6TargetWrittenInBrackets()
{
    QUdpSocket ipv6Receiver;
    if (!ipv6Receiver.bind(QHostAddress::LocalHostIPv6, 0)) {
        QSKIP("IPv6 loopback is not available here");
    }
    TrimbalBackend backend;
    backend.setOscTargetHost(QStringLiteral("[::1]"));
    backend.setOscTargetPort(ipv6Receiver.localPort());

    backend.sendOscChannel(0, 1, 255);

    QVERIFY(ipv6Receiver.waitForReadyRead(2000));
    QCOMPARE(ipv6Receiver.receiveDatagram().data().size(), 36);
    // The brackets stay in the log, where they keep the colons of the address apart from the one
    // before the port.
    QVERIFY(backend.getLogMessages().constLast().contains(
        " dst=[::1]:" + QString::number(ipv6Receiver.localPort()) + ", "));
}

void BackendSendTest::hostTextCheckedWhileTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");

    QTest::newRow("IPv4") << "127.0.0.1"
                          << "";
    QTest::newRow("blanks around") << " 10.0.0.1 "
                                   << "";
    QTest::newRow("IPv6 in brackets") << "[::1]"
                                      << "";
    QTest::newRow("host name") << "kestrava-booth.local"
                               << "";
    QTest::newRow("empty") << "  "
                           << "empty host";
    // Text made of digits and dots is judged as an IPv4 address and not as a host name, so the
    // half-typed "192.168." below gets the same message.
    QTest::newRow("bad IPv4") << "999.1.1.1"
                              << "not a valid IPv4 address";
    QTest::newRow("unfinished IPv4") << "192.168."
                                     << "not a valid IPv4 address";
    QTest::newRow("bad IPv6") << "::1::2"
                              << "not a valid IPv6 address";
    QTest::newRow("blank inside")
        << "my host"
        << "not an IP address or host name (letters, digits, '-' and '.' only)";
    QTest::newRow("label starting with a hyphen")
        << "-deck.local"
        << "not an IP address or host name (letters, digits, '-' and '.' only)";
}

void BackendSendTest::hostTextCheckedWhileTyped()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);

    TrimbalBackend backend;
    QCOMPARE(backend.checkTargetHost(text), problem);
    // The setter has to report the same problem as the check alone. For a well-formed host name it
    // is still empty here, because no event loop runs between the two lines and a failed lookup
    // could not be reported yet.
    backend.setOscTargetHost(text);
    QCOMPARE(backend.getOscTargetHostProblem(), problem);
}

void BackendSendTest::packetTextCheckedWhileTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");
    QTest::newRow("message") << "/deck1/eq/low ,f 0.3"
                             << "";
    QTest::newRow("bundle") << "[bundle immediately] /a ,T ; /b ,i 2"
                            << "";
    // The type tags may be left out altogether, but text after the address has to start with a
    // comma, as the refused "/a f 0.5" shows.
    QTest::newRow("bare address") << "/deck1/play"
                                  << "";
    QTest::newRow("empty") << ""
                           << "column 1: an address is missing";
    QTest::newRow("not a number") << "/a ,f 0.5x"
                                  << "column 7: '0.5x' is not a number";
    // The column counts from the start of the whole text, not of the message: the bundle word
    // takes 20 characters and the x is the 36th.
    QTest::newRow("second message of a bundle") << "[bundle immediately] /a ,T ; /b ,i x"
                                                << "column 36: 'x' is not a 32-bit integer";
}

// Nothing is sent or logged while a text is only looked at.
void BackendSendTest::packetTextCheckedWhileTyped()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);

    TrimbalBackend backend;
    targetReceiver(backend);
    const qsizetype linesBefore = backend.getLogMessages().size();
    QCOMPARE(backend.checkOscText(text), problem);
    QCOMPARE(backend.getLogMessages().size(), linesBefore);
    // A passing row waits the full time, so it is kept to 50 ms; loopback datagrams arrive well
    // within that.
    QVERIFY(!receiver->waitForReadyRead(50));
}

// Creates a QCoreApplication, which provides the event loop without needing a display. The moc
// file is included below because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(BackendSendTest)
#include "tst_backendsend.moc"
