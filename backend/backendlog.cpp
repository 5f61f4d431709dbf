/*
 * Sends each reported line to the window's model, the console and a log file named after the start
 * time. The file is opened on construction and gets its closing line on destruction. Without an
 * open file, writing to it does nothing, while the model and the console still get their lines.
 */
#include "backendlog.h"

#include "logformat.h"
#include "loglistmodel.h"

#include <QDateTime>
#include <QDebug>
#include <QTime>

namespace {

constexpr int maximumLogFileSuffix = 999;

// For a stamp S, suffix 1 gives trimbal_debug_S.log and suffix 2 gives trimbal_debug_S_2.log.
QString logFileName(const QString &stamp, int suffix)
{
    if (suffix == 1) {
        return QStringLiteral("trimbal_debug_%1.log").arg(stamp);
    }
    return QStringLiteral("trimbal_debug_%1_%2.log").arg(stamp).arg(suffix);
}

} // namespace

BackendLog::BackendLog(int maximumLines, QObject *parent)
    : QObject(parent)
    , lineModel(new LogListModel(maximumLines, this))
{
    openFile();
}

BackendLog::~BackendLog()
{
    closeFile();
}

void BackendLog::add(const QString &message, QtMsgType level)
{
    const QString line = formatLogLine(QTime::currentTime(), level, message);
    lineModel->appendLine(line);
    emit linesChanged();
    qDebug() << line;
    writeToFile(line);
}

void BackendLog::writeToFile(const QString &text)
{
    if (!file.isOpen()) {
        return;
    }
    stream << '[' << QDateTime::currentDateTime().toString(u"yyyy-MM-dd hh:mm:ss.zzz") << "] "
           << text << '\n';
    // Flushed after each line, so that a crash does not lose text still held in the stream.
    stream.flush();
}

// Empties only the window's lines; the log file keeps what was written.
void BackendLog::clear()
{
    lineModel->clear();
    emit linesChanged();
}

QStringList BackendLog::lines() const
{
    return lineModel->allLines();
}

void BackendLog::openFile()
{
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd_hhmmss");
    // Another run started in the same second owns the plain name: take the next free one
    // instead of truncating that run's log.
    for (int suffix = 1; suffix <= maximumLogFileSuffix; ++suffix) {
        file.setFileName(logFileName(stamp, suffix));
        if (file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly)) {
            stream.setDevice(&file);
            writeToFile(QStringLiteral("=== Trimbal Debug Log Started ==="));
            writeToFile(QStringLiteral("Log file: %1").arg(file.fileName()));
            return;
        }
        // NewOnly also refuses an existing file. If none is there, opening failed for another
        // reason, such as a directory without write permission, and further suffixes are not
        // tried.
        if (!file.exists()) {
            break;
        }
    }
    qWarning() << "Failed to open log file:" << file.fileName();
}

void BackendLog::closeFile()
{
    if (!file.isOpen()) {
        return;
    }
    writeToFile(QStringLiteral("=== Trimbal Debug Log Ended ==="));
    stream.setDevice(nullptr);
    file.close();
}
