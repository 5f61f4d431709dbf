/*
 * Tests how the answers to a replayed session are compared with the recorded ones, how the command
 * line and a session header set the rules for that, and how replay times are scaled. Helper
 * functions build received records from millisecond times, and the data functions combine them
 * into an expected and an actual list. Test functions with a data function run once per row: they
 * fetch the columns by name, fill the options, call checkReplay or parseReplayOptions and compare
 * exact texts and counts. The remaining tests call the parser, takeHeaderCheckRules and
 * ReplaySchedule directly. Wording, order of lines and number format in the expected texts are
 * therefore part of what is fixed here.
 */
#include "net/hostandport.h"
#include "osc/oscencoding.h"
#include "replayoptions.h"
#include "sessions/replaycheck.h"
#include "sessions/replayschedule.h"

#include <QJsonArray>
#include <QtTest>

#include <chrono>
#include <limits>

namespace {

// Records hold microseconds while the tests speak in milliseconds, hence the factor: channel(1204,
// …) is stored as 1204000 and reported as "1.204 s". The sender is the same in channel, playing
// and message by default, so a row that filters by peer has to change it explicitly.
SessionRecord channel(qint64 timeMs, qint32 universe, qint32 number, qint32 value)
{
    return {timeMs * 1000,
            SessionDirection::Received,
            QStringLiteral("127.0.0.1:8000"),
            buildOscChannelMessage(universe, number, value),
            {}};
}

// Stands for an answer whose whole sequence counts, in contrast to channel, where a row may drop
// steps and still match as long as the last value agrees.
SessionRecord playing(qint64 timeMs, qint32 value)
{
    return {timeMs * 1000,
            SessionDirection::Received,
            QStringLiteral("127.0.0.1:8000"),
            buildOscMessage(QStringLiteral("/deck1/playing"), QStringLiteral("i"), {value}),
            {}};
}

// The general form for addresses that have no helper of their own. The tags decide how a value is
// encoded, so 128 as "i" and 128.0 as "d" give different packets, which the rows on exact and
// loose numbers depend on.
SessionRecord message(qint64 timeMs, const char *address, const char *tags, QVariantList values,
                      const QString &peer = QStringLiteral("127.0.0.1:8000"))
{
    return {timeMs * 1000,
            SessionDirection::Received,
            peer,
            buildOscMessage(QString::fromLatin1(address), QString::fromLatin1(tags), values),
            {}};
}

// Spaces equal answers 50 ms apart, starting at 100 ms. Six of them end at 100 + 5 * 50 = 350 ms,
// which is the "last at 0.350 s" of the clock row.
QList<SessionRecord> repeated(int count, const char *address, const char *tags, QVariant value)
{
    QList<SessionRecord> records;
    for (int i = 0; i < count; ++i) {
        records.append(message(100 + i * 50, address, tags, {value}));
    }
    return records;
}

// The reference session for both comparison tests. Channel 1 ends at 255, channel 2 goes 128, 0,
// 64 and so ends at 64, and /deck1/playing answers 1 and then 0. Expected texts quote these values
// and times, and rules_data relies on there being six records when it indexes behind them.
const QList<SessionRecord> recorded = {channel(100, 0, 1, 255), channel(100, 0, 2, 128),
                                       playing(101, 1),         channel(300, 0, 2, 0),
                                       channel(300, 0, 2, 64),  playing(301, 0)};

} // namespace

// Qt Test calls a slot named like a test with "_data" added before that test and then runs the
// test once for each row it made. Both slots have to keep matching names, or the test runs without
// its rows.
class TestReplayCheck : public QObject
{
    Q_OBJECT

private slots:
    void differences_data();
    void differences();
    void rules_data();
    void rules();
    void options_data();
    void options();
    void checkRulesOfTheHeaderGiveWayToTheCommandLine();
    void severalSessionsIntoOneReport();
    void replayTimesAreHeldBelowTheClocksReach();
};

void TestReplayCheck::differences_data()
{
    // QFETCH looks columns up by name and type, so a change here must be repeated in
    // differences(). Values are streamed into a row in the order in which the columns are added.
    QTest::addColumn<QList<SessionRecord>>("actual");
    QTest::addColumn<bool>("checkTiming");
    QTest::addColumn<QStringList>("differences");

    QTest::newRow("same") << recorded << true << QStringList{};
    // Stays just inside the limit of 50 ms in both directions: channel 1 comes at 149 instead of
    // 100 ms, 49 late, and channel 2 at 51 ms, 49 early. The playing answers are 39 ms late each.
    QTest::newRow("within the tolerance")
        << QList<SessionRecord>{channel(149, 0, 1, 255), channel(51, 0, 2, 128), playing(140, 1),
                                channel(320, 0, 2, 0),   channel(330, 0, 2, 64), playing(340, 0)}
        << true << QStringList{};
    // Channel 2 lacks its step to 0 at 300 ms but still ends at 64. For channels the last value
    // decides, so this is no difference.
    QTest::newRow("a level's steps left out")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(101, 1),
                                channel(300, 0, 2, 64), playing(301, 0)}
        << false << QStringList{};
    // Channel 2 ends at 0 instead of 64. The time in the text is that of the last answer received,
    // 1204 ms, not of the first one that deviates.
    QTest::newRow("one channel ends elsewhere")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(101, 1),
                                channel(300, 0, 2, 0),   channel(1204, 0, 2, 0),  playing(301, 0)}
        << false
        << QStringList{QStringLiteral(
               "/osc/channel universe 0 channel 2: expected 64, got 0 (last at 1.204 s)")};
    // Moving channel 1 to universe 1 makes two differences, since universe and channel together
    // identify a level. The missing one has no "last at" part because nothing arrived that could
    // give a time.
    QTest::newRow("a channel missing, another extra")
        << QList<SessionRecord>{channel(100, 1, 1, 255), channel(100, 0, 2, 128), playing(101, 1),
                                channel(300, 0, 2, 64), playing(301, 0)}
        << false
        << QStringList{
               QStringLiteral("/osc/channel universe 0 channel 1: expected 255, got nothing"),
               QStringLiteral("/osc/channel universe 1 channel 1: expected nothing, got 255 "
                              "(last at 0.100 s)")};
    // A sequence is compared over the length both sides share and then by its length. Only one
    // playing answer came, so "1 of 1" differ (0 instead of 1), and a second line reports that 2
    // were expected.
    QTest::newRow("sequence differs and is short")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(101, 0),
                                channel(300, 0, 2, 64)}
        << false
        << QStringList{
               QStringLiteral("/deck1/playing: 1 of 1 answers differ, first: answer 1 expected 1, "
                              "got 0"),
               QStringLiteral("/deck1/playing: expected 2 answers, got 1 (last at 0.101 s)")};
    // With no answers at all there is nothing to time, so checking the timing adds no lines. The
    // lines are ordered by address: /deck1/playing precedes /osc/channel although a channel was
    // recorded first.
    QTest::newRow("nothing came back")
        << QList<SessionRecord>{} << true
        << QStringList{
               QStringLiteral("/deck1/playing: expected 2 answers, got 0"),
               QStringLiteral("/osc/channel universe 0 channel 1: expected 255, got nothing"),
               QStringLiteral("/osc/channel universe 0 channel 2: expected 64, got nothing")};
    // The first playing answer is 160 - 101 = 59 ms late, the second comes at 201 instead of 301
    // ms and is 100 ms early. An address gets one timing line: the first offender in full and the
    // others as a count, "and 1 more".
    QTest::newRow("late answers")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(160, 1),
                                channel(300, 0, 2, 0),   channel(300, 0, 2, 64),  playing(201, 0)}
        << true
        << QStringList{
               QStringLiteral("/deck1/playing answer 1: expected at 0.101 s, got at 0.160 s "
                              "(59.0 ms late, tolerance 50 ms), and 1 more outside the "
                              "tolerance")};
    // The same packets as in the row above give no difference once timing is off, which shows that
    // the lines there come from the times alone.
    QTest::newRow("late answers, timing not checked")
        << QList<SessionRecord>{channel(100, 0, 1, 255), channel(100, 0, 2, 128), playing(160, 1),
                                channel(300, 0, 2, 0),   channel(300, 0, 2, 64),  playing(201, 0)}
        << false << QStringList{};
    // Three bytes cannot be an OSC packet, whose size is a multiple of four. Such packets have no
    // address and are gathered under a heading of their own instead of being dropped. The record
    // is written out directly, so its time is already in microseconds: 400000 is 0.400 s.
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
    ReplayCheckOptions options;
    options.checkTiming = checkTiming;
    const ReplayCheckResult result = checkReplay(recorded, actual, options);
    QCOMPARE(result.differences, differences);
    // Ties matches() to the list, so that a caller may ask either one and get the same verdict.
    QCOMPARE(result.matches(), differences.isEmpty());
    // Counts the recorded answers themselves: 6 here, including the channel steps that the
    // comparison may pass over.
    QCOMPARE(result.expectedAnswers, recorded.size());
}

void TestReplayCheck::rules_data()
{
    // In contrast to differences_data the expected side varies too, so that a rule can be tried on
    // either side. The last two columns count answers that were set aside rather than compared.
    QTest::addColumn<QList<SessionRecord>>("expected");
    QTest::addColumn<QList<SessionRecord>>("actual");
    QTest::addColumn<QStringList>("ignore");
    QTest::addColumn<QStringList>("lastValue");
    QTest::addColumn<double>("floatTolerance");
    QTest::addColumn<bool>("looseNumbers");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("differences");
    QTest::addColumn<int>("ignored");
    QTest::addColumn<int>("otherPeer");

    // Six beats are added behind the reference session. The rows below put this list on the actual
    // side first and then on the expected side.
    const QList<SessionRecord> clocked = recorded + repeated(6, "/clock/beat", "i", 1);
    QTest::newRow("clock not ignored")
        << recorded << clocked << QStringList{} << QStringList{} << 0.0 << false << QString()
        << QStringList{QStringLiteral("/clock/beat: expected 0 answers, got 6 (last at 0.350 s)")}
        << 0 << 0;
    QTest::newRow("clock ignored")
        << recorded << clocked << QStringList{"/clock/*"} << QStringList{} << 0.0 << false
        << QString() << QStringList{} << 6 << 0;
    // The recorded beats are ignored as well, otherwise six answers would be missing. The count
    // stays at 0 because it covers received answers only, and none of those matched the pattern.
    QTest::newRow("ignored on both sides")
        << clocked << recorded << QStringList{"/{clock,tempo}/beat"} << QStringList{} << 0.0
        << false << QString() << QStringList{} << 0 << 0;

    // The values lie 0.000001 apart, which a 32-bit float still tells apart near 0.45. That makes
    // them differ at tolerance 0 and agree at 0.00001.
    const QList<SessionRecord> volume = repeated(14, "/deck1/volume_fb", "f", 0.45);
    const QList<SessionRecord> roundedVolume = repeated(14, "/deck1/volume_fb", "f", 0.450001);
    // All 14 differing answers are counted although only the first is spelled out. The tolerance
    // is part of the text when floats are compared.
    QTest::newRow("every differing answer counted")
        << volume << roundedVolume << QStringList{} << QStringList{} << 0.0 << false << QString()
        << QStringList{QStringLiteral("/deck1/volume_fb: 14 of 14 answers differ, first: answer 1 "
                                      "expected 0.45, got 0.450001 (tolerance 0)")}
        << 0 << 0;
    QTest::newRow("within the float tolerance")
        << volume << roundedVolume << QStringList{} << QStringList{} << 0.00001 << false
        << QString() << QStringList{} << 0 << 0;
    // The distance of 0.01 is ten times the tolerance of 0.001, so the values still differ.
    QTest::newRow("outside the float tolerance")
        << volume << repeated(14, "/deck1/volume_fb", "f", 0.46) << QStringList{} << QStringList{}
        << 0.001 << false << QString()
        << QStringList{QStringLiteral("/deck1/volume_fb: 14 of 14 answers differ, first: answer 1 "
                                      "expected 0.45, got 0.46 (tolerance 0.001)")}
        << 0 << 0;

    // Equal numbers in different OSC types. An exact comparison reports them with their type tags,
    // since "expected 128, got 128" would not explain anything.
    const QList<SessionRecord> asInteger = {message(100, "/deck1/bpm", "i", {128})};
    const QList<SessionRecord> asDouble = {message(100, "/deck1/bpm", "d", {128.0})};
    QTest::newRow("numbers exact")
        << asInteger << asDouble << QStringList{} << QStringList{} << 0.0 << false << QString()
        << QStringList{QStringLiteral("/deck1/bpm: 1 of 1 answers differ, first: answer 1 "
                                      "expected ,i 128, got ,d 128")}
        << 0 << 0;
    QTest::newRow("numbers loose") << asInteger << asDouble << QStringList{} << QStringList{} << 0.0
                                   << true << QString() << QStringList{} << 0 << 0;
    // Loose numbers compare across numeric types only. The string "128" remains a difference, and
    // its quotes in the text show why.
    QTest::newRow("loose numbers are still numbers")
        << asInteger << QList<SessionRecord>{message(100, "/deck1/bpm", "s", {"128"})}
        << QStringList{} << QStringList{} << 0.0 << true << QString()
        << QStringList{QStringLiteral("/deck1/bpm: 1 of 1 answers differ, first: answer 1 "
                                      "expected ,i 128, got ,s \"128\"")}
        << 0 << 0;

    // The meter goes through 0.1, 0.5 and 0.9 here and through 0.3 and 0.9 below. Compared as a
    // sequence, both values and length would differ; as a level, only the final 0.9 counts on both
    // sides.
    const QList<SessionRecord> meter = {message(100, "/deck1/meter", "f", {0.1}),
                                        message(150, "/deck1/meter", "f", {0.5}),
                                        message(200, "/deck1/meter", "f", {0.9})};
    const QList<SessionRecord> fewerSteps = {message(120, "/deck1/meter", "f", {0.3}),
                                             message(210, "/deck1/meter", "f", {0.9})};
    // The lastValue rule gives any matching address the treatment that /osc/channel gets without a
    // rule. The "?" stands for exactly one character, here the 1 of /deck1.
    QTest::newRow("a level's last value")
        << meter << fewerSteps << QStringList{} << QStringList{"/deck?/meter"} << 0.0 << false
        << QString() << QStringList{} << 0 << 0;
    QTest::newRow("a level that ends elsewhere")
        << meter << QList<SessionRecord>{message(210, "/deck1/meter", "f", {0.8})} << QStringList{}
        << QStringList{"/deck1/meter"} << 0.0 << false << QString()
        << QStringList{QStringLiteral(
               "/deck1/meter: expected 0.9, got 0.8 (last at 0.210 s, tolerance 0)")}
        << 0 << 0;

    // The strays are a third playing answer and a channel that was never recorded, so each would
    // be a difference if it were compared.
    const QList<SessionRecord> withStrays =
        recorded + QList<SessionRecord>{playing(150, 7), channel(150, 0, 9, 1)};
    QList<SessionRecord> strays = withStrays;
    // The reference session has six records, so indexes 6 and 7 are the two strays. Adding a
    // record to it would shift them and give the wrong answers the other peer.
    strays[6].peer = strays[7].peer = QStringLiteral("127.0.0.1:4444");
    QTest::newRow("answers from another peer")
        << recorded << strays << QStringList{} << QStringList{} << 0.0 << false
        << QStringLiteral("127.0.0.1:8000") << QStringList{} << 0 << 2;
    // The address holds an escape character, which is printed as the four characters \x1b. Written
    // raw, the sequence would act on the terminal that shows the report. In the source the hex
    // escape ends at "[", which is no hex digit.
    QTest::newRow("an address with control characters")
        << QList<SessionRecord>{} << QList<SessionRecord>{message(100, "/a\x1b[2J", "i", {1})}
        << QStringList{} << QStringList{} << 0.0 << false << QString()
        << QStringList{QStringLiteral("/a\\x1b[2J: expected 0 answers, got 1 (last at 0.100 s)")}
        << 0 << 0;

    QList<SessionRecord> otherPort = recorded;
    for (SessionRecord &record : otherPort) {
        record.peer = QStringLiteral("127.0.0.1:5555");
    }
    // Without a port in the rule the host alone decides, so answers from another port of that host
    // are compared as usual.
    QTest::newRow("a host without a port, any port")
        << recorded << otherPort << QStringList{} << QStringList{} << 0.0 << false
        << QStringLiteral("127.0.0.1") << QStringList{} << 0 << 0;
    // With a port in the rule all six answers count as another peer's. Nothing is left to compare,
    // and the differences are those of a replay that got no answer.
    QTest::newRow("a host with its port")
        << recorded << otherPort << QStringList{} << QStringList{} << 0.0 << false
        << QStringLiteral("127.0.0.1:8000")
        << QStringList{QStringLiteral("/deck1/playing: expected 2 answers, got 0"),
                       QStringLiteral(
                           "/osc/channel universe 0 channel 1: expected 255, got nothing"),
                       QStringLiteral(
                           "/osc/channel universe 0 channel 2: expected 64, got nothing")}
        << 0 << 6;
}

void TestReplayCheck::rules()
{
    QFETCH(QList<SessionRecord>, expected);
    QFETCH(QList<SessionRecord>, actual);
    QFETCH(QStringList, ignore);
    QFETCH(QStringList, lastValue);
    QFETCH(double, floatTolerance);
    QFETCH(bool, looseNumbers);
    QFETCH(QString, from);
    QFETCH(QStringList, differences);
    QFETCH(int, ignored);
    QFETCH(int, otherPeer);

    ReplayCheckOptions options;
    // The rows change values, types and senders, and some shift times on the way, such as the
    // meter ending at 210 instead of 200 ms. Without timing only the rules decide the list.
    options.checkTiming = false;
    for (const QString &pattern : ignore) {
        options.ignore.emplace_back(pattern);
    }
    for (const QString &pattern : lastValue) {
        options.lastValue.emplace_back(pattern);
    }
    options.floatTolerance = floatTolerance;
    options.looseNumbers = looseNumbers;
    // An empty column means that the row has no sender rule, and the peer options then keep their
    // defaults.
    if (!from.isEmpty()) {
        const std::optional<HostAndPort> peer = parsePeer(from);
        // QVERIFY leaves the function on failure, so the optional holds a value when it is read
        // below.
        QVERIFY(peer);
        options.from = QHostAddress(peer->host);
        options.fromPort = peer->port;
    }
    const ReplayCheckResult result = checkReplay(expected, actual, options);
    QCOMPARE(result.differences, differences);
    QCOMPARE(result.ignoredAnswers, ignored);
    QCOMPARE(result.otherPeerAnswers, otherPeer);
}

// The error column holds the beginning of the message, or nothing when parsing must succeed. Rows
// with an error fill the remaining columns only because a row needs a value for each; options()
// returns before it reads them.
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
    // Mixes both spellings, "--listen=9100" and "--speed 0.25", with the session path between
    // options. The brackets around the IPv6 host belong to the notation and are not part of the
    // stored host; 7 ms become 7000 microseconds.
    QTest::newRow("everything") << QStringList{"--target",       "[::1]:8000", "s.jsonl",
                                               "--listen=9100",  "--speed",    "0.25",
                                               "--check",        "--record",   "out.jsonl",
                                               "--tolerance-ms", "7"}
                                << QString() << "::1" << 8000 << 9100 << 0.25 << qint64(7000);
    // "max" is stored as speed 0, a value that scaledReplayTimeUs must not divide by.
    QTest::newRow("max speed") << QStringList{"s.jsonl", "--speed", "max", "--target",
                                              "localhost:1"}
                               << QString() << "localhost" << 1 << 0 << 0.0 << qint64(50'000);
    QTest::newRow("no session") << QStringList{"--check"} << "no session file given" << QString()
                                << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("unknown option") << QStringList{"a", "--fast"} << "unknown option --fast"
                                    << QString() << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("value missing") << QStringList{"a", "--listen"} << "--listen needs a value"
                                   << QString() << 0 << 0 << 1.0 << qint64(50'000);
    // Covers a missing host, a missing port, ports outside 1 to 65535, and an IPv6 address without
    // brackets, in which the last colon could belong to the address as well as to the port.
    for (const char *bad : {"8000", "::1:8000", "host:0", "host:99999", ":8000", "[::1]"}) {
        QTest::addRow("target %s", bad)
            << QStringList{"a", "--target", QString::fromLatin1(bad)} << "--target wants HOST:PORT"
            << QString() << 0 << 0 << 1.0 << qint64(50'000);
    }
    // 0 and 65536 are the nearest values outside the range of ports.
    for (const char *bad : {"0", "65536", "x"}) {
        QTest::addRow("listen %s", bad)
            << QStringList{"a", "--listen", QString::fromLatin1(bad)} << "--listen wants a port"
            << QString() << 0 << 0 << 1.0 << qint64(50'000);
    }
    // "inf" and "nan" convert to a double without an error in Qt, so a check of the conversion
    // alone would let them through.
    for (const char *bad : {"-1", "fast", "inf", "nan"}) {
        QTest::addRow("speed %s", bad)
            << QStringList{"a", "--speed", QString::fromLatin1(bad)} << "--speed wants a factor"
            << QString() << 0 << 0 << 1.0 << qint64(50'000);
    }
    QTest::newRow("pattern not valid")
        << QStringList{"a", "--ignore", "/a/{b"} << "--ignore wants an OSC address pattern"
        << QString() << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("float tolerance negative")
        << QStringList{"a", "--float-tolerance", "-0.1"} << "--float-tolerance wants a number"
        << QString() << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("numbers unknown")
        << QStringList{"a", "--numbers", "fuzzy"} << "--numbers wants \"loose\" or \"exact\""
        << QString() << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("from not a peer")
        << QStringList{"a", "--from", "host:port"} << "--from wants HOST or HOST:PORT" << QString()
        << 0 << 0 << 1.0 << qint64(50'000);
    QTest::newRow("tolerance negative")
        << QStringList{"a", "--tolerance-ms", "-5"} << "--tolerance-ms wants a whole number"
        << QString() << 0 << 0 << 1.0 << qint64(50'000);
}

void TestReplayCheck::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const ParsedOptions parsed = parseReplayOptions(arguments);
    // Without an expected error the parser must report none, otherwise its message must begin with
    // the expected text. The message is printed on failure, which shows what was refused.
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
    QCOMPARE(
        parsed.options.sessionPaths,
        QStringList{arguments.contains("a") ? QStringLiteral("a") : QStringLiteral("s.jsonl")});
    QCOMPARE(parsed.options.targetHost, targetHost);
    QCOMPARE(parsed.options.targetPort, targetPort);
    QCOMPARE(parsed.options.listenPort, listenPort);
    QCOMPARE(parsed.options.speed, speed);
    QCOMPARE(parsed.options.toleranceUs, toleranceUs);
}

// Command line values win over those of the header, and the header fills in what the command line
// left open. An ignore list given on the command line replaces the header's list as a whole:
// "/tempo" is not appended to the two patterns.
void TestReplayCheck::checkRulesOfTheHeaderGiveWayToTheCommandLine()
{
    ParsedOptions parsed =
        parseReplayOptions({"s.jsonl", "--ignore", "/clock/*", "--ignore=/meter/?",
                            "--float-tolerance", "0.01", "--from", "[::1]:9000"});
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    // The patterns come once as a plain text and once as an array, and both forms are accepted.
    // lastValue and numbers have no counterpart on the command line above, so these two are taken
    // over.
    const QJsonObject header{{"ignore", "/tempo"},
                             {"lastValue", QJsonArray{"/deck*/position"}},
                             {"floatTolerance", 0.5},
                             {"numbers", "loose"},
                             {"from", "10.0.0.1"}};
    QCOMPARE(takeHeaderCheckRules(header, parsed.options), QString());
    QCOMPARE(parsed.options.ignore, QStringList({"/clock/*", "/meter/?"}));
    QCOMPARE(parsed.options.lastValue, QStringList{"/deck*/position"});
    QCOMPARE(parsed.options.floatTolerance, 0.01);
    QCOMPARE(parsed.options.looseNumbers, true);
    QCOMPARE(parsed.options.from, QStringLiteral("[::1]:9000"));

    // Each std::pair deduces const char * for its text, which gives the braced list the single
    // element type it needs. An unknown rule is an error rather than being skipped, and a bad
    // pattern repeats the message of the command line option behind the name of the rule.
    for (const auto &[rules, error] :
         {std::pair{QJsonObject{{"tolerance", 1}}, "the header's \"check\": there is no rule "
                                                   "\"tolerance\""},
          std::pair{QJsonObject{{"ignore", QJsonArray{"/a/[b"}}},
                    "the header's \"check\": \"ignore\": --ignore wants an OSC address pattern"},
          std::pair{QJsonObject{{"floatTolerance", "small"}},
                    "the header's \"check\": \"floatTolerance\" wants a number of 0 or more"},
          std::pair{QJsonObject{{"numbers", "fuzzy"}},
                    "the header's \"check\": \"numbers\" wants \"loose\" or \"exact\""}}) {
        // Fresh options in each pass keep a rule set by an earlier pass from counting as already
        // given.
        ReplayOptions options;
        const QString problem = takeHeaderCheckRules(rules, options);
        QVERIFY2(problem.startsWith(QString::fromUtf8(error)), qPrintable(problem));
    }
}

// Paths are collected in their order wherever they stand between options. Asking for a JUnit
// report switches checking on by itself, as the second parse without --check shows.
void TestReplayCheck::severalSessionsIntoOneReport()
{
    const ParsedOptions parsed =
        parseReplayOptions({"a.jsonl", "--check", "b.jsonl", "--junit", "report.xml", "c.jsonl"});
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QCOMPARE(parsed.options.sessionPaths, QStringList({"a.jsonl", "b.jsonl", "c.jsonl"}));
    QCOMPARE(parsed.options.junitPath, QStringLiteral("report.xml"));
    QVERIFY(parsed.options.check);
    QVERIFY(parseReplayOptions({"a.jsonl", "--junit=report.xml"}).options.check);
    QVERIFY(!parseReplayOptions({"a.jsonl"}).options.check);
}

void TestReplayCheck::replayTimesAreHeldBelowTheClocksReach()
{
    // The cap in microseconds: 10^15 is a billion seconds, a little under 32 years.
    constexpr qint64 latest = 1'000'000'000'000'000;
    QCOMPARE(scaledReplayTimeUs(1000, 2), 500);
    // Speed 0 leaves the recorded time as it is instead of dividing by it.
    QCOMPARE(scaledReplayTimeUs(1000, 0), 1000);
    // 1000 / 1e-20 is 1e23, far beyond the 9.2e18 that a qint64 can hold, so the limit has to
    // apply before the result is converted to an integer.
    QCOMPARE(scaledReplayTimeUs(1000, 1e-20), latest);
    QCOMPARE(scaledReplayTimeUs(std::numeric_limits<qint64>::max(), 1), latest);
    // The cap also holds where no scaling takes place.
    QCOMPARE(scaledReplayTimeUs(std::numeric_limits<qint64>::max(), 0), latest);
    const auto now = ReplaySchedule::Clock::now();
    ReplaySchedule schedule(1e-20);
    // Pins recorded time 0 to now, so later due times are offsets from this moment.
    schedule.startAt(now, 0);
    QCOMPARE(schedule.dueAt(0), now);
    // A year is a loose lower bound that the cap of almost 32 years clears easily. An overflow on
    // the way to the clock's own unit could land before now and make the packet due at once.
    QVERIFY(schedule.dueAt(std::numeric_limits<qint64>::max()) >
            now + std::chrono::hours(24 * 365));
}

// Supplies a main function without a GUI application, so the test needs no display. The .moc file
// has to be included because the Q_OBJECT class is declared in a source file rather than in a
// header.
QTEST_GUILESS_MAIN(TestReplayCheck)
#include "tst_replaycheck.moc"
