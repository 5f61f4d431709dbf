#pragma once

#include "backend/trimbalbackend.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>

// The backend reads a fixtures file on a worker thread: runs the event loop until it has taken
// the file, or has reported that it could not.
inline void loadDeskAndWait(TrimbalBackend &backend, const QString &path)
{
    QEventLoop loop;
    QObject::connect(&backend, &TrimbalBackend::fixturesChanged, &loop, &QEventLoop::quit);
    QObject::connect(&backend, &TrimbalBackend::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    backend.loadFixturesFromFile(path);
    loop.exec();
}

// Saves are written on a worker thread too: runs the event loop until every save asked for is
// written or refused.
inline void waitForSaves(TrimbalBackend &backend)
{
    QEventLoop loop;
    QObject::connect(&backend, &TrimbalBackend::savingFixturesChanged, &loop, [&] {
        if (!backend.isSavingFixtures()) {
            loop.quit();
        }
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    if (backend.isSavingFixtures()) {
        loop.exec();
    }
}
