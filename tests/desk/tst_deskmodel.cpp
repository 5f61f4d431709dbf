/*
 * Hands lists of fixture maps to a DeskModel and checks what it makes of them: rows of strips for
 * a given width and height, an index from host keys to controls, and a stored state for controls
 * that are not in view. Strips are read through StripsRole, the index through hostTargets(), the
 * state through controlState(). A state key is the strip's key, a slash and the channel's
 * zero-based place, so "a/2" is the third channel of "a". Host values enter through followHost()
 * and go to the attached control for a key or, where none is attached, into its stored state. Most
 * tests use a bare model; loading is tested through a TrimbalBackend.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "desk/deskmodel.h"
#include "desk/followedcontrols.h"
#include "deskedits.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

// The desk model: strips packed into rows as a flow lays them out, and the controls' state kept
// across views and edits, keyed by fixture id and channel place.
class DeskModelTest : public QObject
{
    Q_OBJECT

private slots:
    void packsStripsIntoRows_data();
    void packsStripsIntoRows();
    void placesEachStripInItsRow_data();
    void placesEachStripInItsRow();
    void padWidthFollowsTheStripHeight();
    void rowOfStrip();
    void stateSurvivesAnEditThatKeepsTheControl_data();
    void stateSurvivesAnEditThatKeepsTheControl();
    void repeatedIdsNameOneStripEach();
    void hostTargets_data();
    void hostTargets();
    void followHostReachesControlsInAndOutOfView();
    void aValueForControlsThatShowReachesThemAlone();
    void anEditIndexesAsAFreshRead_data();
    void anEditIndexesAsAFreshRead();
    void loadingADeskForgetsTheState();
    void aLayoutThatPacksTheSameKeepsTheRows();
    void aWiderDeskWidensAStripWiderThanIt();

private:
    // Builds a fixture whose name equals its id and which always starts at channel 1. `channels`
    // is keyed from "1", and channels without an entry in it are plain faders.
    static QVariantMap fixture(const QString &id, int channelCount,
                               const QVariantMap &channels = {}, int universe = 0);
    // The number of strips in each row from the top; an empty list means that the model shows no
    // rows.
    static QList<int> rowSizes(const DeskModel &model);
    // Every row's strips, and the targets of every host key the fixtures' controls come under,
    // each key's in the order of their state keys.
    static QVariantList everything(const DeskModel &model, const QVariantList &fixtures);
    // Each row as its strips' "x:width".
    static QStringList rowPlaces(const DeskModel &model);
};

QVariantMap DeskModelTest::fixture(const QString &id, int channelCount, const QVariantMap &channels,
                                   int universe)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), id},
            {QStringLiteral("universe"), universe},
            {QStringLiteral("startChannel"), 1},
            {QStringLiteral("channelCount"), channelCount},
            {QStringLiteral("capabilities"), QVariantMap{{QStringLiteral("channels"), channels}}}};
}

QList<int> DeskModelTest::rowSizes(const DeskModel &model)
{
    QList<int> sizes;
    for (int row = 0; row < model.rowCount(); ++row) {
        sizes.append(model.data(model.index(row), DeskModel::StripsRole).toList().size());
    }
    return sizes;
}

QStringList DeskModelTest::rowPlaces(const DeskModel &model)
{
    // A whole number prints without decimals, 186.0 as "186", which the expected texts count on.
    // Strips are parted by a blank, as in "0:368 376:186".
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList places;
        for (const QVariant &strip : model.data(model.index(row), DeskModel::StripsRole).toList()) {
            const QVariantMap map = strip.toMap();
            places.append(QStringLiteral("%1:%2")
                              .arg(map.value(QStringLiteral("x")).toReal())
                              .arg(map.value(QStringLiteral("width")).toReal()));
        }
        rows.append(places.join(QLatin1Char(' ')));
    }
    return rows;
}

void DeskModelTest::packsStripsIntoRows_data()
{
    QTest::addColumn<QVariantList>("fixtures");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<QList<int>>("rows");

    // A strip of 3 faders is 170 + 16 wide, of 8 faders 8 × 44 + 16 = 368; 8 between strips.
    const QVariantList three{fixture("a", 3), fixture("b", 3), fixture("c", 3)};
    // Three strips and two gaps take 3 × 186 + 2 × 8 = 574, so this width fits exactly and one
    // less pushes the third strip onto a new row.
    QTest::newRow("all on one row") << three << 574.0 << QList<int>{3};
    QTest::newRow("one short") << three << 573.0 << QList<int>{2, 1};
    QTest::newRow("one a row") << three << 200.0 << QList<int>{1, 1, 1};
    // A strip that does not fit even alone still gets a row, so no strip is lost on a narrow desk.
    QTest::newRow("wider than the desk") << three << 100.0 << QList<int>{1, 1, 1};
    // 368 + 8 + 186 = 562 fits in 600 and another 368 does not; the same pair then fills the
    // second row.
    QTest::newRow("mixed widths") << QVariantList{fixture("a", 8), fixture("b", 3), fixture("c", 8),
                                                  fixture("d", 3)}
                                  << 600.0 << QList<int>{2, 2};
    QTest::newRow("empty desk") << QVariantList{} << 600.0 << QList<int>{};
    // Without a usable width there are no rows, though the strips still count: the test compares
    // getStripCount() with the number of fixtures in these rows too.
    QTest::newRow("no width yet") << three << 0.0 << QList<int>{};
    QTest::newRow("no room") << three << -16.0 << QList<int>{};
}

void DeskModelTest::packsStripsIntoRows()
{
    QFETCH(QVariantList, fixtures);
    QFETCH(qreal, width);
    QFETCH(QList<int>, rows);
    DeskModel model;
    model.setLayoutWidth(width);
    model.setFixtures(fixtures);
    QCOMPARE(rowSizes(model), rows);
    QCOMPARE(model.getStripCount(), fixtures.size());
    // Rows without any strip have no first strip to look at, and constFirst() must not be called
    // on an empty list.
    if (!rows.isEmpty()) {
        const QVariantMap first =
            model.data(model.index(0), DeskModel::StripsRole).toList().constFirst().toMap();
        // The strip carries the whole fixture record beside its key and its index in the desk.
        QCOMPARE(first.value(QStringLiteral("fixture")), fixtures.constFirst());
        QCOMPARE(first.value(QStringLiteral("key")), QStringLiteral("a"));
        QCOMPARE(first.value(QStringLiteral("index")), 0);
    }
}

void DeskModelTest::placesEachStripInItsRow_data()
{
    QTest::addColumn<QVariantList>("fixtures");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<QStringList>("rows");

    // 186 for 3 faders, 368 for 8, 8 between strips; a strip wider than the desk is as wide.
    QTest::newRow("mixed widths") << QVariantList{fixture("a", 8), fixture("b", 3), fixture("c", 3),
                                                  fixture("d", 8)}
                                  << 600.0 << QStringList{"0:368 376:186", "0:186 194:368"};
    // 512 faders would need far more than 1000, so the strip is cut to the desk's width and has
    // its row to itself; the strip after it starts a new one.
    QTest::newRow("wider than the desk")
        << QVariantList{fixture("a", 3), fixture("b", 512), fixture("c", 3)} << 1000.0
        << QStringList{"0:186", "0:1000", "0:186"};
    // Six buttons take a grid of 3 × 56 + 2 × 4.
    QVariantMap buttons;
    for (int channel = 1; channel <= 6; ++channel) {
        buttons.insert(QString::number(channel),
                       QVariantMap{{QStringLiteral("controlType"), QStringLiteral("button")}});
    }
    // The grid is 176 wide, and with 16 around it the strip takes 192, so the next starts at 200.
    // That strip has one fader and is still 186 wide, like one with three: 170 is the least its
    // controls take.
    QTest::newRow("buttons") << QVariantList{fixture("a", 6, buttons), fixture("b", 1)} << 1000.0
                             << QStringList{"0:192 200:186"};
    // A label is 96 wide, an LED and a meter as wide as a fader: 96 + 3 × 40 + 4 × 4 + 16.
    QVariantMap shown;
    const QStringList kinds{"label", "led", "meter"};
    for (int channel = 1; channel <= 3; ++channel) {
        // Channel keys count from 1 and the list from 0. Channel 4 gets no entry, so it is a fader
        // and supplies the third of the 40s in the sum above.
        shown.insert(QString::number(channel),
                     QVariantMap{{QStringLiteral("controlType"), kinds[channel - 1]}});
    }
    QTest::newRow("controls that show") << QVariantList{fixture("a", 4, shown), fixture("b", 1)}
                                        << 1000.0 << QStringList{"0:248 256:186"};
}

// The view places the strips where the model says, so that it lays out nothing itself.
void DeskModelTest::placesEachStripInItsRow()
{
    QFETCH(QVariantList, fixtures);
    QFETCH(qreal, width);
    QFETCH(QStringList, rows);
    DeskModel model;
    model.setLayoutWidth(width);
    model.setFixtures(fixtures);
    QCOMPARE(rowPlaces(model), rows);
}

// An XY pad is as wide as its row is high, so a taller strip can push a strip onto a new row.
void DeskModelTest::padWidthFollowsTheStripHeight()
{
    const QVariantMap pad{{QStringLiteral("controlType"), QStringLiteral("xy")}};
    DeskModel model;
    // Chosen between the two sums: the tall pad needs 256 + 8 + 186 = 450 and wraps, while the
    // lower one needs 370 and does not.
    model.setLayoutWidth(420);
    model.setStripHeaderHeight(40);
    model.setStripHeight(300);
    // The row is 300 - 16 - 40 - 8 = 236 high: a strip of 236 + 4 + 16 = 256 and one of 186.
    model.setFixtures({fixture("pad", 1, {{QStringLiteral("1"), pad}}), fixture("b", 3)});
    QCOMPARE(rowSizes(model), (QList<int>{1, 1}));
    // Changing the height alone must pack the strips again, with no new setFixtures() call.
    model.setStripHeight(220);
    // 156 + 4 + 16 = 176, and 176 + 8 + 186 = 370 fits.
    QCOMPARE(rowSizes(model), (QList<int>{2}));
    // A desk not yet given its height has nothing to show.
    model.setStripHeight(0);
    QCOMPARE(rowSizes(model), QList<int>{});
}

void DeskModelTest::rowOfStrip()
{
    DeskModel model;
    // Two strips take 380 and three would take 574, so the rows hold two strips and the seventh
    // stands alone.
    model.setLayoutWidth(400);
    QVariantList fixtures;
    for (int i = 0; i < 7; ++i) {
        fixtures.append(fixture(QString::number(i), 3));
    }
    model.setFixtures(fixtures);
    QCOMPARE(rowSizes(model), (QList<int>{2, 2, 2, 1}));
    QCOMPARE(model.rowOfStrip(0), 0);
    // Strip indices count through the whole desk from 0, so strip 3 is the second one in row 1.
    QCOMPARE(model.rowOfStrip(3), 1);
    QCOMPARE(model.rowOfStrip(6), 3);
    // An index outside the desk gives -1 on either side, where 7 is the first one past the end.
    QCOMPARE(model.rowOfStrip(7), -1);
    QCOMPARE(model.rowOfStrip(-1), -1);
}

void DeskModelTest::stateSurvivesAnEditThatKeepsTheControl_data()
{
    QTest::addColumn<QVariantList>("edited");
    QTest::addColumn<QString>("stateKey");
    QTest::addColumn<bool>("kept");

    // Both a new fixture in front and a changed order leave "a/2" in place, because the key holds
    // the fixture's id and not its position on the desk.
    QTest::newRow("fixture moved down the desk")
        << QVariantList{fixture("new", 3), fixture("b", 3), fixture("a", 3)}
        << QStringLiteral("a/2") << true;
    QTest::newRow("fixture renamed")
        << QVariantList{fixture("a", 3)} << QStringLiteral("a/1") << true;
    // With two channels left the places are 0 and 1, so the control at place 2 is gone and its
    // state with it.
    QTest::newRow("channel removed")
        << QVariantList{fixture("a", 2), fixture("b", 3)} << QStringLiteral("a/2") << false;
    QTest::newRow("fixture removed")
        << QVariantList{fixture("b", 3)} << QStringLiteral("a/0") << false;
    QTest::newRow("other fixture unaffected")
        << QVariantList{fixture("b", 3)} << QStringLiteral("b/0") << true;
}

void DeskModelTest::stateSurvivesAnEditThatKeepsTheControl()
{
    QFETCH(QVariantList, edited);
    QFETCH(QString, stateKey);
    QFETCH(bool, kept);
    DeskModel model;
    // No layout width is set in this test: state is kept by key and does not depend on the rows.
    model.setFixtures({fixture("a", 3), fixture("b", 3)});
    const QVariantMap state{{QStringLiteral("value"), 200}, {QStringLiteral("lastSent"), 200}};
    for (const char *key : {"a/0", "a/1", "a/2", "b/0"}) {
        model.keepControlState(QString::fromLatin1(key), state);
    }
    model.setFixtures(edited);
    // controlState() answers an empty map for a control without state, so that is what a dropped
    // one must give.
    QCOMPARE(model.controlState(stateKey), kept ? state : QVariantMap());
}

void DeskModelTest::repeatedIdsNameOneStripEach()
{
    DeskModel model;
    // Four strips take 4 × 186 + 3 × 8 = 768, so all of them are in row 0, the only row read
    // below.
    model.setLayoutWidth(1000);
    model.setFixtures({fixture("x", 1), fixture("x", 1), fixture("", 1), fixture("", 1)});
    QStringList keys;
    for (const QVariant &strip : model.data(model.index(0), DeskModel::StripsRole).toList()) {
        keys.append(strip.toMap().value(QStringLiteral("key")).toString());
    }
    // The first strip with an id keeps it as its key and the next one gets "#1" added, for an
    // empty id as well. Without distinct keys two strips would share one state.
    QCOMPARE(keys, (QStringList{"x", "x#1", "", "#1"}));
}

void DeskModelTest::hostTargets_data()
{
    QTest::addColumn<QString>("hostKey");
    QTest::addColumn<QVariantList>("targets");

    // Builds the exact map that an entry of hostTargets() must equal. "mode" and "showsOnly" are
    // expected even where they are empty or false, so leaving them out would fail the comparison.
    const auto target = [](const char *stateKey, const char *kind, const char *address,
                           const char *mode, bool showsOnly = false) {
        return QVariantMap{{QStringLiteral("stateKey"), QString::fromLatin1(stateKey)},
                           {QStringLiteral("kind"), QString::fromLatin1(kind)},
                           {QStringLiteral("oscAddress"), QString::fromLatin1(address)},
                           {QStringLiteral("mode"), QString::fromLatin1(mode)},
                           {QStringLiteral("showsOnly"), showsOnly}};
    };
    // One address can drive controls on several strips; they are listed in the order of the desk.
    QTest::newRow("addressed fader on two strips")
        << QStringLiteral("/deck1/volume")
        << QVariantList{target("deck/0", "fader", "/deck1/volume", ""),
                        target("mirror/0", "fader", "/deck1/volume", "")};
    // The button's entry has no "mode", and the model reports it as "toggle".
    QTest::newRow("toggle") << QStringLiteral("/deck1/play")
                            << QVariantList{target("deck/1", "button", "/deck1/play", "toggle")};
    QTest::newRow("momentary") << QStringLiteral("/deck1/cue")
                               << QVariantList{
                                      target("deck/2", "button", "/deck1/cue", "momentary")};
    QTest::newRow("pad") << QStringLiteral("/fx/xy")
                         << QVariantList{target("deck/3", "xy", "/fx/xy", "")};
    // A control without an address is reached by its universe and channel. The deck is in universe
    // 4 and its fifth channel has no entry, so the key ends in 4/5 while the state key, counted
    // from 0, ends in 4.
    QTest::newRow("channel of a fader without address")
        << QStringLiteral("/osc/channel/4/5") << QVariantList{target("deck/4", "fader", "", "")};
    QTest::newRow("label") << QStringLiteral("/deck1/position")
                           << QVariantList{
                                  target("mirror/1", "label", "/deck1/position", "", true)};
    QTest::newRow("led") << QStringLiteral("/deck1/playing")
                         << QVariantList{target("mirror/2", "led", "/deck1/playing", "", true)};
    // The entry holds an empty oscAddress, which counts as no address, so the meter too is found
    // by its channel, the fourth in universe 0.
    QTest::newRow("meter without address")
        << QStringLiteral("/osc/channel/0/4")
        << QVariantList{target("mirror/3", "meter", "", "", true)};
    QTest::newRow("unknown") << QStringLiteral("/nobody") << QVariantList{};
    // The deck has five channels, so channel 6 belongs to no control and the list is empty.
    QTest::newRow("channel past the fixture")
        << QStringLiteral("/osc/channel/4/6") << QVariantList{};
}

void DeskModelTest::hostTargets()
{
    QFETCH(QString, hostKey);
    QFETCH(QVariantList, targets);
    // Leaves "controlType" and "mode" out when they are empty instead of storing empty texts, so
    // the model's defaults for missing keys are what gets tested.
    const auto entry = [](const QString &address, const QString &type = {},
                          const QString &mode = {}) {
        QVariantMap map{{QStringLiteral("oscAddress"), address}};
        if (!type.isEmpty()) {
            map.insert(QStringLiteral("controlType"), type);
        }
        if (!mode.isEmpty()) {
            map.insert(QStringLiteral("mode"), mode);
        }
        return map;
    };
    DeskModel model;
    model.setFixtures(
        {fixture(
             "deck", 5,
             {{QStringLiteral("1"), entry(QStringLiteral("/deck1/volume"))},
              {QStringLiteral("2"), entry(QStringLiteral("/deck1/play"), QStringLiteral("button"))},
              {QStringLiteral("3"), entry(QStringLiteral("/deck1/cue"), QStringLiteral("button"),
                                          QStringLiteral("momentary"))},
              {QStringLiteral("4"), entry(QStringLiteral("/fx/xy"), QStringLiteral("xy"))}},
             4),
         fixture(
             "mirror", 4,
             {{QStringLiteral("1"), entry(QStringLiteral("/deck1/volume"))},
              {QStringLiteral("2"),
               entry(QStringLiteral("/deck1/position"), QStringLiteral("label"))},
              {QStringLiteral("3"), entry(QStringLiteral("/deck1/playing"), QStringLiteral("led"))},
              {QStringLiteral("4"), entry(QString(), QStringLiteral("meter"))}})});
    QCOMPARE(model.hostTargets(hostKey), targets);
}

namespace {

// A control in view, as the window's controls take the host's values.
class FollowingControl : public QObject
{
    Q_OBJECT

public:
    // The values in the order they arrived and as they were handed over, so a test can check both
    // how many came and that nothing was converted on the way.
    QVariantList taken;

    // Being invokable, it can be called by name through the meta-object by code that knows nothing
    // of this class.
    Q_INVOKABLE void followHost(const QVariant &value) { taken.append(value); }
};

// Builds a host value in the form followHost() is given: OSC type tags, such as "f" for a float,
// "i" for an integer and "T" for true, beside the list of arguments.
QVariantMap host(const QString &typeTags, const QVariantList &values)
{
    return {{QStringLiteral("typeTags"), typeTags}, {QStringLiteral("values"), values}};
}

} // namespace

// A control in view is handed the value as it came, to show or hold back while the hand holds
// it; the state of one out of view takes it at once, as the control will show it; a control
// that went or was handed another channel takes nothing more.
void DeskModelTest::followHostReachesControlsInAndOutOfView()
{
    const QVariantMap toggle{{QStringLiteral("oscAddress"), QStringLiteral("/p")},
                             {QStringLiteral("controlType"), QStringLiteral("button")}};
    DeskModel model;
    model.setFixtures({fixture(
        "deck", 3,
        {{QStringLiteral("1"), QVariantMap{{QStringLiteral("oscAddress"), QStringLiteral("/v")}}},
         {QStringLiteral("2"), toggle}})});
    FollowingControl shown;
    model.attachControl(QStringLiteral("deck/0"), &shown);
    QCOMPARE(model.attachedControl(QStringLiteral("deck/0")), &shown);
    QCOMPARE(model.attachedControlCount(), 1);
    // The third channel has no address and is reached by its channel key. "/nobody" matches no
    // control and must pass without effect.
    const QVariantMap values{{QStringLiteral("/v"), host(QStringLiteral("f"), {0.5})},
                             {QStringLiteral("/p"), host(QStringLiteral("T"), {true})},
                             {QStringLiteral("/osc/channel/0/3"), host(QStringLiteral("i"), {77})},
                             {QStringLiteral("/nobody"), host(QStringLiteral("f"), {1.0})}};
    model.followHost(values);
    QCOMPARE(shown.taken, QVariantList{values.value(QStringLiteral("/v"))});
    // The attached control was given the value itself, so the model stores nothing for it; writing
    // the state is then left to the control.
    QCOMPARE(model.controlState(QStringLiteral("deck/0")), QVariantMap());
    // A true switches the toggle on in its stored state.
    QCOMPARE(
        model.controlState(QStringLiteral("deck/1")),
        (QVariantMap{{QStringLiteral("checked"), true}, {QStringLiteral("hostPressed"), false}}));
    // An integer is taken as it is, 77 for 77, while a float is scaled from 0..1 to 0..255, so the
    // 1.0 sent further down becomes 255. "lastSent" follows the value in both cases.
    QCOMPARE(model.controlState(QStringLiteral("deck/2")),
             (QVariantMap{{QStringLiteral("value"), 77}, {QStringLiteral("lastSent"), 77}}));

    FollowingControl other;
    // Detaching names the control as well as the key, and a mismatch is ignored. A control that
    // goes late therefore cannot unhook the one that has since taken its key.
    model.detachControl(QStringLiteral("deck/0"), &other);
    QCOMPARE(model.attachedControl(QStringLiteral("deck/0")), &shown);
    model.detachControl(QStringLiteral("deck/0"), &shown);
    QCOMPARE(model.attachedControlCount(), 0);
    // With the control detached, the same address now ends up in the stored state and `shown` gets
    // nothing more.
    model.followHost({{QStringLiteral("/v"), host(QStringLiteral("f"), {1.0})}});
    QCOMPARE(shown.taken.size(), 1);
    QCOMPARE(model.controlState(QStringLiteral("deck/0")),
             (QVariantMap{{QStringLiteral("value"), 255}, {QStringLiteral("lastSent"), 255}}));

    {
        // This control is destroyed at the end of the block without being detached. The model must
        // forget it by itself, or the next value would go to a dead object instead of the state.
        FollowingControl gone;
        model.attachControl(QStringLiteral("deck/0"), &gone);
    }
    QCOMPARE(model.attachedControlCount(), 0);
    model.followHost({{QStringLiteral("/v"), host(QStringLiteral("f"), {0.0})}});
    QCOMPARE(model.controlState(QStringLiteral("deck/0")),
             (QVariantMap{{QStringLiteral("value"), 0}, {QStringLiteral("lastSent"), 0}}));
}

// While the desk does not follow the host the backend marks the values "showsOnly": a fader and a
// meter share an address, and a channel, and only the meter takes them, in view or out of it.
void DeskModelTest::aValueForControlsThatShowReachesThemAlone()
{
    const auto entry = [](const QString &type, const QString &address) {
        QVariantMap channel{{QStringLiteral("controlType"), type}};
        if (!address.isEmpty()) {
            channel.insert(QStringLiteral("oscAddress"), address);
        }
        return channel;
    };
    DeskModel model;
    // Places 0 and 1 will be in view and places 2 and 3 are the same kinds out of view, so each
    // kind is tested both ways. The label has no address and listens to channel 5 of universe 0.
    model.setFixtures({fixture("deck", 6,
                               {{QStringLiteral("1"), entry(QStringLiteral("fader"), "/vu")},
                                {QStringLiteral("2"), entry(QStringLiteral("meter"), "/vu")},
                                {QStringLiteral("3"), entry(QStringLiteral("fader"), "/vu")},
                                {QStringLiteral("4"), entry(QStringLiteral("meter"), "/vu")},
                                {QStringLiteral("5"), entry(QStringLiteral("label"), QString())},
                                {QStringLiteral("6"), entry(QStringLiteral("button"), "/vu")}})});
    FollowingControl faderInView;
    FollowingControl meterInView;
    model.attachControl(QStringLiteral("deck/0"), &faderInView);
    model.attachControl(QStringLiteral("deck/1"), &meterInView);
    QVariantMap level = host(QStringLiteral("f"), {0.5});
    // The level brings its own text, which the meter stores beside the number. The channel value
    // below has none, and the label's text is then made from the value: 51 gives "51".
    level.insert(QStringLiteral("text"), QStringLiteral("0.5"));
    level.insert(QStringLiteral("showsOnly"), true);
    QVariantMap channel = host(QStringLiteral("i"), {51});
    channel.insert(QStringLiteral("showsOnly"), true);
    model.followHost(
        {{QStringLiteral("/vu"), level}, {QStringLiteral("/osc/channel/0/5"), channel}});

    QCOMPARE(faderInView.taken, QVariantList());
    QCOMPARE(meterInView.taken, QVariantList{level});
    // Neither the fader nor the button at the same address may store anything, or they would show
    // the host's value while the desk does not follow it.
    QCOMPARE(model.controlState(QStringLiteral("deck/2")), QVariantMap());
    QCOMPARE(model.controlState(QStringLiteral("deck/3")),
             (QVariantMap{{QStringLiteral("level"), 0.5}, {QStringLiteral("text"), "0.5"}}));
    QCOMPARE(model.controlState(QStringLiteral("deck/4")),
             (QVariantMap{{QStringLiteral("text"), "51"}}));
    QCOMPARE(model.controlState(QStringLiteral("deck/5")), QVariantMap());

    // Followed again, every control takes the host's values.
    model.followHost({{QStringLiteral("/vu"), host(QStringLiteral("f"), {1.0})}});
    // The same address without the mark reaches the fader again, both the one in view and the one
    // out of it.
    QCOMPARE(faderInView.taken.size(), 1);
    QCOMPARE(model.controlState(QStringLiteral("deck/2")),
             (QVariantMap{{QStringLiteral("value"), 255}, {QStringLiteral("lastSent"), 255}}));
    // A toggle also takes a float: 1.0 switches it on, just as "T" does in the test above.
    QCOMPARE(
        model.controlState(QStringLiteral("deck/5")),
        (QVariantMap{{QStringLiteral("checked"), true}, {QStringLiteral("hostPressed"), false}}));

    const FollowedControls followed = *model.followedControls();
    // Five of the six controls share the address: two faders, two meters and the button. The two
    // meters are the ones that only show, and the label is counted under its channel because it
    // has no address.
    QCOMPARE(followed.addresses, (QHash<QString, int>{{QStringLiteral("/vu"), 5}}));
    QCOMPARE(followed.shownAddresses, (QHash<QString, int>{{QStringLiteral("/vu"), 2}}));
    QCOMPARE(followed.shownChannels, (QHash<qint64, int>{{FollowedControls::channelKey(0, 5), 1}}));
}

// Flattens a model into one list that can be compared as a whole. `fixtures` supplies just the
// host keys to ask for and may hold more than the model's own desk, so entries left over from an
// earlier desk come to light.
QVariantList DeskModelTest::everything(const DeskModel &model, const QVariantList &fixtures)
{
    QVariantList all;
    for (int row = 0; row < model.rowCount(); ++row) {
        all.append(model.data(model.index(row), DeskModel::StripsRole));
    }
    // The host keys of the fixtures' controls, as the backend follows them.
    const FollowedControls followed = FollowedControls::ofFixtures(fixtures);
    QStringList hostKeys = followed.addresses.keys();
    for (const qint64 channel : followed.channels.keys()) {
        hostKeys.append(FollowedControls::channelHostKey(channel));
    }
    // The keys come out of hashes, whose order is not fixed, so they are sorted to make two lists
    // comparable.
    hostKeys.sort();
    for (const QString &hostKey : hostKeys) {
        QVariantList targets = model.hostTargets(hostKey);
        // The order of the targets under one key is deliberately left out of the comparison; what
        // counts is that the same controls are there with the same properties.
        std::sort(targets.begin(), targets.end(), [](const QVariant &a, const QVariant &b) {
            return a.toMap().value(QStringLiteral("stateKey")).toString() <
                   b.toMap().value(QStringLiteral("stateKey")).toString();
        });
        all.append(QVariantMap{{hostKey, targets}});
    }
    return all;
}

void DeskModelTest::anEditIndexesAsAFreshRead_data()
{
    // The rows come from a shared helper and must fill the columns "before" and "after", which the
    // test fetches by name.
    deskedits::addRows();
}

// The model keeps what it read of the records an edit left alone; what it shows and indexes must
// still be what a model that reads the edited desk afresh shows and indexes, for the controls of
// the desk before the edit as well as after it.
void DeskModelTest::anEditIndexesAsAFreshRead()
{
    QFETCH(QVariantList, before);
    QFETCH(QVariantList, after);
    DeskModel edited;
    edited.setLayoutWidth(1000);
    edited.setFixtures(before);
    // The second call is the one under test: it can reuse what the first one read, while `fresh`
    // sees the edited desk alone. Both have the same width, so their rows can be compared too.
    edited.setFixtures(after);
    DeskModel fresh;
    fresh.setLayoutWidth(1000);
    fresh.setFixtures(after);
    // Host keys of both desks are asked for. A control that the edit removed must have no targets
    // in either model, which the keys of `after` alone would not show.
    const QVariantList both = before + after;
    QCOMPARE(everything(edited, both), everything(fresh, both));
}

// The real backend's loads start every control afresh, even with the same desk.
void DeskModelTest::loadingADeskForgetsTheState()
{
    // Declared before the backend, so the folder is removed only after the backend is gone.
    BackendWorkingFolder folder;
    QVERIFY(folder.isValid());
    const QString path = folder.path() + QStringLiteral("/desk.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"fixtures": [{"id": "a", "name": "A", "channelCount": 3}]})");
    // Closing flushes the text to disk before the backend reads the file.
    file.close();
    TrimbalBackend backend;
    // The model is fetched as a property by its name; the cast gives null if the property is
    // missing or holds another type, and the next line stops the test then.
    auto *model = qobject_cast<DeskModel *>(backend.property("deskModel").value<QObject *>());
    QVERIFY(model);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    loadFixturesAndWait(backend, path);
    QCOMPARE(model->getStripCount(), 1);
    QCOMPARE(resets.size(), 1);
    model->keepControlState(QStringLiteral("a/0"), {{QStringLiteral("value"), 9}});
    // The same file gives the same id and channels, so a plain setFixtures() would have kept the
    // state; a load must not.
    loadFixturesAndWait(backend, path);
    QCOMPARE(model->controlState(QStringLiteral("a/0")), QVariantMap());
    QCOMPARE(resets.size(), 2);
}

void DeskModelTest::aLayoutThatPacksTheSameKeepsTheRows()
{
    DeskModel model;
    model.setLayoutWidth(600);
    model.setFixtures({fixture("a", 3), fixture("b", 3)});
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Two strips need 380, so 600 and 700 give the same rows and views keep their delegates. At
    // 300 they no longer fit side by side, which takes exactly one reset.
    model.setLayoutWidth(700);
    QCOMPARE(resets.size(), 0);
    model.setLayoutWidth(300);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(rowSizes(model), (QList<int>{1, 1}));
}

// Rows that stay as they were still tell their view that a strip wider than the desk has another
// width.
void DeskModelTest::aWiderDeskWidensAStripWiderThanIt()
{
    DeskModel model;
    model.setLayoutWidth(900);
    // The strip of 512 faders is cut to the desk's width, so it is 900 wide now and 1000 after the
    // change, while the division into rows stays the same.
    model.setFixtures({fixture("a", 512), fixture("b", 3)});
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.setLayoutWidth(1000);
    QCOMPARE(resets.size(), 0);
    // One signal covers rows 0 to 1, including the second row, whose strip is still 186 wide. A
    // reset here would throw away the view's delegates for nothing.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.constFirst().at(0).toModelIndex().row(), 0);
    QCOMPARE(changes.constFirst().at(1).toModelIndex().row(), 1);
    QCOMPARE(rowPlaces(model), (QStringList{"0:1000", "0:186"}));
}

// Starts the tests without a display. The .moc file included below serves both Q_OBJECT classes of
// this source file, FollowingControl in its unnamed namespace among them.
QTEST_GUILESS_MAIN(DeskModelTest)

#include "tst_deskmodel.moc"
