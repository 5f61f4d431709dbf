/*
 * Turns the command line into ReplayOptions and later fills the gaps from a session header's check
 * rules. parseReplayOptions() lets QCommandLineParser split the arguments, then applyOptions()
 * passes each value to applyOption(), which hands the check rules on to applyRule().
 * takeHeaderCheckRules() runs afterwards, once per session, and relies on the rules being
 * std::optional: one that holds a value came from the command line and is kept. Both ways share
 * the same small parsers, so a rule means the same in either place. Problems travel as texts,
 * where an empty one means success.
 */
#include "replayoptions.h"

#include "net/hostandport.h"
#include "osc/oscaddresspattern.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace {

std::optional<double> parseSpeed(const QString &text)
{
    if (text == QLatin1String("max")) {
        return 0.0;
    }
    bool ok = false;
    const double speed = text.toDouble(&ok);
    if (!ok || !std::isfinite(speed) || speed < 0) {
        return std::nullopt;
    }
    return speed;
}

// The upper limit is one hour. applyOption() multiplies the result by 1000, which at the limit
// gives 3'600'000'000 µs, too much for 32 bits but far inside qint64.
std::optional<qint64> parseMilliseconds(const QString &text)
{
    bool ok = false;
    const qint64 ms = text.toLongLong(&ok);
    if (!ok || ms < 0 || ms > 3'600'000) {
        return std::nullopt;
    }
    return ms;
}

// Empty when `pattern` is a valid OSC address pattern.
QString patternProblem(const QString &name, const QString &pattern)
{
    const OscAddressPattern compiled(pattern);
    if (compiled.isValid()) {
        return {};
    }
    return QStringLiteral("%1 wants an OSC address pattern such as /clock/*, not \"%2\": %3")
        .arg(name, pattern, compiled.errorText());
}

// Takes a number rather than a text because the header supplies a JSON number. The finite test is
// needed for NaN, which would pass the comparison with 0.
std::optional<double> parseTolerance(double tolerance)
{
    if (!std::isfinite(tolerance) || tolerance < 0) {
        return std::nullopt;
    }
    return tolerance;
}

// True stands for loose, and no value for a text that is neither word. Case matters.
std::optional<bool> parseNumbers(const QString &text)
{
    if (text == QLatin1String("loose")) {
        return true;
    }
    if (text == QLatin1String("exact")) {
        return false;
    }
    return std::nullopt;
}

QString toleranceProblem(const QString &value)
{
    return QStringLiteral("--float-tolerance wants a number of 0 or more, not \"%1\"").arg(value);
}

QString numbersProblem(const QString &value)
{
    return QStringLiteral("--numbers wants \"loose\" or \"exact\", not \"%1\"").arg(value);
}

QString fromProblem(const QString &value)
{
    return QStringLiteral("--from wants HOST or HOST:PORT, not \"%1\"").arg(value);
}

// The first valid pattern turns an unset list into a list of one, which also marks the rule as
// given; later ones are added to it. A wrong pattern leaves `into` as it was.
QString appendPattern(const QString &name, const QString &value, std::optional<QStringList> &into)
{
    const QString problem = patternProblem(name, value);
    if (problem.isEmpty()) {
        into = into.value_or(QStringList()) << value;
    }
    return problem;
}

// Returns the problem, or an empty text when the rule was taken. Expects one of the names listed
// in applyOption(): whatever is not matched by a branch is handled as --from.
QString applyRule(const QString &name, const QString &value, ReplayOptions &options)
{
    if (name == QLatin1String("--ignore")) {
        return appendPattern(name, value, options.ignore);
    }
    if (name == QLatin1String("--last-value")) {
        return appendPattern(name, value, options.lastValue);
    }
    if (name == QLatin1String("--float-tolerance")) {
        bool ok = false;
        options.floatTolerance = parseTolerance(value.toDouble(&ok));
        return ok && options.floatTolerance ? QString() : toleranceProblem(value);
    }
    if (name == QLatin1String("--numbers")) {
        options.looseNumbers = parseNumbers(value);
        return options.looseNumbers ? QString() : numbersProblem(value);
    }
    if (!parsePeer(value)) {
        return fromProblem(value);
    }
    // Kept as text, since the host is looked up only when a session is played.
    options.from = value;
    return {};
}

// For an option given several times this runs once per value. Plain settings are overwritten, so
// the last value wins, while patterns add up.
QString applyOption(const QString &name, const QString &value, ReplayOptions &options)
{
    // A new rule has to be added here as well as in applyRule(); without that its value would fall
    // through to the last branch below and be read as milliseconds.
    static const QStringList rules = {QStringLiteral("--ignore"), QStringLiteral("--last-value"),
                                      QStringLiteral("--float-tolerance"),
                                      QStringLiteral("--numbers"), QStringLiteral("--from")};
    if (rules.contains(name)) {
        return applyRule(name, value, options);
    }
    if (name == QLatin1String("--target")) {
        const std::optional<HostAndPort> target = parseHostAndPort(value);
        if (!target) {
            return QStringLiteral("--target wants HOST:PORT ([::1]:8000 for IPv6), not \"%1\"")
                .arg(value);
        }
        options.targetHost = target->host;
        options.targetPort = target->port;
    } else if (name == QLatin1String("--listen")) {
        const std::optional<quint16> port = parsePort(value, false);
        if (!port) {
            return QStringLiteral("--listen wants a port from 1 to 65535, not \"%1\"").arg(value);
        }
        options.listenPort = *port;
    } else if (name == QLatin1String("--speed")) {
        const std::optional<double> speed = parseSpeed(value);
        if (!speed) {
            return QStringLiteral("--speed wants a factor above 0, or 0 or \"max\" for as fast as "
                                  "possible, not \"%1\"")
                .arg(value);
        }
        options.speed = *speed;
    } else if (name == QLatin1String("--record")) {
        options.recordPath = value;
    } else {
        // What is left is --tolerance-ms. An option added to optionsWithValue needs a branch above
        // this one.
        const std::optional<qint64> ms = parseMilliseconds(value);
        if (!ms) {
            return QStringLiteral("--tolerance-ms wants a whole number of milliseconds, not \"%1\"")
                .arg(value);
        }
        options.toleranceUs = *ms * 1000;
    }
    return {};
}

// Names without dashes, as QCommandLineParser wants them; applyOptions() puts the dashes back for
// applyOption(). An option missing here is neither declared to the parser nor applied.
const QStringList optionsWithValue = {
    QStringLiteral("target"),       QStringLiteral("listen"),
    QStringLiteral("speed"),        QStringLiteral("record"),
    QStringLiteral("tolerance-ms"), QStringLiteral("ignore"),
    QStringLiteral("last-value"),   QStringLiteral("float-tolerance"),
    QStringLiteral("numbers"),      QStringLiteral("from"),
    QStringLiteral("junit")};

// The descriptions stay empty because the help text is written by hand in replayUsage().
void declareOptions(QCommandLineParser &parser)
{
    // Lets -speed 2 mean the same as --speed 2. By default the parser would take -speed as a
    // cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    parser.addOption({QStringLiteral("check"), QString()});
    for (const QString &name : optionsWithValue) {
        parser.addOption({name, QString(), QStringLiteral("value")});
    }
}

// QCommandLineParser's own texts, in the words the tool has always used.
QString parserError(const QCommandLineParser &parser)
{
    // The parser reports names without their dashes, so they are put back by length: x becomes -x,
    // and sped becomes --sped.
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return QStringLiteral("unknown option %1%2")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    static const QRegularExpression missingValue(QStringLiteral("'(-+[^']+)'"));
    const QRegularExpressionMatch match = missingValue.match(parser.errorText());
    if (match.hasMatch()) {
        return QStringLiteral("%1 needs a value").arg(match.captured(1));
    }
    return parser.errorText();
}

// The options in the order they were given, so that the first wrong one is the one named.
QString applyOptions(const QCommandLineParser &parser, ReplayOptions &options)
{
    // optionNames() lists a repeated option once for each time it was given, while values()
    // returns all its values at once. For --ignore /a --speed 2 --ignore /b, the first "ignore"
    // takes both patterns; without `seen` the second would add them again.
    QStringList seen;
    for (const QString &name : parser.optionNames()) {
        if (!optionsWithValue.contains(name) || seen.contains(name)) {
            continue;
        }
        seen.append(name);
        const QStringList values = parser.values(name);
        for (const QString &value : values) {
            const QString problem = name == QLatin1String("junit")
                                        ? QString()
                                        : applyOption(QStringLiteral("--") + name, value, options);
            if (!problem.isEmpty()) {
                return problem;
            }
        }
        if (name == QLatin1String("junit")) {
            // The report's path is not checked here, and the last one given counts. There is at
            // least one value, since the name came from optionNames().
            options.junitPath = values.last();
        }
    }
    return {};
}

} // namespace

// On an error the options may be only partly filled, so the caller has to look at `error` first.
ParsedOptions parseReplayOptions(const QStringList &arguments)
{
    ParsedOptions parsed;
    QCommandLineParser parser;
    declareOptions(parser);
    // parse() skips the first entry as the program's name, which the arguments no longer contain.
    // Without the added one, the first real argument would be lost.
    if (!parser.parse(QStringList{QStringLiteral("trimbal-replay")} + arguments)) {
        parsed.error = parserError(parser);
        return parsed;
    }
    parsed.options.help = parser.isSet(QStringLiteral("help"));
    parsed.options.check = parser.isSet(QStringLiteral("check"));
    // Asking for help wins over wrong values and a missing session, but not over an unknown
    // option, which parse() has already refused.
    if (parsed.options.help) {
        return parsed;
    }
    parsed.error = applyOptions(parser, parsed.options);
    if (!parsed.error.isEmpty()) {
        return parsed;
    }
    // A report of a run that was not checked would pass whatever the host did.
    parsed.options.check = parsed.options.check || !parsed.options.junitPath.isEmpty();
    parsed.options.sessionPaths = parser.positionalArguments();
    // Tested last, so that a wrong option is named before a missing session.
    if (parsed.options.sessionPaths.isEmpty()) {
        parsed.error = QStringLiteral("no session file given");
    }
    return parsed;
}

namespace {

// Reads one list rule from the header. `option` is the command line's name for the rule and is
// used only in the text about an invalid pattern.
QString headerPatterns(const QJsonObject &rules, const char *key, const QString &option,
                       std::optional<QStringList> &into)
{
    const QJsonValue value = rules.value(QLatin1String(key));
    // A list from the command line is kept whole, and the header's value is then not even looked
    // at. This has to be tested before the loop, since the first pattern added below sets `into`
    // itself.
    if (value.isUndefined() || into) {
        return {};
    }
    // A single text counts as a list of one. toArray() gives an empty list for other kinds of
    // value, so the type is tested next; otherwise a number would pass as a list without patterns.
    const QJsonArray patterns = value.isString() ? QJsonArray{value} : value.toArray();
    if (!value.isString() && !value.isArray()) {
        return QStringLiteral("\"%1\" wants a pattern or a list of patterns").arg(key);
    }
    for (const QJsonValue &pattern : patterns) {
        const QString problem = appendPattern(option, pattern.toString(), into);
        if (!pattern.isString() || !problem.isEmpty()) {
            return QStringLiteral("\"%1\": ").arg(key) +
                   (problem.isEmpty() ? QStringLiteral("a pattern is a text") : problem);
        }
    }
    return {};
}

// A rule already set is left alone and passes, even when the header's own value is wrong.
QString headerRule(const QJsonObject &rules, const QString &key, ReplayOptions &options)
{
    const QJsonValue value = rules.value(key);
    if (key == QLatin1String("ignore")) {
        return headerPatterns(rules, "ignore", QStringLiteral("--ignore"), options.ignore);
    }
    if (key == QLatin1String("lastValue")) {
        return headerPatterns(rules, "lastValue", QStringLiteral("--last-value"),
                              options.lastValue);
    }
    if (key == QLatin1String("floatTolerance")) {
        if (!options.floatTolerance) {
            // A value that is no JSON number becomes -1, which parseTolerance() refuses, so both
            // mistakes end in the same text.
            options.floatTolerance = parseTolerance(value.isDouble() ? value.toDouble() : -1);
        }
        return options.floatTolerance ? QString()
                                      : QStringLiteral("\"floatTolerance\" wants a number of 0 "
                                                       "or more");
    }
    if (key == QLatin1String("numbers")) {
        if (!options.looseNumbers) {
            // toString() gives an empty text for anything but a string, and parseNumbers() refuses
            // that.
            options.looseNumbers = parseNumbers(value.toString());
        }
        return options.looseNumbers ? QString()
                                    : QStringLiteral("\"numbers\" wants \"loose\" or \"exact\"");
    }
    if (key == QLatin1String("from")) {
        // A wrong value leaves the rule unset, and that alone decides the error below. Only texts
        // that parsePeer() accepts are stored, because checkOptions() in main.cpp dereferences its
        // result untested.
        if (!options.from && value.isString() && parsePeer(value.toString())) {
            options.from = value.toString();
        }
        return options.from ? QString()
                            : QStringLiteral("\"from\" wants \"HOST\" or \"HOST:PORT\"");
    }
    // Unknown keys are errors, so that a misspelt rule does not quietly change what is compared.
    return QStringLiteral("there is no rule \"%1\" (the rules are ignore, lastValue, "
                          "floatTolerance, numbers and from)")
        .arg(key);
}

} // namespace

QString takeHeaderCheckRules(const QJsonObject &rules, ReplayOptions &options)
{
    // keys() is sorted, so of several wrong rules the first by name is reported, not the first in
    // the file. Rules taken before it stay in `options`. An empty object changes nothing.
    for (const QString &key : rules.keys()) {
        const QString problem = headerRule(rules, key, options);
        if (!problem.isEmpty()) {
            return QStringLiteral("the header's \"check\": ") + problem;
        }
    }
    return {};
}

// The defaults named here repeat the initial values in ReplayOptions (50'000 µs, speed 1), and the
// last line follows from the 128 + signal in replay(); they have to be changed together.
QString replayUsage()
{
    return QStringLiteral(
        "Usage: trimbal-replay SESSION... [--target HOST:PORT] [--listen PORT] [--speed X]\n"
        "                      [--record OUT] [--check] [--tolerance-ms N] [--junit FILE]\n"
        "                      [--ignore PATTERN]... [--last-value PATTERN]...\n"
        "                      [--float-tolerance X] [--numbers loose] [--from HOST[:PORT]]\n"
        "\n"
        "Sends the session's sent packets to the target with their recorded spacing, records\n"
        "what comes back on the listening port and, with --check, compares it with the\n"
        "session's received packets. Several sessions run one after another.\n"
        "\n"
        "  --target HOST:PORT  where to send (default: the session's target)\n"
        "  --listen PORT       where answers arrive (default: the session's listening port)\n"
        "  --speed X           spacing divided by X; 0 or \"max\": as fast as possible,\n"
        "                      answers' timing not checked (default 1)\n"
        "  --record OUT        write the run (sent and received) as a session file\n"
        "  --check             compare the answers with the session's\n"
        "  --junit FILE        write the comparison as a JUnit XML report (implies --check)\n"
        "  --tolerance-ms N    how far an answer's time may be off (default 50)\n"
        "  --ignore PATTERN    answers at addresses matching the OSC address pattern are\n"
        "                      neither expected nor compared (repeatable)\n"
        "  --last-value PATTERN\n"
        "                      addresses compared by their last value only (repeatable)\n"
        "  --float-tolerance X\n"
        "                      f and d values match within X (default 0)\n"
        "  --numbers loose     i h f d compared by value, whatever their tags\n"
        "  --from HOST[:PORT]  only answers from that peer count\n"
        "\n"
        "The session header's \"check\" may hold the same rules; the command line wins.\n"
        "\n"
        "Exit status: 0 all matches, 1 something differs, 2 bad arguments or files,\n"
        "130/143 ended by SIGINT/SIGTERM.\n");
}
