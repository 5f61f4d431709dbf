#pragma once

#include "sessionfile.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

class SessionRecorder;

// The recording the window starts and stops: a new session file for every start, the progress
// shown while it runs, and the fault that ends it, told in the log and through errorOccurred.
class SessionRecording : public QObject
{
    Q_OBJECT

public:
    explicit SessionRecording(QObject *parent = nullptr);

    // Every packet sent and received goes in here while it records.
    SessionRecorder *recorder() const { return sessionRecorder; }
    bool isRecording() const;
    // Whether a recording started here has been neither stopped nor ended by a fault.
    bool isActive() const { return progressTimer->isActive(); }
    QString path() const;
    int packetCount() const;
    int durationMs() const;

    // Into a new file in the configuration folder's "sessions" folder; the header's start time
    // is filled in here.
    void start(SessionHeader header);
    void stop();

    // "session_20240501_123000.jsonl", with "_2", "_3"… when a session began in the same second.
    static QString newSessionFilePath();

signals:
    void logLine(QString text, QtMsgType level);
    void errorOccurred(QString error);
    void recordingChanged();
    void progressChanged();

private:
    void handleRecordingFailed(QString error);
    void reportRecordingFailure(const QString &error);

    SessionRecorder *sessionRecorder = nullptr;
    QTimer *progressTimer = nullptr;
    qint64 recordingStartUs = 0;
};
