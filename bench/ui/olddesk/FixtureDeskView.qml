import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import "../controls/Palette.js" as Palette
import "../controls/Paths.js" as Paths

Rectangle {
    id: desk

    readonly property int stripHeight: Math.max(300, Math.min(460, fixturesArea.height))

    color: Palette.desk
    radius: 8
    Accessible.role: Accessible.Pane
    Accessible.name: "Mesa OSC (fixtures)"
    border.width: 1
    border.color: Palette.border

    // The desk's controls by the key the host's values come under; several controls may share
    // one. Filled as the strips configure their controls.
    property var controlsByHostKey: ({})

    // Every load rebuilds the strips, so each control starts again from its initial state even
    // when the new list equals the old one.
    function rebuildStrips() {
        stripRepeater.model = []
        controlsByHostKey = {}
        stripRepeater.model = backend ? backend.fixtures : []
    }

    function registerControl(control) {
        const controls = controlsByHostKey[control.hostKey]
        if (controls)
            controls.push(control)
        else
            controlsByHostKey[control.hostKey] = [control]
    }

    // One handler for the whole desk, each batch looked up key by key.
    function followHost(values) {
        for (const key in values) {
            const controls = controlsByHostKey[key]
            if (!controls)
                continue
            for (const control of controls)
                control.followHost(values[key])
        }
    }

    Component.onCompleted: rebuildStrips()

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

    // Set while the desk waits for the saved file's count, which is read on a worker thread.
    property bool countingSavedDesk: false

    function saveDesk() {
        if (!backend)
            return
        if (backend.fixtures.length > 0) {
            backend.saveDefaultFixturesConfig()
            return
        }
        countingSavedDesk = true
        backend.countFixturesInFile("")
    }

    function askToReplace(count) {
        const question = replaceQuestion(count)
        if (question === "") {
            backend.saveDefaultFixturesConfig()
            return
        }
        replaceDialog.question = question
        replaceDialog.open()
    }

    Connections {
        target: backend

        function onFixturesChanged() {
            desk.rebuildStrips()
        }

        function onFixturesCounted(path, count) {
            if (!desk.countingSavedDesk)
                return
            desk.countingSavedDesk = false
            desk.askToReplace(count)
        }

        function onHostValuesReceived(values) {
            desk.followHost(values)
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
                objectName: "reloadButton"
                text: "Recargar fixtures"
                onClicked: {
                    if (backend)
                        backend.loadDefaultFixturesConfig()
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
                onClicked: fileDialog.open()
            }
        }

        Flickable {
            id: fixturesArea
            objectName: "fixturesArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: stripFlow.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            // Shown for as long as strips lie out of view, so that the desk's depth is visible.
            ScrollBar.vertical: ScrollBar {
                objectName: "deskScrollBar"
                policy: fixturesArea.contentHeight > fixturesArea.height ? ScrollBar.AlwaysOn
                                                                        : ScrollBar.AsNeeded
            }

            Flow {
                id: stripFlow
                objectName: "stripFlow"
                width: fixturesArea.width
                spacing: 8

                Repeater {
                    id: stripRepeater

                    FixtureStrip {
                        required property var modelData

                        fixture: modelData
                        onControlReady: control => desk.registerControl(control)
                        width: implicitWidth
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
                backend.saveDefaultFixturesConfig()
        }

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
}
