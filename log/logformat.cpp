/*
 * Builds the text of log lines and makes foreign text and raw bytes fit to stand in one, using
 * functions that keep no state.
 */
#include "logformat.h"

QString logLevelTag(QtMsgType level)
{
    switch (level) {
    case QtDebugMsg:
        return QStringLiteral("[DEBUG] ");
    case QtWarningMsg:
        return QStringLiteral("[WARNING] ");
    case QtCriticalMsg:
        return QStringLiteral("[CRITICAL] ");
    case QtFatalMsg:
        return QStringLiteral("[FATAL] ");
    case QtInfoMsg:
        return QStringLiteral("[INFO] ");
    }
    return QString();
}

QString formatLogLine(const QTime &time, QtMsgType level, const QString &message)
{
    return QLatin1Char('[') + time.toString(u"hh:mm:ss") + QStringLiteral("] ") +
           logLevelTag(level) + message;
}

QString escapeControlCharacters(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control) {
            escaped.append(c);
        } else if (c == u'\n') {
            escaped.append(QStringLiteral("\\n"));
        } else if (c == u'\r') {
            escaped.append(QStringLiteral("\\r"));
        } else if (c == u'\t') {
            escaped.append(QStringLiteral("\\t"));
        } else {
            // Two hexadecimal digits are enough, as Unicode's control characters end at U+009F;
            // escape, 27, becomes \x1b.
            escaped.append(QStringLiteral("\\x%1").arg(static_cast<int>(c.unicode()), 2, 16,
                                                       QLatin1Char('0')));
        }
    }
    return escaped;
}

QString shortenedForLog(const QString &text, qsizetype maximum)
{
    if (text.size() <= maximum) {
        return text;
    }
    // The ellipsis comes on top of the maximum, so a cut text is 65 characters long with the
    // default of 64.
    return text.left(maximum) + QChar(0x2026);
}

QString hexPrefix(const QByteArray &bytes, int digits)
{
    // Rounding up covers an odd count: 5 digits take 3 bytes, which give 6 digits, cut back to 5.
    // Shorter data gives fewer digits.
    return QString::fromLatin1(bytes.left((digits + 1) / 2).toHex().left(digits));
}
