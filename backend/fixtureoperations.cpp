/*
 * Passes the backend's file operations on to the desk document and brings its results back as
 * signals. Loads and saves return nothing here: progress, errors and completion arrive through the
 * connections made in connectDeskDocument, which must exist before the first load or its result is
 * missed. A desk that was read replaces the editor's records in takeDeskRead.
 */
#include "trimbalbackend.h"

#include "desk/deskdocument.h"
#include "desk/deskeditor.h"

void TrimbalBackend::connectDeskDocument()
{
    connect(deskDocument, &DeskDocument::deskRead, this, &TrimbalBackend::takeDeskRead);
    connect(deskDocument, &DeskDocument::logLine, this,
            [this](const QString &text, QtMsgType level) { addLogMessage(text, level); });
    connect(deskDocument, &DeskDocument::errorOccurred, this, &TrimbalBackend::errorOccurred);
    connect(deskDocument, &DeskDocument::loadingChanged, this,
            &TrimbalBackend::loadingFixturesChanged);
    connect(deskDocument, &DeskDocument::savingChanged, this,
            &TrimbalBackend::savingFixturesChanged);
    connect(deskDocument, &DeskDocument::saveFinished, this, &TrimbalBackend::fixturesSaveFinished);
    connect(deskDocument, &DeskDocument::counted, this, &TrimbalBackend::fixturesCounted);
}

bool TrimbalBackend::isLoadingFixtures() const
{
    return deskDocument->isLoading();
}

bool TrimbalBackend::isSavingFixtures() const
{
    return deskDocument->isSaving();
}

QString TrimbalBackend::getExampleDeskPath() const
{
    return DeskDocument::exampleDeskPath();
}

void TrimbalBackend::loadFixturesFromFile(const QString &filePath)
{
    deskDocument->load(filePath);
}

void TrimbalBackend::loadSavedDesk()
{
    deskDocument->loadSavedDesk();
}

void TrimbalBackend::saveFixturesToFile(const QString &filePath)
{
    deskDocument->saveTo(filePath);
}

void TrimbalBackend::loadDefaultFixturesConfig()
{
    // The empty path names no file, so the choice is left to the document, as in
    // saveDefaultFixturesConfig.
    deskDocument->load(QString());
}

void TrimbalBackend::saveDefaultFixturesConfig()
{
    deskDocument->saveTo(QString());
}

void TrimbalBackend::countFixturesInFile(const QString &filePath)
{
    deskDocument->countFixturesIn(filePath);
}

bool TrimbalBackend::lastLoadFailed(const QString &filePath) const
{
    return deskDocument->lastLoadFailed(filePath);
}

// Ignores the path, as a reload of the same file is treated like any other.
void TrimbalBackend::takeDeskRead(const QString &, const QVariantList &read)
{
    // A loaded desk starts afresh, even when it is the one already shown.
    deskModel->forgetControlState();
    deskEditor->resetTo(read);
    // Emitted last, so that directly connected slots find the new records and no control state of
    // the old desk.
    emit fixturesChanged();
}
