#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

struct ReplayOptions
{
    // Played one after another, into one report.
    QStringList sessionPaths;
    // Empty: the session header's target. Brackets already taken off an IPv6 host.
    QString targetHost;
    quint16 targetPort = 0;
    // 0: the session header's listening port.
    quint16 listenPort = 0;
    // 0: as fast as possible.
    double speed = 1.0;
    QString recordPath;
    bool check = false;
    // Empty: no JUnit report.
    QString junitPath;
    qint64 toleranceUs = 50'000;
    bool help = false;
    // The rules of --check; those not given come from the session header's "check", and a list
    // given on the command line replaces the header's.
    std::optional<QStringList> ignore;
    std::optional<QStringList> lastValue;
    std::optional<double> floatTolerance;
    std::optional<bool> looseNumbers;
    // HOST or HOST:PORT.
    std::optional<QString> from;
};

struct ParsedOptions
{
    ReplayOptions options;
    // Set when the command line is wrong.
    QString error;
};

// `arguments` without the program's name.
ParsedOptions parseReplayOptions(const QStringList &arguments);

// Takes the rules that the command line left unset from a session header's "check"; the error
// names the rule that is wrong.
QString takeHeaderCheckRules(const QJsonObject &rules, ReplayOptions &options);

QString replayUsage();
