#include "trimbalbackend.h"

#include "fixtures/fixturesfile.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const QString defaultFixturesFileName = QStringLiteral("osc_fixtures.json");

} // namespace

QString TrimbalBackend::defaultFixturesFilePath() const
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // A failure to create the folder shows up, with the path, when the file itself is used.
    QDir().mkpath(folder);
    return QDir(folder).filePath(defaultFixturesFileName);
}

void TrimbalBackend::loadFixturesFromFile(const QString &filePath)
{
    const QString path = filePath.trimmed().isEmpty() ? defaultFixturesFilePath() : filePath;
    FixturesFileContent content = readFixturesFile(path);
    switch (content.outcome) {
    case FixturesFileContent::Outcome::NotFound:
        addLogMessage(QStringLiteral("Fixtures file not found: %1").arg(path), QtWarningMsg);
        return;
    case FixturesFileContent::Outcome::CannotOpen: {
        const QString error = QStringLiteral("Cannot open fixtures file: %1").arg(path);
        addLogMessage(error, QtCriticalMsg);
        emit errorOccurred(error);
        return;
    }
    case FixturesFileContent::Outcome::InvalidJson:
        addLogMessage(QStringLiteral("Error parsing fixtures JSON: %1").arg(content.parseError),
                      QtCriticalMsg);
        emit errorOccurred(QStringLiteral("Error reading fixtures file (invalid JSON)."));
        return;
    case FixturesFileContent::Outcome::Read:
        break;
    }
    fixtures = std::move(content.fixtures);
    emit fixturesChanged();
    addLogMessage(
        QStringLiteral("Loaded %1 fixtures from %2").arg(QString::number(fixtures.size()), path),
        QtInfoMsg);
}

void TrimbalBackend::saveFixturesToFile(const QString &filePath)
{
    const QString path = filePath.trimmed().isEmpty() ? defaultFixturesFilePath() : filePath;
    if (!writeFixturesFile(path, fixtures)) {
        const QString error = QStringLiteral("Cannot write fixtures file: %1").arg(path);
        addLogMessage(error, QtCriticalMsg);
        emit errorOccurred(error);
        return;
    }
    addLogMessage(
        QStringLiteral("Saved %1 fixtures to %2").arg(QString::number(fixtures.size()), path),
        QtInfoMsg);
}

void TrimbalBackend::loadDefaultFixturesConfig()
{
    loadFixturesFromFile(QString());
}

void TrimbalBackend::saveDefaultFixturesConfig()
{
    saveFixturesToFile(QString());
}
