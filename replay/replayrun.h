#pragma once

#include "sessions/sessionfile.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

class SessionRecorder;

struct ReplayPlan
{
    // The packets to send, each with its due time in microseconds from the run's start.
    QList<QByteArray> packets;
    QList<qint64> dueUs;
    // Every packet at once, ignoring dueUs.
    bool asFastAsPossible = false;
    // How long to wait for late answers after the last packet went out.
    qint64 settleUs = 200'000;
    // The run lasts at least this long (the session's last answer, scaled, plus the settle time).
    qint64 minimumDurationUs = 0;
    QHostAddress target;
    quint16 targetPort = 0;
    quint16 listenPort = 0;
};

struct ReplayOutcome
{
    // Times in microseconds from the run's start.
    QList<SessionRecord> received;
    qsizetype sent = 0;
    // The signal that ended the run early, 0 when it ran to its end.
    int signal = 0;
    // Set when the run could not start or a packet could not be sent.
    QString error;
};

// Call once, before any thread starts: SIGINT and SIGTERM then reach only the run's wait, which
// ends the run cleanly instead of the process.
void holdStopSignals();

// Sends the packets, each when due on the monotonic clock counted from the start (so that
// lateness never adds up), and gathers what arrives on the listening port meanwhile.
ReplayOutcome runReplay(const ReplayPlan &plan, SessionRecorder *recorder);
