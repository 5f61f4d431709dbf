// trimbal-replay: plays a session's sent packets into a host again and checks its answers.
// Exit status: 0 all matches (or nothing to check), 1 a difference, 2 bad arguments or files,
// 128 + the signal's number when SIGINT or SIGTERM ended the run.

#include "net/hostandport.h"
#include "net/targethost.h"
#include "replayoptions.h"
#include "replayrun.h"
#include "sessions/junitreport.h"
#include "sessions/replaycheck.h"
#include "sessions/replayschedule.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionrecorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostInfo>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// The values rank by severity, because replay() keeps the largest one over its sessions: trouble
// (2) outweighs a difference (1), which outweighs a match (0).
constexpr int exitMatches = 0;
constexpr int exitDiffers = 1;
constexpr int exitTrouble = 2;
// 0.2 s, the shortest time makePlan() lets a run go on listening after its last packet. A small
// tolerance alone would end the run before slower answers had come in, and they would count as
// missing.
constexpr qint64 minimumSettleUs = 200'000;

// Flushed after each text because stdout is block-buffered when it goes to a file or pipe; lines
// written to stderr later would otherwise show up ahead of it.
void say(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stream);
    std::fflush(stream);
}

// Hands back the status as well, so that a caller can report and leave in one return statement.
int trouble(const QString &text)
{
    say(stderr, QStringLiteral("trimbal-replay: ") + text);
    return exitTrouble;
}

// A literal address is used as it stands, without a lookup. For a name, QHostInfo::fromName()
// blocks until the lookup is done, and only the first address found is used. `error` is written
// only when nothing is returned.
std::optional<QHostAddress> resolve(const QString &host, QString &error)
{
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        return literal;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        error = QStringLiteral("cannot resolve %1: %2").arg(host, info.errorString());
        return std::nullopt;
    }
    return info.addresses().first();
}

// Where packets really go: the host of a HostAndPort is still text and may be a name, here it has
// been resolved.
struct Destination
{
    QHostAddress address;
    quint16 port = 0;
};

// Host and port come as a pair from one source, the command line or else the session header, and
// are never mixed. An empty targetHost means that --target was not given. On failure `error` says
// what to do and nothing is returned.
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

// Splits the records by direction: sent ones become the packets to play, received ones only tell
// how long the run must listen. packets and dueUs grow together, so one index serves both.
ReplayPlan makePlan(const QList<SessionRecord> &records, const ReplayOptions &options,
                    const Destination &target, quint16 listenPort)
{
    ReplayPlan plan;
    plan.asFastAsPossible = options.speed == 0;
    // With the default tolerance of 50'000 µs the floor of 200'000 applies; --tolerance-ms 500
    // gives 500'000.
    plan.settleUs = std::max(options.toleranceUs, minimumSettleUs);
    plan.target = target.address;
    plan.targetPort = target.port;
    plan.listenPort = listenPort;
    for (const SessionRecord &record : records) {
        if (record.direction == SessionDirection::Sent) {
            plan.packets.append(record.packet);
            plan.dueUs.append(scaledReplayTimeUs(record.timeUs, options.speed));
        } else if (!plan.asFastAsPossible) {
            // Each received record overwrites the one before, so this relies on records being in
            // time order. A last answer whose scaled time is 1'500'000 µs, with 200'000 to settle,
            // keeps the run open for at least 1'700'000. At full speed the recorded times mean
            // nothing, and the run ends by the settle time alone.
            plan.minimumDurationUs =
                scaledReplayTimeUs(record.timeUs, options.speed) + plan.settleUs;
        }
    }
    return plan;
}

// Starts from a copy, so that fields not set here carry over from the played session. The target
// is written as the resolved address, which is what this run really sent to.
SessionHeader recordHeader(const SessionHeader &session, const Destination &target,
                           quint16 listenPort)
{
    SessionHeader header = session;
    header.started = sessionStartText(QDateTime::currentDateTime());
    header.target = hostAndPort(target.address.toString(), target.port);
    header.listenPort = listenPort;
    return header;
}

// An unset list gives no patterns. The texts were already tried with OscAddressPattern when the
// options or the header rules were read, so validity is not tested again here.
std::vector<OscAddressPattern> compiledPatterns(const std::optional<QStringList> &patterns)
{
    std::vector<OscAddressPattern> compiled;
    for (const QString &pattern : patterns.value_or(QStringList())) {
        compiled.emplace_back(pattern);
    }
    return compiled;
}

// Turns rules still unset into their defaults, so it has to run after takeHeaderCheckRules();
// before that, a default would hide the header's value.
std::optional<ReplayCheckOptions> checkOptions(const ReplayOptions &options, QString &error)
{
    ReplayCheckOptions check;
    check.toleranceUs = options.toleranceUs;
    // At speed 0 the packets go out without their recorded spacing, so the answers' times cannot
    // be compared.
    check.checkTiming = options.speed != 0;
    check.ignore = compiledPatterns(options.ignore);
    check.lastValue = compiledPatterns(options.lastValue);
    check.floatTolerance = options.floatTolerance.value_or(0);
    check.looseNumbers = options.looseNumbers.value_or(false);
    if (options.from) {
        // Dereferenced below without a test: options.from is only ever set to a text that
        // parsePeer() has accepted, by applyRule() or by headerRule().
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

// Empty when nothing was left out, so callers can append it unconditionally. With 2 and 1 it reads
// "; ignored: 2 at ignored addresses, 1 from other peers".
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
    // Total silence gets its own words, since it points to a wrong target or listening port rather
    // than to wrong answers.
    const QString missing = result.actualAnswers == 0 && result.expectedAnswers > 0
                                ? QStringLiteral("; no answer came back at all")
                                : QString();
    return QStringLiteral("check: %1 differences (%2 answers expected, %3 received%4)%5")
        .arg(result.differences.size())
        .arg(result.expectedAnswers)
        .arg(result.actualAnswers)
        .arg(ignoredText(result), missing);
}

// Prints the differences and the summary, and leaves the same result in `suite` for the JUnit
// report.
int reportCheck(const SessionReadResult &session, const ReplayOutcome &outcome,
                const ReplayCheckOptions &checkOptions, const ReplayOptions &options,
                JunitSuite &suite)
{
    QList<SessionRecord> expected;
    // Copied on purpose, as the time is changed. Expected times must be scaled like the packets'
    // due times: the answers in `outcome` carry times measured in the replayed run, not in the
    // recorded one.
    for (SessionRecord record : session.records) {
        if (record.direction == SessionDirection::Received) {
            record.timeUs = scaledReplayTimeUs(record.timeUs, options.speed);
            expected.append(record);
        }
    }
    suite.result = checkReplay(expected, outcome.received, checkOptions);
    for (const QString &difference : suite.result.differences) {
        say(stdout, difference);
    }
    suite.summary = summaryText(suite.result);
    say(stdout, suite.summary);
    return suite.result.matches() ? exitMatches : exitDiffers;
}

// Lists the settings in effect, with header rules and defaults already merged in. Each pattern
// becomes a property of its own, so the names "ignore" and "last-value" can repeat.
QList<std::pair<QString, QString>> suiteProperties(const ReplayOptions &options,
                                                   const Destination &target, quint16 listenPort)
{
    QList<std::pair<QString, QString>> properties = {
        {QStringLiteral("target"), hostAndPort(target.address.toString(), target.port)},
        {QStringLiteral("listen"), QString::number(listenPort)},
        {QStringLiteral("speed"),
         options.speed == 0 ? QStringLiteral("max") : QString::number(options.speed)},
        {QStringLiteral("tolerance-ms"), QString::number(options.toleranceUs / 1000)},
        {QStringLiteral("float-tolerance"), QString::number(options.floatTolerance.value_or(0))},
        {QStringLiteral("numbers"),
         options.looseNumbers.value_or(false) ? QStringLiteral("loose") : QStringLiteral("exact")}};
    for (const QString &pattern : options.ignore.value_or(QStringList())) {
        properties.append({QStringLiteral("ignore"), pattern});
    }
    for (const QString &pattern : options.lastValue.value_or(QStringList())) {
        properties.append({QStringLiteral("last-value"), pattern});
    }
    if (options.from) {
        properties.append({QStringLiteral("from"), *options.from});
    }
    return properties;
}

// Plays one session and, with --check, compares; the result is the exit status that a run of
// this session alone would have, and `signal` is set when a signal cut the run short.
int playSession(const QString &path, ReplayOptions options, JunitSuite &suite, int &signal)
{
    // Every failure goes both to stderr and into the suite, so that the report shows why a session
    // has no result.
    const auto fail = [&suite](const QString &text) {
        suite.error = text;
        return trouble(text);
    };
    const SessionReadResult session = readSessionFile(path);
    if (!session.ok()) {
        return fail(QStringLiteral("%1: %2").arg(path, session.error));
    }
    // Must come before checkOptions() and suiteProperties(), which read the merged rules.
    // `options` is this call's own copy, so one session's header rules do not leak into the next
    // session.
    const QString rulesError = takeHeaderCheckRules(session.checkRules, options);
    if (!rulesError.isEmpty()) {
        return fail(QStringLiteral("%1: line 1: %2").arg(path, rulesError));
    }
    if (!session.warning.isEmpty()) {
        say(stderr, QStringLiteral("trimbal-replay: %1: warning: %2").arg(path, session.warning));
    }
    QString error;
    const std::optional<Destination> target = chooseTarget(options, session.header, error);
    if (!target) {
        return fail(error);
    }
    // Done even without --check, so a --from host that cannot be resolved ends the session before
    // a packet is sent.
    const std::optional<ReplayCheckOptions> check = checkOptions(options, error);
    if (!check) {
        return fail(error);
    }
    const quint16 listenPort =
        options.listenPort != 0 ? options.listenPort : session.header.listenPort;
    if (listenPort == 0) {
        return fail(QStringLiteral("the session names no listening port: give --listen PORT"));
    }
    // Filled in before the run, so that a run that fails still reports its settings.
    suite.properties = suiteProperties(options, *target, listenPort);

    SessionRecorder recorder;
    if (!options.recordPath.isEmpty() &&
        !recorder.start(options.recordPath, recordHeader(session.header, *target, listenPort), 0)) {
        // start() only tells that it failed; the reason comes from stop().
        return fail(recorder.stop());
    }
    const ReplayOutcome outcome = runReplay(makePlan(session.records, options, *target, listenPort),
                                            options.recordPath.isEmpty() ? nullptr : &recorder);
    // Kept until the end, so that a broken recording does not keep the comparison from being
    // printed.
    const QString recordError = recorder.stop();
    if (!outcome.error.isEmpty()) {
        return fail(outcome.error);
    }
    // No return here: the answers that came before the signal are still compared. replay() then
    // derives the exit status from `signal` instead of from this function's result.
    if (outcome.signal != 0) {
        signal = outcome.signal;
        suite.error = QStringLiteral("stopped by signal %1 after %2 packets")
                          .arg(outcome.signal)
                          .arg(outcome.sent);
        say(stderr, QStringLiteral("trimbal-replay: ") + suite.error);
    }
    const int checked =
        options.check ? reportCheck(session, outcome, *check, options, suite) : exitMatches;
    if (!recordError.isEmpty()) {
        return fail(QStringLiteral("recording stopped: ") + recordError);
    }
    return checked;
}

int replay(const ReplayOptions &options)
{
    // Each session would start its recording at the same path.
    if (options.sessionPaths.size() > 1 && !options.recordPath.isEmpty()) {
        return trouble(QStringLiteral("--record takes one session at a time"));
    }
    QList<JunitSuite> suites;
    int status = exitMatches;
    int signal = 0;
    for (const QString &path : options.sessionPaths) {
        if (options.sessionPaths.size() > 1) {
            say(stdout, QStringLiteral("== ") + path);
        }
        JunitSuite suite;
        suite.sessionPath = path;
        QElapsedTimer clock;
        clock.start();
        // A failed session does not stop the ones after it. Results of 0, 2 and 1 give 2.
        status = std::max(status, playSession(path, options, suite, signal));
        suite.seconds = double(clock.nsecsElapsed()) / 1e9;
        suites.append(suite);
        // Sessions not yet played are left out of the report too.
        if (signal != 0) {
            break;
        }
    }
    if (!options.junitPath.isEmpty()) {
        const QString error = writeJunitReport(options.junitPath, suites);
        if (!error.isEmpty()) {
            return trouble(error);
        }
    }
    // SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    return signal != 0 ? 128 + signal : status;
}

} // namespace

int main(int argc, char *argv[])
{
    // Comes before QCoreApplication because threads inherit the signal mask of the thread that
    // starts them. A thread started earlier could take the signal outside the waits in which
    // runReplay() lets it through.
    holdStopSignals();
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const ParsedOptions parsed = parseReplayOptions(arguments);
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
