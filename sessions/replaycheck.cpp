/*
 * Compares the answers that a replay received with the recorded ones and words the differences for
 * people. checkReplay sends both sides through collectAnswers, which decodes the packets and sorts
 * their messages into streams, levels and channels. For each key that either side has, it then
 * compares the whole sequence or only the last value, and the timing if that is asked for.
 * ValueComparison decides whether two answers match under the options. The compare functions
 * append to one shared list, from which checkReplay copies each address's own lines.
 */
#include "replaycheck.h"

#include "log/logformat.h"
#include "net/hostandport.h"
#include "osc/oscdecoder.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

const QString channelAddress = QStringLiteral("/osc/channel");
const QString malformedLabel = QStringLiteral("(packets that do not decode)");

struct Answer
{
    // What people read: the argument texts, or a packet's hex when it does not decode.
    QString value;
    qint64 timeUs = 0;
    // ",f" and the decoded values, for comparisons by value; empty tags for a packet's hex.
    QByteArray typeTags;
    std::vector<OscArgument> arguments;
};

using ChannelKey = std::pair<qint64, qint64>;

// One side's answers, sorted so that the differences come out in a stable order.
struct Answers
{
    QMap<QString, QList<Answer>> streams;
    // The keys sort as numbers, universe first, so channel 2 comes before channel 10.
    QMap<ChannelKey, QList<Answer>> channels;
    QMap<QString, QList<Answer>> levels;
    // Messages kept in the maps above, plus one for each packet that is not well formed.
    qsizetype count = 0;
    qsizetype ignored = 0;
    // Counts packets rather than messages, since the peer is checked before decoding: a bundle of
    // three messages adds one.
    qsizetype otherPeer = 0;
};

bool isChannelLevel(const OscMessage &message)
{
    // The tags matter as much as the address: addMessage reads arguments 0 to 2 as integers on the
    // strength of this test. The same address with other tags is treated like any other address.
    return message.address == channelAddress && message.typeTags == "iii";
}

bool matchesAny(const std::vector<OscAddressPattern> &patterns, const QString &address)
{
    // An empty list matches nothing, so without patterns no address is ignored or made a level.
    return std::any_of(patterns.cbegin(), patterns.cend(),
                       [&](const OscAddressPattern &pattern) { return pattern.matches(address); });
}

bool isFromExpectedPeer(const QString &peer, const ReplayCheckOptions &options)
{
    if (options.from.isNull()) {
        return true;
    }
    const std::optional<HostAndPort> sender = parseHostAndPort(peer);
    return sender && QHostAddress(sender->host).isEqual(options.from) &&
           (options.fromPort == 0 || sender->port == options.fromPort);
}

Answer answerOf(const OscMessage &message, qint64 timeUs)
{
    return {oscArgumentsText(message), timeUs, message.typeTags, message.arguments};
}

void addMessage(Answers &answers, const OscMessage &message, qint64 timeUs,
                const ReplayCheckOptions &options)
{
    // Ignoring comes first, so it wins over both kinds of level, and an ignored message is left
    // out of `count`.
    if (matchesAny(options.ignore, message.address)) {
        ++answers.ignored;
        return;
    }
    ++answers.count;
    if (isChannelLevel(message)) {
        // Universe and channel become the key, and only the level is kept as the answer, with the
        // tag "i". For the arguments 0, 2, 128 the key is (0, 2) and the value "128".
        const ChannelKey key{message.arguments[0].integer, message.arguments[1].integer};
        answers.channels[key].append(
            {QString::number(message.arguments[2].integer), timeUs, "i", {message.arguments[2]}});
    } else if (matchesAny(options.lastValue, message.address)) {
        answers.levels[message.address].append(answerOf(message, timeUs));
    } else {
        answers.streams[message.address].append(answerOf(message, timeUs));
    }
}

// Keeps the order of the records within each address, which the pairing by position relies on.
// `checkPeers` is false for the session's own records, as `from` describes the host of this run.
Answers collectAnswers(const QList<SessionRecord> &records, const ReplayCheckOptions &options,
                       bool checkPeers)
{
    Answers answers;
    for (const SessionRecord &record : records) {
        if (checkPeers && !isFromExpectedPeer(record.peer, options)) {
            ++answers.otherPeer;
            continue;
        }
        const OscDecodedPacket decoded = decodeOscPacket(record.packet);
        for (const OscMessage &message : decoded.messages) {
            addMessage(answers, message, record.timeUs, options);
        }
        // Messages that the decoder did return have been added above; the packet as a whole is
        // then added once more, as hex, to the stream of malformed packets.
        if (!decoded.isWellFormed()) {
            ++answers.count;
            answers.streams[malformedLabel].append(
                {QString::fromLatin1(record.packet.toHex()), record.timeUs, {}, {}});
        }
    }
    return answers;
}

bool isNumber(char tag)
{
    return tag == 'i' || tag == 'h' || tag == 'f' || tag == 'd';
}

bool isReal(char tag)
{
    return tag == 'f' || tag == 'd';
}

// Only for tags that isNumber accepts. A large h value can lose its last digits as a double, so
// argumentMatches does not use this for two integers.
double numberOf(const OscArgument &argument)
{
    return isReal(argument.tag) ? argument.real : double(argument.integer);
}

// How two answers are held against each other under the rules; `real` is set when an f or d
// value took part, so that the difference can name the tolerance.
class ValueComparison
{
public:
    explicit ValueComparison(const ReplayCheckOptions &options)
        : options(options)
    {}

    bool matches(const Answer &expected, const Answer &actual)
    {
        // Tags must be equal unless looseNumbers is set and both answers have some. With it, ",i
        // 1" and ",f 1" go on to argumentsMatch, where each pair of tags is judged by itself.
        if (expected.typeTags.isEmpty() || actual.typeTags.isEmpty() || !options.looseNumbers) {
            if (expected.typeTags != actual.typeTags) {
                return false;
            }
        }
        // A malformed packet has neither tags nor arguments, so its hex is all there is to
        // compare. Without this, any two such packets would match as two empty argument lists.
        if (expected.typeTags.isEmpty() && expected.arguments.empty()) {
            return expected.value == actual.value;
        }
        return argumentsMatch(expected.arguments, actual.arguments);
    }

    bool real = false;

private:
    bool argumentsMatch(const std::vector<OscArgument> &expected,
                        const std::vector<OscArgument> &actual)
    {
        if (expected.size() != actual.size()) {
            return false;
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            if (!argumentMatches(expected[i], actual[i])) {
                return false;
            }
        }
        return true;
    }

    bool argumentMatches(const OscArgument &expected, const OscArgument &actual)
    {
        const bool comparable =
            expected.tag == actual.tag ||
            (options.looseNumbers && isNumber(expected.tag) && isNumber(actual.tag));
        if (!comparable) {
            return false;
        }
        // One real value is enough to compare both as doubles: with a tolerance of 0.01, i 1
        // matches f 1.005 under looseNumbers. Two integers never get the tolerance.
        if (isReal(expected.tag) || isReal(actual.tag)) {
            real = true;
            const double a = numberOf(expected);
            const double b = numberOf(actual);
            // NaN equals nothing, itself included, so a pair of NaNs is matched explicitly. The a
            // == b test is needed for equal infinities, whose difference is NaN and would fail the
            // tolerance.
            return (std::isnan(a) && std::isnan(b)) || a == b ||
                   std::fabs(a - b) <= options.floatTolerance;
        }
        if (isNumber(expected.tag)) {
            return expected.integer == actual.integer;
        }
        // An array is compared element by element, so the tolerance and looseNumbers hold inside
        // it too.
        if (expected.tag == '[') {
            return argumentsMatch(expected.elements, actual.elements);
        }
        return oscArgumentText(expected) == oscArgumentText(actual);
    }

    // A reference, so the options must outlive the comparison.
    const ReplayCheckOptions &options;
};

// An answer's text in a difference: its values, and its tags too when they are not the other's.
QString answerText(const Answer &answer, const Answer &other)
{
    if (answer.typeTags == other.typeTags) {
        return answer.value;
    }
    // The stored tags have no comma, so it is added here. Trimming drops the space that an answer
    // without arguments would leave at the end.
    return (QStringLiteral(",") + QString::fromLatin1(answer.typeTags) + QLatin1Char(' ') +
            answer.value)
        .trimmed();
}

QString secondsText(qint64 timeUs)
{
    return QStringLiteral("%1 s").arg(double(timeUs) / 1e6, 0, 'f', 3);
}

QString channelLabel(const ChannelKey &key)
{
    return QStringLiteral("%1 universe %2 channel %3")
        .arg(channelAddress)
        .arg(key.first)
        .arg(key.second);
}

// Pairs answers by position and does not realign after a gap. If 1, 2, 3, 4 is expected and 1, 3,
// 4 arrives, 2 of the 3 common answers differ, the first being answer 2, and a second line says
// that 4 were expected and 3 came.
void compareSequences(const QString &label, const QList<Answer> &expected,
                      const QList<Answer> &actual, const ReplayCheckOptions &options,
                      QStringList &differences)
{
    const qsizetype common = std::min(expected.size(), actual.size());
    qsizetype differing = 0;
    QString first;
    for (qsizetype k = 0; k < common; ++k) {
        // A new object for each pair, because `real` is never reset and would otherwise carry over
        // from an earlier answer.
        ValueComparison comparison(options);
        if (comparison.matches(expected[k], actual[k])) {
            continue;
        }
        if (differing++ == 0) {
            // Both texts go in with one arg() call, so that a "%3" inside the first is not taken
            // for the place of the second.
            first =
                QStringLiteral("answer %1 expected %2, got %3")
                    .arg(k + 1)
                    .arg(answerText(expected[k], actual[k]), answerText(actual[k], expected[k]));
            if (comparison.real) {
                first += QStringLiteral(" (tolerance %1)").arg(options.floatTolerance);
            }
        }
    }
    if (differing > 0) {
        differences.append(QStringLiteral("%1: %2 of %3 answers differ, first: %4")
                               .arg(label)
                               .arg(differing)
                               .arg(common)
                               .arg(first));
    }
    if (expected.size() != actual.size()) {
        const QString last =
            actual.isEmpty()
                ? QString()
                : QStringLiteral(" (last at %1)").arg(secondsText(actual.last().timeUs));
        differences.append(QStringLiteral("%1: expected %2 answers, got %3%4")
                               .arg(label)
                               .arg(expected.size())
                               .arg(actual.size())
                               .arg(last));
    }
}

// Compares only the last answers, so a host may reach the value in any number of steps. Through
// checkReplay at least one side has an answer, since a key exists only once something was added
// under it.
void compareEndState(const QString &label, const QList<Answer> &expected,
                     const QList<Answer> &actual, const ReplayCheckOptions &options,
                     QStringList &differences)
{
    const QString expectedValue =
        expected.isEmpty() ? QStringLiteral("nothing") : expected.last().value;
    if (actual.isEmpty()) {
        differences.append(
            QStringLiteral("%1: expected %2, got nothing").arg(label, expectedValue));
        return;
    }
    ValueComparison comparison(options);
    // An empty expected list must be tested first, as last() needs an element. The line then reads
    // "expected nothing", without a tolerance.
    if (expected.isEmpty() || !comparison.matches(expected.last(), actual.last())) {
        const QString tolerance = comparison.real
                                      ? QStringLiteral(", tolerance %1").arg(options.floatTolerance)
                                      : QString();
        differences.append(QStringLiteral("%1: expected %2, got %3 (last at %4%5)")
                               .arg(label, expectedValue, actual.last().value,
                                    secondsText(actual.last().timeUs), tolerance));
    }
}

// Checks the k-th answers against each other whatever their values, and reports at most one line
// per address. Surplus answers on either side are left to the other comparisons.
void compareTiming(const QString &label, const QList<Answer> &expected, const QList<Answer> &actual,
                   qint64 toleranceUs, QStringList &differences)
{
    const qsizetype common = std::min(expected.size(), actual.size());
    qsizetype outside = 0;
    QString first;
    for (qsizetype k = 0; k < common; ++k) {
        const qint64 offset = actual[k].timeUs - expected[k].timeUs;
        // The limit itself still passes. With 50 ms allowed, an answer expected at 1.000 s and
        // received at 1.060 s is reported as 60.0 ms late.
        if (std::llabs(offset) <= toleranceUs) {
            continue;
        }
        if (outside++ == 0) {
            first = QStringLiteral(
                        "%1 answer %2: expected at %3, got at %4 (%5 ms %6, tolerance %7 ms)")
                        .arg(label)
                        .arg(k + 1)
                        .arg(secondsText(expected[k].timeUs), secondsText(actual[k].timeUs))
                        .arg(std::llabs(offset) / 1000.0, 0, 'f', 1)
                        .arg(offset > 0 ? QStringLiteral("late") : QStringLiteral("early"))
                        .arg(toleranceUs / 1000.0);
        }
    }
    if (outside == 1) {
        differences.append(first);
    } else if (outside > 1) {
        differences.append(first +
                           QStringLiteral(", and %1 more outside the tolerance").arg(outside - 1));
    }
}

// The keys of both maps, each once and sorted, so that an address that only one side has is
// checked too.
template <typename Key>
QList<Key> unitedKeys(const QMap<Key, QList<Answer>> &a, const QMap<Key, QList<Answer>> &b)
{
    QList<Key> keys = a.keys();
    for (const Key &key : b.keys()) {
        if (!a.contains(key)) {
            keys.append(key);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

ReplayCheckResult checkReplay(const QList<SessionRecord> &expected,
                              const QList<SessionRecord> &actual, const ReplayCheckOptions &options)
{
    // The ignore patterns apply to both sides, but the ignored and other-peer counts in the result
    // are the run's alone.
    const Answers want = collectAnswers(expected, options, false);
    const Answers got = collectAnswers(actual, options, true);
    ReplayCheckResult result;
    result.expectedAnswers = want.count;
    result.actualAnswers = got.count;
    result.ignoredAnswers = got.ignored;
    result.otherPeerAnswers = got.otherPeer;

    // An address is the host's text: on a terminal, its control characters could do anything.
    const auto check = [&](const QString &address, const QList<Answer> &wanted,
                           const QList<Answer> &received, bool isLevel) {
        const QString label = escapeControlCharacters(address);
        // Whatever is appended from here on belongs to this address; mid(before) below copies just
        // those lines.
        const qsizetype before = result.differences.size();
        if (isLevel) {
            compareEndState(label, wanted, received, options, result.differences);
        } else {
            compareSequences(label, wanted, received, options, result.differences);
        }
        if (options.checkTiming) {
            compareTiming(label, wanted, received, options.toleranceUs, result.differences);
        }
        // Added even without differences, so that a matching address shows up as a check that
        // passed.
        result.addresses.append({label, result.differences.mid(before)});
    };
    for (const QString &address : unitedKeys(want.streams, got.streams)) {
        // value() gives an empty list for a key that one side lacks, and the compare functions
        // report that as missing or unexpected answers.
        check(address, want.streams.value(address), got.streams.value(address), false);
    }
    for (const QString &address : unitedKeys(want.levels, got.levels)) {
        check(address, want.levels.value(address), got.levels.value(address), true);
    }
    for (const ChannelKey &key : unitedKeys(want.channels, got.channels)) {
        check(channelLabel(key), want.channels.value(key), got.channels.value(key), true);
    }
    return result;
}
