/*
 * Compares the answers a session recorded with those a replay received and describes each mismatch
 * as a line of text. Both sides are decoded into the same structure, which groups answers by OSC
 * address, except that channel levels are grouped by universe and channel. Address groups must
 * agree answer by answer, while a channel need only end at the same level. Timing is a separate,
 * optional pass over both kinds of group. The two sides' times must already be on the same scale,
 * as nothing here converts them.
 */
#include "replaycheck.h"

#include "osc/oscdecoder.h"

#include <QMap>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

const QString channelAddress = QStringLiteral("/osc/channel");
// Stands in for an address as a stream key. It lacks the leading slash of an OSC address, which
// keeps such packets in a group of their own.
const QString malformedLabel = QStringLiteral("(packets that do not decode)");

struct Answer
{
    QString value;
    qint64 timeUs = 0;
};

using ChannelKey = std::pair<qint64, qint64>;

// One side's answers, sorted so that the differences come out in a stable order.
struct Answers
{
    QMap<QString, QList<Answer>> streams;
    QMap<ChannelKey, QList<Answer>> channels;
    // Counts messages plus malformed packets, not packets alone: a bundle of three messages adds
    // three.
    qsizetype count = 0;
};

// The type tags are tested too, because addMessage() then reads three integer arguments by index.
// A message to this address with other tags is compared as an ordinary stream.
bool isChannelLevel(const OscMessage &message)
{
    return message.address == channelAddress && message.typeTags == "iii";
}

void addMessage(Answers &answers, const OscMessage &message, qint64 timeUs)
{
    ++answers.count;
    if (isChannelLevel(message)) {
        const ChannelKey key{message.arguments[0].integer, message.arguments[1].integer};
        answers.channels[key].append({QString::number(message.arguments[2].integer), timeUs});
        return;
    }
    // The tags are part of the value, so an integer and a float that print alike still count as
    // different.
    const QString value =
        QStringLiteral(",") + QString::fromLatin1(message.typeTags) +
        (message.arguments.empty() ? QString() : QStringLiteral(" ") + oscArgumentsText(message));
    answers.streams[message.address].append({value, timeUs});
}

Answers collectAnswers(const QList<SessionRecord> &records)
{
    Answers answers;
    for (const SessionRecord &record : records) {
        const OscDecodedPacket decoded = decodeOscPacket(record.packet);
        for (const OscMessage &message : decoded.messages) {
            addMessage(answers, message, record.timeUs);
        }
        // Messages decoded before the fault are kept, and the whole packet is added once more as
        // hex. Two good messages followed by a broken part therefore count as three answers.
        if (!decoded.isWellFormed()) {
            ++answers.count;
            answers.streams[malformedLabel].append(
                {QString::fromLatin1(record.packet.toHex()), record.timeUs});
        }
    }
    return answers;
}

// Rounds to milliseconds: 1,234,567 becomes "1.235 s".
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

// Adds at most two differences per label: the first value that differs and a mismatch in length.
// Expected A, B, C against A, C gives "answer 2: expected B, got C" and "expected 3 answers, got
// 2".
void compareSequences(const QString &label, const QList<Answer> &expected,
                      const QList<Answer> &actual, QStringList &differences)
{
    const qsizetype common = std::min(expected.size(), actual.size());
    for (qsizetype k = 0; k < common; ++k) {
        if (expected[k].value != actual[k].value) {
            differences.append(
                QStringLiteral("%1 answer %2: expected %3, got %4 (at %5)")
                    .arg(label)
                    .arg(k + 1)
                    .arg(expected[k].value, actual[k].value, secondsText(actual[k].timeUs)));
            // One lost or extra answer shifts all that follow, so later mismatches would only
            // repeat the first.
            break;
        }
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

// Ignores the steps on the way: levels 10, 20, 30 match 10, 30, but not 30, 20. At least one list
// must hold an answer, since two empty ones would be reported as a difference; keys from
// unitedKeys() ensure that.
void compareEndState(const QString &label, const QList<Answer> &expected,
                     const QList<Answer> &actual, QStringList &differences)
{
    const QString expectedValue =
        expected.isEmpty() ? QStringLiteral("nothing") : expected.last().value;
    if (actual.isEmpty()) {
        differences.append(
            QStringLiteral("%1: expected %2, got nothing").arg(label, expectedValue));
    } else if (expected.isEmpty() || actual.last().value != expected.last().value) {
        differences.append(
            QStringLiteral("%1: expected %2, got %3 (last at %4)")
                .arg(label, expectedValue, actual.last().value, secondsText(actual.last().timeUs)));
    }
}

// Pairs answers by position, whatever their values, and leaves those without a partner to the
// other comparisons. However many are off, a label gets one line.
void compareTiming(const QString &label, const QList<Answer> &expected, const QList<Answer> &actual,
                   qint64 toleranceUs, QStringList &differences)
{
    const qsizetype common = std::min(expected.size(), actual.size());
    qsizetype outside = 0;
    QString first;
    for (qsizetype k = 0; k < common; ++k) {
        const qint64 offset = actual[k].timeUs - expected[k].timeUs;
        // The limit is inclusive and applies both ways: with a tolerance of 50,000, offsets of
        // 50,000 and -50,000 pass, while -60,000 is reported as 60.0 ms early.
        if (std::llabs(offset) <= toleranceUs) {
            continue;
        }
        // Counts every answer outside the tolerance but builds the text only for the first; four
        // of them end in "and 3 more".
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

// Lists each key once, including those found on one side only, so that missing and unexpected
// answers both get compared.
template <typename Key>
QList<Key> unitedKeys(const QMap<Key, QList<Answer>> &a, const QMap<Key, QList<Answer>> &b)
{
    QList<Key> keys = a.keys();
    for (const Key &key : b.keys()) {
        if (!a.contains(key)) {
            keys.append(key);
        }
    }
    // Keys found only in b were appended at the end: {1, 3} and {2, 3} give 1, 3, 2 before
    // sorting.
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

ReplayCheckResult checkReplay(const QList<SessionRecord> &expected,
                              const QList<SessionRecord> &actual, const ReplayCheckOptions &options)
{
    const Answers want = collectAnswers(expected);
    const Answers got = collectAnswers(actual);
    ReplayCheckResult result;
    result.expectedAnswers = want.count;
    result.actualAnswers = got.count;

    for (const QString &address : unitedKeys(want.streams, got.streams)) {
        // value() gives an empty list for an address this side lacks, which the comparisons report
        // as missing or extra answers.
        const QList<Answer> wanted = want.streams.value(address);
        const QList<Answer> received = got.streams.value(address);
        compareSequences(address, wanted, received, result.differences);
        if (options.checkTiming) {
            compareTiming(address, wanted, received, options.toleranceUs, result.differences);
        }
    }
    // Channels come after all streams, so their differences are listed last.
    for (const ChannelKey &key : unitedKeys(want.channels, got.channels)) {
        const QList<Answer> wanted = want.channels.value(key);
        const QList<Answer> received = got.channels.value(key);
        compareEndState(channelLabel(key), wanted, received, result.differences);
        if (options.checkTiming) {
            compareTiming(channelLabel(key), wanted, received, options.toleranceUs,
                          result.differences);
        }
    }
    return result;
}
