#include "trimbalbackend.h"

#include "desk/deskeditor.h"
#include "fixtures/fixturechecks.h"
#include "fixtures/fixturesfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStandardPaths>
#include <QtConcurrentRun>

#include <utility>

namespace {

const QString defaultFixturesFileName = QStringLiteral("osc_fixtures.json");
const QString exampleDeskFileName = QStringLiteral("dj-desk.json");

QString withReason(const QString &path, const QString &reason)
{
    return reason.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(path, reason);
}

int fixtureCountOf(const FixturesFileContent &content)
{
    switch (content.outcome) {
    case FixturesFileContent::Outcome::Read:
        return int(content.fixtures.size());
    case FixturesFileContent::Outcome::NotFound:
        return 0;
    case FixturesFileContent::Outcome::CannotOpen:
    case FixturesFileContent::Outcome::TooLarge:
    case FixturesFileContent::Outcome::InvalidJson:
        break;
    }
    return -1;
}

} // namespace

// A save as its worker thread leaves it for this object's thread.
struct TrimbalBackend::FixturesSave
{
    QString path;
    QVariantList fixtures;
    QStringList unsendableAddresses;
    FixturesFileWrite write;
};

QString TrimbalBackend::defaultFixturesFilePath() const
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // A failure to create the folder shows up, with the path, when the file itself is used.
    QDir().mkpath(folder);
    return QDir(folder).filePath(defaultFixturesFileName);
}

QString TrimbalBackend::chosenFixturesFilePath(const QString &filePath) const
{
    return filePath.trimmed().isEmpty() ? defaultFixturesFilePath() : filePath;
}

void TrimbalBackend::loadFixturesFromFile(const QString &filePath)
{
    const quint64 load = ++requestedFixturesLoads;
    const QString path = chosenFixturesFilePath(filePath);
    readFixturesFileInBackground(path, [this, path, load](FixturesFileContent content) {
        // Only the newest load the user asked for is taken.
        if (load != requestedFixturesLoads) {
            return;
        }
        if (content.outcome == FixturesFileContent::Outcome::NotFound) {
            failedFixturesFiles.remove(path);
            addLogMessage(QStringLiteral("Fixtures file not found: %1").arg(path), QtWarningMsg);
            return;
        }
        takeFixturesFileContent(path, std::move(content));
    });
}

void TrimbalBackend::loadSavedDesk()
{
    const QString path = defaultFixturesFilePath();
    const quint64 loadsBefore = requestedFixturesLoads;
    readFixturesFileInBackground(path, [this, path, loadsBefore](FixturesFileContent content) {
        // A desk the user loaded or began to edit meanwhile is not replaced.
        if (requestedFixturesLoads != loadsBefore || deskEditor->canUndo() ||
            content.outcome == FixturesFileContent::Outcome::NotFound) {
            return;
        }
        takeFixturesFileContent(path, std::move(content));
    });
}

// A fixtures file may be large and on a slow disk: it is read and parsed on a worker thread, and
// `take` runs on this object's thread once it is done.
void TrimbalBackend::readFixturesFileInBackground(const QString &path,
                                                  std::function<void(FixturesFileContent)> take)
{
    if (++fixturesFilesBeingRead == 1) {
        emit loadingFixturesChanged();
    }
    // Told after the desk was taken, so that the window never shows it empty in between.
    auto takeAndTell = [this, take = std::move(take)](FixturesFileContent content) {
        take(std::move(content));
        if (--fixturesFilesBeingRead == 0) {
            emit loadingFixturesChanged();
        }
    };
    // A load asked for after a save reads what the save wrote.
    if (isSavingFixtures()) {
        queueFixturesFileJob([path, take = std::move(takeAndTell)]() -> FixturesFileOutcome {
            return [take, content = readFixturesFile(path)] {
                take(content);
            };
        });
        return;
    }
    auto *watcher = new QFutureWatcher<FixturesFileContent>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, take = std::move(takeAndTell)] {
        watcher->deleteLater();
        take(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(readFixturesFile, path));
}

void TrimbalBackend::takeFixturesFileContent(const QString &path, FixturesFileContent content)
{
    if (content.outcome != FixturesFileContent::Outcome::Read) {
        failedFixturesFiles.insert(path);
        reportFixturesLoadFailure(path, content);
        return;
    }
    failedFixturesFiles.remove(path);
    rememberDeskFile(path, content.sha256);
    // A loaded desk starts afresh, even when it is the one already shown.
    deskModel->forgetControlState();
    deskEditor->resetTo(content.fixtures);
    emit fixturesChanged();
    addLogMessage(QStringLiteral("Loaded %1 fixtures from %2")
                      .arg(QString::number(content.fixtures.size()), path),
                  QtInfoMsg);
    for (const QString &warning : std::as_const(content.warnings)) {
        addLogMessage(warning, QtWarningMsg);
    }
}

void TrimbalBackend::reportFixturesLoadFailure(const QString &path,
                                               const FixturesFileContent &content)
{
    QString error;
    switch (content.outcome) {
    case FixturesFileContent::Outcome::InvalidJson:
        addLogMessage(QStringLiteral("Error parsing fixtures JSON: %1").arg(content.parseError),
                      QtCriticalMsg);
        emit errorOccurred(QStringLiteral("Error reading fixtures file (invalid JSON)."));
        return;
    case FixturesFileContent::Outcome::TooLarge:
        error = QStringLiteral("Fixtures file is larger than 16 MiB: %1").arg(path);
        break;
    case FixturesFileContent::Outcome::CannotOpen:
    case FixturesFileContent::Outcome::NotFound:
    case FixturesFileContent::Outcome::Read:
        error = QStringLiteral("Cannot open fixtures file: %1")
                    .arg(withReason(path, content.parseError));
        break;
    }
    addLogMessage(error, QtCriticalMsg);
    emit errorOccurred(error);
}

void TrimbalBackend::saveFixturesToFile(const QString &filePath)
{
    const QString path = chosenFixturesFilePath(filePath);
    if (++unfinishedFixturesSaves == 1) {
        emit savingFixturesChanged();
    }
    // A copy that edits made meanwhile leave alone: the file holds the desk as it was asked for.
    queueFixturesFileJob([this, path, snapshot = getFixtures()]() -> FixturesFileOutcome {
        FixturesSave save{path, snapshot, unsendableAddresses(snapshot),
                          writeFixturesFile(path, snapshot)};
        return [this, save = std::move(save)] {
            takeFixturesSave(save);
        };
    });
}

void TrimbalBackend::takeFixturesSave(const FixturesSave &save)
{
    // The window asks before it saves such addresses; whoever saves them is told in any case.
    for (const QString &problem : save.unsendableAddresses) {
        addLogMessage(problem + QStringLiteral("; saved as it stands"), QtWarningMsg);
    }
    if (save.write.written) {
        failedFixturesFiles.remove(save.path);
        rememberDeskFile(save.path, save.write.sha256);
        // An edit made while the file was written is not in it and stays unsaved.
        if (deskEditor->fixtureList() == save.fixtures) {
            deskEditor->markSaved();
        }
        addLogMessage(QStringLiteral("Saved %1 fixtures to %2")
                          .arg(QString::number(save.fixtures.size()), save.path),
                      QtInfoMsg);
    } else {
        const QString error = QStringLiteral("Cannot write fixtures file: %1")
                                  .arg(withReason(save.path, save.write.reason));
        addLogMessage(error, QtCriticalMsg);
        emit errorOccurred(error);
    }
    if (--unfinishedFixturesSaves == 0) {
        emit savingFixturesChanged();
    }
    emit fixturesSaveFinished(save.path, save.write.written);
}

void TrimbalBackend::loadDefaultFixturesConfig()
{
    loadFixturesFromFile(QString());
}

void TrimbalBackend::saveDefaultFixturesConfig()
{
    saveFixturesToFile(QString());
}

void TrimbalBackend::countFixturesInFile(const QString &filePath)
{
    const QString path = chosenFixturesFilePath(filePath);
    queueFixturesFileJob([this, path]() -> FixturesFileOutcome {
        const int count = fixtureCountOf(readFixturesFile(path));
        return [this, path, count] {
            emit fixturesCounted(path, count);
        };
    });
}

void TrimbalBackend::queueFixturesFileJob(FixturesFileJob job)
{
    queuedFixturesFileJobs.push_back(std::move(job));
    if (runningFixturesFileJob == nullptr) {
        startNextFixturesFileJob();
    }
}

void TrimbalBackend::startNextFixturesFileJob()
{
    if (queuedFixturesFileJobs.empty()) {
        return;
    }
    runningFixturesFileJob = new QFutureWatcher<FixturesFileOutcome>(this);
    connect(runningFixturesFileJob, &QFutureWatcherBase::finished, this,
            &TrimbalBackend::finishFixturesFileJob);
    runningFixturesFileJob->setFuture(QtConcurrent::run(std::move(queuedFixturesFileJobs.front())));
    queuedFixturesFileJobs.pop_front();
}

void TrimbalBackend::finishFixturesFileJob()
{
    const FixturesFileOutcome outcome = takeRunningFixturesFileJob();
    startNextFixturesFileJob();
    outcome();
}

TrimbalBackend::FixturesFileOutcome TrimbalBackend::takeRunningFixturesFileJob()
{
    QFutureWatcher<FixturesFileOutcome> *finished = std::exchange(runningFixturesFileJob, nullptr);
    const FixturesFileOutcome outcome = finished->result();
    // Also taken by hand as this object goes, when its notice may still be on its way.
    finished->disconnect(this);
    finished->deleteLater();
    return outcome;
}

// A save asked for before the end is written whole and reported, however long the disk takes.
// The jobs still queued run on this thread: the program is ending, and the application may
// already have waited for its worker threads.
void TrimbalBackend::finishFixturesFileJobsNow()
{
    for (;;) {
        if (runningFixturesFileJob != nullptr) {
            runningFixturesFileJob->waitForFinished();
            takeRunningFixturesFileJob()();
        } else if (!queuedFixturesFileJobs.empty()) {
            const FixturesFileJob job = std::move(queuedFixturesFileJobs.front());
            queuedFixturesFileJobs.pop_front();
            job()();
        } else {
            return;
        }
    }
}

bool TrimbalBackend::lastLoadFailed(const QString &filePath) const
{
    return failedFixturesFiles.contains(chosenFixturesFilePath(filePath));
}

QString TrimbalBackend::getExampleDeskPath() const
{
    const QStringList candidates{
        QDir(QCoreApplication::applicationDirPath())
            .filePath(QStringLiteral(TRIMBAL_INSTALLED_EXAMPLES_DIR "/") + exampleDeskFileName),
        QStringLiteral(TRIMBAL_SOURCE_EXAMPLES_DIR "/") + exampleDeskFileName};
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return QDir::cleanPath(candidate);
        }
    }
    return {};
}
