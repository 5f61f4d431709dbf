pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls"
import "../dialogs"
import "../controls/Palette.js" as Palette
import "../controls/Paths.js" as Paths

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
    // qmllint disable unqualified
    readonly property var deskModel: backend ? backend.deskModel : null
    // qmllint enable unqualified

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

    // Whether the editor is shown in place of the strips.
    property bool editing: false
    // qmllint disable unqualified
    readonly property var deskEditor: backend ? backend.deskEditor : null
    // qmllint enable unqualified
    readonly property bool hasUnsavedChanges: deskEditor !== null && deskEditor.modified
    // The desk's file and the questions it asks, each shown in its dialog and answered there.
    // qmllint disable unqualified
    readonly property var deskDocument: backend ? backend.deskDocument : null
    // qmllint enable unqualified

    function showQuestion() {
        switch (deskDocument.question) {
        case "unsaved":
            return showQuestionIn(unsavedDialog)
        case "address":
            return showQuestionIn(addressDialog)
        case "replace":
            return showQuestionIn(replaceDialog)
        }
    }

    function showQuestionIn(loader) {
        const dialog = loader.dialog()
        dialog.question = deskDocument.questionText
        dialog.open()
    }

    function openEditorWithNewFixture() {
        editing = true
        deskEditor.addFixture()
    }

    Connections {
        target: backend // qmllint disable unqualified

        // The desk model hands the values to the controls in view and keeps them for the others.
        function onHostValuesReceived(values) {
            if (desk.deskModel)
                desk.deskModel.followHost(values)
        }
    }

    Connections {
        target: desk.deskDocument

        function onQuestionChanged() {
            desk.showQuestion()
        }

        function onReadyToChooseFile() {
            fileDialog.dialog().open()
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
                    if (desk.deskDocument)
                        desk.deskDocument.reloadSavedDesk()
                }
            }

            PlainButton {
                objectName: "saveButton"
                text: "Guardar fixtures"
                onClicked: {
                    if (desk.deskDocument)
                        desk.deskDocument.save()
                }
            }

            PlainButton {
                objectName: "loadButton"
                text: "Cargar desde fichero..."
                onClicked: {
                    if (desk.deskDocument)
                        desk.deskDocument.chooseFile()
                    else
                        fileDialog.dialog().open()
                }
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
                desk.deskDocument.openExampleDesk()
            }
        }

        Loader {
            objectName: "editorLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: desk.editing
            visible: active
            // Named by file, so that the editor's types load on its first use, not at start.
            source: "../editor/DeskEditor.qml"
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
        file: "../dialogs/FixturesFileDialog.qml"
    }

    Connections {
        target: fileDialog.item

        function onAccepted() {
            if (backend) // qmllint disable unqualified
                backend.loadFixturesFromFile(Paths.localPath(fileDialog.item.selectedFile))
        }
    }

    DialogWhenAsked {
        id: replaceDialog
        file: "../dialogs/SaveQuestionDialog.qml"
        initialProperties: ({ name: "replace" })
    }

    Connections {
        target: replaceDialog.item

        function onAccepted() {
            desk.deskDocument.answer("save")
        }

        function onRejected() {
            desk.deskDocument.answer("cancel")
        }
    }

    DialogWhenAsked {
        id: addressDialog
        file: "../dialogs/SaveQuestionDialog.qml"
        initialProperties: ({ name: "address", saveText: "Save anyway", preferredWidth: 520 })
    }

    Connections {
        target: addressDialog.item

        function onAccepted() {
            desk.deskDocument.answer("save")
        }

        function onRejected() {
            desk.deskDocument.answer("cancel")
        }
    }

    DialogWhenAsked {
        id: unsavedDialog
        file: "../dialogs/UnsavedChangesDialog.qml"
    }

    Connections {
        target: unsavedDialog.item

        function onSaveChosen() {
            desk.deskDocument.answer("save")
        }

        function onDiscardChosen() {
            desk.deskDocument.answer("discard")
        }

        function onRejected() {
            desk.deskDocument.answer("cancel")
        }
    }
}
