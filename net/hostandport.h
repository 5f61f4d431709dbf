#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

struct HostAndPort
{
    QString host;
    quint16 port = 0;
};

// A whole number 1–65535 (0 too where `allowZero`); none for anything else.
std::optional<quint16> parsePort(const QString &text, bool allowZero);

// "127.0.0.1:8000", "[::1]:8000", "localhost:8000"; none for anything else.
std::optional<HostAndPort> parseHostAndPort(const QString &text);

// HOST[:PORT], an IPv6 address bare or in brackets; the port is 0 when not given.
std::optional<HostAndPort> parsePeer(const QString &text);
