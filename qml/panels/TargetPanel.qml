import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.settings as Labs
import "../controls"
import "../dialogs"
import "../controls/Durations.js" as Durations
import "../controls/Paths.js" as Paths

// Where the desk sends, how values go on the wire, a press and release of deck 1's play control
// to try the target out, a line to write any packet on and send it, the recording of a session,
// and the opening of one to play to the target again (in the replay bar, shown once a session is
// open).
PanelFrame {
    objectName: "targetPanel"
    Layout.preferredHeight: Math.max(64, targetRow.implicitHeight + 20)

    // Puts a packet's text on the sender line to be changed and sent.
    function editInSender(text) {
        senderField.text = text
        senderField.historyIndex = -1
        senderField.forceActiveFocus()
    }

    // The lines sent from the sender line, oldest first, kept across starts.
    Labs.Settings {
        id: senderSettings
        fileName: Paths.localPath(StandardPaths.writableLocation(StandardPaths.AppConfigLocation))
                  + "/ui.ini"
        category: "Sender"

        // As JSON: the lines hold the commas that an INI list would split them at.
        property string history: "[]"
    }

    // The sessions' controls go on a line of their own when the panel is too narrow for one; the
    // sender line takes what its line leaves (see senderRow).
    Flow {
        id: targetRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 10
        spacing: 8

        RowLayout {
            id: settingsRow
            spacing: 8

            Caption {
                text: "OSC Target:"
            }

            TextField {
                id: hostField
                objectName: "oscHostField"
                Layout.preferredWidth: 140
                placeholderText: "Host"
                Accessible.name: "OSC target host"
                text: backend ? backend.oscTargetHost : "127.0.0.1" // qmllint disable unqualified
                // The form is checked as it is typed; whether a name resolves is known only once it
                // has been handed to the backend.
                readonly property string problem: {
                    if (!backend)
                        return ""
                    const formProblem = backend.checkTargetHost(text)
                    if (formProblem !== "")
                        return formProblem
                    return text === committedText ? backend.oscTargetHostProblem : ""
                }
                property string committedText: text
                // Material's error colour on the text and, while typing, on the underline; the
                // window's own accent otherwise.
                Material.accent: problem !== "" ? Material.Red : Material.LightBlue
                color: problem !== "" ? Material.color(Material.Red) : Material.foreground
                Accessible.description: problem
                ToolTip.visible: problem !== "" && (hovered || activeFocus)
                ToolTip.text: "Not a usable target host: " + problem
                onEditingFinished: {
                    committedText = text
                    if (backend) // qmllint disable unqualified
                        backend.oscTargetHost = text
                }
            }

            SpinBox {
                objectName: "oscPortField"
                Accessible.name: "OSC target port"
                from: 1
                to: 65535
                editable: true
                value: backend ? backend.oscTargetPort : 8000 // qmllint disable unqualified
                // A port reads as plain digits, without the locale's group separators.
                textFromValue: (value, locale) => String(value)
                valueFromText: (text, locale) => parseInt(text, 10)
                onValueChanged: {
                    if (backend) // qmllint disable unqualified
                        backend.oscTargetPort = value
                }
            }

            PlainCheckBox {
                objectName: "intValuesCheck"
                text: "Int 0-127"
                checked: backend ? backend.sendIntValues : false // qmllint disable unqualified
                onToggled: {
                    if (backend) // qmllint disable unqualified
                        backend.sendIntValues = checked
                }
                ToolTip.visible: hovered
                ToolTip.text: "Enviar ints 0-127 (,i) en vez de floats 0.0-1.0 (,f). Kestrava espera floats en OSC salvo que el mapeo defina inMin/inMax."
            }

            PlainCheckBox {
                objectName: "bundleCheck"
                text: "Bundle"
                checked: backend ? backend.sendAsBundle : false // qmllint disable unqualified
                onToggled: {
                    if (backend) // qmllint disable unqualified
                        backend.sendAsBundle = checked
                }
                ToolTip.visible: hovered
                ToolTip.text: "Enviar cada mensaje dentro de un #bundle (como TouchOSC con bundling activado)"
            }

            PlainButton {
                objectName: "testButton"
                text: "Test"
                ToolTip.visible: hovered
                ToolTip.text: "Pulsa y suelta Play D1 (/deck1/play) en el destino"
                onClicked: {
                    if (!backend) // qmllint disable unqualified
                        return
                    backend.sendOscToAddress("/deck1/play", 255)
                    backend.sendOscToAddress("/deck1/play", 0)
                }
            }
        }

        RowLayout {
            id: sessionsRow
            spacing: 8

            PlainButton {
                objectName: "openSessionButton"
                text: "Open session…"
                Accessible.name: text
                enabled: !!backend && !!backend.sessionPlayer // qmllint disable unqualified
                ToolTip.visible: hovered
                ToolTip.text: "Open a recorded session to play it to the target again"
                onClicked: sessionDialog.dialog().open()
            }

            PlainButton {
                objectName: "recordButton"
                // qmllint disable unqualified
                readonly property bool recording: !!backend && backend.recording
                // qmllint enable unqualified
                text: recording ? "Stop recording" : "Record"
                Accessible.name: text
                enabled: !!backend // qmllint disable unqualified
                ToolTip.visible: hovered
                ToolTip.text: recording
                              ? backend.recordingPath // qmllint disable unqualified
                              : "Record every packet sent and received into a session file"
                onClicked: {
                    if (recording)
                        backend.stopRecording() // qmllint disable unqualified
                    else
                        backend.startRecording()
                }
            }

            Label {
                objectName: "recordingProgress"
                // qmllint disable unqualified
                visible: !!backend && backend.recording
                text: backend ? backend.recordedPacketCount + " packets  "
                                + Durations.clock(backend.recordingDurationMs) : ""
                // qmllint enable unqualified
                Accessible.name: text
            }
        }

        // A packet written as the log and the inspector print it; Enter sends it as the desk's
        // controls send, Up and Down walk the lines sent before.
        RowLayout {
            id: senderRow

            readonly property real minimumWidth: 360
            // The rest of the first line when everything fits on it; else the rest of the
            // sessions' line when they went on a second one; else a line of its own.
            readonly property real restOfFirstLine: targetRow.width - settingsRow.width
                                                    - sessionsRow.width - 2 * targetRow.spacing
            readonly property real restOfSecondLine: targetRow.width - sessionsRow.width
                                                     - targetRow.spacing
            readonly property bool sessionsOnFirstLine: settingsRow.width + sessionsRow.width
                                                        + targetRow.spacing <= targetRow.width

            width: restOfFirstLine >= minimumWidth ? restOfFirstLine
                   : !sessionsOnFirstLine && restOfSecondLine >= minimumWidth ? restOfSecondLine
                   : targetRow.width
            spacing: 8

            Caption {
                text: "Send:"
            }

            TextField {
                id: senderField
                objectName: "oscMessageField"
                Layout.fillWidth: true
                placeholderText: "/deck1/eq/low ,f 0.3"
                font.family: "Consolas, monospace"
                selectByMouse: true
                Accessible.name: "OSC message"

                readonly property int historyLength: 50
                // Which line sent before is shown, counted back from the newest; -1 for the line
                // being written, kept in `draft` meanwhile.
                property int historyIndex: -1
                property string draft: ""
                // qmllint disable unqualified
                readonly property string problem: backend && text.trim() !== ""
                // qmllint enable unqualified
                                                  ? backend.checkOscText(text) : ""

                Material.accent: problem !== "" ? Material.Red : Material.LightBlue
                color: problem !== "" ? Material.color(Material.Red) : Material.foreground
                Accessible.description: problem
                ToolTip.visible: problem !== "" && (hovered || activeFocus)
                ToolTip.text: "Not an OSC packet: " + problem

                function history() {
                    try {
                        const lines = JSON.parse(senderSettings.history)
                        return Array.isArray(lines)
                               ? lines.filter(line => typeof line === "string") : []
                    } catch (error) {
                        return []
                    }
                }

                // A line sent again moves to the newest place rather than standing twice.
                function remember(line) {
                    const lines = history().filter(earlier => earlier !== line)
                    lines.push(line)
                    senderSettings.history = JSON.stringify(lines.slice(-historyLength))
                }

                function recall(step) {
                    const lines = history()
                    const index = Math.max(-1, Math.min(lines.length - 1, historyIndex + step))
                    if (index === historyIndex)
                        return
                    if (historyIndex === -1)
                        draft = text
                    historyIndex = index
                    text = index === -1 ? draft : lines[lines.length - 1 - index]
                    cursorPosition = length
                }

                function send() {
                    // qmllint disable unqualified
                    if (!backend || text.trim() === "" || problem !== "")
                    // qmllint enable unqualified
                        return
                    if (backend.sendOscText(text)) {
                        remember(text)
                        historyIndex = -1
                    }
                }

                onTextEdited: historyIndex = -1
                onAccepted: send()
                Keys.onUpPressed: recall(1)
                Keys.onDownPressed: recall(-1)
            }

            PlainButton {
                objectName: "sendMessageButton"
                text: "Send"
                Accessible.name: "Send OSC message"
                // qmllint disable unqualified
                enabled: !!backend && senderField.text.trim() !== "" && senderField.problem === ""
                // qmllint enable unqualified
                ToolTip.visible: hovered
                ToolTip.text: "Send the packet written beside it to the target (Enter)"
                onClicked: senderField.send()
            }
        }
    }

    DialogWhenAsked {
        id: sessionDialog
        objectName: "sessionDialogLoader"
        file: "../dialogs/SessionFileDialog.qml"
    }

    Connections {
        target: sessionDialog.item

        function onAccepted() {
            // qmllint disable unqualified
            backend.sessionPlayer.open(Paths.localPath(sessionDialog.item.selectedFile))
            // qmllint enable unqualified
        }
    }
}
