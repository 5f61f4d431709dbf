/*
 * Runs a started TrimbalBackend against real UDP sockets on the loopback interface. The host
 * socket sends OSC datagrams to port 9000; the backend matches them to the loaded desk and emits
 * hostValuesReceived with a map from address to value, while the target socket shows whether
 * anything is sent out. Datagrams are handled asynchronously, so tests set up their spies first,
 * send, and then call waitUntilHandled() before they look at the log or at what did not happen.
 * Values may be spread over several emissions, which is why several tests compare them merged.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "desk/deskeditor.h"
#include "osc/oscencoding.h"
#include "oscbundle.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// A loaded desk listening on port 9000 while a loopback host sends it values: the messages for
// its controls come back as host values, never as errors, and nothing goes to the target.
class FollowHostTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hostValueReachesTheDesk_data();
    void hostValueReachesTheDesk();
    void bundleElementsAreFollowedOneByOne();
    void unmatchedMessageIsNoted();
    void notFollowingNotesAddresses();
    void channelOfAControlWithoutAddress();
    void onlyWhatChangedIsEmitted();
    void reloadedDeskIsFollowed();
    void editedDeskIsFollowed();
    void controlsThatShowFollowRegardless_data();
    void controlsThatShowFollowRegardless();

private:
    void loadDesk(const QByteArray &json);
    void sendFromHost(const QByteArray &datagram);
    // Waits until everything sent before has been handled, through channel 512.
    void waitUntilHandled();
    QStringList protocolErrorLines() const;
    QStringList hostAddressLines() const;

    // Made in init() and released in cleanup(), so no socket, desk or log line carries over from
    // one test to the next.
    std::unique_ptr<BackendWorkingFolder> folder;
    std::unique_ptr<TrimbalBackend> backend;
    std::unique_ptr<QUdpSocket> host;
    std::unique_ptr<QUdpSocket> target;
    // The value last sent on channel 512, or 0 before the first; waitUntilHandled() moves it on.
    int marker = 0;
};

namespace {

// Channel 11 has an address, 12 has none, 13 is a button.
const QByteArray deckJson = R"({"fixtures": [{
    "id": "deck-1", "name": "Deck 1", "universe": 0, "startChannel": 11, "channelCount": 3,
    "capabilities": {"channels": {
        "11": {"label": "Vol", "oscAddress": "/deck1/volume"},
        "13": {"label": "Play", "controlType": "button", "oscAddress": "/deck1/play"}
    }}}]})";

// Controls that show: a label, an LED, a meter on the channel message and one that shares the
// fader's address; channel 16 is a fader without an address.
const QByteArray showingDeskJson = R"({"fixtures": [{
    "id": "deck-1", "name": "Deck 1", "universe": 0, "startChannel": 11, "channelCount": 6,
    "capabilities": {"channels": {
        "11": {"label": "Vol", "oscAddress": "/deck1/volume"},
        "12": {"label": "Position", "controlType": "label", "oscAddress": "/deck1/position"},
        "13": {"label": "Playing", "controlType": "led", "oscAddress": "/deck1/playing"},
        "14": {"label": "VU", "controlType": "meter"},
        "15": {"label": "Level", "controlType": "meter", "oscAddress": "/deck1/volume"}
    }}}]})";

// The value map expected for controls that show text: the tags and values, plus a "text" entry
// with the string to display.
QVariantMap shownValue(const QString &typeTags, const QVariantList &values, const QString &text)
{
    QVariantMap value = hostValue(typeTags, values);
    value.insert("text", text);
    return value;
}

// Adds the mark expected while the desk does not follow the host. The map is taken by value, so
// the caller's copy stays unmarked.
QVariantMap showsOnly(QVariantMap value)
{
    value.insert("showsOnly", true);
    return value;
}

QByteArray message(const QString &address, const QString &typeTags, const QVariantList &values)
{
    return buildOscMessage(address, typeTags, values);
}

} // namespace

void FollowHostTest::init()
{
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
    backend = std::make_unique<TrimbalBackend>();
    host = std::make_unique<QUdpSocket>();
    // Port 0 lets the system pick a free port; the target's is read back below with localPort(),
    // so parallel runs do not clash over it.
    QVERIFY(host->bind(QHostAddress::LocalHost, 0));
    target = std::make_unique<QUdpSocket>();
    QVERIFY(target->bind(QHostAddress::LocalHost, 0));
    backend->setOscTargetPort(target->localPort());
    // The desk is loaded before the start, so the first datagram already finds its controls.
    loadDesk(deckJson);
    backend->startEmulation();
    // Port 9000 is fixed, so it has to be free on the machine for the tests to run.
    QVERIFY(backend->getIsRunning());
}

void FollowHostTest::cleanup()
{
    // The backend goes first, while the sockets and the folder that holds its log file still
    // exist.
    backend.reset();
    host.reset();
    target.reset();
    folder.reset();
}

// Writes the JSON to the same file each time and loads it, so a second call in a test replaces the
// desk of a running backend.
void FollowHostTest::loadDesk(const QByteArray &json)
{
    const QString path = QDir(folder->path()).filePath(QStringLiteral("desk.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(json), json.size());
    // Closing flushes the buffered data, without which the backend could read an incomplete file.
    file.close();
    // The spy exists before loading begins, and one load must give exactly one signal.
    QSignalSpy loaded(backend.get(), &TrimbalBackend::fixturesChanged);
    loadFixturesAndWait(*backend, path);
    QCOMPARE(loaded.size(), 1);
}

void FollowHostTest::sendFromHost(const QByteArray &datagram)
{
    QCOMPARE(host->writeDatagram(datagram, QHostAddress::LocalHost, 9000), datagram.size());
}

void FollowHostTest::waitUntilHandled()
{
    // Steps through 1 to 255 and back to 1: 0 gives 1, 254 gives 255, 255 gives 1. The value is
    // never 0, the channel's initial value, and always differs from the previous one, so the wait
    // below cannot be met by an old value.
    marker = marker % 255 + 1;
    // Sent from the same socket as the test's messages, so it arrives behind them. Channel 512
    // lies outside the desks used here and therefore yields no host value.
    sendFromHost(buildOscChannelMessage(0, 512, marker));
    QTRY_COMPARE(backend->getChannelValue(512), marker);
}

QStringList FollowHostTest::protocolErrorLines() const
{
    return withoutTimes(backend->getLogMessages()).filter(QStringLiteral("Protocol Error"));
}

QStringList FollowHostTest::hostAddressLines() const
{
    return withoutTimes(backend->getLogMessages()).filter(QStringLiteral("Host sends"));
}

// Builds the exact log line without its time. The argument is the address, a space and the type
// tags with their comma, such as "/other ,f".
static QString noControlUses(const char *addressAndTags)
{
    return QStringLiteral("[INFO] Host sends %1, which no control of the desk uses")
        .arg(QLatin1String(addressAndTags));
}

void FollowHostTest::hostValueReachesTheDesk_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVariantMap>("expected");

    // 0.5 is exact as a 32-bit float, as are 0.25 and 0.75 below, so they come back equal to the
    // doubles written here.
    QTest::newRow("fader float") << message("/deck1/volume", "f", {0.5})
                                 << QVariantMap{{"/deck1/volume", hostValue("f", {0.5})}};
    QTest::newRow("fader double") << message("/deck1/volume", "d", {0.125})
                                  << QVariantMap{{"/deck1/volume", hostValue("d", {0.125})}};
    QTest::newRow("fader int") << message("/deck1/volume", "i", {64})
                               << QVariantMap{{"/deck1/volume", hostValue("i", {64})}};
    // The tags T and F carry no argument data, hence the empty list sent; the value expected on
    // the desk is the boolean they stand for.
    QTest::newRow("button on") << message("/deck1/play", "T", {})
                               << QVariantMap{{"/deck1/play", hostValue("T", {true})}};
    QTest::newRow("button off") << message("/deck1/play", "F", {})
                                << QVariantMap{{"/deck1/play", hostValue("F", {false})}};
    // Two arguments in one message stay together as one value list under their address.
    QTest::newRow("pad") << message("/deck1/volume", "ff", {0.25, 0.75})
                         << QVariantMap{{"/deck1/volume", hostValue("ff", {0.25, 0.75})}};
}

void FollowHostTest::hostValueReachesTheDesk()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QVariantMap, expected);

    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    QSignalSpy errors(backend.get(), &TrimbalBackend::errorOccurred);
    sendFromHost(datagram);
    QVERIFY(values.wait(5000));
    // One message gives one emission, holding that address and nothing else.
    QCOMPARE(values.size(), 1);
    QCOMPARE(values.at(0).at(0).toMap(), expected);
    waitUntilHandled();
    QCOMPARE(protocolErrorLines(), QStringList());
    QCOMPARE(errors.size(), 0);
    // Gives a stray datagram 200 ms to arrive: a value from the host must not be sent back out to
    // the target.
    QVERIFY(!target->waitForReadyRead(200));
    // The inspector lists it all the same.
    QTRY_VERIFY(backend->getInspectorModel()->rowCount() >= 1);
    // The expected map has a single key, which is the address of the message sent.
    QCOMPARE(backend->getInspectorModel()->data(backend->getInspectorModel()->index(0),
                                                InspectorModel::AddressRole),
             expected.firstKey());
}

void FollowHostTest::bundleElementsAreFollowedOneByOne()
{
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    const QByteArray volume = message("/deck1/volume", "f", {0.5});
    // The unmatched element sits between two matched ones, so the test also shows that it does not
    // stop those behind it.
    sendFromHost(
        oscBundle(1, {volume, message("/other", "i", {1}), message("/deck1/play", "T", {})}));
    // Both matched elements arrive together in the first emission, while "/other" is only logged.
    QVERIFY(values.wait(5000));
    QCOMPARE(values.at(0).at(0).toMap(), (QVariantMap{{"/deck1/volume", hostValue("f", {0.5})},
                                                      {"/deck1/play", hostValue("T", {true})}}));
    waitUntilHandled();
    QCOMPARE(protocolErrorLines(), QStringList());
    QCOMPARE(hostAddressLines(), QStringList{noControlUses("/other ,i")});
}

// A message to an address of no control is the host talking, not a fault: it is named once.
void FollowHostTest::unmatchedMessageIsNoted()
{
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    QSignalSpy errors(backend.get(), &TrimbalBackend::errorOccurred);
    sendFromHost(message("/other", "f", {0.5}));
    sendFromHost(message("/other", "f", {0.75}));
    // Different tags on the same address do not give a second line: the address is noted once,
    // with the tags of its first message, here ",f".
    sendFromHost(message("/other", "i", {1}));
    waitUntilHandled();
    QCOMPARE(protocolErrorLines(), QStringList());
    QCOMPARE(hostAddressLines(), QStringList{noControlUses("/other ,f")});
    QCOMPARE(errors.size(), 0);
    // Emission may come later than the handling of the marker, so this allows another 200 ms for a
    // value that should not appear.
    QVERIFY(!values.wait(200));
}

void FollowHostTest::notFollowingNotesAddresses()
{
    QSignalSpy changes(backend.get(), &TrimbalBackend::followHostChanged);
    // Following is on by default, so switching it off is a real change and signals once.
    QVERIFY(backend->getFollowHost());
    backend->setFollowHost(false);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!backend->getFollowHost());

    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    QSignalSpy errors(backend.get(), &TrimbalBackend::errorOccurred);
    sendFromHost(message("/deck1/volume", "f", {0.5}));
    // Channel data is stored whether or not the desk follows: channel 12 reads 200 below, though
    // no host value is emitted for it.
    sendFromHost(buildOscChannelMessage(0, 12, 200));
    waitUntilHandled();
    QCOMPARE(protocolErrorLines(), QStringList());
    // While not following, even the address of an existing fader is logged as unused.
    QCOMPARE(hostAddressLines(), QStringList{noControlUses("/deck1/volume ,f")});
    QCOMPARE(errors.size(), 0);
    QCOMPARE(backend->getChannelValue(12), 200);
    QVERIFY(!values.wait(200));
}

void FollowHostTest::channelOfAControlWithoutAddress()
{
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    // Channel 11 has an address of its own, 14 belongs to no control.
    sendFromHost(buildOscChannelMessage(0, 11, 10));
    sendFromHost(buildOscChannelMessage(0, 12, 200));
    sendFromHost(buildOscChannelMessage(0, 14, 30));
    QVERIFY(values.wait(5000));
    waitUntilHandled();
    // Only channel 12 comes through, under the channel address built from universe 0 and its
    // number. Channel 11 is reached by its own address alone, and 14 lies past the deck's channels
    // 11 to 13.
    QCOMPARE(merged(values), (QVariantMap{{"/osc/channel/0/12", hostValue("i", {200})}}));
    QCOMPARE(backend->getChannelValue(12), 200);
    QCOMPARE(protocolErrorLines(), QStringList());
}

void FollowHostTest::onlyWhatChangedIsEmitted()
{
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    // Sends 0.1 to 0.5 in quick succession. The emissions may combine some of them, so only the
    // last value is certain; 0.5 is also exact as a float, which 0.1 is not.
    for (int step = 1; step <= 5; ++step) {
        sendFromHost(message("/deck1/volume", "f", {step / 10.0}));
    }
    waitUntilHandled();
    QTRY_VERIFY(!values.isEmpty());
    QTRY_COMPARE(merged(values).value("/deck1/volume").toMap(), hostValue("f", {0.5}));
    // Counted once the fader has settled, so the next emission can be tied to the button message.
    const qsizetype before = values.size();

    sendFromHost(message("/deck1/play", "T", {}));
    QTRY_COMPARE(values.size(), before + 1);
    // The whole map is compared: the fader's earlier value must not be sent again along with the
    // button's.
    QCOMPARE(values.last().at(0).toMap(), (QVariantMap{{"/deck1/play", hostValue("T", {true})}}));
}

void FollowHostTest::reloadedDeskIsFollowed()
{
    // The new desk has one control on channel 31, so the old fader's address now counts as unused
    // and is logged.
    loadDesk(R"({"fixtures": [{"id": "m", "universe": 0, "startChannel": 31, "channelCount": 1,
                 "capabilities": {"channels": {"31": {"oscAddress": "/mixer/master"}}}}]})");
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    sendFromHost(message("/deck1/volume", "f", {0.5}));
    sendFromHost(message("/mixer/master", "i", {100}));
    QVERIFY(values.wait(5000));
    waitUntilHandled();
    QCOMPARE(merged(values), (QVariantMap{{"/mixer/master", hostValue("i", {100})}}));
    QCOMPARE(hostAddressLines(), QStringList{noControlUses("/deck1/volume ,f")});
}

// An edit changes the controls as a load does: the new address is followed, the old one and a
// channel that now has an address are not.
void FollowHostTest::editedDeskIsFollowed()
{
    DeskEditor &editor = *backend->getDeskEditor();
    // Moves the fader on channel 11 from "/deck1/volume" to a new address while the backend is
    // running.
    QVERIFY(editor.setChannelField(0, 11, "oscAddress", "/deck1/gain"));
    // Channel 12 had no address before; once it has one, the channel message sent below no longer
    // yields a value for it.
    QVERIFY(editor.setChannelField(0, 12, "oscAddress", "/deck1/pitch"));
    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    sendFromHost(message("/deck1/volume", "f", {0.5}));
    sendFromHost(message("/deck1/gain", "f", {0.25}));
    sendFromHost(buildOscChannelMessage(0, 12, 200));
    QVERIFY(values.wait(5000));
    waitUntilHandled();
    QCOMPARE(merged(values), (QVariantMap{{"/deck1/gain", hostValue("f", {0.25})}}));
    QCOMPARE(hostAddressLines(), QStringList{noControlUses("/deck1/volume ,f")});
}

void FollowHostTest::controlsThatShowFollowRegardless_data()
{
    QTest::addColumn<bool>("follow");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVariantMap>("expected");

    const QString title = QStringLiteral("Title 1: Some Track");
    // Every case is listed twice, once following and once not, with the same datagram.
    for (const bool follow : {true, false}) {
        // Starts a row with its follow flag already filled in; each call below streams in the
        // other two columns.
        const auto row = [follow](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, follow ? "following" : "not following") << follow;
        };
        // The value itself is the same in both modes; when not following it only gains the
        // "showsOnly" mark.
        const auto expected = [follow](const QString &address, const QVariantMap &value) {
            return QVariantMap{{address, follow ? value : showsOnly(value)}};
        };
        row("label text") << message("/deck1/position", "s", {title})
                          << expected("/deck1/position", shownValue("s", {title}, title));
        // The float as sent, not the double it reads as.
        row("label float") << message("/deck1/position", "f", {0.3})
                           << expected("/deck1/position",
                                       shownValue("f", {double(0.3f)}, QStringLiteral("0.3")));
        // 2 to the power 40 does not fit in 32 bits, so its text shows that the full 64-bit number
        // is kept.
        row("label int64") << message("/deck1/position", "h", {qlonglong(1) << 40})
                           << expected("/deck1/position",
                                       shownValue("h", {qlonglong(1) << 40}, "1099511627776"));
        row("led on") << message("/deck1/playing", "T", {})
                      << expected("/deck1/playing", hostValue("T", {true}));
        row("led nil") << message("/deck1/playing", "N", {})
                       << expected("/deck1/playing", hostValue("N", {}));
        // The fader on channel 11 and the meter on channel 15 share this address. The text is
        // expected because of the meter; in the first test, where only a fader uses the address,
        // there is none.
        row("meter int") << message("/deck1/volume", "i", {96})
                         << expected("/deck1/volume", shownValue("i", {96}, "96"));
        row("meter double") << message("/deck1/volume", "d", {0.75})
                            << expected("/deck1/volume", shownValue("d", {0.75}, "0.75"));
        // A meter without an address takes the message of its channel, as a fader does, and here
        // no text is expected.
        row("meter on its channel") << buildOscChannelMessage(0, 14, 200)
                                    << expected("/osc/channel/0/14", hostValue("i", {200}));
    }
}

// While the desk follows the host every control takes its values; while it does not, the
// controls that show values still take theirs, marked for them alone, and the fader on channel
// 16 gets nothing.
void FollowHostTest::controlsThatShowFollowRegardless()
{
    QFETCH(bool, follow);
    QFETCH(QByteArray, datagram);
    QFETCH(QVariantMap, expected);
    // Replaces the desk loaded in init() before the follow flag is set and anything is sent.
    loadDesk(showingDeskJson);
    backend->setFollowHost(follow);

    QSignalSpy values(backend.get(), &TrimbalBackend::hostValuesReceived);
    // Sent ahead of the datagram under test, so it has been dealt with by the time the results are
    // compared.
    sendFromHost(buildOscChannelMessage(0, 16, 30));
    sendFromHost(datagram);
    QVERIFY(values.wait(5000));
    waitUntilHandled();
    QVariantMap all = merged(values);
    if (follow) {
        // take() checks the fader's value and removes it, so the remaining map can be compared
        // with the row's. When not following nothing is removed, and a value for channel 16 would
        // make the comparison below fail.
        QCOMPARE(all.take("/osc/channel/0/16").toMap(), hostValue("i", {30}));
    }
    QCOMPARE(all, expected);
    QCOMPARE(protocolErrorLines(), QStringList());
    QVERIFY(!target->waitForReadyRead(100));
}

QTEST_MAIN(FollowHostTest)
#include "tst_followhost.moc"
