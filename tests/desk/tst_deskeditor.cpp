/*
 * Drives the DeskEditor that a real TrimbalBackend owns and checks what its edits leave in the
 * backend's fixture list, in the saved JSON, in the item model's signals and in the log. Before a
 * test runs, init() makes a fresh folder and backend; loadDesk() then writes a JSON desk into that
 * folder and loads it. Edits are made by direct calls or by run(), which turns short text steps
 * into editor calls so that table rows can hold whole scripts. Results are read back through
 * getFixtures(), the editor's roles and texts, or savedFixtures(), which parses the written file
 * without going through the backend.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "desk/deskeditor.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

// The desk's edits through the backend: each one changes `fixtures` and announces it, can be
// undone and redone, keeps what the file holds that the desk does not read, and says whether the
// desk differs from its file.
class DeskEditorTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no undo
    // history or saved position passes from one row to the next.
    void init();
    void cleanup();
    // Qt Test finds the table by its name: the slot with the suffix _data fills the rows and the
    // slot without it runs once per row. Rename the two together.
    void editsAndTheirUndo_data();
    void editsAndTheirUndo();
    void refusedEditsLeaveNoStep_data();
    void refusedEditsLeaveNoStep();
    void modifiedFollowsTheSavedPosition_data();
    void modifiedFollowsTheSavedPosition();
    void everyEditReachesTheBackendsList();
    void unknownFieldsSurviveEditAndSave();
    void modelChangesRowByRow();
    void overlapMarksFollowEdits();
    void namesInsideTextsKeepTheirDirection();
    void saveWarnsAboutUnsendableAddresses();
    void exampleDeskIsFoundAndLoads();

private:
    // Gives the full path of the written file, or an empty string when the file cannot be opened
    // or takes fewer bytes than it was given.
    QString writeFile(const QString &name, const QByteArray &content) const;
    QString loadDesk(const QByteArray &json);
    // Gives an empty array both when the file cannot be opened and when it holds no "fixtures"
    // array, so callers check the size before they look at entries.
    QJsonArray savedFixtures(const QString &path) const;
    // Runs one step of a script such as "set 0 name Deck" (see editsAndTheirUndo_data).
    void run(const QString &step);
    // The desk in list order as "name@startChannel", for instance "A@1", which shows order, names
    // and addresses in one comparison.
    QStringList names() const;
    // The backend owns the editor, so the reference is valid only between init() and cleanup().
    DeskEditor &editor() const { return *backend->getDeskEditor(); }

    // Declared before `backend` so that it is also destroyed after it: members go in reverse order
    // of declaration, the same order cleanup() uses.
    std::unique_ptr<BackendWorkingFolder> folder;
    std::unique_ptr<TrimbalBackend> backend;
};

namespace {

// A takes channels 1 to 3 and B takes 4 and 5, so they touch without overlapping and channel 6 is
// the first free one. The expected start channels in the tests below follow from these numbers.
const QByteArray twoFixtures = R"({"fixtures": [
    {"id": "a", "name": "A", "startChannel": 1, "channelCount": 3},
    {"id": "b", "name": "B", "startChannel": 4, "channelCount": 2}
]})";

// The index must lie inside the list, since QList::at() does not check it in a way a test could
// recover from.
QVariantMap fixtureAt(const TrimbalBackend &backend, int index)
{
    return backend.getFixtures().at(index).toMap();
}

// Channels are keyed by their number written as text, so channel 2 is under "2". A level that is
// missing turns into an empty map at toMap(), so an empty result means that the channel has no
// entry.
QVariantMap channelEntry(const QVariantMap &fixture, int channel)
{
    return fixture.value(QStringLiteral("capabilities"))
        .toMap()
        .value(QStringLiteral("channels"))
        .toMap()
        .value(QString::number(channel))
        .toMap();
}

} // namespace

void DeskEditorTest::init()
{
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
    backend = std::make_unique<TrimbalBackend>();
}

void DeskEditorTest::cleanup()
{
    // The backend goes first, while the folder it worked in still exists.
    backend.reset();
    folder.reset();
}

QString DeskEditorTest::writeFile(const QString &name, const QByteArray &content) const
{
    const QString path = QDir(folder->path()).filePath(name);
    QFile file(path);
    // A failed write returns -1 and a short one a smaller count, and both differ from the size.
    // The QFile closes when the function returns, which flushes the content before a caller has it
    // loaded.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return {};
    }
    return path;
}

// Returns the path so that a test can save over the file it loaded and read it again.
QString DeskEditorTest::loadDesk(const QByteArray &json)
{
    const QString path = writeFile(QStringLiteral("desk.json"), json);
    loadFixturesAndWait(*backend, path);
    return path;
}

QJsonArray DeskEditorTest::savedFixtures(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("fixtures"))
        .toArray();
}

void DeskEditorTest::run(const QString &step)
{
    // Splitting at single blanks makes the position of a word its meaning: operation, zero-based
    // fixture index, then the rest. The editor's return values are dropped here, so a refused step
    // shows only in the state it leaves.
    const QStringList words = step.split(QLatin1Char(' '));
    const QString &operation = words.at(0);
    if (operation == QStringLiteral("add")) {
        editor().addFixture();
    } else if (operation == QStringLiteral("dup")) {
        editor().duplicateFixture(words.at(1).toInt());
    } else if (operation == QStringLiteral("del")) {
        editor().removeFixture(words.at(1).toInt());
    } else if (operation == QStringLiteral("move")) {
        editor().moveFixture(words.at(1).toInt(), words.at(2).toInt());
    } else if (operation == QStringLiteral("set")) {
        // The words after the key are joined again, so "set 1 name Deck 2" passes "Deck 2" as one
        // value. Numbers are passed as text too, and "chan 0 1 label" with nothing after it passes
        // an empty value.
        editor().setFixtureField(words.at(1).toInt(), words.at(2), words.mid(3).join(' '));
    } else if (operation == QStringLiteral("chan")) {
        editor().setChannelField(words.at(1).toInt(), words.at(2).toInt(), words.at(3),
                                 words.mid(4).join(' '));
    } else if (operation == QStringLiteral("undo")) {
        editor().undo();
    } else if (operation == QStringLiteral("redo")) {
        editor().redo();
    } else if (operation == QStringLiteral("save")) {
        // Saves go to a file of their own, which leaves desk.json as it was loaded;
        // modifiedFollowsTheSavedPosition() loads it again at its end.
        saveFixturesAndWait(*backend, QDir(folder->path()).filePath(QStringLiteral("saved.json")));
    } else {
        // QFAIL returns from run() alone. The failure is recorded, but the calling test carries on
        // with its next step.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

QStringList DeskEditorTest::names() const
{
    QStringList list;
    for (const QVariant &fixture : backend->getFixtures()) {
        const QVariantMap map = fixture.toMap();
        // Both texts go into a single arg() call, so a name that happens to hold "%2" is not taken
        // for a place marker.
        list.append(
            QStringLiteral("%1@%2").arg(map.value(QStringLiteral("name")).toString(),
                                        map.value(QStringLiteral("startChannel")).toString()));
    }
    return list;
}

// Each script runs on the two-fixture desk; afterwards the desk reads `expected`, undoing every
// step gives the loaded desk back, and redoing them all gives `expected` again.
void DeskEditorTest::editsAndTheirUndo_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("expected");

    // B ends at channel 5, so the new fixture starts at 6.
    QTest::newRow("add after the taken channels")
        << QStringList{"add"} << QStringList{"A@1", "B@4", "Dispositivo OSC@6"};
    // The copy starts where the original ends, 1 + 3 = 4, even though B already holds channel 4.
    // It is a copy in place, not a search for free channels.
    QTest::newRow("duplicate right after the original")
        << QStringList{"dup 0"} << QStringList{"A@1", "A@4", "B@4"};
    QTest::newRow("delete") << QStringList{"del 0"} << QStringList{"B@4"};
    QTest::newRow("move down") << QStringList{"move 0 1"} << QStringList{"B@4", "A@1"};
    QTest::newRow("move up") << QStringList{"add", "move 2 0"}
                             << QStringList{"Dispositivo OSC@6", "A@1", "B@4"};
    QTest::newRow("rename") << QStringList{"set 1 name Deck 2"} << QStringList{"A@1", "Deck 2@4"};
    QTest::newRow("start channel clamped as a load clamps it")
        << QStringList{"set 0 startChannel 600"} << QStringList{"A@512", "B@4"};
    // After the add and the rename the desk is A@1, B@4, C@6; the copy of C comes to 9, deleting A
    // leaves B@4, C@6, C@9, and B then moves to index 2. The target of a move is the index the
    // fixture has afterwards.
    QTest::newRow("edits upon edits")
        << QStringList{"add", "set 2 name C", "dup 2", "del 0", "move 0 2"}
        << QStringList{"C@6", "C@9", "B@4"};
    QTest::newRow("undone step redone by hand")
        << QStringList{"del 1", "undo", "redo"} << QStringList{"A@1"};
}

void DeskEditorTest::editsAndTheirUndo()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, expected);
    loadDesk(twoFixtures);
    // The list is implicitly shared, so this copy keeps the loaded state while later edits detach
    // from it.
    const QVariantList loaded = backend->getFixtures();

    for (const QString &step : script) {
        run(step);
    }
    QCOMPARE(names(), expected);
    const QVariantList edited = backend->getFixtures();

    // The desk was freshly loaded, so the history holds nothing but the script's steps and
    // emptying it must lead back to the loaded desk.
    while (editor().canUndo()) {
        editor().undo();
    }
    QCOMPARE(backend->getFixtures(), loaded);
    QVERIFY(!editor().isModified());
    while (editor().canRedo()) {
        editor().redo();
    }
    // Whole records are compared here, not just names and channels, so a redone add or duplicate
    // has to come back with the same id it had the first time.
    QCOMPARE(backend->getFixtures(), edited);
}

void DeskEditorTest::refusedEditsLeaveNoStep_data()
{
    QTest::addColumn<QString>("step");

    QTest::newRow("delete past the end") << QStringLiteral("del 2");
    QTest::newRow("delete before the start") << QStringLiteral("del -1");
    QTest::newRow("duplicate past the end") << QStringLiteral("dup 5");
    QTest::newRow("move onto itself") << QStringLiteral("move 1 1");
    // With two fixtures the last valid target is 1; 2 is refused rather than taken as the end of
    // the list.
    QTest::newRow("move past the end") << QStringLiteral("move 0 2");
    QTest::newRow("a key the editor does not set") << QStringLiteral("set 0 id other");
    QTest::newRow("the same value again") << QStringLiteral("set 0 name A");
    // The value is normalised before it is compared with the one in place, so -4 ends up as the
    // universe the fixture already has and counts as no change.
    QTest::newRow("a number normalised to the same") << QStringLiteral("set 0 universe -4");
    QTest::newRow("a channel key the desk does not read") << QStringLiteral("chan 0 1 colour red");
    // An empty value removes a member. Channel 1 has no entry at all here, so there is nothing to
    // remove, and the attempt must not leave an empty entry behind either.
    QTest::newRow("emptying a missing member") << QStringLiteral("chan 0 1 label");
}

void DeskEditorTest::refusedEditsLeaveNoStep()
{
    QFETCH(QString, step);
    loadDesk(twoFixtures);
    const QVariantList loaded = backend->getFixtures();
    // Created after the load, so that the load's own announcement is not counted.
    QSignalSpy changes(backend.get(), &TrimbalBackend::fixturesChanged);

    run(step);

    QCOMPARE(backend->getFixtures(), loaded);
    QCOMPARE(changes.count(), 0);
    QVERIFY(!editor().canUndo());
    QVERIFY(!editor().isModified());
}

// After each step of the script, the desk is modified or not as `modified` says, one letter per
// step ('m' modified, '-' as in its file).
void DeskEditorTest::modifiedFollowsTheSavedPosition_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("modified");

    QTest::newRow("undo back to the file")
        << QStringList{"set 0 name X", "undo", "redo"} << QStringLiteral("m-m");
    // Undoing past the save makes the desk differ from its file again, since the file now holds X;
    // the redo returns to the saved position.
    QTest::newRow("saved, then undone past the save")
        << QStringList{"set 0 name X", "save", "undo", "redo"} << QStringLiteral("m-m-");
    // The edit to Y discards the undone step that led to the saved X, so no position in the
    // history matches the file any more. Undoing Y gives A, still modified, and the last undo
    // finds nothing to undo and changes nothing.
    QTest::newRow("a new edit where the saved step was undone")
        << QStringList{"set 0 name X", "save", "undo", "set 0 name Y", "undo", "undo"}
        << QStringLiteral("m-mmmm");
    // The name is A again, as in the file, yet the desk counts as modified: what is compared is
    // the position in the history, not the content.
    QTest::newRow("an edit and its opposite are two steps")
        << QStringList{"set 0 name X", "set 0 name A"} << QStringLiteral("mm");
}

void DeskEditorTest::modifiedFollowsTheSavedPosition()
{
    QFETCH(QStringList, script);
    QFETCH(QString, modified);
    loadDesk(twoFixtures);
    QSignalSpy modifiedChanges(&editor(), &DeskEditor::modifiedChanged);
    QString seen;
    int expectedSignals = 0;
    bool wasModified = false;

    for (const QString &step : script) {
        run(step);
        seen.append(editor().isModified() ? QLatin1Char('m') : QLatin1Char('-'));
        // The signal is expected only when the flag flips. For "m-mmmm" that is three times, at
        // the first three steps, however many edits follow.
        expectedSignals += editor().isModified() != wasModified ? 1 : 0;
        wasModified = editor().isModified();
    }

    QCOMPARE(seen, modified);
    QCOMPARE(modifiedChanges.count(), expectedSignals);
    // Loading drops the history in both directions and makes the loaded desk the saved position.
    // The signal count is checked before this, because a load of a modified desk flips the flag
    // once more.
    loadFixturesAndWait(*backend, QDir(folder->path()).filePath(QStringLiteral("desk.json")));
    QVERIFY(!editor().isModified());
    QVERIFY(!editor().canUndo());
    QVERIFY(!editor().canRedo());
}

void DeskEditorTest::everyEditReachesTheBackendsList()
{
    QSignalSpy changes(backend.get(), &TrimbalBackend::fixturesChanged);
    // Nothing was loaded, so this also covers editing an empty desk; the return value is the index
    // of the new fixture.
    QCOMPARE(editor().addFixture(), 0);
    QCOMPARE(changes.count(), 1);
    QVERIFY(editor().setChannelField(0, 2, QStringLiteral("oscAddress"), QStringLiteral("/fx/1")));
    QCOMPARE(changes.count(), 2);
    QCOMPARE(channelEntry(fixtureAt(*backend, 0), 2).value(QStringLiteral("oscAddress")),
             QStringLiteral("/fx/1"));
    editor().undo();
    QCOMPARE(changes.count(), 3);
    // The edit had created the entry for channel 2, so undoing it must take the entry away, not
    // leave one with an empty address.
    QVERIFY(channelEntry(fixtureAt(*backend, 0), 2).isEmpty());
    // One list, which the backend reads and the desk model is handed, rather than copies of it
    // that an edit could leave behind.
    QVERIFY(backend->getFixtures().isSharedWith(editor().fixtureList()));
    QCOMPARE(backend->getDeskModel()->getStripCount(), 1);
    // One step was undone, so the add is now the next to undo and the channel edit the next to
    // redo.
    QCOMPARE(editor().undoText(), QStringLiteral("Add fixture"));
    QCOMPARE(editor().redoText(),
             QStringLiteral("Edit channel 2 oscAddress of \"Dispositivo OSC\""));
}

// Keys the desk does not read, at every level of a fixture, come back from a save after edits
// around and inside them, with their JSON values as they were.
void DeskEditorTest::unknownFieldsSurviveEditAndSave()
{
    const QString path = loadDesk(R"({"fixtures": [{
        "id": "a", "name": "A", "startChannel": 1, "channelCount": 2, "dimmerCurve": 2.5,
        "tags": ["front", 3, null], "vendor": {"sku": "X-1", "limits": {"hot": true}},
        "capabilities": {"gobo": 7, "channels": {
            "1": {"label": "Vol", "oscAddress": "/v", "colour": "red", "min": 0, "max": 127},
            "2": {"curve": "log"}
        }}
    }]})");
    QVERIFY(editor().setFixtureField(0, QStringLiteral("name"), QStringLiteral("Renamed")));
    QVERIFY(editor().setChannelField(0, 1, QStringLiteral("oscAddress"), QStringLiteral("/w")));
    QVERIFY(editor().setChannelField(0, 2, QStringLiteral("label"), QStringLiteral("Pan")));
    // An empty label removes the key, which is why the expected channel 1 below has no "label" at
    // all.
    QVERIFY(editor().setChannelField(0, 1, QStringLiteral("label"), QString()));
    // The copy is made after the edits, so it must carry the renamed fixture with its unknown
    // keys. It lands at index 1 and the move then puts it in front of the original.
    QVERIFY(editor().duplicateFixture(0) == 1);
    QVERIFY(editor().moveFixture(1, 0));
    saveFixturesAndWait(*backend, path);

    const QJsonArray saved = savedFixtures(path);
    // Checked first, since the loop below would pass on an empty array without comparing anything.
    QCOMPARE(saved.size(), 2);
    for (const QJsonValue &value : saved) {
        const QJsonObject fixture = value.toObject();
        QCOMPARE(fixture.value("name"), QJsonValue("Renamed"));
        QCOMPARE(fixture.value("dimmerCurve"), QJsonValue(2.5));
        QCOMPARE(fixture.value("tags"), QJsonValue(QJsonArray{"front", 3, QJsonValue::Null}));
        QCOMPARE(fixture.value("vendor"),
                 QJsonValue(QJsonObject{{"sku", "X-1"}, {"limits", QJsonObject{{"hot", true}}}}));
        const QJsonObject capabilities = fixture.value("capabilities").toObject();
        QCOMPARE(capabilities.value("gobo"), QJsonValue(7));
        const QJsonObject channels = capabilities.value("channels").toObject();
        // Whole objects are compared, so an extra key fails as surely as a lost one; the order of
        // keys does not matter in a QJsonObject.
        QCOMPARE(channels.value("1").toObject(),
                 (QJsonObject{{"oscAddress", "/w"}, {"colour", "red"}, {"min", 0}, {"max", 127}}));
        QCOMPARE(channels.value("2").toObject(), (QJsonObject{{"curve", "log"}, {"label", "Pan"}}));
    }
    // The copy stands first after the move and must have an id of its own, while the original
    // keeps "a".
    QVERIFY(saved.at(0).toObject().value("id") != QJsonValue("a"));
    QCOMPARE(saved.at(1).toObject().value("id"), QJsonValue("a"));
}

// A view of thousands of rows keeps its delegates: an edit changes one row, an insertion adds
// one, and undo takes the same road back.
void DeskEditorTest::modelChangesRowByRow()
{
    loadDesk(twoFixtures);
    // The spies are attached after the load, so that they see the edits alone.
    QSignalSpy resets(&editor(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&editor(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&editor(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&editor(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&editor(), &QAbstractItemModel::dataChanged);

    editor().setFixtureField(1, QStringLiteral("name"), QStringLiteral("Deck"));
    // dataChanged carries the first and last index it covers; both being row 1 means that no other
    // row is redrawn.
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
    QCOMPARE(editor().data(editor().index(1), DeskEditor::FixtureRole).toMap().value("name"),
             QVariant(QStringLiteral("Deck")));
    editor().duplicateFixture(0);
    QCOMPARE(inserted.count(), 1);
    // The second argument of rowsInserted is the first new row, here 1, right below the original.
    QCOMPARE(inserted.first().at(1).toInt(), 1);
    editor().moveFixture(0, 2);
    QCOMPARE(moved.count(), 1);
    // The copy made A@1, A@4, Deck@4, and moving row 0 to 2 puts the original last.
    QCOMPARE(names(), (QStringList{"A@4", "Deck@4", "A@1"}));
    // The first undo moves the row back, which is the second move, and the next removes the copy.
    // The rename stays, so two rows remain.
    editor().undo();
    editor().undo();
    QCOMPARE(moved.count(), 2);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(editor().rowCount(), 2);
    QCOMPARE(resets.count(), 0);
}

void DeskEditorTest::overlapMarksFollowEdits()
{
    loadDesk(twoFixtures);
    const auto overlap = [this](int row) {
        return editor().data(editor().index(row), DeskEditor::OverlapRole).toString();
    };
    QCOMPARE(overlap(0), QString());
    // B now takes 3 and 4 and shares channel 3 with A. Both rows must be marked although only one
    // was edited, and the text counts fixtures from 1, so row 1 is "fixture 2".
    editor().setFixtureField(1, QStringLiteral("startChannel"), 3);
    QCOMPARE(overlap(0), QStringLiteral("shares channels with fixture 2 \"B\" in universe 0"));
    QCOMPARE(overlap(1), QStringLiteral("shares channels with fixture 1 \"A\" in universe 0"));
    editor().setFixtureField(1, QStringLiteral("universe"), 1);
    QCOMPARE(overlap(0), QString());
    // This takes back the universe alone; B still starts at 3, so the overlap returns.
    editor().undo();
    QCOMPARE(overlap(1), QStringLiteral("shares channels with fixture 1 \"A\" in universe 0"));
}

// The name sits inside other words, which its direction must not reach; the edit itself
// stores the name as it was typed.
void DeskEditorTest::namesInsideTextsKeepTheirDirection()
{
    loadDesk(twoFixtures);
    const QString name = QStringLiteral("\u202E1 raP");
    editor().setFixtureField(0, QStringLiteral("name"), name);
    editor().setFixtureField(1, QStringLiteral("startChannel"), 3);

    QCOMPARE(editor().fixtureAt(0).value(QStringLiteral("name")).toString(), name);
    // In the sentence the override character is gone and the name stands between U+2068 and
    // U+2069, which isolate its direction from the words around it.
    QCOMPARE(editor().overlapAt(1),
             QStringLiteral("shares channels with fixture 1 \"\u20681 raP\u2069\" in universe 0"));
    editor().setFixtureField(0, QStringLiteral("model"), QStringLiteral("X"));
    QCOMPARE(editor().undoText(), QStringLiteral("Edit model of \"\u20681 raP\u2069\""));
}

void DeskEditorTest::saveWarnsAboutUnsendableAddresses()
{
    const QString path = loadDesk(twoFixtures);
    editor().setChannelField(1, 5, QStringLiteral("oscAddress"), QStringLiteral("/deck 1"));
    const QString expected =
        QStringLiteral("Fixture 2 \"B\", channel 5: oscAddress \"/deck 1\" holds a blank");
    // The text counts fixtures from 1, so index 1 is "Fixture 2". The save below logs the same
    // text with a prefix and an ending.
    QCOMPARE(editor().unsendableAddresses(), QStringList{expected});
    saveFixturesAndWait(*backend, path);
    // contains() matches whole entries, so the times have to be taken off before a fixed text can
    // be found.
    const QStringList log = withoutTimes(backend->getLogMessages());
    QVERIFY2(log.contains(QStringLiteral("[WARNING] ") + expected +
                          QStringLiteral("; saved as it stands")),
             qPrintable(log.join('\n')));
    // The warning does not alter the address: the file holds the blank as typed. The JSON is
    // turned into a QVariantMap so that channelEntry() can read it like a fixture of the backend.
    QCOMPARE(channelEntry(savedFixtures(path).at(1).toObject().toVariantMap(), 5)
                 .value(QStringLiteral("oscAddress")),
             QStringLiteral("/deck 1"));
}

void DeskEditorTest::exampleDeskIsFoundAndLoads()
{
    const QString path = backend->getExampleDeskPath();
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY2(path.endsWith(QStringLiteral("/examples/fixtures/dj-desk.json")), qPrintable(path));
    loadFixturesAndWait(*backend, path);
    // This is the number of fixtures in the example file, so adding or removing one there has to
    // change it here.
    QCOMPARE(editor().rowCount(), 6);
    QVERIFY(!editor().isModified());
}

// Runs the tests with a QCoreApplication and no display. The .moc file is included below because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(DeskEditorTest)
#include "tst_deskeditor.moc"
