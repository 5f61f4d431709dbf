#pragma once

#include "replaycheck.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// A run's checks as JUnit XML, in the form GitLab and Jenkins read: one testsuite a session,
// one testcase an address that was checked (a universe and channel for `/osc/channel` levels),
// its differences in a failure, the target and the rules in the suite's properties. A session
// that could not be played, or a run that a signal cut short, is an error of the suite.
struct JunitSuite
{
    // The session file as given on the command line.
    QString sessionPath;
    QList<std::pair<QString, QString>> properties;
    ReplayCheckResult result;
    // The check's summary line.
    QString summary;
    // Why the session could not be played or was not played whole; empty when it was.
    QString error;
    double seconds = 0;
};

QByteArray junitReport(const QList<JunitSuite> &suites);

// Replaces `path` whole, so that a reader never sees half a report; the error names the file.
QString writeJunitReport(const QString &path, const QList<JunitSuite> &suites);
