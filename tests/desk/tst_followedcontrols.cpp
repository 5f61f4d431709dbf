#include "desk/deskmodel.h"
#include "desk/followedcontrols.h"
#include "deskedits.h"
#include "log/backendlog.h"
#include "osc/oscencoding.h"
#include "receive/receiveprocessor.h"
#include "sessions/sessionrecorder.h"

#include <QTest>

#include <numeric>

// The controls that follow the host, kept across edits by the desk model: what it hands the
// receiving thread after an edit must be what a fresh read of the edited desk gives, counts of
// shared addresses and channels included.
class FollowedControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void anEditFollowsAsAFreshRead_data();
    void anEditFollowsAsAFreshRead();
    void aDeskReadAfreshFollowsItsControls();
    void controlsThatShowAreKnownApart_data();
    void controlsThatShowAreKnownApart();
    void anEditOfAControlTypeFollowsAsAFreshRead();
    void valuesNotedForControlsThatStopFollowingAreDropped();
    void aReplayedPacketGivesTheTextOfWhatShowsIt();
};

namespace {

// One fixture on universe 0 whose channels from 1 on have these control types and addresses.
QVariantList deskOf(const QList<QPair<QString, QString>> &controls)
{
    QVariantMap channels;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QVariantMap entry{{QStringLiteral("controlType"), controls[i].first}};
        if (!controls[i].second.isEmpty()) {
            entry.insert(QStringLiteral("oscAddress"), controls[i].second);
        }
        channels.insert(QString::number(i + 1), entry);
    }
    return {QVariantMap{
        {QStringLiteral("id"), QStringLiteral("deck")},
        {QStringLiteral("universe"), 0},
        {QStringLiteral("startChannel"), 1},
        {QStringLiteral("channelCount"), controls.size()},
        {QStringLiteral("capabilities"), QVariantMap{{QStringLiteral("channels"), channels}}}}};
}

qint64 channelKey(int channel)
{
    return FollowedControls::channelKey(0, channel);
}

} // namespace

void FollowedControlsTest::anEditFollowsAsAFreshRead_data()
{
    deskedits::addRows();
}

void FollowedControlsTest::anEditFollowsAsAFreshRead()
{
    QFETCH(QVariantList, before);
    QFETCH(QVariantList, after);
    DeskModel model;
    model.setFixtures(before);
    const std::shared_ptr<const FollowedControls> beforeEdit = model.followedControls();
    model.setFixtures(after);
    const FollowedControls edited = *model.followedControls();
    const FollowedControls fresh = FollowedControls::ofFixtures(after);
    QCOMPARE(edited.addresses, fresh.addresses);
    QCOMPARE(edited.channels, fresh.channels);
    QCOMPARE(edited.shownAddresses, fresh.shownAddresses);
    QCOMPARE(edited.shownChannels, fresh.shownChannels);
    QCOMPARE(beforeEdit->addresses, FollowedControls::ofFixtures(before).addresses);
}

void FollowedControlsTest::aDeskReadAfreshFollowsItsControls()
{
    const FollowedControls controls = FollowedControls::ofFixtures(deskedits::desk());
    const QHash<QString, int> addresses{
        {"/deck/volume", 1}, {"/deck/play", 1}, {"/shared", 2}, {"/fx/xy", 1}, {"/deck2/play", 1}};
    QCOMPARE(controls.addresses, addresses);
    const QHash<qint64, int> channels{
        {FollowedControls::channelKey(0, 3), 1},  {FollowedControls::channelKey(0, 11), 1},
        {FollowedControls::channelKey(0, 12), 1}, {FollowedControls::channelKey(1, 1), 1},
        {FollowedControls::channelKey(2, 5), 1},  {FollowedControls::channelKey(2, 6), 1},
        {FollowedControls::channelKey(2, 7), 1},  {FollowedControls::channelKey(2, 8), 1}};
    QCOMPARE(controls.channels, channels);
}

void FollowedControlsTest::controlsThatShowAreKnownApart_data()
{
    using Controls = QList<QPair<QString, QString>>;
    QTest::addColumn<Controls>("controls");
    QTest::addColumn<QStringList>("shownAddresses");
    QTest::addColumn<QList<int>>("shownChannels");

    QTest::newRow("each kind that shows")
        << Controls{{"label", "/deck1/position"}, {"led", "/deck1/playing"}, {"meter", "/deck1/vu"}}
        << QStringList{"/deck1/position", "/deck1/playing", "/deck1/vu"} << QList<int>{};
    QTest::newRow("controls that send")
        << Controls{{"fader", "/a"}, {"button", "/b"}, {"xy", "/c"}, {"", "/d"}, {"", ""}}
        << QStringList{} << QList<int>{};
    // The type compares exactly, as the desk reads it: "Meter" is a fader.
    QTest::newRow("other letters")
        << Controls{{"Meter", "/deck1/vu"}, {"LABEL", ""}} << QStringList{} << QList<int>{};
    QTest::newRow("without an address, the channel")
        << Controls{{"fader", ""}, {"meter", ""}, {"led", ""}} << QStringList{} << QList<int>{2, 3};
    QTest::newRow("an address a fader shares")
        << Controls{{"fader", "/deck1/volume"}, {"meter", "/deck1/volume"}}
        << QStringList{"/deck1/volume"} << QList<int>{};
}

void FollowedControlsTest::controlsThatShowAreKnownApart()
{
    using Controls = QList<QPair<QString, QString>>;
    QFETCH(Controls, controls);
    QFETCH(QStringList, shownAddresses);
    QFETCH(QList<int>, shownChannels);

    const FollowedControls followed = FollowedControls::ofFixtures(deskOf(controls));
    QStringList addresses = followed.shownAddresses.keys();
    addresses.sort();
    shownAddresses.sort();
    QCOMPARE(addresses, shownAddresses);
    QHash<qint64, int> channels;
    for (const int channel : shownChannels) {
        channels.insert(channelKey(channel), 1);
    }
    QCOMPARE(followed.shownChannels, channels);
    // Every control follows the host while the desk does; those that show follow it alone.
    const QList<int> counts = followed.addresses.values() + followed.channels.values();
    QCOMPARE(std::accumulate(counts.cbegin(), counts.cend(), 0), controls.size());
    const FollowedControls shown = followed.shownOnly();
    QCOMPARE(shown.addresses, followed.shownAddresses);
    QCOMPARE(shown.channels, followed.shownChannels);
}

// A fader turned into a meter and back, on a shared address: the counts stay those of a fresh
// read.
void FollowedControlsTest::anEditOfAControlTypeFollowsAsAFreshRead()
{
    const QVariantList faders = deskOf({{"fader", "/vu"}, {"fader", "/vu"}, {"fader", ""}});
    const QVariantList meters = deskOf({{"meter", "/vu"}, {"fader", "/vu"}, {"led", ""}});
    DeskModel model;
    model.setFixtures(faders);
    model.setFixtures(meters);
    FollowedControls edited = *model.followedControls();
    QCOMPARE(edited.addresses, (QHash<QString, int>{{"/vu", 2}}));
    QCOMPARE(edited.shownAddresses, (QHash<QString, int>{{"/vu", 1}}));
    QCOMPARE(edited.shownChannels, (QHash<qint64, int>{{channelKey(3), 1}}));
    model.setFixtures(faders);
    edited = *model.followedControls();
    QCOMPARE(edited.shownAddresses, (QHash<QString, int>{}));
    QCOMPARE(edited.shownChannels, (QHash<qint64, int>{}));
    QCOMPARE(edited.addresses, FollowedControls::ofFixtures(faders).addresses);
}

// Values the processor noted for the fader while the desk followed the host are not handed on
// once only the controls that show values follow it; the label's value is, with its text.
void FollowedControlsTest::valuesNotedForControlsThatStopFollowingAreDropped()
{
    const auto followed = std::make_shared<const FollowedControls>(FollowedControls::ofFixtures(
        deskOf({{"fader", "/deck1/volume"}, {"label", "/deck1/position"}, {"fader", ""}})));
    BackendLog log(500);
    SessionRecorder recorder;
    ReceiveProcessor processor(&log, &recorder);
    processor.setFollowedControls(followed);
    const auto receive = [&processor](const QByteArray &data) {
        processor.handleReceivedDatagram({data, QHostAddress::LocalHost, 9000, 0});
    };
    receive(buildOscMessage("/deck1/volume", "f", {0.5}));
    receive(buildOscMessage("/deck1/position", "f", {0.1}));
    receive(buildOscChannelMessage(0, 3, 100));

    processor.setFollowedControls(std::make_shared<const FollowedControls>(followed->shownOnly()));
    const QHash<QString, QVariantMap> values = processor.takeResults().hostValues;

    QCOMPARE(values.keys(), QStringList{"/deck1/position"});
    QCOMPARE(
        values.value("/deck1/position"),
        (QVariantMap{{"typeTags", "f"}, {"values", QVariantList{double(0.1f)}}, {"text", "0.1"}}));
}

// What a replay sends reaches a label as the host's would: with the float's text as sent; the
// fader at another address gets no text.
void FollowedControlsTest::aReplayedPacketGivesTheTextOfWhatShowsIt()
{
    const FollowedControls followed = FollowedControls::ofFixtures(
        deskOf({{"fader", "/deck1/volume"}, {"label", "/deck1/position"}}));
    const QHash<QString, QVariantMap> values = followed.valuesOfSentPacket(
        decodeOscPacket(buildOscMessage("/deck1/position", "f", {0.1})));
    QCOMPARE(values.value("/deck1/position").value("text").toString(), QStringLiteral("0.1"));
    const QHash<QString, QVariantMap> fader =
        followed.valuesOfSentPacket(decodeOscPacket(buildOscMessage("/deck1/volume", "f", {0.1})));
    QVERIFY(fader.contains("/deck1/volume"));
    QVERIFY(!fader.value("/deck1/volume").contains("text"));
}

QTEST_GUILESS_MAIN(FollowedControlsTest)
#include "tst_followedcontrols.moc"
