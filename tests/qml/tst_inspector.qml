import QtQuick
import QtQuick.Controls
import QtTest
import "../../qml/inspector"

Item {
    id: root
    width: 900
    height: 400

    Component {
        id: panelComponent
        InspectorPanel {
            width: 900
            height: 300
        }
    }

    // What the clipboard holds, read back the way the panel writes it.
    TextEdit {
        id: clipboardReader
        visible: false
        textFormat: TextEdit.PlainText
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }

    TestCase {
        name: "Inspector"
        when: windowShown

        property var panel: null

        function init() {
            failOnWarning(/.*/)
            backend.reset()
            panel = createTemporaryObject(panelComponent, root)
            verify(panel)
            waitForRendering(panel)
            backend.calls = []
        }

        function item(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function packet(n, direction, address) {
            const time = "12:00:" + String(n % 60).padStart(2, "0") + ".000"
            return {
                time: time, direction: direction, peer: "127.0.0.1:8000", address: address,
                typeTags: ",f", arguments: String(n / 100), timeTag: "",
                line: direction + " " + address + " ,f " + n / 100
                      + (direction === "RX" ? " from " : " to ") + "127.0.0.1:8000 at " + time
            }
        }

        function addPackets(from, to) {
            for (let n = from; n < to; ++n)
                backend.inspectorModel.append(packet(n, n % 2 === 0 ? "RX" : "TX",
                                                     "/deck" + (n % 3 + 1) + "/volume"))
            backend.inspectorModel.totalCount += to - from
        }

        function rowItem(row) {
            const list = item("inspectorList")
            list.positionViewAtIndex(row, ListView.Contain)
            const found = list.itemAtIndex(row)
            verify(found, "row " + row)
            return found
        }

        function test_bundleTimeTag_data() {
            return [
                { tag: "a plain message", timeTag: "", text: "0.05" },
                { tag: "a bundle for now", timeTag: "immediately",
                  text: "0.05  (bundle, immediately)" },
                { tag: "a bundle for later", timeTag: "2024-05-01T12:30:00.250Z",
                  text: "0.05  (bundle at 2024-05-01T12:30:00.250Z)" },
            ]
        }

        function test_bundleTimeTag(data) {
            const row = packet(5, "RX", "/deck1/volume")
            row.timeTag = data.timeTag
            backend.inspectorModel.append(row)
            compare(findChild(rowItem(0), "argumentsCell").text, data.text)
        }

        function test_accessibleNames() {
            const names = {
                inspectorFilter: "Filter", inspectorPauseButton: "Pause",
                inspectorClearButton: "Clear", inspectorCopyButton: "Copy",
                inspectorDirectionBoth: "Both", inspectorDirectionRX: "RX",
                inspectorDirectionTX: "TX", inspectorPacketsTab: "Packets",
                inspectorAddressesTab: "Addresses", inspectorList: "Packets",
                addressList: "Addresses", inspectorSendAgainButton: "Send again",
                inspectorEditInSenderButton: "Edit in sender"
            }
            for (const name in names)
                compare(item(name).Accessible.name, names[name], name)
            compare(panel.Accessible.name, "Inspector")
        }

        function test_filterIsWrittenAsTyped() {
            const field = item("inspectorFilter")
            field.forceActiveFocus()
            for (const ch of "/deck*")
                keyClick(ch)
            compare(backend.inspectorModel.filterPattern, "/deck*")
            compare(backend.calls[backend.calls.length - 1],
                    ["inspectorModel.filterPattern", "/deck*"])
            compare(field.problem, "")
            compare(field.ToolTip.visible, false)
        }

        function test_invalidFilterIsMarked() {
            const field = item("inspectorFilter")
            field.forceActiveFocus()
            for (const ch of "/deck[1")
                keyClick(ch)
            compare(field.problem, "unbalanced bracket or brace")
            compare(field.color, Qt.color("#f44336"), "Material's red error colour")
            compare(field.ToolTip.text, "Not an OSC address pattern: unbalanced bracket or brace")
            verify(field.ToolTip.visible)
            compare(field.Accessible.description, "unbalanced bracket or brace")
            keyClick("]")
            compare(field.problem, "")
            tryVerify(() => !field.ToolTip.visible)
            verify(field.color !== Qt.color("#f44336"))
        }

        function test_directionChoice() {
            mouseClick(item("inspectorDirectionTX"))
            compare(backend.inspectorModel.directionFilter, 2)
            verify(item("inspectorDirectionTX").lit)
            verify(!item("inspectorDirectionBoth").lit)
            mouseClick(item("inspectorDirectionTX"))
            compare(backend.inspectorModel.directionFilter, 2, "choosing it again keeps it")
            mouseClick(item("inspectorDirectionRX"))
            mouseClick(item("inspectorDirectionBoth"))
            compare(backend.calls, [["inspectorModel.directionFilter", 2],
                                    ["inspectorModel.directionFilter", 1],
                                    ["inspectorModel.directionFilter", 0]])
        }

        function test_pauseAndClearCallThrough() {
            addPackets(0, 5)
            const pause = item("inspectorPauseButton")
            mouseClick(pause)
            verify(backend.inspectorModel.paused)
            verify(pause.lit)
            verify(pause.Accessible.checked)
            mouseClick(pause)
            verify(!backend.inspectorModel.paused)
            mouseClick(item("inspectorClearButton"))
            compare(backend.calls, [["inspectorModel.paused", true],
                                    ["inspectorModel.paused", false],
                                    ["inspectorModel.clear"]])
            compare(item("inspectorList").count, 0)
            compare(item("inspectorCount").text, "0 packets")
        }

        function test_rowsShowTheirColumns() {
            addPackets(0, 3)
            compare(item("inspectorCount").text, "3 packets")
            const texts = []
            const cells = rowItem(1).children[0].children
            for (let i = 0; i < cells.length; ++i)
                texts.push(cells[i].text)
            compare(texts, ["12:00:01.000", "TX", "127.0.0.1:8000", "/deck2/volume", ",f", "0.01"])
        }

        function test_followsTheNewestRowUnlessScrolledUp() {
            const list = item("inspectorList")
            addPackets(0, 200)
            tryVerify(() => list.atYEnd)
            addPackets(200, 210)
            tryVerify(() => list.atYEnd && list.indexAt(5, list.contentY + list.height - 4) === 209)
            // The user scrolls up, by the scroll bar's handle (the wheel's motion is animated):
            // new rows no longer move the view.
            const bar = list.ScrollBar.vertical
            const handleY = () => (bar.position + bar.size / 2) * bar.height
            mouseDrag(bar, bar.width / 2, handleY(), 0, -40)
            verify(!list.atYEnd)
            verify(!list.followsNewest)
            const top = list.contentY
            addPackets(210, 220)
            wait(50)
            fuzzyCompare(list.contentY, top, 1)
            // Dragged back to the end, it follows again.
            mouseDrag(bar, bar.width / 2, handleY(), 0, bar.height)
            verify(list.atYEnd)
            verify(list.followsNewest)
            addPackets(220, 230)
            tryVerify(() => list.indexAt(5, list.contentY + list.height - 4) === 229)
            // At the cap the oldest rows go as new ones come: the view keeps following.
            backend.inspectorModel.remove(0, 50)
            addPackets(230, 240)
            tryVerify(() => list.indexAt(5, list.contentY + list.height - 4) === 189)
            verify(list.followsNewest)
        }

        function test_selection_data() {
            return [
                { tag: "click", clicks: [[2, Qt.NoModifier]], rows: [2] },
                { tag: "click moves", clicks: [[2, Qt.NoModifier], [4, Qt.NoModifier]], rows: [4] },
                { tag: "shift-click extends", clicks: [[1, Qt.NoModifier], [4, Qt.ShiftModifier]],
                  rows: [1, 2, 3, 4] },
                { tag: "shift-click upwards", clicks: [[4, Qt.NoModifier], [2, Qt.ShiftModifier]],
                  rows: [2, 3, 4] },
                { tag: "ctrl-click adds", clicks: [[4, Qt.NoModifier], [1, Qt.ControlModifier]],
                  rows: [1, 4] },
                { tag: "ctrl-click removes", clicks: [[1, Qt.NoModifier], [3, Qt.ControlModifier],
                                                      [1, Qt.ControlModifier]], rows: [3] },
            ]
        }

        function test_selection(data) {
            addPackets(0, 6)
            for (const [row, modifiers] of data.clicks)
                mouseClick(rowItem(row), 10, 8, Qt.LeftButton, modifiers)
            const list = item("inspectorList")
            compare(list.selectedRows, data.rows)
            for (let row = 0; row < 6; ++row)
                compare(rowItem(row).color === Qt.color("#1f3a47"), data.rows.indexOf(row) >= 0,
                        "row " + row + " highlighted")
        }

        function copiedText() {
            clipboardReader.text = ""
            clipboardReader.paste()
            return clipboardReader.text
        }

        function test_copyButtonAndKeys_data() {
            return [
                { tag: "button", byKey: false },
                { tag: "ctrl+c", byKey: true },
            ]
        }

        function test_copyButtonAndKeys(data) {
            addPackets(0, 6)
            verify(!item("inspectorCopyButton").enabled, "nothing to copy yet")
            mouseClick(rowItem(1))
            mouseClick(rowItem(3), 10, 8, Qt.LeftButton, Qt.ShiftModifier)
            if (data.byKey)
                keySequence(StandardKey.Copy)
            else
                mouseClick(item("inspectorCopyButton"))
            compare(backend.calls, [["inspectorModel.copyText", [1, 2, 3]]])
            compare(copiedText(), [1, 2, 3].map(n => backend.inspectorModel.get(n).line).join("\n"))
        }

        // A fault's row (no address) has no message to send or edit.
        function test_sendAgainAndEditInSender() {
            addPackets(0, 4)
            backend.inspectorModel.setProperty(2, "address", "")
            const sendAgain = item("inspectorSendAgainButton")
            const edit = item("inspectorEditInSenderButton")
            verify(!sendAgain.enabled && !edit.enabled, "nothing selected")
            const requests = signalSpy.createObject(panel, {target: panel,
                                                           signalName: "editInSenderRequested"})
            mouseClick(rowItem(1))
            mouseClick(rowItem(3), 10, 8, Qt.LeftButton, Qt.ShiftModifier)
            verify(sendAgain.enabled, "two messages and a fault")
            verify(!edit.enabled, "one message at a time")
            mouseClick(sendAgain)
            compare(backend.calls, [["sendInspectorRowAgain", 1], ["sendInspectorRowAgain", 3]])

            mouseClick(rowItem(2))
            verify(!sendAgain.enabled && !edit.enabled, "a fault alone")
            mouseClick(rowItem(1))
            verify(edit.enabled)
            mouseClick(edit)
            compare(requests.count, 1)
            compare(requests.signalArguments[0][0], "/deck2/volume ,f 0.01")
        }

        function test_rowsDroppedAtTheFrontMoveTheSelection() {
            addPackets(0, 8)
            mouseClick(rowItem(3))
            mouseClick(rowItem(5), 10, 8, Qt.LeftButton, Qt.ShiftModifier)
            backend.inspectorModel.remove(0, 4)
            compare(item("inspectorList").selectedRows, [0, 1])
            backend.inspectorModel.remove(1, 1)
            compare(item("inspectorList").selectedRows, [], "a removal elsewhere drops it")
        }

        function test_addressesView() {
            backend.addressStatsModel.append({ address: "/deck1/volume", count: 12, rate: 2.5,
                                               lastValue: "0.5" })
            mouseClick(item("inspectorAddressesTab"))
            const list = item("addressList")
            verify(list.visible)
            verify(!item("inspectorList").visible)
            tryVerify(() => list.itemAtIndex(0) !== null)
            const cells = list.itemAtIndex(0).children[0].children
            const texts = []
            for (let i = 0; i < cells.length; ++i)
                texts.push(cells[i].text)
            compare(texts, ["/deck1/volume", "12", "2.5", "0.5"])
            mouseClick(item("inspectorPacketsTab"))
            verify(item("inspectorList").visible)
        }
    }
}
