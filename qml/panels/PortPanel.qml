import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.settings as Labs
import "../controls"
import "../controls/Palette.js" as Palette
import "../controls/Paths.js" as Paths

// Where the emulation listens (one of the fixed ports or one of the user's own) and as which
// device; the choice is locked while it listens.
PanelFrame {
    id: panel

    objectName: "portPanel"
    Layout.preferredHeight: Math.max(72, portRow.implicitHeight + 20)

    // Why a text typed as the other port cannot be one, or "".
    function portProblem(text) {
        const trimmed = text.trim()
        if (trimmed === "")
            return "a port number is missing"
        if (!/^[0-9]+$/.test(trimmed) || Number(trimmed) < 1 || Number(trimmed) > 65535)
            return "a port is a whole number from 1 to 65535"
        return ""
    }

    function chooseOtherPort(number) {
        portSettings.otherPort = number
        portSettings.listenOnOtherPort = true
        if (!backend) // qmllint disable unqualified
            return
        backend.otherListeningPort = number
        backend.listensOnOtherPort = true
        portComboBox.currentIndex = portComboBox.otherPortIndex
        otherPortField.text = String(number)
    }

    // The other port and whether it is the one chosen, kept across starts.
    Labs.Settings {
        id: portSettings
        fileName: Paths.localPath(StandardPaths.writableLocation(StandardPaths.AppConfigLocation))
                  + "/ui.ini"
        category: "Listening"

        property int otherPort: 0
        property bool listenOnOtherPort: false
    }

    Component.onCompleted: {
        if (!backend) // qmllint disable unqualified
            return
        if (portSettings.otherPort > 0)
            backend.otherListeningPort = portSettings.otherPort
        backend.listensOnOtherPort = portSettings.listenOnOtherPort
    }

    RowLayout {
        id: portRow
        anchors.fill: parent
        anchors.margins: 10
        spacing: 12

        ColumnLayout {
            Layout.preferredWidth: otherPortField.visible ? 360 : 260
            // A long reason below the port wraps rather than widening the group.
            Layout.maximumWidth: Layout.preferredWidth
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
                    // After the fixed ports, whose indexes are the backend's selectedPortIndex.
                    // qmllint disable unqualified
                    readonly property int otherPortIndex: backend ? backend.availablePorts.length
                    // qmllint enable unqualified
                                                                  : 0
                    // The list is read and chosen as a whole, not its text as a field of its own.
                    contentItem.Accessible.ignored: true
                    Layout.fillWidth: true
                    enabled: !!backend && !backend.isRunning // qmllint disable unqualified
                    // qmllint disable unqualified
                    model: backend ? backend.availablePorts.concat(["Other port…"]) : []
                    currentIndex: !backend ? -1 : backend.listensOnOtherPort ? otherPortIndex
                                                                             : backend.selectedPortIndex
                    // qmllint enable unqualified
                    onCurrentIndexChanged: {
                        // qmllint disable unqualified
                        if (backend && currentIndex !== otherPortIndex)
                        // qmllint enable unqualified
                            backend.selectedPortIndex = currentIndex
                    }
                    onActivated: index => {
                        if (!backend)
                            return
                        backend.listensOnOtherPort = index === otherPortIndex
                        portSettings.listenOnOtherPort = backend.listensOnOtherPort
                    }
                }

                TextField {
                    id: otherPortField
                    objectName: "listeningPortField"
                    visible: portComboBox.currentIndex === portComboBox.otherPortIndex
                    Layout.preferredWidth: 90
                    enabled: !!backend && !backend.isRunning // qmllint disable unqualified
                    placeholderText: "1-65535"
                    inputMethodHints: Qt.ImhDigitsOnly
                    selectByMouse: true
                    text: backend && backend.otherListeningPort > 0 // qmllint disable unqualified
                          ? String(backend.otherListeningPort) : ""
                    readonly property string problem: panel.portProblem(text)
                    Material.accent: problem !== "" ? Material.Red : Material.LightBlue
                    color: problem !== "" ? Material.color(Material.Red) : Material.foreground
                    Accessible.name: "Listening port"
                    Accessible.description: problem
                    ToolTip.visible: problem !== "" && (hovered || activeFocus)
                    ToolTip.text: "Not a UDP port: " + problem
                    // Told before the text's own change reaches `problem`.
                    onTextEdited: {
                        // qmllint disable unqualified
                        if (backend && panel.portProblem(text) === "") {
                        // qmllint enable unqualified
                            backend.otherListeningPort = Number(text.trim())
                            portSettings.otherPort = backend.otherListeningPort
                        }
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

            // Who holds a port that could not be bound, and a free one to take instead.
            RowLayout {
                // qmllint disable unqualified
                visible: !!backend && backend.listeningPortProblem !== "" && !backend.isRunning
                // qmllint enable unqualified
                Layout.fillWidth: true
                spacing: 6

                Text {
                    objectName: "listeningPortProblem"
                    Layout.fillWidth: true
                    text: backend ? backend.listeningPortProblem : "" // qmllint disable unqualified
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Palette.alarm
                    // Left out while there is nothing to say: a hidden text would still be
                    // listed, nameless, as a control.
                    Accessible.ignored: text === ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                PlainButton {
                    objectName: "useSuggestedPortButton"
                    // qmllint disable unqualified
                    readonly property int suggested: backend ? backend.suggestedListeningPort : 0
                    // qmllint enable unqualified
                    visible: suggested > 0
                    text: "Use " + suggested
                    Accessible.name: text
                    ToolTip.visible: hovered
                    ToolTip.text: "Listen on UDP " + suggested + " instead"
                    onClicked: panel.chooseOtherPort(suggested)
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
                enabled: !!backend && !backend.isRunning // qmllint disable unqualified
                model: backend ? backend.emulatedDevices : [] // qmllint disable unqualified
                // qmllint disable unqualified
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
                         && (!otherPortField.visible || otherPortField.problem === "")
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
