#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtGlobal>

#include <deque>
#include <functional>

template <typename T> class QFutureWatcher;
class DeskEditor;
struct FixturesFileContent;

// The desk as a document in its fixtures file: loads, saves and counts of files run on worker
// threads, and the questions asked before a save or before unsaved edits would be lost, each
// followed by what the user had asked for once the answer allows it. The window shows the
// question it is handed (`question` names it, `questionText` says it) and passes the answer back.
class DeskDocument : public QObject
{
    Q_OBJECT
    // "unsaved" (Save, Discard or Cancel), "address" or "replace" (Save or Cancel), or empty while
    // nothing is asked.
    Q_PROPERTY(QString question READ question NOTIFY questionChanged)
    Q_PROPERTY(QString questionText READ questionText NOTIFY questionChanged)

public:
    // The desk as it is now, the list a save writes.
    using FixturesSource = std::function<QVariantList()>;

    DeskDocument(DeskEditor *editor, FixturesSource currentFixtures, QObject *parent = nullptr);
    ~DeskDocument() override;

    static QString defaultFilePath();
    // The example desk that comes with the program: installed beside it, or in the source tree
    // when it runs from its build folder; empty when neither is there.
    static QString exampleDeskPath();
    // The default file's path for an empty one.
    static QString chosenFilePath(const QString &filePath);

    // Reads and parses the file on a worker thread, once the saves asked for before are written;
    // `deskRead`, the log lines and `errorOccurred` follow once it is done. When loads overlap,
    // the last one asked for wins.
    void load(const QString &filePath);
    // The desk saved in the default file; a missing file is the usual first start and is not
    // reported. A load asked for or an edit made meanwhile wins over it.
    void loadSavedDesk();
    // Writes the desk as it is now on a worker thread, after every save and count asked for
    // before, so that the file ends as the last save asked for left it. The log lines,
    // `errorOccurred` and then `saveFinished` follow once the file is written or refused.
    void saveTo(const QString &filePath);
    // `counted` brings the number of fixtures in the file, 0 when there is none, -1 when it cannot
    // be read; read once the saves asked for before are written.
    void countFixturesIn(const QString &filePath);
    bool lastLoadFailed(const QString &filePath) const;
    bool isLoading() const { return filesBeingRead > 0; }
    bool isSaving() const { return unfinishedSaves > 0; }
    // The file the desk was last loaded from or saved to, absolute, and its SHA-256.
    QString filePath() const { return deskFilePath; }
    QString fileSha256() const { return deskFileSha256; }
    // Runs what is queued and running to its end on this thread, outcomes included.
    void finishFileJobsNow();

    QString question() const;
    QString questionText() const { return shownQuestionText; }

    // Saves to the default file, after the questions a save asks.
    Q_INVOKABLE void save();
    // Each asks about unsaved edits first. The saved desk and the example are loaded here; the
    // window is told when it may choose a file.
    Q_INVOKABLE void reloadSavedDesk();
    Q_INVOKABLE void openExampleDesk();
    Q_INVOKABLE void chooseFile();
    // Whether the window may close now; otherwise it waits for the saves being written and asks
    // about unsaved edits, and `readyToClose` says when the close may go ahead.
    Q_INVOKABLE bool askToClose();
    // "save", "discard" or "cancel" (Escape included) to the question shown.
    Q_INVOKABLE void answer(const QString &choice);

signals:
    void questionChanged();
    void readyToChooseFile();
    void readyToClose();
    void loadingChanged();
    void savingChanged();
    // A file's desk was read whole; the log lines about it follow.
    void deskRead(QString path, QVariantList fixtures);
    // A save asked for is done: `saved` is false when the file could not be written, which
    // errorOccurred has told. `path` is the path chosen.
    void saveFinished(QString path, bool saved);
    void counted(QString path, int count);
    void logLine(QString text, QtMsgType level);
    void errorOccurred(QString error);

private:
    enum class Question { None, Unsaved, Address, Replace };
    // What the user asked for that a question or a save holds back.
    enum class Next { Nothing, ReloadSavedDesk, OpenExampleDesk, ChooseFile, Close };

    struct Save;
    // A job runs on a worker thread and returns what its outcome does on this object's thread.
    using Outcome = std::function<void()>;
    using Job = std::function<Outcome()>;

    void readInBackground(const QString &path, std::function<void(FixturesFileContent)> take);
    void takeContent(const QString &path, FixturesFileContent content);
    void reportLoadFailure(const QString &path, const FixturesFileContent &content);
    void takeSave(const Save &save);
    void rememberFile(const QString &path, const QString &sha256);
    void queueJob(Job job);
    void startNextJob();
    void finishJob();
    Outcome takeRunningJob();

    void ask(Question asked, const QString &text);
    void askAboutUnsavedEdits(Next next);
    void go(Next next);
    void saveThen(Next then);
    void askToReplaceAndSave();
    void askToReplace(int savedCount);
    QString replaceQuestion(int savedCount) const;
    void finishSave();
    void takeSaveOutcome(bool saved);
    void closeOnceSavesAreWritten();

    DeskEditor *editor;
    FixturesSource currentFixtures;

    // Paths whose latest load failed after the file had been found.
    QSet<QString> failedFiles;
    // Counts the loads the user asked for, so that a background load older than one of them
    // does not replace its desk.
    quint64 requestedLoads = 0;
    int filesBeingRead = 0;
    int unfinishedSaves = 0;
    // Saves and counts, each run once the one before is done, so that writes to a file never
    // overlap and land in the order asked for.
    std::deque<Job> queuedJobs;
    QFutureWatcher<Outcome> *runningJob = nullptr;
    QString deskFilePath;
    QString deskFileSha256;

    Question shownQuestion = Question::None;
    QString shownQuestionText;
    // What the unsaved-edits question holds back, and what runs once the save under way is
    // written, if it leaves nothing unsaved.
    Next afterUnsavedQuestion = Next::Nothing;
    Next afterSave = Next::Nothing;
    // The saved file is counted and written on the worker thread: set while the flow waits for
    // the count, and for the write it asked for.
    bool countingSavedDesk = false;
    bool awaitingSave = false;
    // A close waits for the saves being written, and once the user chose to save or discard
    // unsaved edits it no longer asks about them, until it goes ahead.
    bool closingAfterSaves = false;
    bool unsavedEditsLeft = false;
};
