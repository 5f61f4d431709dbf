import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Palette.js" as Palette
import "Paths.js" as Paths

Rectangle {
    id: desk

    // The strips' room, worked out from the desk's own size, which its container sets once,
    // rather than read from the view, whose size passes through the column's layout: every size
    // on the way would lay the rows out again and build their strips anew.
    readonly property real stripsWidth: width - 2 * deskColumn.anchors.margins
    readonly property real stripsHeight: height - 2 * deskColumn.anchors.margins
                                         - deskHeader.implicitHeight - deskColumn.spacing
    readonly property int stripHeight: stripsHeight > 0 ? Math.max(300, Math.min(460, stripsHeight))
                                                        : 0

    color: Palette.desk
    radius: 8
    // Without smoothing, as the window's other boxes (see PanelFrame.qml).
    antialiasing: false
    Accessible.role: Accessible.Pane
    Accessible.name: "Mesa OSC (fixtures)"
    border.width: 1
    border.color: Palette.border

    // The fixtures as rows of strips, and what each control last showed.
    readonly property var deskModel: backend ? backend.deskModel : null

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
        value: desk.stripsWidth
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
            const dialog = addressDialog.dialog()
            dialog.question = "These OSC addresses cannot be sent as they stand; receivers may "
                    + "drop them. Save them all the same?\n\n" + problems.join("\n")
            dialog.open()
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
        const dialog = replaceDialog.dialog()
        dialog.question = question
        dialog.open()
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
            unsavedDialog.dialog().ask(action)
        else
            action()
    }

    function openEditorWithNewFixture() {
        editing = true
        deskEditor.addFixture()
    }

    Connections {
        target: backend

        // The desk model hands the values to the controls in view and keeps them for the others.
        function onHostValuesReceived(values) {
            if (desk.deskModel)
                desk.deskModel.followHost(values)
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
        id: deskColumn
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            id: deskHeader
            Layout.fillWidth: true

            Text {
                Layout.fillWidth: true
                text: "Mesa OSC (fixtures)"
                font.pixelSize: 14
                font.bold: true
                color: Palette.text
                elide: Text.ElideRight
            }

            PlainButton {
                objectName: "editButton"
                text: "Edit"
                checkable: true
                checked: desk.editing
                enabled: desk.deskEditor !== null
                Accessible.name: "Edit"
                onToggled: desk.editing = checked
            }

            PlainButton {
                objectName: "reloadButton"
                text: "Recargar fixtures"
                onClicked: {
                    if (backend)
                        desk.afterUnsavedQuestion(() => backend.loadDefaultFixturesConfig())
                }
            }

            PlainButton {
                objectName: "saveButton"
                text: "Guardar fixtures"
                onClicked: desk.saveDesk()
            }

            PlainButton {
                objectName: "loadButton"
                text: "Cargar desde fichero..."
                onClicked: desk.afterUnsavedQuestion(() => fileDialog.dialog().open())
            }
        }

        // Made only while the desk is empty, not while a desk is still being read: a window that
        // opens its saved desk never makes it.
        Loader {
            id: emptyDesk
            objectName: "emptyDesk"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: !desk.editing && desk.deskEditor !== null && desk.deskEditor.count === 0
                    && !backend.loadingFixtures
            visible: active
            source: "EmptyDesk.qml"
        }

        Connections {
            target: emptyDesk.item

            function onAddFixtureRequested() {
                desk.openEditorWithNewFixture()
            }

            function onExampleDeskRequested() {
                desk.afterUnsavedQuestion(() => backend.loadFixturesFromFile(backend.exampleDeskPath))
            }
        }

        Loader {
            objectName: "editorLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: desk.editing
            visible: active
            // Named by file, so that the editor's types load on its first use, not at start.
            source: "DeskEditor.qml"
        }

        // A row of strips at a time, built as it comes into view. A row that scrolls away is
        // handed the strips that come into view rather than made again, and its strips hand
        // their controls on in turn.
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
            reuseItems: true
            // No rows built ahead: a row is handed on in the frame it comes into view, and rows
            // kept beyond the view, clipped away, still cost the renderer on every frame.
            cacheBuffer: 0
            model: desk.deskModel
            // Shown for as long as strips lie out of view, so that the desk's depth is visible.
            // Kept on and shown or hidden rather than shown as needed: the desk has no height yet
            // in the window's first layouts, and a bar on then stayed in sight for almost three
            // seconds before it faded out, the window redrawing as it went.
            ScrollBar.vertical: ScrollBar {
                objectName: "deskScrollBar"
                Accessible.name: "Scroll desk"
                policy: ScrollBar.AlwaysOn
                // Every row is a strip high: the rows' height is known before they are built,
                // where the view's own content height is an estimate from the rows it made.
                visible: fixturesArea.count * (desk.stripHeight + fixturesArea.spacing)
                         - fixturesArea.spacing > fixturesArea.height
            }

            // Each strip where the desk model placed it.
            delegate: Item {
                id: stripRow
                objectName: "stripRow"
                required property var strips

                width: fixturesArea.width
                height: desk.stripHeight
                // A row waiting to be handed other strips is out of view, also for assistive
                // tools.
                ListView.onPooled: visible = false
                ListView.onReused: visible = true

                // A count rather than the list: a row handed as many strips keeps them.
                Repeater {
                    model: stripRow.strips.length

                    FixtureStrip {
                        required property int index
                        readonly property var entry: index < stripRow.strips.length
                                                     ? stripRow.strips[index] : null

                        // The key first: the controls take their stored state under it as the
                        // fixture hands them their channels.
                        function show(next) {
                            if (next === null)
                                return
                            stripKey = next.key
                            fixture = next.fixture
                        }

                        Component.onCompleted: show(entry)
                        onEntryChanged: show(entry)
                        visible: entry !== null
                        stateStore: desk.deskModel
                        x: entry !== null ? entry.x : 0
                        width: entry !== null ? entry.width : 0
                        height: desk.stripHeight
                    }
                }
            }
        }
    }

    DialogWhenAsked {
        id: fileDialog
        file: "FixturesFileDialog.qml"
    }

    Connections {
        target: fileDialog.item

        function onAccepted() {
            if (backend)
                backend.loadFixturesFromFile(Paths.localPath(fileDialog.item.selectedFile))
        }
    }

    DialogWhenAsked {
        id: replaceDialog
        file: "SaveQuestionDialog.qml"
        initialProperties: ({ name: "replace" })
    }

    Connections {
        target: replaceDialog.item

        function onAccepted() {
            if (backend)
                desk.finishSave()
        }

        function onRejected() {
            desk.afterSave = null
        }
    }

    DialogWhenAsked {
        id: addressDialog
        file: "SaveQuestionDialog.qml"
        initialProperties: ({ name: "address", saveText: "Save anyway", preferredWidth: 520 })
    }

    Connections {
        target: addressDialog.item

        function onAccepted() {
            desk.askToReplaceAndSave()
        }

        function onRejected() {
            desk.afterSave = null
        }
    }

    DialogWhenAsked {
        id: unsavedDialog
        file: "UnsavedChangesDialog.qml"
    }

    Connections {
        target: unsavedDialog.item

        function onSaveChosen(then) {
            desk.saveDesk(then)
        }

        function onDiscardChosen(then) {
            then()
        }
    }
}
