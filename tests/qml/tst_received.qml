import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest

// The window against the real backend: what arrives on the listening port shows in the status
// panel's colour swatch and in the channel monitor, and a stop clears both.
Item {
    id: root
    width: 100
    height: 100

    TestCase {
        name: "ReceivedChannels"
        when: windowShown

        readonly property int listeningPort: 9001
        property var window: null

        function item(name) {
            const found = findChild(window.contentItem, name)
            verify(found, name)
            return found
        }

        function monitor() {
            return item("channelMonitor")
        }

        function brightness(channel) {
            return monitor().cell(channel).color.r
        }

        function send(channel, value) {
            verify(oscSender.send(listeningPort, 0, channel, value))
        }

        function typeText(text) {
            for (const ch of text)
                keyClick(ch)
        }

        function colourIs(actual, red, green, blue) {
            return Qt.colorEqual(actual, Qt.rgba(red / 255, green / 255, blue / 255, 1))
        }

        function initTestCase() {
            const component = Qt.createComponent(Qt.resolvedUrl("../../qml/main.qml"))
            compare(component.status, Component.Ready, component.errorString())
            window = component.createObject(root)
            verify(window)
            waitForRendering(window.contentItem)
            item("statusToggle").checked = true
            item("monitorToggle").checked = true
            item("portToggle").checked = true
            waitForRendering(window.contentItem)
            backend.selectedPortIndex = backend.availablePorts.indexOf(
                        "UDP " + listeningPort + " (OSC)")
            verify(backend.selectedPortIndex >= 0)
        }

        function cleanupTestCase() {
            if (backend.isRunning)
                backend.stopEmulation()
            window.destroy()
        }

        function init() {
            mouseClick(item("startButton"))
            verify(backend.isRunning, "listening on UDP " + listeningPort)
        }

        function cleanup() {
            if (backend.isRunning)
                mouseClick(item("stopButton"))
        }

        function test_receivedChannelsShowUntilStop() {
            const swatch = item("rgbSwatch")
            const numbers = item("rgbValues")
            compare(numbers.text, "R 0  G 0  B 0")
            send(1, 255)
            send(2, 128)
            send(3, 64)
            send(300, 200)

            tryCompare(numbers, "text", "R 255  G 128  B 64")
            verify(colourIs(swatch.color, 255, 128, 64), String(swatch.color))
            tryVerify(() => colourIs(monitor().cell(300).color, 200, 200, 200), 2000,
                      "cell 300 as bright as its value")
            verify(colourIs(monitor().cell(1).color, 255, 255, 255))
            compare(brightness(299), 0)
            compare(brightness(301), 0)

            mouseClick(item("stopButton"))
            compare(backend.isRunning, false)
            compare(numbers.text, "R 0  G 0  B 0")
            verify(colourIs(swatch.color, 0, 0, 0))
            for (const channel of [1, 2, 3, 300])
                compare(brightness(channel), 0, "channel " + channel)
        }

        // What the receive queue could not take shows in the status panel, named for a screen
        // reader, and a new start counts afresh.
        function test_droppedDatagramsShow() {
            const dropped = item("droppedLine")
            verify(!dropped.visible)
            for (let i = 0; i < 3; ++i)
                verify(oscSender.sendTooLarge(listeningPort))
            tryCompare(dropped, "text", "dropped 3", 5000)
            verify(dropped.visible)
            compare(dropped.Accessible.name, "dropped 3")
            mouseClick(item("stopButton"))
            compare(dropped.text, "dropped 3")
            mouseClick(item("startButton"))
            verify(!dropped.visible)
        }

        function test_hoverNamesTheChannel() {
            send(300, 77)
            tryVerify(() => colourIs(monitor().cell(300).color, 77, 77, 77), 2000)
            const cell = monitor().cell(300)
            const hoverArea = findChild(monitor(), "monitorHoverArea")
            mouseMove(cell, cell.width / 2, cell.height / 2)
            tryCompare(hoverArea, "channel", 300)
            compare(hoverArea.ToolTip.text, "Channel 300: 77")
            verify(hoverArea.ToolTip.visible)
            const last = monitor().cell(512)
            mouseMove(last, last.width - 1, last.height - 1)
            tryCompare(hoverArea, "channel", 512)
            compare(hoverArea.ToolTip.text, "Channel 512: 0")
            mouseMove(monitor(), 0, 0)
            tryCompare(hoverArea, "channel", 0)
        }

        // A hidden monitor reads nothing; shown again, it shows the buffer as it is by then.
        function test_shownAgainCatchesUp() {
            send(300, 90)
            tryVerify(() => colourIs(monitor().cell(300).color, 90, 90, 90), 2000)
            item("monitorToggle").checked = false
            send(300, 30)
            tryCompare(backend, "packetCount", 2, 2000)
            compare(backend.getChannelValue(300), 30)
            item("monitorToggle").checked = true
            verify(colourIs(monitor().cell(300).color, 30, 30, 30))
        }

        function test_fitsTheSmallestWindow() {
            window.width = window.minimumWidth
            window.height = window.minimumHeight
            waitForRendering(window.contentItem)
            const panel = item("monitorPanel")
            const grid = findChild(monitor(), "monitorGrid")
            const lastCell = monitor().cell(512)
            const right = lastCell.mapToItem(window.contentItem, lastCell.width, 0).x
            verify(right <= panel.x + panel.width, "the 64th column inside the panel")
            verify(lastCell.width >= 8, "cells " + lastCell.width + " px wide")
            compare(grid.height, 8 * 10 - 1)
            window.width = 1400
            window.height = 900
        }

        // The host field against the real backend's rules: the form as it is typed, a name
        // that resolves nowhere once it is handed over, and a name /etc/hosts knows.
        function test_hostFieldMarksWhatCannotBeUsed_data() {
            return [
                { tag: "bad IPv4", typed: "999.1.1.1", commit: false,
                  problem: "not a valid IPv4 address" },
                { tag: "blank inside", typed: "my host", commit: false,
                  problem: "not an IP address or host name (letters, digits, '-' and '.' only)" },
                { tag: "unresolvable name", typed: "nothing-here.invalid", commit: true,
                  problem: "cannot be resolved: " },
                { tag: "localhost", typed: "localhost", commit: true, problem: "" },
                { tag: "IPv6 in brackets", typed: "[::1]", commit: true, problem: "" },
            ]
        }

        function test_hostFieldMarksWhatCannotBeUsed(data) {
            item("targetToggle").checked = true
            const field = item("oscHostField")
            field.forceActiveFocus()
            field.selectAll()
            typeText(data.typed)
            if (data.commit)
                keyClick(Qt.Key_Return)
            if (data.problem === "") {
                tryCompare(backend, "oscTargetHostProblem", "", 5000)
                compare(field.problem, "")
                verify(!Qt.colorEqual(field.color, field.Material.color(Material.Red)))
            } else {
                tryVerify(() => field.problem.startsWith(data.problem), 5000, field.problem)
                verify(Qt.colorEqual(field.color, field.Material.color(Material.Red)))
                verify(field.ToolTip.text.endsWith(field.problem))
            }
            field.selectAll()
            typeText("127.0.0.1")
            keyClick(Qt.Key_Return)
            compare(backend.oscTargetHost, "127.0.0.1")
        }
    }
}
