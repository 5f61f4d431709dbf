#include "osc/oscencoding.h"
#include "replaycheck.h"
#include "replayoptions.h"

#include <QtTest>

namespace {

SessionRecord channel(qint64 timeMs, qint32 universe, qint32 number, qint32 value)
{
    return {timeMs * 1000,
            SessionDirection::Received,
            QStringLiteral("127.0.0.1:8000"),
            buildOscChannelMessage(universe, number, value),
            {}};
}

SessionRecord playing(qint64 timeMs, qint32 value)
{
    return {timeMs * 1000,
            SessionDirection::Received,
            QStringLiteral("127.0.0.1:8000"),
            buildOscMessage(QStringLiteral("/deck1/playing"), QStringLiteral("i"), {value}),
            {}};
}

const QList<SessionRecord> recorded = {channel(100, 0, 1, 255), channel(100, 0, 2, 128),
                                       playing(101, 1),         channel(300, 0, 2, 0),
                                       channel(300, 0, 2, 64),  playing(301, 0)};

} // namespace

class TestReplayCheck : public QObject
{
    Q_OBJECT

private slots:
    void differences_data();
    void differences();
    void options_data();
    void options();
};

void TestReplayCheck::differences_data()
{
    QTest::addColumn<QList<SessionRecord>>("actual");
    QTest::addColumn<bool>("checkTiming");
    QTest::addColumn<QStringList>("differences");

    QTest::newRow("same") << recorded << true << QStringList{};
    QTest::newRow("within the tolerance")
        << QList<SessionRecord>{channel(149, 0, 1, 255), channel(51, 0, 2, 128), playing(140, 1),
                                channel(320, 0, 2, 0),   channel(330, 0, 2, 64), playing(340, 0)}
        << true << QStringList{};
    QTest::newRow("a level's steps left out")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(101, 1),
                                channel(300, 0, 2, 64), playing(301, 0)}
        << false << QStringList{};
    QTest::newRow("one channel ends elsewhere")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(101, 1),
                                channel(300, 0, 2, 0),   channel(1204, 0, 2, 0),  playing(301, 0)}
        << false
        << QStringList{QStringLiteral(
               "/osc/channel universe 0 channel 2: expected 64, got 0 (last at 1.204 s)")};
    QTest::newRow("a channel missing, another extra")
        << QList<SessionRecord>{channel(100, 1, 1, 255), channel(100, 0, 2, 128), playing(101, 1),
                                channel(300, 0, 2, 64), playing(301, 0)}
        << false
        << QStringList{
               QStringLiteral("/osc/channel universe 0 channel 1: expected 255, got nothing"),
               QStringLiteral("/osc/channel universe 1 channel 1: expected nothing, got 255 "
                              "(last at 0.100 s)")};
    QTest::newRow("sequence differs and is short")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(101, 0),
                                channel(300, 0, 2, 64)}
        << false
        << QStringList{
               QStringLiteral("/deck1/playing answer 1: expected ,i 1, got ,i 0 (at 0.101 s)"),
               QStringLiteral("/deck1/playing: expected 2 answers, got 1 (last at 0.101 s)")};
    QTest::newRow("nothing came back")
        << QList<SessionRecord>{} << true
        << QStringList{
               QStringLiteral("/deck1/playing: expected 2 answers, got 0"),
               QStringLiteral("/osc/channel universe 0 channel 1: expected 255, got nothing"),
               QStringLiteral("/osc/channel universe 0 channel 2: expected 64, got nothing")};
    QTest::newRow("late answers")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(160, 1),
                                channel(300, 0, 2, 0),   channel(300, 0, 2, 64),  playing(201, 0)}
        << true
        << QStringList{
               QStringLiteral("/deck1/playing answer 1: expected at 0.101 s, got at 0.160 s "
                              "(59.0 ms late, tolerance 50 ms), and 1 more outside the "
                              "tolerance")};
    QTest::newRow("late answers, timing not checked")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(160, 1),
                                channel(300, 0, 2, 0),   channel(300, 0, 2, 64),  playing(201, 0)}
        << false << QStringList{};
    QTest::newRow("a packet that does not decode")
        << QList<SessionRecord>{channel(100, 0, 1, 255),
                                channel(100, 0, 2, 128),
                                playing(101, 1),
                                channel(300, 0, 2, 0),
                                channel(300, 0, 2, 64),
                                playing(301, 0),
                                {400000, SessionDirection::Received, {}, QByteArray("abc"), {}}}
        << true
        << QStringList{QStringLiteral("(packets that do not decode): expected 0 answers, got 1 "
                                      "(last at 0.400 s)")};
}

void TestReplayCheck::differences()
{
    QFETCH(QList<SessionRecord>, actual);
    QFETCH(bool, checkTiming);
    QFETCH(QStringList, differences);
    const ReplayCheckResult result = checkReplay(recorded, actual, {50'000, checkTiming});
    QCOMPARE(result.differences, differences);
    QCOMPARE(result.matches(), differences.isEmpty());
    QCOMPARE(result.expectedAnswers, recorded.size());
}

void TestReplayCheck::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("targetHost");
    QTest::addColumn<int>("targetPort");
    QTest::addColumn<int>("listenPort");
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("toleranceUs");

    QTest::newRow("defaults") << QStringList{"s.jsonl"} << QString() << QString() << 0 << 0 << 1.0
                              << qint64(50'000);
    QTest::newRow("everything") << QStringList{"--target",       "[::1]:8000", "s.jsonl",
                                               "--listen=9100",  "--speed",    "0.25",
                                               "--check",        "--record",   "out.jsonl",
                                               "--tolerance-ms", "7"}
                                << QString() << "::1" << 8000 << 9100 << 0.25 << qint64(7000);
    QTest::newRow("max speed") << QStringList{"s.jsonl", "--speed", "max", "--target",
                                              "localhost:1"}
                               << QString() << "localhost" << 1 << 0 << 0.0 << qint64(50'000);
    QTest::newRow("no session") << QStringList{"--check"} << "no session file given" << QString()
                                << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("two sessions") << QStringList{"a", "b"} << "one session file at a time, got 2"
                                  << QString() << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("unknown option") << QStringList{"a", "--fast"} << "unknown option --fast"
                                    << QString() << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("value missing") << QStringList{"a", "--listen"} << "--listen needs a value"
                                   << QString() << 0 << 0 << 1.0 << qint64(50'000);
    for (const char *bad : {"8000", "::1:8000", "host:0", "host:99999", ":8000", "[::1]"}) {
        QTest::addRow("target %s", bad)
            << QStringList{"a", "--target", QString::fromLatin1(bad)} << "--target wants HOST:PORT"
            << QString() << 0 << 0 << 1.0 << qint64(50'000);
    }
    for (const char *bad : {"0", "65536", "x"}) {
        QTest::addRow("listen %s", bad)
            << QStringList{"a", "--listen", QString::fromLatin1(bad)} << "--listen wants a port"
            << QString() << 0 << 0 << 1.0 << qint64(50'000);
    }
    for (const char *bad : {"-1", "fast", "inf", "nan"}) {
        QTest::addRow("speed %s", bad)
            << QStringList{"a", "--speed", QString::fromLatin1(bad)} << "--speed wants a factor"
            << QString() << 0 << 0 << 1.0 << qint64(50'000);
    }
    QTest::newRow("tolerance negative")
        << QStringList{"a", "--tolerance-ms", "-5"} << "--tolerance-ms wants a whole number"
        << QString() << 0 << 0 << 1.0 << qint64(50'000);
}

void TestReplayCheck::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const ParsedOptions parsed = parseReplayOptions(arguments);
    QVERIFY2(error.isEmpty() ? parsed.error.isEmpty() : parsed.error.startsWith(error),
             qPrintable(parsed.error));
    if (!error.isEmpty()) {
        return;
    }
    QFETCH(QString, targetHost);
    QFETCH(int, targetPort);
    QFETCH(int, listenPort);
    QFETCH(double, speed);
    QFETCH(qint64, toleranceUs);
    QCOMPARE(parsed.options.sessionPath, arguments.contains("a") ? "a" : "s.jsonl");
    QCOMPARE(parsed.options.targetHost, targetHost);
    QCOMPARE(parsed.options.targetPort, targetPort);
    QCOMPARE(parsed.options.listenPort, listenPort);
    QCOMPARE(parsed.options.speed, speed);
    QCOMPARE(parsed.options.toleranceUs, toleranceUs);
}

QTEST_GUILESS_MAIN(TestReplayCheck)
#include "tst_replaycheck.moc"
