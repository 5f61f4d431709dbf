#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

struct ReplayOptions
{
    QString sessionPath;
    // Empty: the session header's target. Brackets already taken off an IPv6 host.
    QString targetHost;
    quint16 targetPort = 0;
    // 0: the session header's listening port.
    quint16 listenPort = 0;
    // 0: as fast as possible.
    double speed = 1.0;
    QString recordPath;
    bool check = false;
    qint64 toleranceUs = 50'000;
    bool help = false;
};

struct ParsedOptions
{
    ReplayOptions options;
    // Set when the command line is wrong.
    QString error;
};

// `arguments` without the program's name.
ParsedOptions parseReplayOptions(const QStringList &arguments);

struct HostAndPort
{
    QString host;
    quint16 port = 0;
};

// "127.0.0.1:8000", "[::1]:8000", "localhost:8000"; none for anything else.
std::optional<HostAndPort> parseHostAndPort(const QString &text);

QString replayUsage();
