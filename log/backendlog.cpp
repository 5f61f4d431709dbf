/*
 * Passes each message through the repeat check in add() to show(), which formats one line for the
 * model, the console and the log file. Repeated warnings and datagrams over the second's allowance
 * are only counted, and reportTimer turns the counts into summary lines until both are zero. The
 * skipped counts are shared between threads under detailMutex; the repeat state and the file are
 * used without a lock.
 */
#include "backendlog.h"

#include "logformat.h"
#include "loglistmodel.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTime>

#include <utility>

namespace {

constexpr int maximumLogFileSuffix = 999;
constexpr int reportIntervalMs = 1000;

QString logFileName(const QString &stamp, int suffix)
{
    if (suffix == 1) {
        return QStringLiteral("trimbal_debug_%1.log").arg(stamp);
    }
    return QStringLiteral("trimbal_debug_%1_%2.log").arg(stamp).arg(suffix);
}

// "trimbal_debug_20260101_120000.log" continues in "trimbal_debug_20260101_120000_part2.log".
QString partFileName(const QString &firstFileName, int part)
{
    if (part == 1) {
        return firstFileName;
    }
    QString base = firstFileName;
    base.chop(QStringLiteral(".log").size());
    return QStringLiteral("%1_part%2.log").arg(base).arg(part);
}

// The levels are compared one by one because QtInfoMsg has a higher numeric value than QtFatalMsg,
// so a >= test would let info in.
bool isWarningOrWorse(QtMsgType level)
{
    return level == QtWarningMsg || level == QtCriticalMsg || level == QtFatalMsg;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1e6, 'f', 1);
}

} // namespace

BackendLog::BackendLog(int maximumLines, QObject *parent)
    : QObject(parent)
    , lineModel(new LogListModel(maximumLines, this))
{
    reportTimer.setInterval(reportIntervalMs);
    connect(&reportTimer, &QTimer::timeout, this, &BackendLog::onSecondElapsed);
    openFile();
}

BackendLog::~BackendLog()
{
    // Pending counts go out first, because closeFile() writes the end line and later writes are
    // dropped.
    reportRepeats();
    reportSkippedDatagrams();
    closeFile();
}

bool BackendLog::add(const QString &message, QtMsgType level, qint64 times)
{
    const bool written = !isRepeat(message, level);
    if (written) {
        // A run of repeats ends here: its count goes before the line that ended it.
        reportRepeats();
        show(message, level);
        // A line below warning level clears the remembered warning, so the same warning after it
        // is written in full again.
        repeats = isWarningOrWorse(level) ? Repeats{message, level, 0} : Repeats{};
    }
    if (!isWarningOrWorse(level)) {
        for (qint64 again = 1; again < times; ++again) {
            show(message, level);
        }
        return written;
    }
    // A new warning with times = 5 is shown once and leaves 4; the same one again with times = 3
    // makes 7, reported as one line.
    repeats.count += written ? times - 1 : times;
    if (repeats.count > 0) {
        keepReportTimerRunning();
    }
    return written;
}

void BackendLog::show(const QString &message, QtMsgType level)
{
    const QString line = formatLogLine(QTime::currentTime(), level, message);
    lineModel->appendLine(line);
    emit linesChanged();
    qDebug() << line;
    writeToFile(line);
}

bool BackendLog::isRepeat(const QString &message, QtMsgType level) const
{
    return isWarningOrWorse(level) && repeats.level == level && repeats.message == message &&
           !repeats.message.isEmpty();
}

// Uses show() rather than add(), so that the count line does not replace the remembered warning.
// Only the count is reset: further copies still belong to the same run.
void BackendLog::reportRepeats()
{
    if (repeats.count == 0) {
        return;
    }
    show(QStringLiteral("(previous message repeated %1 times)").arg(repeats.count), repeats.level);
    repeats.count = 0;
}

bool BackendLog::admitDatagramDetails(qsizetype datagramBytes)
{
    bool timerWanted = false;
    {
        const std::lock_guard lock(detailMutex);
        if (!detailSecond.isValid() || detailSecond.elapsed() >= reportIntervalMs) {
            detailSecond.start();
            detailedInThisSecond = 0;
        }
        if (detailedInThisSecond < detailedDatagramsPerSecond) {
            ++detailedInThisSecond;
            return true;
        }
        ++skipped.count;
        skipped.bytes += datagramBytes;
        // Only the first skip since the flag was last cleared asks for the timer, so a flood does
        // not queue one call per datagram.
        timerWanted = !std::exchange(reportTimerRequested, true);
    }
    if (timerWanted) {
        startReportTimerFromAnyThread();
    }
    return false;
}

void BackendLog::startReportTimerFromAnyThread()
{
    if (QThread::currentThread() == thread()) {
        keepReportTimerRunning();
        return;
    }
    // A QTimer may only be started from its own thread, so the call is queued to this object's
    // event loop.
    QMetaObject::invokeMethod(this, &BackendLog::keepReportTimerRunning, Qt::QueuedConnection);
}

void BackendLog::reportSkippedDatagrams()
{
    SkippedDatagrams taken;
    {
        const std::lock_guard lock(detailMutex);
        taken = std::exchange(skipped, SkippedDatagrams{});
    }
    if (taken.count == 0) {
        return;
    }
    writeToFile(QStringLiteral("… %1 more datagrams (%2 MB) received in the last second, not "
                               "written")
                    .arg(QLocale(QLocale::English).toString(taken.count), megabytes(taken.bytes)));
}

void BackendLog::onSecondElapsed()
{
    {
        // The counts are checked and the request flag cleared under one lock; a datagram skipped
        // in between would otherwise start no timer and go unreported. The lock ends before
        // reportSkippedDatagrams(), which takes the same non-recursive mutex.
        const std::lock_guard lock(detailMutex);
        if (repeats.count == 0 && skipped.count == 0) {
            reportTimerRequested = false;
            reportTimer.stop();
            return;
        }
    }
    reportRepeats();
    reportSkippedDatagrams();
}

void BackendLog::keepReportTimerRunning()
{
    // Calling start() on a running QTimer begins its interval anew, so steady repeats would keep
    // putting the report off.
    if (!reportTimer.isActive()) {
        reportTimer.start();
    }
}

void BackendLog::clear()
{
    lineModel->clear();
    emit linesChanged();
}

QStringList BackendLog::lines() const
{
    return lineModel->allLines();
}

void BackendLog::writeToFile(const QString &text)
{
    if (!file.isOpen()) {
        return;
    }
    const QByteArray line =
        QStringLiteral("[%1] %2\n")
            .arg(QDateTime::currentDateTime().toString(u"yyyy-MM-dd hh:mm:ss.zzz"), text)
            .toUtf8();
    // A line that ends exactly at the limit still fits. The first test lets a line longer than the
    // limit into an empty file instead of leaving that file empty.
    if (file.pos() > 0 && file.pos() + line.size() > maximumFileBytes) {
        startNextPart();
    }
    writeLine(line);
}

// Unbuffered, so that a crash loses no line that was reported.
void BackendLog::writeLine(const QByteArray &line)
{
    if (file.isOpen()) {
        file.write(line);
    }
}

void BackendLog::openFile()
{
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd_hhmmss");
    // Another run started in the same second owns the plain name: take the next free one
    // instead of truncating that run's log.
    for (int suffix = 1; suffix <= maximumLogFileSuffix; ++suffix) {
        file.setFileName(logFileName(stamp, suffix));
        if (file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly |
                      QIODevice::Unbuffered)) {
            firstFileName = file.fileName();
            writeToFile(QStringLiteral("=== Trimbal Debug Log Started ==="));
            writeToFile(QStringLiteral("Log file: %1").arg(file.fileName()));
            return;
        }
        // The failure was not a taken name but, for example, an unwritable directory, so other
        // suffixes would not help.
        if (!file.exists()) {
            break;
        }
    }
    qWarning() << "Failed to open log file:" << file.fileName();
}

void BackendLog::startNextPart()
{
    const QString previous = file.fileName();
    file.close();
    ++filePart;
    file.setFileName(partFileName(firstFileName, filePart));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly |
                   QIODevice::Unbuffered)) {
        qWarning() << "Failed to open log file:" << file.fileName();
        return;
    }
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyy-MM-dd hh:mm:ss.zzz");
    // Written with writeLine(), since writeToFile() could find a small limit exceeded and start
    // yet another part from here.
    writeLine(
        QStringLiteral("[%1] Log file: %2 (part %3, continues %4)\n")
            .arg(stamp, file.fileName(), QString::number(filePart), QFileInfo(previous).fileName())
            .toUtf8());
    // With four parts kept, opening part 5 gives 2 here and removes part 1, the first file; up to
    // part 4 nothing is removed.
    const int oldestKept = filePart - keptFileParts + 1;
    if (oldestKept > 1) {
        QFile::remove(partFileName(firstFileName, oldestKept - 1));
    }
}

void BackendLog::closeFile()
{
    if (!file.isOpen()) {
        return;
    }
    writeToFile(QStringLiteral("=== Trimbal Debug Log Ended ==="));
    file.close();
}
