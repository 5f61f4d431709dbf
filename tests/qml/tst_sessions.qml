import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import "../../qml/panels"
import "../../qml/controls/Durations.js" as Durations

Item {
    id: root
    width: 1400
    height: 300

    Component {
        id: replayComponent
        ReplayBar {
            width: 1400
        }
    }

    Component {
        id: toolbarComponent
        ToggleBar {
            width: 1400
        }
    }

    Component {
        id: targetComponent
        TargetPanel {
            width: 1400
        }
    }

    TestCase {
        name: "Sessions"
        when: windowShown

        property var bar: null
        readonly property var player: backend.sessionPlayer

        function init() {
            failOnWarning(/.*/)
            backend.reset()
            bar = createTemporaryObject(replayComponent, root)
            verify(bar)
            waitForRendering(bar)
            backend.calls = []
        }

        function item(parent, name) {
            const found = findChild(parent, name)
            verify(found, name)
            return found
        }

        function loadSession() {
            player.sessionPath = "/tmp/session.jsonl"
            player.packetCount = 4
            player.receivedPacketCount = 3
            player.durationUs = 3000000
            player.loaded = true
        }

        function test_clock_data() {
            return [
                { tag: "zero", ms: 0, text: "0:00.0" },
                { tag: "tenths", ms: 1549, text: "0:01.5" },
                { tag: "minutes", ms: 754300, text: "12:34.3" },
                { tag: "just under an hour", ms: 3599999, text: "59:59.9" },
                { tag: "an hour", ms: 3600000, text: "1:00:00" },
                { tag: "hours", ms: 45296700, text: "12:34:56" },
                { tag: "just under a day", ms: 86399999, text: "23:59:59" },
                { tag: "a day", ms: 86400000, text: "1d 0:00:00" },
                { tag: "days", ms: 273906000, text: "3d 4:05:06" },
                { tag: "a session of years", ms: 1e12, text: "11574d 1:46:40" },
                { tag: "never below zero", ms: -20, text: "0:00.0" },
                { tag: "in the form of a total of hours", ms: 5300, scale: 3600000,
                  text: "0:00:05" },
                { tag: "in the form of a total of days", ms: 5300, scale: 86400000,
                  text: "0d 0:00:05" },
                { tag: "a shorter scale picks no shorter form", ms: 3600000, scale: 1000,
                  text: "1:00:00" },
            ]
        }

        function test_clock(data) {
            compare(Durations.clock(data.ms, data.scale), data.text)
        }

        function targetPanel() {
            const panel = createTemporaryObject(targetComponent, root)
            verify(panel)
            return panel
        }

        function test_controlsNamedForAssistiveTools() {
            const names = ["playButton", "replayStopButton", "stepButton", "loopCheck", "speedBox",
                           "replayProgress"].map(name => item(bar, name).Accessible.name)
            compare(names, ["Play", "Stop replay", "Step", "Loop", "Speed", "Replay progress"])
            compare(item(targetPanel(), "openSessionButton").Accessible.name, "Open session…")
        }

        // The bar opens no session itself: the target panel does.
        function test_sessionOpenedFromTheTargetPanel() {
            compare(findChild(bar, "openSessionButton"), null)
            compare(findChild(bar, "sessionDialog"), null)
            const panel = targetPanel()
            const open = item(panel, "openSessionButton")
            compare(open.enabled, true)
            const record = item(panel, "recordButton")
            compare(open.parent, record.parent)
            verify(open.x + open.width <= record.x, "beside Record, before it")
        }

        function test_nothingToPlayUntilASessionIsOpen() {
            for (const name of ["playButton", "replayStopButton", "stepButton"])
                compare(item(bar, name).enabled, false, name)
            compare(item(bar, "replayTime").text, "No session")
            loadSession()
            for (const name of ["playButton", "stepButton"])
                compare(item(bar, name).enabled, true, name)
            compare(item(bar, "replayStopButton").enabled, false, "nothing to stop yet")
            compare(item(bar, "replayTime").text, "0:00.0 / 0:03.0")
            player.durationUs = 4000000000
            compare(item(bar, "replayTime").text, "0:00:00 / 1:06:40", "read as the total")
        }

        function test_playPauseStopStep() {
            loadSession()
            const play = item(bar, "playButton")
            mouseClick(play)
            compare(backend.calls, [["sessionPlayer.play"]])
            player.playing = true
            compare(play.text, "Pause")
            compare(play.Accessible.name, "Pause")
            compare(item(bar, "replayStopButton").enabled, true)
            mouseClick(play)
            player.playing = false
            player.paused = true
            compare(play.text, "Play")
            mouseClick(item(bar, "stepButton"))
            mouseClick(item(bar, "replayStopButton"))
            compare(backend.calls, [["sessionPlayer.play"], ["sessionPlayer.pause"],
                                    ["sessionPlayer.step"], ["sessionPlayer.stop"]])
        }

        function test_progressShowsPosition() {
            loadSession()
            player.positionUs = 1549000
            const progress = item(bar, "replayProgress")
            compare(progress.to, 3000000)
            compare(progress.value, 1549000)
            compare(item(bar, "replayTime").text, "0:01.5 / 0:03.0")
        }

        function test_speedChoices_data() {
            return [
                { tag: "quarter", index: 0, speed: 0.25 },
                { tag: "half", index: 1, speed: 0.5 },
                { tag: "double", index: 3, speed: 2 },
                { tag: "four times", index: 4, speed: 4 },
                { tag: "as fast as possible", index: 5, speed: 0 },
            ]
        }

        function test_speedChoices(data) {
            const box = item(bar, "speedBox")
            compare(box.currentIndex, 2, "1× at first")
            box.currentIndex = data.index
            box.activated(data.index)
            compare(backend.calls, [["sessionPlayer.speed", data.speed]])
            compare(box.currentText, box.model[data.index])
        }

        function test_speedFollowsThePlayer() {
            player.speed = 0
            compare(item(bar, "speedBox").currentText, "As fast as possible")
            player.speed = 0.5
            compare(item(bar, "speedBox").currentText, "0.5×")
        }

        function test_loop() {
            const loop = item(bar, "loopCheck")
            mouseClick(loop)
            compare(backend.calls, [["sessionPlayer.loop", true]])
            compare(loop.checked, true)
            player.loop = false
            compare(loop.checked, false)
        }

        function test_sessionDialogOpensTheChosenFile() {
            const panel = targetPanel()
            compare(findChild(panel, "sessionDialog"), null, "made when first asked for")
            // Made without showing it: a folder that does not exist yet would be replaced on show.
            const dialog = item(panel, "sessionDialogLoader").dialog()
            compare(dialog.objectName, "sessionDialog")
            compare(dialog.nameFilters, ["Sessions (*.jsonl)", "All files (*)"])
            verify(dialog.currentFolder.toString().endsWith("/sessions"),
                   dialog.currentFolder.toString())
            // The dialog takes only a file that exists.
            const file = Qt.resolvedUrl("FakeBackend.qml")
            dialog.selectedFile = file
            dialog.accepted()
            compare(backend.calls, [["sessionPlayer.open", file.toString().substring(7)]])
        }

        // The bar says which session is open and what it holds; the tooltip gives the whole path.
        function test_openSessionShown() {
            const session = item(bar, "replaySession")
            compare(session.visible, false)
            loadSession()
            player.sessionPath = "/home/dj/sessions/session_20240501_123000.jsonl"
            compare(session.visible, true)
            compare(session.text, "session_20240501_123000.jsonl  ·  4 sent, 3 received")
            compare(session.Accessible.name, session.text)
            compare(session.Accessible.description, player.sessionPath)
            compare(session.ToolTip.text, player.sessionPath)
            mouseMove(session, 5, session.height / 2)
            tryCompare(session.ToolTip, "visible", true)
        }

        // The session's line stands beside the controls where there is room, above them where
        // there is not, and is elided in its middle where the bar is narrower than its text.
        function test_sessionLineInANarrowBar_data() {
            return [
                { tag: "wide", width: 1400, name: "session_20240501_123000.jsonl", above: false,
                  truncated: false },
                { tag: "narrow", width: 900, name: "session_20240501_123000.jsonl", above: true,
                  truncated: false },
                { tag: "narrow, a long name", width: 900,
                  name: "a-very-long-session-name-".repeat(8) + ".jsonl", above: true,
                  truncated: true },
            ]
        }

        function test_sessionLineInANarrowBar(data) {
            loadSession()
            player.sessionPath = "/tmp/" + data.name
            bar.width = data.width
            const session = item(bar, "replaySession")
            const play = item(bar, "playButton")
            const time = item(bar, "replayTime")
            tryVerify(() => (session.mapToItem(bar, 0, 0).y + session.height
                             <= play.mapToItem(bar, 0, 0).y) === data.above)
            compare(session.truncated, data.truncated)
            verify(session.mapToItem(bar, 0, 0).x + session.width <= bar.width)
            verify(time.mapToItem(bar, 0, 0).x + time.width <= bar.width, "the time in the bar")
            verify(bar.Layout.preferredHeight >= (data.above ? play.height + session.height
                                                             : play.height))
        }

        function test_recordingShownInTheToolbar() {
            const toolbar = createTemporaryObject(toolbarComponent, root)
            verify(toolbar)
            const indicator = item(toolbar, "recordingIndicator")
            compare(indicator.visible, false)
            backend.recording = true
            backend.recordingDurationMs = 65400
            compare(indicator.visible, true)
            compare(item(toolbar, "recordingElapsed").text, "1:05.4")
            compare(indicator.Accessible.name, "Recording")
            compare(indicator.Accessible.description, "1:05.4")
            backend.recordingDurationMs = 3723000
            compare(item(toolbar, "recordingElapsed").text, "1:02:03")
            backend.recording = false
            compare(indicator.visible, false)
        }

        function test_recordButton() {
            const panel = targetPanel()
            const button = item(panel, "recordButton")
            const progress = item(panel, "recordingProgress")
            compare(button.Accessible.name, "Record")
            compare(progress.visible, false)
            mouseClick(button)
            compare(backend.calls, [["startRecording"]])

            backend.recording = true
            backend.recordedPacketCount = 42
            backend.recordingDurationMs = 65400
            compare(button.text, "Stop recording")
            compare(button.Accessible.name, "Stop recording")
            compare(progress.visible, true)
            compare(progress.text, "42 packets  1:05.4")
            mouseClick(button)
            compare(backend.calls, [["startRecording"], ["stopRecording"]])

            backend.recording = false
            compare(button.text, "Record")
        }
    }
}
