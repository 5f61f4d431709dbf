import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtCore
import QtTest
import "../../qml/controls/Paths.js" as Paths

// The editor in the window against the real backend: fields check what is typed, overlapping
// fixtures are marked, undo takes edits back, and unsaved edits are asked about before they would
// be lost. Each test starts from an empty desk loaded from the default file.
Item {
    id: root
    width: 100
    height: 100

    TestCase {
        name: "Editor"
        when: windowShown

        property var window: null
        readonly property var editor: backend.deskEditor

        // Fixtures files are read on a worker thread; a load is taken with this signal.
        SignalSpy {
            id: loaded
            target: backend
            signalName: "fixturesChanged"
        }

        // They are counted and written on a worker thread too.
        SignalSpy {
            id: counted
            target: backend
            signalName: "fixturesCounted"
        }

        function savedFixtureCount() {
            counted.clear()
            backend.countFixturesInFile("")
            counted.wait()
            return counted.signalArguments[0][1]
        }

        function saveAndWait(path) {
            backend.saveFixturesToFile(path)
            tryCompare(backend, "savingFixtures", false)
        }

        // Rows of the editor's lists come with the next polish of their view.
        function item(name) {
            tryVerify(() => findChild(window.contentItem, name) !== null, 5000, name)
            return findChild(window.contentItem, name)
        }

        // The dialogs belong to the desk, outside the window's tree of items.
        function deskItem(name) {
            const found = findChild(item("deskView"), name)
            verify(found, name)
            return found
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            field.clear()
            for (const ch of text)
                keyClick(ch)
        }

        function commit(field, text) {
            typeInto(field, text)
            keyClick(Qt.Key_Return)
        }

        function fixture(index) {
            return backend.fixtures[index]
        }

        function isErrorColour(field) {
            return Qt.colorEqual(field.color, Material.color(Material.Red))
        }

        function openEditorWithFixtures(count) {
            mouseClick(item("emptyAddFixtureButton"))
            tryCompare(editor, "count", 1)
            for (let i = 1; i < count; ++i)
                mouseClick(item("addFixtureButton"))
            compare(editor.count, count)
        }

        readonly property string emptyDeskPath: Paths.localPath(StandardPaths.writableLocation(
                                                     StandardPaths.AppConfigLocation))
                                                 + "/trimbal-editor-test-empty.json"

        function initTestCase() {
            saveAndWait(emptyDeskPath)
        }

        // The default file holds the empty desk too, so that a reload gives it back.
        function init() {
            loaded.clear()
            backend.loadFixturesFromFile(emptyDeskPath)
            loaded.wait()
            saveAndWait("")
            compare(editor.count, 0)
            verify(!editor.modified)
            const component = Qt.createComponent(Qt.resolvedUrl("../../qml/main.qml"))
            compare(component.status, Component.Ready, component.errorString())
            window = component.createObject(root)
            verify(window)
            waitForRendering(window.contentItem)
        }

        function cleanup() {
            window.destroy()
            window = null
        }

        function test_emptyDeskOffersBothWays() {
            verify(item("emptyDesk").visible)
            compare(item("emptyAddFixtureButton").Accessible.name, "Add fixture")
            compare(item("exampleDeskButton").Accessible.name, "Open example desk")
            mouseClick(item("exampleDeskButton"))
            tryCompare(editor, "count", 6)
            verify(!item("emptyDesk").visible)
            verify(item("fixturesArea").visible)
            verify(!editor.modified)
        }

        function test_addFixtureOpensTheEditor() {
            mouseClick(item("emptyAddFixtureButton"))
            tryCompare(editor, "count", 1)
            verify(item("editButton").checked)
            verify(!item("emptyDesk").visible)
            compare(item("fixtureNameField").text, "Dispositivo OSC")
            compare(window.title, "Kestrava Trimbal — modified")
            mouseClick(item("undoButton"))
            compare(editor.count, 0)
            compare(window.title, "Kestrava Trimbal")
        }

        function test_addressField_data() {
            return [
                { tag: "valid", text: "/deck1/play", problem: "" },
                { tag: "no slash", text: "deck1", problem: "does not begin with \"/\"" },
                { tag: "blank", text: "/deck 1", problem: "holds a blank" },
                { tag: "pattern character", text: "/deck*",
                  problem: "holds \"*\", which OSC reserves for patterns" },
                { tag: "brace", text: "/deck{1}",
                  problem: "holds \"{\", which OSC reserves for patterns" },
            ]
        }

        function test_addressField(data) {
            openEditorWithFixtures(1)
            const field = item("addressField")
            compare(field.Accessible.name, "Channel 1 OSC address")
            typeInto(field, data.text)
            compare(field.problem, data.problem)
            compare(field.Accessible.description, data.problem)
            compare(isErrorColour(field), data.problem !== "")
            keyClick(Qt.Key_Return)
            // Kept and marked, so that the save can ask about it.
            compare(fixture(0).capabilities.channels["1"].oscAddress, data.text)
            compare(editor.unsendableAddresses().length, data.problem === "" ? 0 : 1)
        }

        function test_channelFields_data() {
            return [
                { tag: "start in range", field: "startChannelField", text: "510",
                  problem: "", start: 510, count: 3 },
                { tag: "start runs past 512", field: "startChannelField", text: "511",
                  problem: "channels 511–513 run past 512", start: 1, count: 3 },
                { tag: "start 0", field: "startChannelField", text: "0",
                  problem: "the start channel must lie within 1–512", start: 1, count: 3 },
                { tag: "start not a number", field: "startChannelField", text: "1a",
                  problem: "the start channel must be a whole number", start: 1, count: 3 },
                { tag: "count in range", field: "channelCountField", text: "512",
                  problem: "", start: 1, count: 512 },
                { tag: "count too large", field: "channelCountField", text: "513",
                  problem: "the channel count must lie within 1–512", start: 1, count: 3 },
                { tag: "universe negative", field: "universeField", text: "-1",
                  problem: "the universe must be 0 or more", start: 1, count: 3 },
            ]
        }

        // A number with a problem is marked and never reaches the desk.
        function test_channelFields(data) {
            openEditorWithFixtures(1)
            const field = item(data.field)
            typeInto(field, data.text)
            compare(field.problem, data.problem)
            compare(isErrorColour(field), data.problem !== "")
            compare(field.ToolTip.text, data.problem)
            keyClick(Qt.Key_Return)
            compare(fixture(0).startChannel, data.start)
            compare(fixture(0).channelCount, data.count)
        }

        function choose(box, value) {
            const index = box.model.findIndex(choice => choice.value === value)
            verify(index >= 0, value)
            box.currentIndex = index
            box.activated(index)
        }

        // The lists offer what the desk knows for the control chosen, and the file gets values.
        function test_channelChoices() {
            openEditorWithFixtures(1)
            const controlType = item("controlTypeBox")
            compare(controlType.Accessible.name, "Channel 1 control type")
            compare(controlType.currentText, "fader")
            verify(!item("modeBox").enabled)
            compare(item("argTypeBox").model.map(choice => choice.value), ["", "i", "h", "f", "d"])
            compare(item("argTypeBox").model[3].text, "f: float32 0.0–1.0")

            choose(controlType, "button")
            compare(fixture(0).capabilities.channels["1"].controlType, "button")
            tryVerify(() => item("modeBox").enabled)
            compare(item("argTypeBox").model.map(choice => choice.value),
                    ["", "T", "none", "I", "s"])
            choose(item("modeBox"), "momentary")
            choose(item("argTypeBox"), "s")
            tryVerify(() => item("stringValueField").visible)
            commit(item("stringValueField"), "hello")
            compare(fixture(0).capabilities.channels["1"],
                    { controlType: "button", mode: "momentary", argType: "s",
                      stringValue: "hello" })

            choose(controlType, "")
            verify(fixture(0).capabilities.channels["1"].controlType === undefined,
                   "a fader is the control without a type")
            choose(controlType, "xy")
            tryVerify(() => !item("argTypeBox").enabled)
            compare(item("argTypeBox").displayText, "x, y: float32 0.0–1.0")
        }

        // Labels, LEDs and meters are offered with what they show; they have no mode and send
        // nothing, so neither list is open to them, and the file gets the type alone.
        function test_controlsThatShowAreOffered_data() {
            return [
                { tag: "label", text: "label (shows a value)" },
                { tag: "led", text: "led (shows on/off)" },
                { tag: "meter", text: "meter (shows a level)" },
            ]
        }

        function test_controlsThatShowAreOffered(data) {
            openEditorWithFixtures(1)
            const controlType = item("controlTypeBox")
            const offered = controlType.model.find(choice => choice.value === data.tag)
            verify(offered, data.tag + " is offered")
            compare(offered.text, data.text)
            choose(controlType, data.tag)
            compare(fixture(0).capabilities.channels["1"], { controlType: data.tag })
            tryCompare(controlType, "currentText", data.text)
            tryVerify(() => !item("argTypeBox").enabled)
            verify(!item("modeBox").enabled)
            verify(!item("stringValueField").visible)
            compare(item("argTypeBox").displayText, "sends nothing")
            verify(item("addressField").enabled, "it shows what comes to its address")
        }

        // The list shows the name with its direction kept to itself; the field edits, and the
        // file keeps, the name as it was given.
        function test_nameWithAnOverrideInTheList() {
            openEditorWithFixtures(1)
            const name = "\u202E1 raP"
            verify(editor.setFixtureField(0, "name", name))
            const list = item("editorFixtureList")
            tryVerify(() => list.itemAtIndex(0) !== null
                      && list.itemAtIndex(0).text === "1. \u20681 raP\u2069")
            compare(list.itemAtIndex(0).Accessible.name, "Fixture 1 " + name)
            tryCompare(item("fixtureNameField"), "text", name)
            saveAndWait("")
            loaded.clear()
            backend.loadFixturesFromFile("")
            loaded.wait()
            compare(fixture(0).name, name)
        }

        TextMetrics {
            id: choiceMetrics
        }

        function textWidth(text, font) {
            choiceMetrics.font = font
            choiceMetrics.text = text
            return choiceMetrics.advanceWidth
        }

        // Every choice of every list is shown whole, in the closed list and in its popup.
        function test_choicesAreShownWhole_data() {
            return [
                { tag: "fader", controlType: "", box: "argTypeBox" },
                { tag: "button", controlType: "button", box: "argTypeBox" },
                { tag: "mode", controlType: "button", box: "modeBox" },
                { tag: "control type", controlType: "", box: "controlTypeBox" },
                { tag: "control type of a meter", controlType: "meter", box: "controlTypeBox" },
            ]
        }

        function test_choicesAreShownWhole(data) {
            openEditorWithFixtures(1)
            choose(item("controlTypeBox"), data.controlType)
            tryVerify(() => item("modeBox").enabled === (data.controlType === "button"))
            const box = item(data.box)
            const content = box.contentItem
            const room = content.width - content.leftPadding - content.rightPadding
            for (const choice of box.model)
                verify(textWidth(choice.text, content.font) <= room,
                       choice.text + " fits the closed list")
            box.popup.open()
            tryCompare(box.popup, "opened", true)
            const list = box.popup.contentItem
            for (let i = 0; i < box.model.length; ++i) {
                const entry = list.itemAtIndex(i)
                verify(entry, "entry " + i)
                verify(textWidth(box.model[i].text, entry.font) <= entry.availableWidth,
                       box.model[i].text + " fits the popup")
            }
            box.popup.close()
        }

        // A fader's row and a button's row have their lists in the same columns: the list of
        // argument types, the last of the row, is as wide in both.
        function test_rowsLineUp() {
            openEditorWithFixtures(1)
            const faderBox = item("argTypeBox")
            const endsTheRow = box => box.x + box.width === box.parent.width
            tryVerify(() => endsTheRow(faderBox))
            const faderWidth = faderBox.width
            choose(item("controlTypeBox"), "button")
            tryVerify(() => item("modeBox").enabled)
            const buttonBox = item("argTypeBox")
            compare(buttonBox.model[1].value, "T", "the button's list")
            tryCompare(buttonBox, "width", faderWidth)
            tryVerify(() => endsTheRow(buttonBox))
        }

        function test_overlappingFixturesAreMarked() {
            openEditorWithFixtures(2)
            compare(fixture(1).startChannel, 4)
            verify(!item("overlapMark").visible)
            commit(item("startChannelField"), "2")
            compare(fixture(1).startChannel, 2)
            tryVerify(() => item("overlapMark").visible)
            compare(item("overlapMark").text,
                    "⚠ This fixture shares channels with fixture 1 \"Dispositivo OSC\" in universe 0")
            mouseClick(item("undoButton"))
            tryVerify(() => !item("overlapMark").visible)
        }

        function test_undoAndRedoKeys() {
            openEditorWithFixtures(2)
            commit(item("fixtureNameField"), "Second")
            mouseClick(item("deleteFixtureButton"))
            compare(editor.count, 1)
            item("undoButton").forceActiveFocus()
            keySequence("Ctrl+Z")
            compare(editor.count, 2)
            compare(fixture(1).name, "Second")
            keySequence("Ctrl+Shift+Z")
            compare(editor.count, 1)
            keySequence("Ctrl+Z")
            compare(editor.count, 2)
            keySequence("Ctrl+Y")
            compare(editor.count, 1)
        }

        function test_unsavedQuestion_data() {
            return [
                { tag: "reload, cancel", action: "reload", answer: "unsavedCancelButton",
                  count: 2, modified: true, open: true, saved: 0 },
                { tag: "reload, discard", action: "reload", answer: "unsavedDiscardButton",
                  count: 0, modified: false, open: true, saved: 0 },
                { tag: "reload, save", action: "reload", answer: "unsavedSaveButton",
                  count: 2, modified: false, open: true, saved: 2 },
                { tag: "close, cancel", action: "close", answer: "unsavedCancelButton",
                  count: 2, modified: true, open: true, saved: 0 },
                { tag: "close, discard", action: "close", answer: "unsavedDiscardButton",
                  count: 2, modified: true, open: false, saved: 0 },
                { tag: "close, save", action: "close", answer: "unsavedSaveButton",
                  count: 2, modified: false, open: false, saved: 2 },
            ]
        }

        // Saving goes on after the question has closed, and whatever follows waits for the file.
        function test_unsavedQuestion(data) {
            openEditorWithFixtures(2)
            if (data.action === "reload")
                mouseClick(item("reloadButton"))
            else
                window.close()
            const dialog = deskItem("unsavedChangesDialog")
            tryCompare(dialog, "opened", true)
            verify(window.visible, "nothing happens before the answer")
            compare(editor.count, 2)
            mouseClick(deskItem(data.answer))
            tryCompare(dialog, "visible", false)
            tryCompare(editor, "count", data.count)
            tryCompare(editor, "modified", data.modified)
            tryCompare(window, "visible", data.open)
            verify(!backend.savingFixtures)
            compare(savedFixtureCount(), data.saved)
        }

        function test_unsendableAddressIsNotSavedSilently() {
            openEditorWithFixtures(1)
            commit(item("addressField"), "/deck 1")
            mouseClick(item("saveButton"))
            const dialog = deskItem("addressDialog")
            tryCompare(dialog, "opened", true)
            verify(deskItem("addressQuestion").text.indexOf(
                       "Fixture 1 \"Dispositivo OSC\", channel 1: oscAddress \"/deck 1\" holds a blank") >= 0)
            mouseClick(deskItem("addressCancelButton"))
            tryCompare(dialog, "visible", false)
            compare(savedFixtureCount(), 0)
            verify(editor.modified)

            mouseClick(item("saveButton"))
            tryCompare(dialog, "opened", true)
            mouseClick(deskItem("addressSaveButton"))
            tryCompare(dialog, "visible", false)
            tryCompare(editor, "modified", false)
            compare(savedFixtureCount(), 1)
        }
    }
}
