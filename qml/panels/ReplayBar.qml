import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls"
import "../controls/Durations.js" as Durations
import "../controls/Paths.js" as Paths

// Plays the session opened from the target panel: its sent packets to the target again, play or
// pause, stop, one packet at a time, a speed, looping, and how far it has got.
PanelFrame {
    id: bar
    objectName: "replayBar"

    // qmllint disable unqualified
    readonly property var player: backend ? backend.sessionPlayer : null
    // qmllint enable unqualified
    readonly property bool loaded: !!player && player.loaded
    // Speeds offered, as the player takes them: 0 is as fast as possible.
    readonly property var speeds: [0.25, 0.5, 1, 2, 4, 0]

    Layout.preferredHeight: Math.max(56, replayGrid.implicitHeight + 16)

    // The session's line goes above the controls when the bar is too narrow for both side by
    // side.
    GridLayout {
        id: replayGrid
        readonly property bool oneLine: width >= sessionLine.implicitWidth + columnSpacing
                                        + replayRow.implicitWidth
        anchors.fill: parent
        anchors.margins: 8
        columns: 2
        columnSpacing: 12
        rowSpacing: 4

        // The open session: its file's name, the whole path in the tooltip, and what it holds.
        Label {
            id: sessionLine
            objectName: "replaySession"
            readonly property string path: bar.loaded ? bar.player.sessionPath : ""
            text: bar.loaded ? Paths.fileName(path) + "  ·  " + bar.player.packetCount + " sent, "
                               + bar.player.receivedPacketCount + " received" : ""
            visible: bar.loaded
            elide: Text.ElideMiddle
            Layout.row: 0
            Layout.column: 0
            Layout.fillWidth: !replayGrid.oneLine
            Layout.maximumWidth: implicitWidth
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.description: path
            ToolTip.visible: sessionHover.hovered
            ToolTip.text: path

            HoverHandler {
                id: sessionHover
            }
        }

        RowLayout {
            id: replayRow
            Layout.row: replayGrid.oneLine ? 0 : 1
            Layout.column: replayGrid.oneLine ? 1 : 0
            Layout.fillWidth: true
            spacing: 6

            PlainButton {
                objectName: "playButton"
                text: bar.loaded && bar.player.playing ? "Pause" : "Play"
                Accessible.name: text
                enabled: bar.loaded
                onClicked: {
                    if (bar.player.playing)
                        bar.player.pause()
                    else
                        bar.player.play()
                }
            }

            PlainButton {
                objectName: "replayStopButton"
                text: "Stop"
                Accessible.name: "Stop replay"
                enabled: bar.loaded && (bar.player.playing || bar.player.paused)
                onClicked: bar.player.stop()
            }

            PlainButton {
                objectName: "stepButton"
                text: "Step"
                Accessible.name: text
                enabled: bar.loaded
                ToolTip.visible: hovered
                ToolTip.text: "Send the next packet alone"
                onClicked: bar.player.step()
            }

            PlainCheckBox {
                objectName: "loopCheck"
                text: "Loop"
                Accessible.name: text
                checked: !!bar.player && bar.player.loop
                enabled: !!bar.player
                onToggled: bar.player.loop = checked
            }

            ComboBox {
                objectName: "speedBox"
                // The list is read and chosen as a whole, not its text as a field of its own.
                contentItem.Accessible.ignored: true
                Accessible.name: "Speed"
                Layout.preferredWidth: 170
                enabled: !!bar.player
                model: ["0.25×", "0.5×", "1×", "2×", "4×", "As fast as possible"]
                currentIndex: bar.player ? Math.max(0, bar.speeds.indexOf(bar.player.speed)) : 2
                onActivated: index => bar.player.speed = bar.speeds[index]
            }

            ProgressBar {
                objectName: "replayProgress"
                Layout.fillWidth: true
                Layout.minimumWidth: 80
                Accessible.name: "Replay progress"
                from: 0
                to: bar.loaded ? Math.max(1, bar.player.durationUs) : 1
                value: bar.loaded ? bar.player.positionUs : 0
            }

            Label {
                objectName: "replayTime"
                text: bar.loaded ? Durations.clock(bar.player.positionUs / 1000,
                                                   bar.player.durationUs / 1000) + " / "
                                   + Durations.clock(bar.player.durationUs / 1000)
                                 : "No session"
                Accessible.name: text
            }
        }
    }
}
