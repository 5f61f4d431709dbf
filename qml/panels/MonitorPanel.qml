import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls"

PanelFrame {
    objectName: "monitorPanel"
    Layout.preferredHeight: monitorColumn.implicitHeight + 20

    ColumnLayout {
        id: monitorColumn
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4

        RowLayout {
            Layout.fillWidth: true

            Caption {
                Layout.fillWidth: true
                text: "Channel Monitor (universe " + universeField.value + ", channels 1-512)"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Label {
                text: "Universe"
                font.pixelSize: 11
            }

            SpinBox {
                id: universeField
                objectName: "monitorUniverseField"
                Accessible.name: "Monitor universe"
                // As low as the caption beside it, so that the panel keeps its height in a small
                // window.
                implicitHeight: 24
                implicitWidth: 104
                topPadding: 0
                bottomPadding: 0
                font.pixelSize: 11
                from: 0
                to: 32767
                editable: true
                value: backend ? backend.monitorUniverse : 0 // qmllint disable unqualified
                // A universe reads as plain digits, without the locale's group separators.
                textFromValue: (value, locale) => String(value)
                valueFromText: (text, locale) => parseInt(text, 10)
                onValueModified: {
                    if (backend) // qmllint disable unqualified
                        backend.monitorUniverse = value
                }
            }
        }

        ChannelMonitor {
            objectName: "channelMonitor"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }
    }
}
