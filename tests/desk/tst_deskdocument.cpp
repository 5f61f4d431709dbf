/*
 * Tests DeskDocument together with a DeskEditor by comparing the fixture count on the desk with
 * the count in the file on disk. A Desk joins the two objects, keeps the fixture list the document
 * saves, and records the document's signals in spies. Most tests load a small file, add one
 * fixture so that desk and file differ by one, ask for an action, answer the question it raises
 * and then look at both counts. Loads and saves may finish later, through the event loop, so the
 * helpers wait on the document's state before the results are checked. Each test row gets its own
 * temporary folder.
 */
#include "desk/deskdocument.h"
#include "desk/deskeditor.h"
#include "fixtures/fixturesfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// What the user asked for before the unsaved-edits question.
enum class Intent { Reload, Example, ChooseFile, Close };

// The document as the backend holds it: the desk's fixture list follows the loads and the edits.
struct Desk
{
    // Wires the two objects the way a backend would: a read replaces the list and resets the
    // editor, an edit replaces only the list. The lambdas capture this, so a Desk has to stay
    // where it was built.
    Desk()
    {
        QObject::connect(&document, &DeskDocument::deskRead,
                         [this](const QString &, const QVariantList &read) {
                             fixtures = read;
                             editor.resetTo(read);
                             // Counts finished reads. Tests wait for this number to rise or
                             // compare it with an earlier value to tell whether a load took place.
                             ++reads;
                         });
        QObject::connect(&editor, &DeskEditor::fixturesEdited,
                         [this](const QVariantList &edited) { fixtures = edited; });
    }

    // The order of the members matters. The document takes a pointer to the editor and a callback
    // that reads the fixture list, so both are declared before it and outlive it; the spies come
    // last because they need a built document and are destroyed first.
    DeskEditor editor;
    QVariantList fixtures;
    int reads = 0;
    // The callback returns the list as it stands when the document calls it, so edits made after
    // construction are included.
    DeskDocument document{&editor, [this] {
                              return fixtures;
                          }};
    // Counts changes of the question, so a question that goes away adds to the count just as one
    // that appears does.
    QSignalSpy questions{&document, &DeskDocument::questionChanged};
    QSignalSpy fileChoices{&document, &DeskDocument::readyToChooseFile};
    QSignalSpy closes{&document, &DeskDocument::readyToClose};
    // Each entry holds the path as its first argument and whether the file was written as its
    // second; a failed save is reported here too.
    QSignalSpy saves{&document, &DeskDocument::saveFinished};
    QSignalSpy errors{&document, &DeskDocument::errorOccurred};
};

// Compared word for word with questionText(), so a change of the wording in the document has to be
// made here as well.
const QString unsavedText =
    QStringLiteral("The desk has changes that are not saved. Save them first?");

} // namespace

// Lets the data tables keep an Intent in a QVariant for addColumn and QFETCH. The macro belongs at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Intent)

// The desk's file and the questions before a save or a loss of edits, driven as the window drives
// them, against real files in a temporary configuration folder.
class DeskDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs init() and cleanup() around every data row, but calls a _data slot before the
    // init() of its first row. The _data slots therefore must not use the temporary folder.
    void init();
    void cleanup();
    void unsavedEditsAreAskedAbout_data();
    void unsavedEditsAreAskedAbout();
    void nothingUnsavedGoesAheadAtOnce_data();
    void nothingUnsavedGoesAheadAtOnce();
    void replacingTheSavedDeskByAnEmptyOneIsAsked_data();
    void replacingTheSavedDeskByAnEmptyOneIsAsked();
    void unsendableAddressesAreAskedAboutBeforeTheSave();
    void theQuestionsComeInTheirOrder();
    void aFailedSaveKeepsWhatFollowsFromRunning_data();
    void aFailedSaveKeepsWhatFollowsFromRunning();
    void whatFollowsWaitsForEverySaveAskedBefore_data();
    void whatFollowsWaitsForEverySaveAskedBefore();
    void aCloseWaitsForTheSavesBeingWritten_data();
    void aCloseWaitsForTheSavesBeingWritten();
    void aLoadAskedForDuringASaveReadsWhatItWrote();
    void anAnswerWithoutAQuestionDoesNothing();

private:
    // Asked for anew at each call rather than stored, because the configuration folder changes
    // with every row.
    QString savedDeskPath() const { return DeskDocument::defaultFilePath(); }
    QString pathOf(const QString &name) const { return QDir(folder->path()).filePath(name); }
    static QVariantList someFixtures(int count);
    static void writeDesk(const QString &path, int count);
    static void writeText(const QString &path, const QByteArray &text);
    static int fixturesIn(const QString &path);
    // A desk loaded from the saved file with `count` fixtures, then one more added: unsaved.
    static void loadAndEdit(Desk &desk, int count);
    static void loadAndWait(Desk &desk, const QString &path);
    static void ask(Desk &desk, Intent intent);
    static void waitForSaves(Desk &desk);
    // The added fixture's first channel given an address with a blank.
    static void breakAnAddress(Desk &desk);
    // The saved file made unwritable: a folder stands where it should be.
    void blockSavedDesk() const;

    // Owns the temporary folder of the current row; null outside init() to cleanup().
    std::unique_ptr<QTemporaryDir> folder;
};

void DeskDocumentTest::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // Has to be set before the test body builds a Desk or asks for the default path, so that the
    // saved desk lies inside this row's folder and not among the user's own settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(pathOf(QStringLiteral("config"))));
}

void DeskDocumentTest::cleanup()
{
    // Destroying the QTemporaryDir also deletes the folder with all that the row wrote.
    folder.reset();
}

// Lets a separate editor make the fixtures, so they have the form the editor itself produces and
// no Desk is touched. After the addition in round i, index i is the newest fixture. A count of 0
// gives an empty list.
QVariantList DeskDocumentTest::someFixtures(int count)
{
    DeskEditor maker;
    QVariantList fixtures;
    for (int i = 0; i < count; ++i) {
        maker.addFixture();
        fixtures.append(maker.fixtureAt(i));
    }
    return fixtures;
}

void DeskDocumentTest::writeDesk(const QString &path, int count)
{
    // A failing QVERIFY in a helper records the failure but returns only from the helper; the
    // calling test goes on.
    QVERIFY(writeFixturesFile(path, someFixtures(count)).written);
}

void DeskDocumentTest::writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// Returns -1 for a file that cannot be read, for instance a missing one, which keeps that case
// apart from 0, a readable file with no fixtures.
int DeskDocumentTest::fixturesIn(const QString &path)
{
    const FixturesFileContent content = readFixturesFile(path);
    return content.outcome == FixturesFileContent::Outcome::Read ? int(content.fixtures.size())
                                                                 : -1;
}

// Takes the read count before the load, so it works on a desk that has loaded before. The second
// wait makes sure that the document itself has finished and not merely delivered the list.
void DeskDocumentTest::loadAndWait(Desk &desk, const QString &path)
{
    const int readsBefore = desk.reads;
    desk.document.load(path);
    QTRY_COMPARE(desk.reads, readsBefore + 1);
    QTRY_VERIFY(!desk.document.isLoading());
}

// Leaves count fixtures in the file and count + 1 on the desk: with 2, the file holds 2 and the
// desk 3. Later checks use that difference to tell whether a save or a reload took place.
void DeskDocumentTest::loadAndEdit(Desk &desk, int count)
{
    writeDesk(DeskDocument::defaultFilePath(), count);
    loadAndWait(desk, QString());
    QCOMPARE(desk.fixtures.size(), count);
    QVERIFY(!desk.editor.isModified());
    desk.editor.addFixture();
    QCOMPARE(desk.fixtures.size(), count + 1);
    QVERIFY(desk.editor.isModified());
}

// Calls the document's method for the intent. For Close it also demands a refusal, so Close may be
// passed only when the desk has unsaved edits.
void DeskDocumentTest::ask(Desk &desk, Intent intent)
{
    switch (intent) {
    case Intent::Reload:
        desk.document.reloadSavedDesk();
        return;
    case Intent::Example:
        desk.document.openExampleDesk();
        return;
    case Intent::ChooseFile:
        desk.document.chooseFile();
        return;
    case Intent::Close:
        QVERIFY(!desk.document.askToClose());
        return;
    }
}

// Returns at once when no save is running, so it can also be called after a Cancel.
void DeskDocumentTest::waitForSaves(Desk &desk)
{
    QTRY_VERIFY(!desk.document.isSaving());
}

// Works on index 1 and so needs at least two fixtures, which loadAndEdit(desk, 1) provides. The
// editor accepts the address; the objection comes only when the desk is saved.
void DeskDocumentTest::breakAnAddress(Desk &desk)
{
    const int channel = desk.editor.fixtureAt(1).value(QStringLiteral("startChannel")).toInt();
    QVERIFY(desk.editor.setChannelField(1, channel, QStringLiteral("oscAddress"),
                                        QStringLiteral("/deck 1")));
}

// mkpath() fails where a file already stands, so callers remove the saved file first.
void DeskDocumentTest::blockSavedDesk() const
{
    QVERIFY(QDir().mkpath(DeskDocument::defaultFilePath()));
}

void DeskDocumentTest::unsavedEditsAreAskedAbout_data()
{
    QTest::addColumn<Intent>("intent");
    QTest::addColumn<QString>("answer");
    // The desk's fixtures once it is all done, and how many the saved file holds.
    QTest::addColumn<int>("deskAfter");
    QTest::addColumn<int>("savedAfter");
    QTest::addColumn<bool>("modifiedAfter");
    QTest::addColumn<bool>("proceeds");

    // Counted from the example file itself, so the rows stay right when the example changes. The
    // count is -1 if it cannot be read, which the test rules out before it uses the row.
    const int example = fixturesIn(DeskDocument::exampleDeskPath());
    // Every row starts with 3 fixtures on the desk and 2 in the saved file. Cancel leaves 3 and 2;
    // Discard before a reload gives 2 and 2; Save first writes 3 and then reads those 3 back.
    QTest::newRow("reload, cancel") << Intent::Reload << "cancel" << 3 << 2 << true << false;
    QTest::newRow("reload, discard") << Intent::Reload << "discard" << 2 << 2 << false << true;
    QTest::newRow("reload, save") << Intent::Reload << "save" << 3 << 3 << false << true;
    QTest::newRow("example, cancel") << Intent::Example << "cancel" << 3 << 2 << true << false;
    QTest::newRow("example, discard")
        << Intent::Example << "discard" << example << 2 << false << true;
    QTest::newRow("example, save") << Intent::Example << "save" << example << 3 << false << true;
    QTest::newRow("file, cancel") << Intent::ChooseFile << "cancel" << 3 << 2 << true << false;
    // Choosing a file only announces that the window may show its dialog; nothing is loaded yet.
    // The desk therefore keeps its 3 fixtures and its unsaved state even though the action
    // proceeds.
    QTest::newRow("file, discard") << Intent::ChooseFile << "discard" << 3 << 2 << true << true;
    QTest::newRow("file, save") << Intent::ChooseFile << "save" << 3 << 3 << false << true;
    QTest::newRow("close, cancel") << Intent::Close << "cancel" << 3 << 2 << true << false;
    QTest::newRow("close, discard") << Intent::Close << "discard" << 3 << 2 << true << true;
    QTest::newRow("close, save") << Intent::Close << "save" << 3 << 3 << false << true;
}

// Nothing happens before the answer; Cancel leaves everything as it was, Discard goes ahead at
// once, Save goes ahead once the file is written.
void DeskDocumentTest::unsavedEditsAreAskedAbout()
{
    QFETCH(Intent, intent);
    QFETCH(QString, answer);
    QFETCH(int, deskAfter);
    QFETCH(int, savedAfter);
    QFETCH(bool, modifiedAfter);
    QFETCH(bool, proceeds);
    QVERIFY(fixturesIn(DeskDocument::exampleDeskPath()) > 0);

    Desk desk;
    loadAndEdit(desk, 2);
    // The load in loadAndEdit() has already been counted, so the check further down uses the
    // difference.
    const int readsBefore = desk.reads;
    ask(desk, intent);
    QCOMPARE(desk.document.question(), QStringLiteral("unsaved"));
    QCOMPARE(desk.document.questionText(), unsavedText);
    QCOMPARE(desk.questions.count(), 1);
    QCOMPARE(desk.fileChoices.count() + desk.closes.count(), 0);
    QVERIFY(!desk.document.isLoading());
    QVERIFY(!desk.document.isSaving());

    desk.document.answer(answer);
    QCOMPARE(desk.document.question(), QString());
    QCOMPARE(desk.document.questionText(), QString());
    if (answer == QStringLiteral("save")) {
        // Checked straight after the answer: the action must not be announced while the file is
        // still to be written.
        QCOMPARE(desk.fileChoices.count() + desk.closes.count(), 0);
        waitForSaves(desk);
    }
    // Comes after the wait for the save, because a reload that follows a save starts only once the
    // save is done. Waiting for the load first could pass before it had begun.
    QTRY_VERIFY(!desk.document.isLoading());
    QCOMPARE(desk.fixtures.size(), deskAfter);
    QCOMPARE(fixturesIn(savedDeskPath()), savedAfter);
    QCOMPARE(desk.editor.isModified(), modifiedAfter);
    QCOMPARE(desk.document.question(), QString());
    QCOMPARE(desk.errors.count(), 0);
    const bool loads = intent == Intent::Reload || intent == Intent::Example;
    QCOMPARE(desk.reads - readsBefore, loads && proceeds ? 1 : 0);
    QCOMPARE(desk.fileChoices.count(), intent == Intent::ChooseFile && proceeds ? 1 : 0);
    QCOMPARE(desk.closes.count(), intent == Intent::Close && proceeds ? 1 : 0);
    if (intent == Intent::Close) {
        // The window closes once told, without a second question; a close it did not get to
        // asks again.
        QCOMPARE(desk.document.askToClose(), proceeds);
        // The go-ahead serves for one call only. After Discard the first call returns true and
        // this one false, as the edits are still there; after Save both return true.
        QCOMPARE(desk.document.askToClose(), !modifiedAfter);
    }
}

// Close has no row because ask() expects a refusal for it; the test calls askToClose() itself and
// expects true.
void DeskDocumentTest::nothingUnsavedGoesAheadAtOnce_data()
{
    QTest::addColumn<Intent>("intent");
    QTest::newRow("reload") << Intent::Reload;
    QTest::newRow("example") << Intent::Example;
    QTest::newRow("file") << Intent::ChooseFile;
}

void DeskDocumentTest::nothingUnsavedGoesAheadAtOnce()
{
    QFETCH(Intent, intent);
    Desk desk;
    writeDesk(savedDeskPath(), 2);
    loadAndWait(desk, QString());

    // Being allowed to close must not get in the way of the action asked for next.
    QVERIFY(desk.document.askToClose());
    ask(desk, intent);
    QCOMPARE(desk.questions.count(), 0);
    QCOMPARE(desk.fileChoices.count(), intent == Intent::ChooseFile ? 1 : 0);
    // One read comes from loadAndWait(). Reload and example add a second; choosing a file adds
    // none.
    QTRY_COMPARE(desk.reads, intent == Intent::ChooseFile ? 1 : 2);
    const QString expectedPath =
        intent == Intent::Example ? DeskDocument::exampleDeskPath() : savedDeskPath();
    QCOMPARE(desk.document.filePath(), QFileInfo(expectedPath).absoluteFilePath());
}

void DeskDocumentTest::replacingTheSavedDeskByAnEmptyOneIsAsked_data()
{
    // The saved file holds `savedFixtures` fixtures, or else `savedText`; none of it when
    // both are left out.
    QTest::addColumn<int>("savedFixtures");
    QTest::addColumn<QByteArray>("savedText");
    QTest::addColumn<bool>("loadFailed");
    QTest::addColumn<QString>("question");

    const QString unreadable = QStringLiteral("Replace the saved desk? It could not be read.");
    // An empty question column means that the save must go ahead without asking. The first two
    // rows also check the plural and the singular of the text.
    QTest::newRow("three saved") << 3 << QByteArray() << false
                                 << "Replace the saved desk? It holds 3 fixtures.";
    QTest::newRow("one saved") << 1 << QByteArray() << false
                               << "Replace the saved desk? It holds 1 fixture.";
    QTest::newRow("unreadable") << -1 << QByteArrayLiteral("{") << false << unreadable;
    QTest::newRow("its last load failed") << -1 << QByteArray() << true << unreadable;
    QTest::newRow("none saved") << -1 << QByteArray() << false << QString();
    // A readable desk with 0 fixtures loses nothing when an empty one replaces it, so no question
    // is due.
    QTest::newRow("an empty one saved") << 0 << QByteArray() << false << QString();
}

// The desk starts empty and a failed load keeps it so: a save would replace the saved desk by
// nothing, so that is asked first, with what the saved file holds.
void DeskDocumentTest::replacingTheSavedDeskByAnEmptyOneIsAsked()
{
    QFETCH(int, savedFixtures);
    QFETCH(QByteArray, savedText);
    QFETCH(bool, loadFailed);
    QFETCH(QString, question);

    Desk desk;
    // The broken file is removed once its load has failed. With no file left, only the document's
    // memory of the failure can raise the question. The error is cleared after it has served as
    // the sign that the load ended.
    if (loadFailed) {
        writeText(savedDeskPath(), "{");
        desk.document.load(QString());
        QTRY_COMPARE(desk.errors.count(), 1);
        QVERIFY(QFile::remove(savedDeskPath()));
        desk.errors.clear();
    } else if (savedFixtures >= 0) {
        writeDesk(savedDeskPath(), savedFixtures);
    } else if (!savedText.isEmpty()) {
        writeText(savedDeskPath(), savedText);
    }
    QVERIFY(desk.document.lastLoadFailed(QString()) == loadFailed);
    // Is -1 when the file is unreadable or gone, and Cancel has to leave it at that value.
    const int savedBefore = fixturesIn(savedDeskPath());

    // Cancel goes first because it changes nothing, so the second round starts from the same
    // state; after a Save the old file would be gone.
    for (const QString &answer : {QStringLiteral("cancel"), QStringLiteral("save")}) {
        desk.document.save();
        // Rows without a question finish in the first round: the save runs by itself and leaves a
        // file with 0 fixtures.
        if (question.isEmpty()) {
            QTRY_COMPARE(desk.saves.count(), 1);
            QCOMPARE(desk.questions.count(), 0);
            QCOMPARE(fixturesIn(savedDeskPath()), 0);
            return;
        }
        // Waited for rather than checked at once, since this question may come up after save() has
        // returned.
        QTRY_COMPARE(desk.document.question(), QStringLiteral("replace"));
        QCOMPARE(desk.document.questionText(), question);
        QVERIFY(!desk.document.isSaving());
        desk.document.answer(answer);
        QCOMPARE(desk.document.question(), QString());
        waitForSaves(desk);
        QCOMPARE(fixturesIn(savedDeskPath()), answer == QStringLiteral("save") ? 0 : savedBefore);
    }
    // One report for two calls of save(): the cancelled one never got as far as writing.
    QCOMPARE(desk.saves.count(), 1);
}

// Cancel leaves 1 fixture in the file and the desk modified; Save writes both fixtures, the faulty
// address included, and clears the modified state.
void DeskDocumentTest::unsendableAddressesAreAskedAboutBeforeTheSave()
{
    Desk desk;
    loadAndEdit(desk, 1);
    breakAnAddress(desk);
    const QStringList problems = desk.editor.unsendableAddresses();
    // The question lists the addresses after its text, so exactly one problem keeps the expected
    // string simple.
    QCOMPARE(problems.size(), 1);

    for (const QString &answer : {QStringLiteral("cancel"), QStringLiteral("save")}) {
        desk.document.save();
        QCOMPARE(desk.document.question(), QStringLiteral("address"));
        QCOMPARE(desk.document.questionText(),
                 QStringLiteral("These OSC addresses cannot be sent as they stand; receivers may "
                                "drop them. Save them all the same?\n\n") +
                     problems.constFirst());
        desk.document.answer(answer);
        waitForSaves(desk);
        QCOMPARE(fixturesIn(savedDeskPath()), answer == QStringLiteral("save") ? 2 : 1);
        QCOMPARE(desk.editor.isModified(), answer != QStringLiteral("save"));
    }
}

// Unsaved edits first, then the addresses the save would write as they stand; Save to both
// saves and then does what was asked for, Cancel to the second leaves the edits and the file.
void DeskDocumentTest::theQuestionsComeInTheirOrder()
{
    // Each round builds a new Desk, and loadAndEdit() writes the saved file again, so the second
    // round does not depend on how the first one ended.
    for (const QString &second : {QStringLiteral("cancel"), QStringLiteral("save")}) {
        Desk desk;
        loadAndEdit(desk, 1);
        breakAnAddress(desk);
        desk.document.reloadSavedDesk();
        QCOMPARE(desk.document.question(), QStringLiteral("unsaved"));
        desk.document.answer(QStringLiteral("save"));
        QCOMPARE(desk.document.question(), QStringLiteral("address"));
        QVERIFY(!desk.document.isSaving());
        desk.document.answer(second);
        waitForSaves(desk);
        QTRY_VERIFY(!desk.document.isLoading());
        // Four changes: the unsaved question comes and goes, then the address question comes and
        // goes.
        QCOMPARE(desk.questions.count(), 4);
        const bool saved = second == QStringLiteral("save");
        // With Save the file holds 2 fixtures and the reload is the second read; with Cancel the
        // file keeps 1 and the first load remains the only read. The desk has 2 fixtures either
        // way.
        QCOMPARE(fixturesIn(savedDeskPath()), saved ? 2 : 1);
        QCOMPARE(desk.reads, saved ? 2 : 1);
        QCOMPARE(desk.fixtures.size(), 2);
        QCOMPARE(desk.editor.isModified(), !saved);
        // Cancelled, the reload is forgotten: a later save does not bring it back.
        desk.document.save();
        // The question returns in both rounds: after Cancel the address is still on the desk, and
        // after Save the reload has read it back from the file.
        QCOMPARE(desk.document.question(), QStringLiteral("address"));
        desk.document.answer(QStringLiteral("save"));
        waitForSaves(desk);
        QTRY_VERIFY(!desk.document.isLoading());
        // The same count as before the extra save, so that save has set off no load.
        QCOMPARE(desk.reads, saved ? 2 : 1);
    }
}

void DeskDocumentTest::aFailedSaveKeepsWhatFollowsFromRunning_data()
{
    QTest::addColumn<Intent>("intent");
    QTest::newRow("reload") << Intent::Reload;
    QTest::newRow("file") << Intent::ChooseFile;
    QTest::newRow("close") << Intent::Close;
}

// The user has seen why, and the edits are still unsaved.
void DeskDocumentTest::aFailedSaveKeepsWhatFollowsFromRunning()
{
    QFETCH(Intent, intent);
    Desk desk;
    loadAndEdit(desk, 1);
    // Needed before blockSavedDesk(), which cannot make a folder while the file is there.
    QVERIFY(QFile::remove(savedDeskPath()));
    blockSavedDesk();
    ask(desk, intent);
    desk.document.answer(QStringLiteral("save"));
    waitForSaves(desk);
    QCOMPARE(desk.errors.count(), 1);
    QVERIFY2(desk.errors.constFirst().at(0).toString().startsWith(
                 QStringLiteral("Cannot write fixtures file: ") + savedDeskPath()),
             qPrintable(desk.errors.constFirst().at(0).toString()));
    // A failed save still ends with a report, its second argument false, in addition to the error
    // message.
    QCOMPARE(desk.saves.count(), 1);
    QCOMPARE(desk.saves.constFirst().at(1).toBool(), false);
    QTRY_VERIFY(!desk.document.isLoading());
    // Only the load from loadAndEdit() has been counted; a reload here would have thrown away the
    // edits that could not be saved.
    QCOMPARE(desk.reads, 1);
    QCOMPARE(desk.fixtures.size(), 2);
    QVERIFY(desk.editor.isModified());
    QCOMPARE(desk.fileChoices.count() + desk.closes.count(), 0);
    QCOMPARE(desk.document.question(), QString());
    // The failed save must not leave a go-ahead behind: the next close is refused and asks again.
    if (intent == Intent::Close) {
        QVERIFY(!desk.document.askToClose());
        QCOMPARE(desk.document.question(), QStringLiteral("unsaved"));
    }
}

void DeskDocumentTest::whatFollowsWaitsForEverySaveAskedBefore_data()
{
    QTest::addColumn<bool>("earlierWritten");
    QTest::newRow("the earlier save written") << true;
    QTest::newRow("the earlier save failed") << false;
}

// A save asked for before the one the question made is written first; a failure of it keeps
// what follows from running too, as the edits may not be where the user thinks.
void DeskDocumentTest::whatFollowsWaitsForEverySaveAskedBefore()
{
    QFETCH(bool, earlierWritten);
    Desk desk;
    loadAndEdit(desk, 1);
    // A folder where the file should be cannot be written.
    const QString earlierPath = pathOf(QStringLiteral("copy.json"));
    if (!earlierWritten) {
        QVERIFY(QDir().mkpath(earlierPath));
    }
    // This save is under way when the file choice is asked for, so the answer below adds a second
    // save behind it.
    desk.document.saveTo(earlierPath);
    desk.document.chooseFile();
    desk.document.answer(QStringLiteral("save"));
    QCOMPARE(desk.fileChoices.count(), 0);
    // Both saves must report, and the checks that follow fix their order: the copy first, then the
    // saved desk.
    QTRY_COMPARE(desk.saves.count(), 2);
    QCOMPARE(desk.saves.at(0).at(0).toString(), earlierPath);
    QCOMPARE(desk.saves.at(0).at(1).toBool(), earlierWritten);
    QCOMPARE(desk.saves.at(1).at(0).toString(), savedDeskPath());
    QCOMPARE(desk.fileChoices.count(), earlierWritten ? 1 : 0);
    // Holds in both rows: a failed earlier save does not stop the later one from being written, it
    // only holds back the file choice.
    QCOMPARE(fixturesIn(savedDeskPath()), 2);

    // A further save must not change the count. A choice already announced is not repeated, and
    // one held back by a failure is dropped rather than kept for the next successful save.
    desk.editor.addFixture();
    desk.document.saveTo(QString());
    waitForSaves(desk);
    QCOMPARE(desk.fileChoices.count(), earlierWritten ? 1 : 0);
}

void DeskDocumentTest::aCloseWaitsForTheSavesBeingWritten_data()
{
    QTest::addColumn<bool>("written");
    QTest::newRow("written") << true;
    QTest::newRow("not written") << false;
}

// A close asked for while the desk is written waits for the file; a write that failed leaves the
// edits unsaved, and the close then asks about them.
void DeskDocumentTest::aCloseWaitsForTheSavesBeingWritten()
{
    QFETCH(bool, written);
    Desk desk;
    loadAndEdit(desk, 1);
    if (!written) {
        QVERIFY(QFile::remove(savedDeskPath()));
        blockSavedDesk();
    }
    desk.document.saveTo(QString());
    // Refused without a question, since it is not yet known whether the edits will still be
    // unsaved when the write ends.
    QVERIFY(!desk.document.askToClose());
    QCOMPARE(desk.document.question(), QString());
    waitForSaves(desk);
    if (written) {
        // The document gives the go-ahead by itself when the save ends; the window does not have
        // to ask again to learn of it.
        QCOMPARE(desk.closes.count(), 1);
        QCOMPARE(desk.questions.count(), 0);
        QVERIFY(desk.document.askToClose());
    } else {
        QCOMPARE(desk.closes.count(), 0);
        QCOMPARE(desk.document.question(), QStringLiteral("unsaved"));
        desk.document.answer(QStringLiteral("discard"));
        // With no save left to wait for, Discard announces the close within the call to answer().
        QCOMPARE(desk.closes.count(), 1);
        QVERIFY(desk.document.askToClose());
    }
}

void DeskDocumentTest::aLoadAskedForDuringASaveReadsWhatItWrote()
{
    Desk desk;
    loadAndEdit(desk, 1);
    const QString path = pathOf(QStringLiteral("other.json"));
    // The counts show which content was read: 5 would be the old file, 2 is what the save wrote.
    writeDesk(path, 5);
    desk.document.saveTo(path);
    desk.document.load(path);
    // The load counts as loading while it still waits for the save, so both states are true at
    // once.
    QVERIFY(desk.document.isSaving());
    QVERIFY(desk.document.isLoading());
    QTRY_COMPARE(desk.reads, 2);
    QCOMPARE(desk.saves.count(), 1);
    QCOMPARE(desk.fixtures.size(), 2);
    QVERIFY(!desk.editor.isModified());
    QTRY_VERIFY(!desk.document.isLoading());
}

// The desk has unsaved edits here, so an answer wrongly acted upon would show: a save would raise
// the file from 1 fixture to 2.
void DeskDocumentTest::anAnswerWithoutAQuestionDoesNothing()
{
    Desk desk;
    loadAndEdit(desk, 1);
    for (const QString &answer :
         {QStringLiteral("save"), QStringLiteral("discard"), QStringLiteral("cancel")}) {
        desk.document.answer(answer);
    }
    QCOMPARE(desk.questions.count(), 0);
    QVERIFY(!desk.document.isSaving());
    QVERIFY(!desk.document.isLoading());
    QCOMPARE(fixturesIn(savedDeskPath()), 1);
    QCOMPARE(desk.fileChoices.count() + desk.closes.count(), 0);
}

// Runs the tests under a QCoreApplication, which gives the waits their event loop without needing
// a display.
QTEST_GUILESS_MAIN(DeskDocumentTest)

#include "tst_deskdocument.moc"
