/*
 * Splits user-typed addresses into host and port. parsePeer settles the forms without a port
 * itself and leaves the rest to parseHostAndPort, which relies on parsePort for the range check.
 */
#include "hostandport.h"

#include <QHostAddress>

std::optional<quint16> parsePort(const QString &text, bool allowZero)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535 || (port == 0 && !allowZero)) {
        return std::nullopt;
    }
    return quint16(port);
}

std::optional<HostAndPort> parseHostAndPort(const QString &text)
{
    // The last colon separates the port, so "[::1]:8000" splits into "[::1]" and "8000"; a bare
    // "::1:8000" is ambiguous and is refused below.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        return std::nullopt;
    }
    QString host = text.first(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.sliced(1, host.size() - 2);
    } else if (host.contains(u':') || host.contains(u'[') || host.contains(u']')) {
        return std::nullopt;
    }
    const std::optional<quint16> port = parsePort(text.sliced(colon + 1), false);
    if (host.isEmpty() || !port) {
        return std::nullopt;
    }
    return HostAndPort{host, *port};
}

std::optional<HostAndPort> parsePeer(const QString &text)
{
    // Must come before any split: in a bare "::1" the last colon would otherwise introduce port 1.
    if (!QHostAddress(text).isNull()) {
        return HostAndPort{text, 0};
    }
    if (text.startsWith(u'[') && text.endsWith(u']')) {
        const QString host = text.sliced(1, text.size() - 2);
        return QHostAddress(host).isNull() ? std::nullopt : std::optional(HostAndPort{host, 0});
    }
    if (!text.contains(u':') && !text.isEmpty()) {
        return HostAndPort{text, 0};
    }
    return parseHostAndPort(text);
}
