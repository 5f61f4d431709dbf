/*
 * Turns the command line of the replay tool into a filled options structure or one error message,
 * and supplies the usage text. The main loop recognises flags and positional arguments itself and
 * hands options that carry a value to a helper, which relies on small parsers that return nothing
 * for bad text. Parsing stops at the first error, so the options may then be only partly filled.
 * The session file is checked after the loop, once it is known whether help was asked for.
 */
#include "replayoptions.h"

#include <cmath>

namespace {

std::optional<quint16> parsePort(const QString &text, bool allowZero)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // The range is checked on the wider type, because narrowing first would turn 65536 into 0.
    if (!ok || port > 65535 || (port == 0 && !allowZero)) {
        return std::nullopt;
    }
    return quint16(port);
}

std::optional<double> parseSpeed(const QString &text)
{
    // "max" becomes 0, the same value as a typed 0, so later code has one case for "as fast as
    // possible".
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

std::optional<qint64> parseMilliseconds(const QString &text)
{
    bool ok = false;
    const qint64 ms = text.toLongLong(&ok);
    // The upper bound is one hour, so the later conversion to microseconds reaches at most
    // 3,600,000,000, far inside 64 bits.
    if (!ok || ms < 0 || ms > 3'600'000) {
        return std::nullopt;
    }
    return ms;
}

// Returns an empty string on success and the error message otherwise. A field is assigned only
// after its value has parsed, and an option given twice keeps the last value.
QString applyOption(const QString &name, const QString &value, ReplayOptions &options)
{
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
        // Reached by elimination for --tolerance-ms, so a new name in the caller's list needs its
        // own branch above this one.
        const std::optional<qint64> ms = parseMilliseconds(value);
        if (!ms) {
            return QStringLiteral("--tolerance-ms wants a whole number of milliseconds, not \"%1\"")
                .arg(value);
        }
        options.toleranceUs = *ms * 1000;
    }
    return {};
}

} // namespace

std::optional<HostAndPort> parseHostAndPort(const QString &text)
{
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8000"
    // splits into "[::1]" and "8000". A missing or leading colon leaves no host and is refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        return std::nullopt;
    }
    QString host = text.first(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        // What remains is the bare address, "::1". Without the brackets "::1:8000" would be
        // ambiguous, so the next branch refuses stray colons and brackets; it also catches
        // "[::1]", which splits into "[:" and "1]".
        host = host.sliced(1, host.size() - 2);
    } else if (host.contains(u':') || host.contains(u'[') || host.contains(u']')) {
        return std::nullopt;
    }
    const std::optional<quint16> port = parsePort(text.sliced(colon + 1), false);
    // The host can still be empty here, from "[]:8000".
    if (host.isEmpty() || !port) {
        return std::nullopt;
    }
    return HostAndPort{host, *port};
}

ParsedOptions parseReplayOptions(const QStringList &arguments)
{
    // Names listed here consume a value, and each must be handled in applyOption.
    static const QStringList withValue = {QStringLiteral("--target"), QStringLiteral("--listen"),
                                          QStringLiteral("--speed"), QStringLiteral("--record"),
                                          QStringLiteral("--tolerance-ms")};
    ParsedOptions parsed;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        // Splitting at the first equals sign keeps later ones in the value: "--record=a=b" gives
        // "a=b". A file name such as "a=b" stays whole, as it lacks the leading dashes.
        const qsizetype equals = name.indexOf(u'=');
        const bool inline_ = name.startsWith(QLatin1String("--")) && equals > 0;
        if (inline_) {
            value = name.sliced(equals + 1);
            name.truncate(equals);
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            parsed.options.help = true;
        } else if (name == QLatin1String("--check")) {
            parsed.options.check = true;
        } else if (withValue.contains(name)) {
            // The index moves on only when the value is a separate argument, so below it already
            // points at the value and the loop then steps past it.
            if (!inline_ && ++i >= arguments.size()) {
                parsed.error = QStringLiteral("%1 needs a value").arg(name);
                return parsed;
            }
            parsed.error = applyOption(name, inline_ ? value : arguments[i], parsed.options);
            if (!parsed.error.isEmpty()) {
                return parsed;
            }
        } else if (name.startsWith(u'-') && name.size() > 1) {
            parsed.error = QStringLiteral("unknown option %1").arg(name);
            return parsed;
        } else {
            // A lone "-" also lands here, because the option test above wants more than one
            // character.
            positional.append(name);
        }
    }
    // Help needs no session file, but a wrong option anywhere on the line has already returned an
    // error.
    if (parsed.options.help) {
        return parsed;
    }
    if (positional.size() != 1) {
        parsed.error =
            positional.isEmpty()
                ? QStringLiteral("no session file given")
                : QStringLiteral("one session file at a time, got %1").arg(positional.size());
        return parsed;
    }
    parsed.options.sessionPath = positional.first();
    return parsed;
}

// The defaults quoted for speed and tolerance repeat the initialisers in ReplayOptions (1.0 and
// 50,000 microseconds), so change both together.
QString replayUsage()
{
    return QStringLiteral(
        "Usage: trimbal-replay SESSION [--target HOST:PORT] [--listen PORT] [--speed X]\n"
        "                      [--record OUT] [--check] [--tolerance-ms N]\n"
        "\n"
        "Sends the session's sent packets to the target with their recorded spacing, records\n"
        "what comes back on the listening port and, with --check, compares it with the\n"
        "session's received packets.\n"
        "\n"
        "  --target HOST:PORT  where to send (default: the session's target)\n"
        "  --listen PORT       where answers arrive (default: the session's listening port)\n"
        "  --speed X           spacing divided by X; 0 or \"max\": as fast as possible,\n"
        "                      answers' timing not checked (default 1)\n"
        "  --record OUT        write the run (sent and received) as a session file\n"
        "  --check             compare the answers with the session's\n"
        "  --tolerance-ms N    how far an answer's time may be off (default 50)\n"
        "\n"
        "Exit status: 0 all matches, 1 something differs, 2 bad arguments or files,\n"
        "130/143 ended by SIGINT/SIGTERM.\n");
}
