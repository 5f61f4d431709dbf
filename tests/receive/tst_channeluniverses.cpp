/*
 * Checks a store of channel values that keeps a limited number of universes: values set can be
 * read back, and a new universe past the limit pushes out the one sent longest ago. The table test
 * plays each sequence of sends into a new store and compares the universes pushed out, in order.
 */
#include "receive/channeluniverses.h"

#include <QTest>

class ChannelUniversesTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsWhatWasSent();
    void dropsTheLeastRecentlySent_data();
    void dropsTheLeastRecentlySent();
};

void ChannelUniversesTest::keepsWhatWasSent()
{
    ChannelUniverses universes;
    QCOMPARE(universes.set(3, 1, 10), std::nullopt);
    QCOMPARE(universes.set(3, 512, 20), std::nullopt);
    // Channels run from 1 to 512, so 0 and 513 change nothing: the 510 zeros counted below leave
    // room for the two valid values alone.
    QCOMPARE(universes.set(3, 0, 30), std::nullopt);
    QCOMPARE(universes.set(3, 513, 40), std::nullopt);
    const QByteArray channels = universes.channels(3);
    QCOMPARE(channels.size(), ChannelUniverses::channelCount);
    QCOMPARE(int(uchar(channels.at(0))), 10);
    QCOMPARE(int(uchar(channels.at(511))), 20);
    QCOMPARE(channels.count('\0'), 510);
    QCOMPARE(universes.channels(4), QByteArray(ChannelUniverses::channelCount, '\0'));
    QVERIFY(!universes.contains(4));
    // A channel out of range does not make a universe kept.
    universes.set(5, 600, 1);
    QVERIFY(!universes.contains(5));
    universes.clear();
    QCOMPARE(universes.size(), 0);
    QCOMPARE(universes.channels(3), QByteArray(ChannelUniverses::channelCount, '\0'));
}

void ChannelUniversesTest::dropsTheLeastRecentlySent_data()
{
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<QList<int>>("dropped");

    QList<int> filling;
    for (int universe = 0; universe < ChannelUniverses::maximumUniverses; ++universe) {
        filling.append(universe);
    }
    QTest::newRow("as many as kept") << filling << QList<int>{};
    QTest::newRow("one more") << filling + QList<int>{1000} << QList<int>{0};
    // Sending 0 again leaves 1 as the oldest, so 1000 pushes out 1 and 1001 pushes out 2.
    QTest::newRow("sent again, kept longer")
        << filling + QList<int>{0, 1000, 1001} << QList<int>{1, 2};
    // 1000 pushes out 0, which then returns as a new universe and pushes out 1.
    QTest::newRow("a dropped one comes back") << filling + QList<int>{1000, 0} << QList<int>{0, 1};
}

void ChannelUniversesTest::dropsTheLeastRecentlySent()
{
    QFETCH(QList<int>, sent);
    QFETCH(QList<int>, dropped);
    ChannelUniverses universes;
    QList<int> actual;
    for (const int universe : sent) {
        // The value stays within 1 to 200, so it fits a byte and differs from the zero of an
        // unsent channel.
        if (const std::optional<int> gone = universes.set(universe, 1, uchar(universe % 200 + 1))) {
            actual.append(*gone);
        }
    }
    QCOMPARE(actual, dropped);
    QVERIFY(universes.size() <= ChannelUniverses::maximumUniverses);
    QCOMPARE(int(uchar(universes.channels(sent.last()).at(0))), sent.last() % 200 + 1);
}

QTEST_GUILESS_MAIN(ChannelUniversesTest)
#include "tst_channeluniverses.moc"
