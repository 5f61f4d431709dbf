import QtQuick
import QtQuick.Layouts
import "../controls"
import "../controls/Palette.js" as Palette

// Whether the emulation listens, what it last said, and the colour that channels 1 to 3 make.
PanelFrame {
    objectName: "statusPanel"
    Layout.preferredHeight: Math.max(56, statusRow.implicitHeight + 20)

    RowLayout {
        id: statusRow
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        Rectangle {
            objectName: "runningIndicator"
            width: 16
            height: 16
            radius: 8
            // qmllint disable unqualified
            color: backend && backend.isRunning ? Palette.running : Palette.alarm
            // qmllint enable unqualified
            border.width: 2
            border.color: Palette.text
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "statusLine"
                Layout.fillWidth: true
                // qmllint disable unqualified
                text: backend && backend.statusMessage !== "" ? backend.statusMessage
                                                              : "Ready (waiting for OSC)"
                // qmllint enable unqualified
                font.pixelSize: 14
                font.bold: true
                color: Palette.text
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "detailLine"
                Layout.fillWidth: true
                text: backend && backend.isRunning // qmllint disable unqualified
                      ? "Packets: " + (backend.packetCount || 0) + " | Port: "
                        + (backend.baudRate || 0)
                      : "Select OSC UDP port and device to start"
                font.pixelSize: 10
                color: Palette.secondaryText
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            // Received datagrams lost since the start, by the kernel or the queue behind it.
            Text {
                objectName: "droppedLine"
                // qmllint disable unqualified
                readonly property real dropped: backend && backend.droppedDatagrams
                                                ? backend.droppedDatagrams : 0
                // qmllint enable unqualified
                Layout.fillWidth: true
                visible: dropped > 0
                text: "dropped " + dropped.toLocaleString(Qt.locale("en_US"), "f", 0)
                font.pixelSize: 10
                font.bold: true
                color: Palette.alarm
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        ColumnLayout {
            id: rgbReadout
            // qmllint disable unqualified
            readonly property int red: backend ? backend.monitorRedValue : 0
            readonly property int green: backend ? backend.monitorGreenValue : 0
            readonly property int blue: backend ? backend.monitorBlueValue : 0
            // qmllint enable unqualified
            spacing: 2

            Rectangle {
                objectName: "rgbSwatch"
                Layout.preferredWidth: 72
                Layout.preferredHeight: 20
                Layout.alignment: Qt.AlignHCenter
                radius: 4
                // Without smoothing, as the window's other boxes (see PanelFrame.qml).
                antialiasing: false
                border.width: 1
                border.color: Palette.outline
                color: Qt.rgba(rgbReadout.red / 255, rgbReadout.green / 255,
                               rgbReadout.blue / 255, 1)
            }

            Text {
                objectName: "rgbValues"
                Layout.alignment: Qt.AlignHCenter
                text: "R " + rgbReadout.red + "  G " + rgbReadout.green + "  B "
                      + rgbReadout.blue
                font.pixelSize: 10
                color: Palette.secondaryText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
