// trimbal-replay: plays a session's sent packets into a host again and checks its answers.
// Exit status: 0 all matches (or nothing to check), 1 a difference, 2 bad arguments or files,
// 128 + the signal's number when SIGINT or SIGTERM ended the run.

#include "backend/replayschedule.h"
#include "backend/sessionfile.h"
#include "backend/sessionrecorder.h"
#include "backend/targethost.h"
#include "replaycheck.h"
#include "replayoptions.h"
#include "replayrun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostInfo>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int exitMatches = 0;
constexpr int exitDiffers = 1;
constexpr int exitTrouble = 2;
// Floor for the plan's settle time, in microseconds: 0.2 s even when the tolerance is smaller or
// zero.
constexpr qint64 minimumSettleUs = 200'000;

// Uses fputs and not printf, so a percent sign in a path or an answer is printed as it stands. The
// flush after each line keeps stdout and stderr in order when both go to the same pipe or log.
void say(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stream);
    std::fflush(stream);
}

int trouble(const QString &text)
{
    say(stderr, QStringLiteral("trimbal-replay: ") + text);
    return exitTrouble;
}

// Turns a host into one address. A numeric address is taken without a lookup; a name goes through
// a blocking lookup, which replay() does before the run so that it cannot delay a packet. The
// error text is set only when nothing is returned.
std::optional<QHostAddress> resolve(const QString &host, QString &error)
{
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        return literal;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    // The list is tested as well as the error code, because first() below needs at least one
    // entry.
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        error = QStringLiteral("cannot resolve %1: %2").arg(host, info.errorString());
        return std::nullopt;
    }
    return info.addresses().first();
}

struct Destination
{
    QHostAddress address;
    quint16 port = 0;
};

// Host and port come from the same source: without a host in the options, the session header's
// target replaces both, and a port in the options is not used.
std::optional<Destination> chooseTarget(const ReplayOptions &options, const SessionHeader &header,
                                        QString &error)
{
    HostAndPort target{options.targetHost, options.targetPort};
    if (target.host.isEmpty()) {
        const std::optional<HostAndPort> recorded = parseHostAndPort(header.target);
        if (!recorded) {
            error =
                header.target.isEmpty()
                    ? QStringLiteral("the session names no target: give --target HOST:PORT")
                    : QStringLiteral("the session's target \"%1\" is not HOST:PORT: give --target")
                          .arg(header.target);
            return std::nullopt;
        }
        target = *recorded;
    }
    const std::optional<QHostAddress> address = resolve(target.host, error);
    if (!address) {
        return std::nullopt;
    }
    return Destination{*address, target.port};
}

ReplayPlan makePlan(const QList<SessionRecord> &records, const ReplayOptions &options,
                    const Destination &target, quint16 listenPort)
{
    ReplayPlan plan;
    plan.asFastAsPossible = options.speed == 0;
    // A tolerance of 50,000 gives 200,000 here; one of 500,000 stays 500,000.
    plan.settleUs = std::max(options.toleranceUs, minimumSettleUs);
    plan.target = target.address;
    plan.targetPort = target.port;
    plan.listenPort = listenPort;
    for (const SessionRecord &record : records) {
        if (record.direction == SessionDirection::Sent) {
            // Packets and due times are appended in pairs, so entry k of one list belongs to entry
            // k of the other.
            plan.packets.append(record.packet);
            plan.dueUs.append(scaledReplayTimeUs(record.timeUs, options.speed));
        } else if (!plan.asFastAsPossible) {
            // Each received record overwrites this, so the last one in the list sets the shortest
            // duration: its scaled time plus the settle time.
            plan.minimumDurationUs =
                scaledReplayTimeUs(record.timeUs, options.speed) + plan.settleUs;
        }
    }
    return plan;
}

// Starts from a copy of the replayed session's header and replaces what differs in this run. The
// target is written as the resolved address, not as the name that was given.
SessionHeader recordHeader(const SessionHeader &session, const Destination &target,
                           quint16 listenPort)
{
    SessionHeader header = session;
    header.started = sessionStartText(QDateTime::currentDateTime());
    header.target = hostAndPort(target.address.toString(), target.port);
    header.listenPort = listenPort;
    return header;
}

// Missing patterns and an empty list give the same result: an empty vector.
std::vector<OscAddressPattern> compiledPatterns(const std::optional<QStringList> &patterns)
{
    std::vector<OscAddressPattern> compiled;
    for (const QString &pattern : patterns.value_or(QStringList())) {
        compiled.emplace_back(pattern);
    }
    return compiled;
}

std::optional<ReplayCheckOptions> checkOptions(const ReplayOptions &options, QString &error)
{
    ReplayCheckOptions check;
    check.toleranceUs = options.toleranceUs;
    // At speed 0 packets are not sent at their recorded times, so there is no schedule to hold the
    // answers against.
    check.checkTiming = options.speed != 0;
    check.ignore = compiledPatterns(options.ignore);
    check.lastValue = compiledPatterns(options.lastValue);
    check.floatTolerance = options.floatTolerance.value_or(0);
    check.looseNumbers = options.looseNumbers.value_or(false);
    if (options.from) {
        const std::optional<HostAndPort> peer = parsePeer(*options.from);
        const std::optional<QHostAddress> address = resolve(peer->host, error);
        if (!address) {
            return std::nullopt;
        }
        check.from = *address;
        check.fromPort = peer->port;
    }
    return check;
}

// Begins with its own separator so that callers can append it unconditionally: counts of 3 and 2
// give "; ignored: 3 at ignored addresses, 2 from other peers", and two zeros give an empty
// string.
QString ignoredText(const ReplayCheckResult &result)
{
    QStringList parts;
    if (result.ignoredAnswers > 0) {
        parts.append(QStringLiteral("%1 at ignored addresses").arg(result.ignoredAnswers));
    }
    if (result.otherPeerAnswers > 0) {
        parts.append(QStringLiteral("%1 from other peers").arg(result.otherPeerAnswers));
    }
    return parts.isEmpty() ? QString()
                           : QStringLiteral("; ignored: ") + parts.join(QStringLiteral(", "));
}

QString summaryText(const ReplayCheckResult &result)
{
    if (result.matches()) {
        return QStringLiteral("check: all %1 answers match").arg(result.expectedAnswers) +
               ignoredText(result);
    }
    // Tells a silent host apart from one that answered wrongly. It needs at least one expected
    // answer, or the silence would be no finding.
    const QString missing = result.actualAnswers == 0 && result.expectedAnswers > 0
                                ? QStringLiteral("; no answer came back at all")
                                : QString();
    return QStringLiteral("check: %1 differences (%2 answers expected, %3 received%4)%5")
        .arg(result.differences.size())
        .arg(result.expectedAnswers)
        .arg(result.actualAnswers)
        .arg(ignoredText(result), missing);
}

int reportCheck(const SessionReadResult &session, const ReplayOutcome &outcome,
                const ReplayCheckOptions &checkOptions, const ReplayOptions &options)
{
    QList<SessionRecord> expected;
    // Taken by value because the time is rewritten. Expected times must be on the replay's scale,
    // or any speed other than the recorded one would show up as a timing difference.
    for (SessionRecord record : session.records) {
        if (record.direction == SessionDirection::Received) {
            record.timeUs = scaledReplayTimeUs(record.timeUs, options.speed);
            expected.append(record);
        }
    }
    const ReplayCheckResult result = checkReplay(expected, outcome.received, checkOptions);
    for (const QString &difference : result.differences) {
        say(stdout, difference);
    }
    say(stdout, summaryText(result));
    return result.matches() ? exitMatches : exitDiffers;
}

// Everything that can be refused (file, rules, target, peer, port, recording path) is settled
// before runReplay() sends the first packet. The check comes only after the recording has been
// stopped.
int replay(ReplayOptions options)
{
    const SessionReadResult session = readSessionFile(options.sessionPath);
    if (!session.ok()) {
        return trouble(QStringLiteral("%1: %2").arg(options.sessionPath, session.error));
    }
    // Has to run before checkOptions(), which reads the check rules out of the options.
    const QString rulesError = takeHeaderCheckRules(session.checkRules, options);
    if (!rulesError.isEmpty()) {
        return trouble(QStringLiteral("%1: line 1: %2").arg(options.sessionPath, rulesError));
    }
    if (!session.warning.isEmpty()) {
        say(stderr, QStringLiteral("trimbal-replay: %1: warning: %2")
                        .arg(options.sessionPath, session.warning));
    }
    QString error;
    const std::optional<Destination> target = chooseTarget(options, session.header, error);
    if (!target) {
        return trouble(error);
    }
    // Built even when checking is turned off, so a peer that does not resolve ends the program
    // with status 2 in either case.
    const std::optional<ReplayCheckOptions> check = checkOptions(options, error);
    if (!check) {
        return trouble(error);
    }
    // Zero means "not given" in both places; the option wins over the header.
    const quint16 listenPort =
        options.listenPort != 0 ? options.listenPort : session.header.listenPort;
    if (listenPort == 0) {
        return trouble(QStringLiteral("the session names no listening port: give --listen PORT"));
    }

    SessionRecorder recorder;
    if (!options.recordPath.isEmpty() &&
        !recorder.start(options.recordPath, recordHeader(session.header, *target, listenPort), 0)) {
        // After a failed start, stop() supplies the error text.
        return trouble(recorder.stop());
    }
    const ReplayOutcome outcome = runReplay(makePlan(session.records, options, *target, listenPort),
                                            options.recordPath.isEmpty() ? nullptr : &recorder);
    // Stopped before the outcome is looked at, so that the early return for a failed run also
    // leaves a finished recording behind.
    const QString recordError = recorder.stop();
    if (!outcome.error.isEmpty()) {
        return trouble(outcome.error);
    }
    if (outcome.signal != 0) {
        say(stderr, QStringLiteral("trimbal-replay: stopped by signal %1 after %2 packets")
                        .arg(outcome.signal)
                        .arg(outcome.sent));
    }
    // A run ended by a signal is still checked, against all of the session's answers, so those
    // that had not yet arrived are reported as differences.
    const int checked =
        options.check ? reportCheck(session, outcome, *check, options) : exitMatches;
    // Reported after the check so that its findings are printed anyway. The status is then 2,
    // whatever the check or a signal would have given.
    if (!recordError.isEmpty()) {
        return trouble(QStringLiteral("recording stopped: ") + recordError);
    }
    // A signal hides the check's result in the status: SIGINT (2) gives 130 and SIGTERM (15) gives
    // 143, even if differences were printed.
    return outcome.signal != 0 ? 128 + outcome.signal : checked;
}

} // namespace

int main(int argc, char *argv[])
{
    holdStopSignals();
    // QCoreApplication::arguments() needs this object to exist. The first argument it returns is
    // the program's name, which the parser must not see.
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const ParsedOptions parsed = parseReplayOptions(arguments);
    // Tested before help, so a parse that sets both ends with status 2 and no usage text.
    if (!parsed.error.isEmpty()) {
        say(stderr, QStringLiteral("trimbal-replay: %1 (see --help)").arg(parsed.error));
        return exitTrouble;
    }
    if (parsed.options.help) {
        std::fputs(qPrintable(replayUsage()), stdout);
        return exitMatches;
    }
    return replay(parsed.options);
}
