import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import "../dialogs"
import "../editor"
import "../controls/Palette.js" as Palette
import "../controls/Paths.js" as Paths
import "ControlValues.js" as ControlValues

Rectangle {
    id: desk

    readonly property int stripHeight: Math.max(300, Math.min(460, fixturesArea.height))

    color: Palette.desk
    radius: 8
    Accessible.role: Accessible.Pane
    Accessible.name: "Mesa OSC (fixtures)"
    border.width: 1
    border.color: Palette.border

    // The fixtures as rows of strips, and what each control last showed.
    readonly property var deskModel: backend ? backend.deskModel : null

    // The desk's controls that exist, by the key the host's values come under (several controls
    // may share one) and by the key of their stored state. A control registers as its strip
    // configures it and leaves as it goes.
    property var controlsByHostKey: ({})
    property var controlsByStateKey: ({})

    function registerControl(control) {
        const hostKey = control.hostKey
        const stateKey = control.stateKey
        const controls = controlsByHostKey[hostKey]
        if (controls)
            controls.push(control)
        else
            controlsByHostKey[hostKey] = [control]
        if (stateKey !== "")
            controlsByStateKey[stateKey] = control
        control.gone.connect(() => desk.unregisterControl(control, hostKey, stateKey))
    }

    function unregisterControl(control, hostKey, stateKey) {
        const controls = controlsByHostKey[hostKey]
        const index = controls ? controls.indexOf(control) : -1
        if (index >= 0)
            controls.splice(index, 1)
        if (controls && controls.length === 0)
            delete controlsByHostKey[hostKey]
        if (controlsByStateKey[stateKey] === control)
            delete controlsByStateKey[stateKey]
    }

    // One handler for the whole desk, each batch looked up key by key: controls in view take
    // the value themselves, the state of the others is updated where it is stored.
    function followHost(values) {
        for (const key in values) {
            const value = values[key]
            for (const control of controlsByHostKey[key] || [])
                control.followHost(value)
            if (!deskModel)
                continue
            for (const target of deskModel.hostTargets(key)) {
                if (controlsByStateKey[target.stateKey] !== undefined)
                    continue
                const state = ControlValues.followedState(
                                target, value, deskModel.controlState(target.stateKey))
                if (state !== null)
                    deskModel.keepControlState(target.stateKey, state)
            }
        }
    }

    // Brings the strip of fixture `index` into view.
    function showStrip(index) {
        const row = deskModel ? deskModel.rowOfStrip(index) : -1
        if (row >= 0)
            fixturesArea.positionViewAtIndex(row, ListView.Contain)
    }

    // The header's height as every strip has it, for the model's strip widths.
    FixtureStrip {
        id: stripProbe
        visible: false
    }

    Binding {
        target: desk.deskModel
        when: desk.deskModel !== null
        property: "layoutWidth"
        value: fixturesArea.width
    }

    Binding {
        target: desk.deskModel
        when: desk.deskModel !== null
        property: "stripHeight"
        value: desk.stripHeight
    }

    Binding {
        target: desk.deskModel
        when: desk.deskModel !== null
        property: "stripHeaderHeight"
        value: stripProbe.headerHeight
    }

    // The desk starts empty, and a failed load keeps it so: one click on "Guardar fixtures" would
    // then replace the user's saved desk by nothing, so that case is asked first. `count` is what
    // backend.countFixturesInFile found in the saved file.
    function replaceQuestion(count) {
        if (backend.fixtures.length > 0)
            return ""
        if (count > 0)
            return "Replace the saved desk? It holds " + count
                    + (count === 1 ? " fixture." : " fixtures.")
        if (count < 0 || backend.lastLoadFailed(""))
            return "Replace the saved desk? It could not be read."
        return ""
    }

    // Whether the editor is shown in place of the strips.
    property bool editing: false
    readonly property var deskEditor: backend ? backend.deskEditor : null
    readonly property bool hasUnsavedChanges: deskEditor !== null && deskEditor.modified
    // What runs once the save under way is done, if it leaves nothing unsaved.
    property var afterSave: null
    // The saved file is counted and written on the backend's worker thread: set while the desk
    // waits for the count, and for the write it asked for.
    property bool countingSavedDesk: false
    property bool awaitingSave: false

    // A save asks first about addresses that cannot be sent, then about replacing a saved desk
    // by an empty one; `then` runs once the desk is saved.
    function saveDesk(then) {
        if (!backend)
            return
        afterSave = then || null
        const problems = deskEditor.unsendableAddresses()
        if (problems.length > 0) {
            addressDialog.problems = problems
            addressDialog.open()
            return
        }
        askToReplaceAndSave()
    }

    function askToReplaceAndSave() {
        if (backend.fixtures.length > 0) {
            finishSave()
            return
        }
        countingSavedDesk = true
        backend.countFixturesInFile("")
    }

    function askToReplace(count) {
        const question = replaceQuestion(count)
        if (question === "") {
            finishSave()
            return
        }
        replaceDialog.question = question
        replaceDialog.open()
    }

    function finishSave() {
        awaitingSave = true
        backend.saveDefaultFixturesConfig()
    }

    // `then` waits for every save asked for before it to be written too, and a failed write keeps
    // it from running: the user has seen why and the edits are still unsaved.
    function takeSaveOutcome(saved) {
        if (!awaitingSave || (saved && backend.savingFixtures))
            return
        awaitingSave = false
        const then = afterSave
        afterSave = null
        if (saved && then && !hasUnsavedChanges)
            then()
    }

    // Runs `action` at once, or after the user chose to save or discard unsaved edits.
    function afterUnsavedQuestion(action) {
        if (hasUnsavedChanges)
            unsavedDialog.ask(action)
        else
            action()
    }

    function openEditorWithNewFixture() {
        editing = true
        deskEditor.addFixture()
    }

    Connections {
        target: backend

        function onHostValuesReceived(values) {
            desk.followHost(values)
        }

        function onFixturesCounted(path, count) {
            if (!desk.countingSavedDesk)
                return
            desk.countingSavedDesk = false
            desk.askToReplace(count)
        }

        function onFixturesSaveFinished(path, saved) {
            desk.takeSaveOutcome(saved)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true

            Text {
                Layout.fillWidth: true
                text: "Mesa OSC (fixtures)"
                font.pixelSize: 14
                font.bold: true
                color: Palette.text
                elide: Text.ElideRight
            }

            Button {
                objectName: "editButton"
                text: "Edit"
                checkable: true
                checked: desk.editing
                enabled: desk.deskEditor !== null
                Accessible.name: "Edit"
                onToggled: desk.editing = checked
            }

            Button {
                objectName: "reloadButton"
                text: "Recargar fixtures"
                onClicked: {
                    if (backend)
                        desk.afterUnsavedQuestion(() => backend.loadDefaultFixturesConfig())
                }
            }

            Button {
                objectName: "saveButton"
                text: "Guardar fixtures"
                onClicked: desk.saveDesk()
            }

            Button {
                objectName: "loadButton"
                text: "Cargar desde fichero..."
                onClicked: desk.afterUnsavedQuestion(() => fileDialog.open())
            }
        }

        EmptyDesk {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !desk.editing && desk.deskEditor !== null && desk.deskEditor.count === 0
            onAddFixtureRequested: desk.openEditorWithNewFixture()
            onExampleDeskRequested: desk.afterUnsavedQuestion(
                                        () => backend.loadFixturesFromFile(backend.exampleDeskPath))
        }

        Loader {
            objectName: "editorLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: desk.editing
            visible: active
            sourceComponent: DeskEditor {}
        }

        // A row of strips at a time, built as it comes into view.
        ListView {
            id: fixturesArea
            objectName: "fixturesArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !desk.editing && (desk.deskEditor === null || desk.deskEditor.count > 0)
            clip: true
            contentWidth: width
            spacing: 8
            // A current row would be kept however far it scrolled away.
            currentIndex: -1
            boundsBehavior: Flickable.StopAtBounds
            model: desk.deskModel
            // Shown for as long as strips lie out of view, so that the desk's depth is visible.
            ScrollBar.vertical: ScrollBar {
                objectName: "deskScrollBar"
                policy: fixturesArea.contentHeight > fixturesArea.height ? ScrollBar.AlwaysOn
                                                                        : ScrollBar.AsNeeded
            }

            delegate: Row {
                id: stripRow
                objectName: "stripRow"
                required property var strips

                spacing: 8

                Repeater {
                    model: stripRow.strips

                    FixtureStrip {
                        required property var modelData

                        fixture: modelData.fixture
                        stripKey: modelData.key
                        stateStore: desk.deskModel
                        incremental: true
                        onControlReady: control => desk.registerControl(control)
                        width: Math.min(implicitWidth, fixturesArea.width)
                        height: desk.stripHeight
                    }
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: "Selecciona un fichero de fixtures OSC"
        nameFilters: ["JSON files (*.json)", "All files (*.*)"]
        onAccepted: {
            if (backend)
                backend.loadFixturesFromFile(Paths.localPath(selectedFile))
        }
    }

    Dialog {
        id: replaceDialog
        objectName: "replaceDialog"

        property alias question: questionLabel.text

        title: "Guardar fixtures"
        modal: true
        anchors.centerIn: parent
        // A fixed width: Material's dialog otherwise sizes its button box from its own width.
        width: Math.min(420, desk.width - 32)
        closePolicy: Popup.CloseOnEscape
        onOpened: cancelButton.forceActiveFocus()
        onAccepted: {
            if (backend)
                desk.finishSave()
        }
        onRejected: desk.afterSave = null

        Label {
            id: questionLabel
            objectName: "replaceQuestion"
            width: parent ? parent.width : implicitWidth
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        footer: DialogButtonBox {
            Button {
                id: cancelButton
                objectName: "replaceCancelButton"
                text: "Cancel"
                highlighted: true
                Accessible.name: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                // The default answer: Enter keeps the saved desk as well.
                Keys.onReturnPressed: replaceDialog.reject()
                Keys.onEnterPressed: replaceDialog.reject()
            }
            Button {
                objectName: "replaceSaveButton"
                text: "Save"
                Accessible.name: "Save"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    Dialog {
        id: addressDialog
        objectName: "addressDialog"

        property var problems: []

        title: "Guardar fixtures"
        modal: true
        anchors.centerIn: parent
        width: Math.min(520, desk.width - 32)
        closePolicy: Popup.CloseOnEscape
        onOpened: addressCancelButton.forceActiveFocus()
        onAccepted: desk.askToReplaceAndSave()
        onRejected: desk.afterSave = null

        Label {
            objectName: "addressQuestion"
            width: addressDialog.availableWidth
            wrapMode: Text.Wrap
            // Laid out only while shown: wrapped at a width still settling, it would loop.
            text: !addressDialog.visible ? "" : "These OSC addresses cannot be sent as they stand; receivers may drop them. "
                  + "Save them all the same?\n\n" + addressDialog.problems.join("\n")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        footer: DialogButtonBox {
            Button {
                id: addressCancelButton
                objectName: "addressCancelButton"
                text: "Cancel"
                highlighted: true
                Accessible.name: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Keys.onReturnPressed: addressDialog.reject()
                Keys.onEnterPressed: addressDialog.reject()
            }
            Button {
                objectName: "addressSaveButton"
                text: "Save anyway"
                Accessible.name: "Save anyway"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    UnsavedChangesDialog {
        id: unsavedDialog
        onSaveChosen: then => desk.saveDesk(then)
        onDiscardChosen: then => then()
    }
}
