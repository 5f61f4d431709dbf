#include "desk/deskmodel.h"
#include "desk/followedcontrols.h"
#include "deskedits.h"

#include <QTest>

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
};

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

QTEST_GUILESS_MAIN(FollowedControlsTest)
#include "tst_followedcontrols.moc"
