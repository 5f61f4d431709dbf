import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../controls"
import "../controls/Durations.js" as Durations
import "../controls/Palette.js" as Palette

// The toolbar's check boxes choose which panels the window shows; the window stores the choices.
PanelFrame {
    property alias showStatus: statusToggle.checked
    property alias showMonitor: monitorToggle.checked
    property alias showPort: portToggle.checked
    property alias showTarget: targetToggle.checked
    property alias showLog: logToggle.checked
    property alias showInspector: inspectorToggle.checked
    property alias followHost: followHostToggle.checked

    Layout.preferredHeight: toolbarRow.implicitHeight + 8
    Layout.minimumWidth: toolbarRow.implicitWidth + 20

    RowLayout {
        id: toolbarRow
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 4

        // The title takes what the check boxes leave, down to nothing in a narrow window.
        Label {
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            text: "Configuración OSC"
            color: Material.foreground
            font.pixelSize: 13
            font.bold: true
            elide: Text.ElideRight
        }

        // While a session is recorded, whichever panels are shown.
        RowLayout {
            objectName: "recordingIndicator"
            readonly property string elapsed: backend // qmllint disable unqualified
                                              ? Durations.clock(backend.recordingDurationMs) : ""
            visible: !!backend && backend.recording // qmllint disable unqualified
            spacing: 5
            Layout.rightMargin: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: "Recording"
            Accessible.description: elapsed

            Rectangle {
                width: 10
                height: 10
                radius: 5
                color: Palette.alarm
            }

            Label {
                objectName: "recordingElapsed"
                text: parent.elapsed
                color: Material.foreground
                font.pixelSize: 12
            }
        }

        PlainCheckBox {
            id: statusToggle
            objectName: "statusToggle"
            text: "Estado"
            checked: false
        }

        PlainCheckBox {
            id: monitorToggle
            objectName: "monitorToggle"
            text: "Monitor"
            checked: false
            ToolTip.visible: hovered
            ToolTip.text: "Mostrar los 512 canales recibidos (universo 0)"
        }

        PlainCheckBox {
            id: portToggle
            objectName: "portToggle"
            text: "Puerto / Device"
            checked: false
        }

        PlainCheckBox {
            id: targetToggle
            objectName: "targetToggle"
            text: "Destino OSC"
            checked: true
        }

        PlainCheckBox {
            id: logToggle
            objectName: "logToggle"
            text: "Log"
            checked: true
            ToolTip.visible: hovered
            ToolTip.text: "Mostrar u ocultar el log (oculto, la mesa ocupa todo el alto)"
        }

        PlainCheckBox {
            id: inspectorToggle
            objectName: "inspectorToggle"
            text: "Inspector"
            checked: false
            ToolTip.visible: hovered
            ToolTip.text: "Every packet received while listening and every packet sent"
        }

        PlainCheckBox {
            id: followHostToggle
            objectName: "followHostToggle"
            text: "Follow host"
            checked: true
            ToolTip.visible: hovered
            ToolTip.text: "Move the controls to the values the host sends back, without sending them again"
        }
    }
}
