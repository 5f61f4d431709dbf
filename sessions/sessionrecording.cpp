/*
 * Runs one session recording at a time on top of a recorder that does the writing on its own
 * thread. Starting picks an unused file name, stamps the header and opens the file; stopping or a
 * failure joins the writing thread, then reports the outcome through log and error signals. The
 * progress timer doubles as the state shared by these paths: it runs from a successful start until
 * the stop or failure has been dealt with, so each ending is reported once.
 */
#include "sessionrecording.h"

#include "sessionrecorder.h"

#include "log/monotonicclock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

namespace {

constexpr int recordingProgressIntervalMs = 250;

} // namespace

SessionRecording::SessionRecording(QObject *parent)
    : QObject(parent)
    , sessionRecorder(new SessionRecorder(this))
    , progressTimer(new QTimer(this))
{
    // Queued also when the recorder fails on this thread, so that it is never stopped from
    // inside its own append.
    connect(sessionRecorder, &SessionRecorder::failed, this,
            &SessionRecording::handleRecordingFailed, Qt::QueuedConnection);
    progressTimer->setInterval(recordingProgressIntervalMs);
    connect(progressTimer, &QTimer::timeout, this, &SessionRecording::progressChanged);
}

bool SessionRecording::isRecording() const
{
    return sessionRecorder->isRecording();
}

QString SessionRecording::path() const
{
    return sessionRecorder->path();
}

int SessionRecording::packetCount() const
{
    // Clamped before narrowing, since the recorder counts in 64 bits: a larger count stays at the
    // highest int instead of wrapping to a negative one.
    return int(std::min<qint64>(sessionRecorder->packetCount(), std::numeric_limits<int>::max()));
}

int SessionRecording::durationMs() const
{
    if (!sessionRecorder->isRecording()) {
        return 0;
    }
    // Whole milliseconds, rounded down: 1,999 microseconds give 1.
    return int((steadyClockMicroseconds() - recordingStartUs) / 1000);
}

QString SessionRecording::newSessionFilePath()
{
    const QDir folder(QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                          .filePath(QStringLiteral("sessions")));
    // A folder that cannot be made shows up, with the path, when the file is created.
    folder.mkpath(QStringLiteral("."));
    const QString stem = QStringLiteral("session_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    QString path = folder.filePath(stem + QStringLiteral(".jsonl"));
    // Names resolve only to the second, so a second recording within it gets "_2" before the
    // extension, the next "_3", and no existing file is reused.
    for (int suffix = 2; QFile::exists(path); ++suffix) {
        path = folder.filePath(QStringLiteral("%1_%2.jsonl").arg(stem).arg(suffix));
    }
    return path;
}

void SessionRecording::start(SessionHeader header)
{
    if (sessionRecorder->isRecording()) {
        emit logLine(QStringLiteral("A session is being recorded already."), QtWarningMsg);
        return;
    }
    header.started = sessionStartText(QDateTime::currentDateTime());
    const QString path = newSessionFilePath();
    // Also the recorder's origin, so the duration shown and the packet times in the file count
    // from the same zero.
    recordingStartUs = steadyClockMicroseconds();
    if (!sessionRecorder->start(path, header, recordingStartUs)) {
        // No thread runs after a failed start, so this stop merely returns the stored error.
        const QString error =
            QStringLiteral("Cannot record a session: %1").arg(sessionRecorder->stop());
        emit logLine(error, QtCriticalMsg);
        emit errorOccurred(error);
        return;
    }
    emit logLine(QStringLiteral("Recording the session to %1").arg(path), QtInfoMsg);
    progressTimer->start();
    emit recordingChanged();
    emit progressChanged();
}

void SessionRecording::stop()
{
    // The timer is asked, not the recorder, which stops recording at the moment of a fault: a stop
    // before the queued signal arrives must still join the thread and report that fault.
    if (!progressTimer->isActive()) {
        emit logLine(QStringLiteral("No session is being recorded."), QtWarningMsg);
        return;
    }
    const qint64 packets = sessionRecorder->packetCount();
    const QString error = sessionRecorder->stop();
    progressTimer->stop();
    if (error.isEmpty()) {
        emit logLine(QStringLiteral("Session recorded: %1 packets in %2")
                         .arg(packets)
                         .arg(sessionRecorder->path()),
                     QtInfoMsg);
    } else {
        reportRecordingFailure(error);
    }
    emit recordingChanged();
    emit progressChanged();
}

void SessionRecording::handleRecordingFailed(QString error)
{
    // A recording stopped meanwhile has had its fault reported by the stop.
    if (!progressTimer->isActive()) {
        return;
    }
    progressTimer->stop();
    // The writing thread keeps looping after a fault until it is told to stop; this joins it and
    // closes the file.
    sessionRecorder->stop();
    reportRecordingFailure(error);
    emit recordingChanged();
    emit progressChanged();
}

void SessionRecording::reportRecordingFailure(const QString &error)
{
    const QString message = QStringLiteral("Recording stopped: %1").arg(error);
    emit logLine(message, QtCriticalMsg);
    emit errorOccurred(message);
}
