#pragma once

#include "backend/trimbalbackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

// Runs each test in a fresh temporary working folder, where the backend writes its debug log.
class BackendWorkingFolder
{
public:
    BackendWorkingFolder()
        : previous(QDir::currentPath())
    {
        QDir::setCurrent(folder.path());
    }
    ~BackendWorkingFolder() { QDir::setCurrent(previous); }

    bool isValid() const { return folder.isValid(); }
    QString path() const { return folder.path(); }

    QStringList logFileNames() const
    {
        return QDir(folder.path())
            .entryList({QStringLiteral("trimbal_debug_*.log")}, QDir::Files, QDir::Name);
    }

    // The texts of the only debug log file, each without its leading date-time.
    QStringList logFileTexts() const
    {
        const QStringList names = logFileNames();
        if (names.size() != 1) {
            return {};
        }
        QFile file(QDir(folder.path()).filePath(names.constFirst()));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return {};
        }
        static const QRegularExpression stamp(
            QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )"));
        QStringList texts;
        while (!file.atEnd()) {
            QString line = QString::fromUtf8(file.readLine());
            line.chop(1);
            const auto match = stamp.match(line);
            texts.append(match.hasMatch() ? line.mid(match.capturedLength())
                                          : QStringLiteral("<no date-time> ") + line);
        }
        return texts;
    }

private:
    QTemporaryDir folder;
    QString previous;
};

// Fixtures files are read on worker threads: waits for them, then lets the backend take what
// they read.
inline void finishBackgroundLoads()
{
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
}

inline void loadFixturesAndWait(TrimbalBackend &backend, const QString &path)
{
    backend.loadFixturesFromFile(path);
    finishBackgroundLoads();
}

// Saves are written on a worker thread, one after another: asks for one, then waits until every
// save asked for so far is written or refused and the backend has taken its outcome.
inline void saveFixturesAndWait(TrimbalBackend &backend, const QString &path)
{
    QSignalSpy finished(&backend, &TrimbalBackend::fixturesSaveFinished);
    backend.saveFixturesToFile(path);
    while (backend.isSavingFixtures()) {
        QVERIFY(finished.wait(30000));
    }
}

// What countFixturesInFile answers for the path, or -2 when no answer came.
inline int countFixturesAndWait(TrimbalBackend &backend, const QString &path)
{
    QSignalSpy counted(&backend, &TrimbalBackend::fixturesCounted);
    backend.countFixturesInFile(path);
    return counted.wait(30000) ? counted.constFirst().at(1).toInt() : -2;
}

// A log line without its "[hh:mm:ss] " time, or a marker when the time is malformed.
inline QString withoutTime(const QString &logLine)
{
    static const QRegularExpression time(QStringLiteral(R"(^\[\d{2}:\d{2}:\d{2}\] )"));
    const auto match = time.match(logLine);
    return match.hasMatch() ? logLine.mid(match.capturedLength())
                            : QStringLiteral("<no time> ") + logLine;
}

inline QStringList withoutTimes(const QStringList &logLines)
{
    QStringList messages;
    for (const QString &line : logLines) {
        messages.append(withoutTime(line));
    }
    return messages;
}

// The log lines added since the list held `before` lines (valid while it is below 500).
inline QStringList newLogMessages(const TrimbalBackend &backend, qsizetype before)
{
    return withoutTimes(backend.getLogMessages().mid(before));
}

// A value of hostValuesReceived: the type tags without the comma and the arguments.
inline QVariantMap hostValue(const QString &typeTags, const QVariantList &values)
{
    return {{QStringLiteral("typeTags"), typeTags}, {QStringLiteral("values"), values}};
}

// Every emission of hostValuesReceived merged, later keys over earlier ones.
inline QVariantMap merged(const QSignalSpy &spy)
{
    QVariantMap all;
    for (const QList<QVariant> &emission : spy) {
        all.insert(emission.first().toMap());
    }
    return all;
}
