import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls"
import "../controls/Palette.js" as Palette

// The log as the backend keeps it, newest line last and in view until the user scrolls up. The
// list is bound to the backend's incremental model: a view bound to the 500-line string list is
// rebuilt whole on every new line and cannot keep up with a busy log.
Rectangle {
    id: panel

    signal hideRequested

    objectName: "logPanel"
    color: Palette.well
    Accessible.role: Accessible.Pane
    Accessible.name: "Log Messages"
    radius: 8
    // Without smoothing, as the window's other boxes (see PanelFrame.qml).
    antialiasing: false
    border.width: 1
    border.color: Palette.border

    component FlatButton: Button {
        id: flatButton
        background: Rectangle {
            implicitWidth: 64
            implicitHeight: 28
            radius: 4
            antialiasing: false
            color: flatButton.pressed ? Palette.flatButtonPressed : Palette.flatButton
        }
        contentItem: Text {
            text: flatButton.text
            font.pixelSize: 11
            color: Palette.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 5

        RowLayout {
            Layout.fillWidth: true

            Text {
                Layout.fillWidth: true
                text: "Log Messages"
                font.pixelSize: 14
                font.bold: true
                color: Palette.text
            }

            FlatButton {
                objectName: "hideLogButton"
                text: "Ocultar"
                ToolTip.visible: hovered
                ToolTip.text: "Ocultar el log y dar todo el alto a la mesa"
                onClicked: panel.hideRequested()
            }

            FlatButton {
                objectName: "clearLogButton"
                text: "Clear"
                onClicked: {
                    if (backend) // qmllint disable unqualified
                        backend.clearLog()
                }
            }
        }

        NewestFollowingList {
            id: logListView
            objectName: "logListView"
            // A current line would bring the view's own invisible highlight, which follows the
            // line's size and place at a few hundred pixels a second: the window would redraw for
            // seconds after every change of the view's width, start-up included.
            currentIndex: -1
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: backend ? backend.logModel : null // qmllint disable unqualified
            ScrollBar.vertical: ScrollBar { Accessible.name: "Scroll log" }

            delegate: Rectangle {
                required property int index
                required property var model
                readonly property string line: model.display

                width: ListView.view.width
                height: lineText.implicitHeight + 4
                color: index % 2 === 0 ? Palette.well : Palette.control

                Text {
                    id: lineText
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 5
                    anchors.rightMargin: 5
                    anchors.verticalCenter: parent.verticalCenter
                    text: parent.line
                    font.pixelSize: 10
                    font.family: "Consolas, monospace"
                    wrapMode: Text.Wrap
                    color: Palette.logColor(parent.line)
                }
            }
        }
    }
}
