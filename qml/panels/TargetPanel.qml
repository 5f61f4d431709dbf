import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../controls"
import "../dialogs"
import "../controls/Durations.js" as Durations
import "../controls/Paths.js" as Paths

// Where the desk sends, how values go on the wire, a press and release of deck 1's play control
// to try the target out, the recording of a session, and the opening of one to play to the
// target again (in the replay bar, shown once a session is open).
PanelFrame {
    objectName: "targetPanel"
    Layout.preferredHeight: Math.max(64, targetRow.implicitHeight + 20)

    // The sessions' controls go on a line of their own when the panel is too narrow for one.
    Flow {
        id: targetRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 10
        spacing: 8

        RowLayout {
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
