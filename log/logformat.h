#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>
#include <QtGlobal>

// The tag in front of a log message, ending in one space; empty for a level Qt does not know.
QString logLevelTag(QtMsgType level);

// "[hh:mm:ss] " + tag + message. The message goes in as it is: placeholders stay unexpanded.
QString formatLogLine(const QTime &time, QtMsgType level, const QString &message);

// Control characters written as visible escapes (\n, \r, \t, \xNN), everything else unchanged.
QString escapeControlCharacters(const QString &text);

// A text that a peer or the user chose, cut to its first `maximum` characters and "…", so that
// no log line runs to the tens of kilobytes that a datagram can carry.
QString shortenedForLog(const QString &text, qsizetype maximum = 64);

// The first `digits` hexadecimal digits of a datagram, as its log lines show it.
QString hexPrefix(const QByteArray &bytes, int digits);
