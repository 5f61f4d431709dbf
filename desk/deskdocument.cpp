#include "deskdocument.h"

#include "deskeditor.h"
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

const QString defaultFileName = QStringLiteral("osc_fixtures.json");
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
struct DeskDocument::Save
{
    QString path;
    QVariantList fixtures;
    QStringList unsendableAddresses;
    FixturesFileWrite write;
};

DeskDocument::DeskDocument(DeskEditor *editor, FixturesSource currentFixtures, QObject *parent)
    : QObject(parent)
    , editor(editor)
    , currentFixtures(std::move(currentFixtures))
{}

// A save asked for before the end is written whole and reported, however long the disk takes.
DeskDocument::~DeskDocument()
{
    finishFileJobsNow();
}

QString DeskDocument::defaultFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // A failure to create the folder shows up, with the path, when the file itself is used.
    QDir().mkpath(folder);
    return QDir(folder).filePath(defaultFileName);
}

QString DeskDocument::exampleDeskPath()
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

QString DeskDocument::chosenFilePath(const QString &filePath)
{
    return filePath.trimmed().isEmpty() ? defaultFilePath() : filePath;
}

// --- Files -----------------------------------------------------------------------------------

void DeskDocument::load(const QString &filePath)
{
    const quint64 loadNumber = ++requestedLoads;
    const QString path = chosenFilePath(filePath);
    readInBackground(path, [this, path, loadNumber](FixturesFileContent content) {
        // Only the newest load the user asked for is taken.
        if (loadNumber != requestedLoads) {
            return;
        }
        if (content.outcome == FixturesFileContent::Outcome::NotFound) {
            failedFiles.remove(path);
            emit logLine(QStringLiteral("Fixtures file not found: %1").arg(path), QtWarningMsg);
            return;
        }
        takeContent(path, std::move(content));
    });
}

void DeskDocument::loadSavedDesk()
{
    const QString path = defaultFilePath();
    const quint64 loadsBefore = requestedLoads;
    readInBackground(path, [this, path, loadsBefore](FixturesFileContent content) {
        // A desk the user loaded or began to edit meanwhile is not replaced.
        if (requestedLoads != loadsBefore || editor->canUndo() ||
            content.outcome == FixturesFileContent::Outcome::NotFound) {
            return;
        }
        takeContent(path, std::move(content));
    });
}

// A fixtures file may be large and on a slow disk: it is read and parsed on a worker thread, and
// `take` runs on this object's thread once it is done.
void DeskDocument::readInBackground(const QString &path,
                                    std::function<void(FixturesFileContent)> take)
{
    if (++filesBeingRead == 1) {
        emit loadingChanged();
    }
    // Told after the desk was taken, so that the window never shows it empty in between.
    auto takeAndTell = [this, take = std::move(take)](FixturesFileContent content) {
        take(std::move(content));
        if (--filesBeingRead == 0) {
            emit loadingChanged();
        }
    };
    // A load asked for after a save reads what the save wrote.
    if (isSaving()) {
        queueJob([path, take = std::move(takeAndTell)]() -> Outcome {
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

void DeskDocument::takeContent(const QString &path, FixturesFileContent content)
{
    if (content.outcome != FixturesFileContent::Outcome::Read) {
        failedFiles.insert(path);
        reportLoadFailure(path, content);
        return;
    }
    failedFiles.remove(path);
    rememberFile(path, content.sha256);
    emit deskRead(path, content.fixtures);
    emit logLine(QStringLiteral("Loaded %1 fixtures from %2")
                     .arg(QString::number(content.fixtures.size()), path),
                 QtInfoMsg);
    for (const QString &warning : std::as_const(content.warnings)) {
        emit logLine(warning, QtWarningMsg);
    }
}

void DeskDocument::reportLoadFailure(const QString &path, const FixturesFileContent &content)
{
    QString error;
    switch (content.outcome) {
    case FixturesFileContent::Outcome::InvalidJson:
        emit logLine(QStringLiteral("Error parsing fixtures JSON: %1").arg(content.parseError),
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
    emit logLine(error, QtCriticalMsg);
    emit errorOccurred(error);
}

void DeskDocument::saveTo(const QString &filePath)
{
    const QString path = chosenFilePath(filePath);
    if (++unfinishedSaves == 1) {
        emit savingChanged();
    }
    // A copy that edits made meanwhile leave alone: the file holds the desk as it was asked for.
    queueJob([this, path, snapshot = currentFixtures()]() -> Outcome {
        Save save{path, snapshot, unsendableAddresses(snapshot), writeFixturesFile(path, snapshot)};
        return [this, save = std::move(save)] {
            takeSave(save);
        };
    });
}

void DeskDocument::takeSave(const Save &save)
{
    // The window asks before it saves such addresses; whoever saves them is told in any case.
    for (const QString &problem : save.unsendableAddresses) {
        emit logLine(problem + QStringLiteral("; saved as it stands"), QtWarningMsg);
    }
    if (save.write.written) {
        failedFiles.remove(save.path);
        rememberFile(save.path, save.write.sha256);
        // An edit made while the file was written is not in it and stays unsaved.
        if (currentFixtures() == save.fixtures) {
            editor->markSaved();
        }
        emit logLine(QStringLiteral("Saved %1 fixtures to %2")
                         .arg(QString::number(save.fixtures.size()), save.path),
                     QtInfoMsg);
    } else {
        const QString error = QStringLiteral("Cannot write fixtures file: %1")
                                  .arg(withReason(save.path, save.write.reason));
        emit logLine(error, QtCriticalMsg);
        emit errorOccurred(error);
    }
    if (--unfinishedSaves == 0) {
        emit savingChanged();
        closeOnceSavesAreWritten();
    }
    emit saveFinished(save.path, save.write.written);
    takeSaveOutcome(save.write.written);
}

void DeskDocument::rememberFile(const QString &path, const QString &sha256)
{
    deskFilePath = QFileInfo(path).absoluteFilePath();
    deskFileSha256 = sha256;
}

void DeskDocument::countFixturesIn(const QString &filePath)
{
    const QString path = chosenFilePath(filePath);
    queueJob([this, path]() -> Outcome {
        const int count = fixtureCountOf(readFixturesFile(path));
        return [this, path, count] {
            emit counted(path, count);
            if (countingSavedDesk) {
                countingSavedDesk = false;
                askToReplace(count);
            }
        };
    });
}

bool DeskDocument::lastLoadFailed(const QString &filePath) const
{
    return failedFiles.contains(chosenFilePath(filePath));
}

void DeskDocument::queueJob(Job job)
{
    queuedJobs.push_back(std::move(job));
    if (runningJob == nullptr) {
        startNextJob();
    }
}

void DeskDocument::startNextJob()
{
    if (queuedJobs.empty()) {
        return;
    }
    runningJob = new QFutureWatcher<Outcome>(this);
    connect(runningJob, &QFutureWatcherBase::finished, this, &DeskDocument::finishJob);
    runningJob->setFuture(QtConcurrent::run(std::move(queuedJobs.front())));
    queuedJobs.pop_front();
}

void DeskDocument::finishJob()
{
    const Outcome outcome = takeRunningJob();
    startNextJob();
    outcome();
}

DeskDocument::Outcome DeskDocument::takeRunningJob()
{
    QFutureWatcher<Outcome> *finished = std::exchange(runningJob, nullptr);
    const Outcome outcome = finished->result();
    // Also taken by hand as the program ends, when its notice may still be on its way.
    finished->disconnect(this);
    finished->deleteLater();
    return outcome;
}

// The jobs still queued run on this thread: the program is ending, and the application may
// already have waited for its worker threads.
void DeskDocument::finishFileJobsNow()
{
    for (;;) {
        if (runningJob != nullptr) {
            runningJob->waitForFinished();
            takeRunningJob()();
        } else if (!queuedJobs.empty()) {
            const Job job = std::move(queuedJobs.front());
            queuedJobs.pop_front();
            job()();
        } else {
            return;
        }
    }
}

// --- Questions -------------------------------------------------------------------------------

QString DeskDocument::question() const
{
    switch (shownQuestion) {
    case Question::Unsaved:
        return QStringLiteral("unsaved");
    case Question::Address:
        return QStringLiteral("address");
    case Question::Replace:
        return QStringLiteral("replace");
    case Question::None:
        break;
    }
    return {};
}

void DeskDocument::ask(Question asked, const QString &text)
{
    shownQuestion = asked;
    shownQuestionText = text;
    emit questionChanged();
}

void DeskDocument::answer(const QString &choice)
{
    const Question answered = std::exchange(shownQuestion, Question::None);
    if (answered == Question::None) {
        return;
    }
    shownQuestionText.clear();
    emit questionChanged();
    const bool saveChosen = choice == QStringLiteral("save");
    const bool discardChosen = choice == QStringLiteral("discard");
    switch (answered) {
    case Question::Unsaved: {
        const Next next = std::exchange(afterUnsavedQuestion, Next::Nothing);
        if (saveChosen) {
            saveThen(next);
        } else if (discardChosen) {
            go(next);
        }
        return;
    }
    case Question::Address:
        if (saveChosen) {
            askToReplaceAndSave();
        } else {
            afterSave = Next::Nothing;
        }
        return;
    case Question::Replace:
        if (saveChosen) {
            finishSave();
        } else {
            afterSave = Next::Nothing;
        }
        return;
    case Question::None:
        return;
    }
}

void DeskDocument::save()
{
    saveThen(Next::Nothing);
}

void DeskDocument::reloadSavedDesk()
{
    askAboutUnsavedEdits(Next::ReloadSavedDesk);
}

void DeskDocument::openExampleDesk()
{
    askAboutUnsavedEdits(Next::OpenExampleDesk);
}

void DeskDocument::chooseFile()
{
    askAboutUnsavedEdits(Next::ChooseFile);
}

bool DeskDocument::askToClose()
{
    if (isSaving()) {
        closingAfterSaves = true;
        return false;
    }
    if (editor->isModified() && !unsavedEditsLeft) {
        askAboutUnsavedEdits(Next::Close);
        return false;
    }
    // The answer holds for this close only.
    unsavedEditsLeft = false;
    return true;
}

// A write that failed leaves the edits unsaved, and the close then asks about them.
void DeskDocument::closeOnceSavesAreWritten()
{
    if (!std::exchange(closingAfterSaves, false)) {
        return;
    }
    if (editor->isModified() && !unsavedEditsLeft) {
        askAboutUnsavedEdits(Next::Close);
    } else {
        emit readyToClose();
    }
}

void DeskDocument::askAboutUnsavedEdits(Next next)
{
    if (!editor->isModified()) {
        go(next);
        return;
    }
    afterUnsavedQuestion = next;
    ask(Question::Unsaved,
        QStringLiteral("The desk has changes that are not saved. Save them first?"));
}

void DeskDocument::go(Next next)
{
    switch (next) {
    case Next::ReloadSavedDesk:
        load(QString());
        return;
    case Next::OpenExampleDesk:
        load(exampleDeskPath());
        return;
    case Next::ChooseFile:
        emit readyToChooseFile();
        return;
    case Next::Close:
        unsavedEditsLeft = true;
        if (isSaving()) {
            closingAfterSaves = true;
        } else {
            emit readyToClose();
        }
        return;
    case Next::Nothing:
        return;
    }
}

// A save asks first about addresses that cannot be sent, then about replacing a saved desk by an
// empty one; `then` runs once the desk is saved.
void DeskDocument::saveThen(Next then)
{
    afterSave = then;
    const QStringList problems = editor->unsendableAddresses();
    if (!problems.isEmpty()) {
        ask(Question::Address,
            QStringLiteral("These OSC addresses cannot be sent as they stand; receivers may drop "
                           "them. Save them all the same?\n\n") +
                problems.join(QLatin1Char('\n')));
        return;
    }
    askToReplaceAndSave();
}

void DeskDocument::askToReplaceAndSave()
{
    if (!currentFixtures().isEmpty()) {
        finishSave();
        return;
    }
    countingSavedDesk = true;
    countFixturesIn(QString());
}

void DeskDocument::askToReplace(int savedCount)
{
    const QString text = replaceQuestion(savedCount);
    if (text.isEmpty()) {
        finishSave();
        return;
    }
    ask(Question::Replace, text);
}

// The desk starts empty, and a failed load keeps it so: one click on "Guardar fixtures" would
// then replace the user's saved desk by nothing, so that case is asked first.
QString DeskDocument::replaceQuestion(int savedCount) const
{
    if (!currentFixtures().isEmpty()) {
        return {};
    }
    if (savedCount > 0) {
        return QStringLiteral("Replace the saved desk? It holds %1 %2")
            .arg(savedCount)
            .arg(savedCount == 1 ? QStringLiteral("fixture.") : QStringLiteral("fixtures."));
    }
    if (savedCount < 0 || lastLoadFailed(QString())) {
        return QStringLiteral("Replace the saved desk? It could not be read.");
    }
    return {};
}

void DeskDocument::finishSave()
{
    awaitingSave = true;
    saveTo(QString());
}

// What follows waits for every save asked for before it to be written too, and a failed write
// keeps it from running: the user has seen why and the edits are still unsaved.
void DeskDocument::takeSaveOutcome(bool saved)
{
    if (!awaitingSave || (saved && isSaving())) {
        return;
    }
    awaitingSave = false;
    const Next then = std::exchange(afterSave, Next::Nothing);
    if (saved && !editor->isModified()) {
        go(then);
    }
}
