import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import "Palette.js" as Palette
import "Paths.js" as Paths

Rectangle {
    id: desk

    readonly property int stripHeight: Math.max(300, Math.min(460, fixturesArea.height))

    color: Palette.desk
    radius: 8
    Accessible.role: Accessible.Pane
    Accessible.name: "Mesa OSC (fixtures)"
    border.width: 1
    border.color: Palette.border

    // Every load rebuilds the strips, so each control starts again from its initial state even
    // when the new list equals the old one.
    function rebuildStrips() {
        stripRepeater.model = []
        stripRepeater.model = backend ? backend.fixtures : []
    }

    Component.onCompleted: rebuildStrips()

    Connections {
        target: backend

        function onFixturesChanged() {
            desk.rebuildStrips()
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
                onClicked: {
                    if (backend)
                        backend.saveDefaultFixturesConfig()
                }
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
}
