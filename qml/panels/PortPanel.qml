import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls"

// Where the emulation listens and as which device; the choice is locked while it listens.
PanelFrame {
    objectName: "portPanel"
    Layout.preferredHeight: Math.max(72, portRow.implicitHeight + 20)

    RowLayout {
        id: portRow
        anchors.fill: parent
        anchors.margins: 10
        spacing: 12

        ColumnLayout {
            Layout.preferredWidth: 260
            spacing: 4

            Caption {
                text: "OSC UDP Port"
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                ComboBox {
                    id: portComboBox
                    objectName: "portComboBox"
                    // The list is read and chosen as a whole, not its text as a field of its own.
                    contentItem.Accessible.ignored: true
                    Layout.fillWidth: true
                    // qmllint disable unqualified
                    enabled: !!backend && !backend.isRunning
                    model: backend ? backend.availablePorts : []
                    currentIndex: backend ? backend.selectedPortIndex : -1
                    // qmllint enable unqualified
                    onCurrentIndexChanged: {
                        if (backend) // qmllint disable unqualified
                            backend.selectedPortIndex = currentIndex
                    }
                }

                PlainButton {
                    objectName: "refreshButton"
                    text: "R"
                    enabled: !!backend && !backend.isRunning // qmllint disable unqualified
                    ToolTip.visible: hovered
                    ToolTip.text: "Refrescar puertos"
                    onClicked: {
                        if (backend) // qmllint disable unqualified
                            backend.refreshPorts()
                    }
                }
            }
        }

        ColumnLayout {
            Layout.preferredWidth: 220
            spacing: 4

            Caption {
                text: "Logical Device"
            }

            ComboBox {
                objectName: "deviceComboBox"
                contentItem.Accessible.ignored: true
                Layout.fillWidth: true
                // qmllint disable unqualified
                enabled: !!backend && !backend.isRunning
                model: backend ? backend.emulatedDevices : []
                currentIndex: backend ? backend.selectedDeviceIndex : 0
                // qmllint enable unqualified
                onCurrentIndexChanged: {
                    if (backend) // qmllint disable unqualified
                        backend.selectedDeviceIndex = currentIndex
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            PlainButton {
                objectName: "startButton"
                Layout.fillWidth: true
                text: "Start"
                // qmllint disable unqualified
                enabled: !!backend && !backend.isRunning && portComboBox.currentIndex >= 0
                // qmllint enable unqualified
                onClicked: {
                    if (backend) // qmllint disable unqualified
                        backend.startEmulation()
                }
            }

            PlainButton {
                objectName: "stopButton"
                Layout.fillWidth: true
                text: "Stop"
                enabled: !!backend && backend.isRunning // qmllint disable unqualified
                onClicked: {
                    if (backend) // qmllint disable unqualified
                        backend.stopEmulation()
                }
            }
        }
    }
}
