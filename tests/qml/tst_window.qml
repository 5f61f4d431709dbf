import QtCore
import QtQuick
import QtQuick.Controls
import QtTest
import Qt.labs.settings as Labs
import "../../qml/controls/Paths.js" as Paths

Item {
    id: root
    width: 100
    height: 100

    // What the panels keep in the window's settings file besides the layout: every test starts
    // without a listening port of the user's own and without lines sent before.
    component StoredChoices: Labs.Settings {
        fileName: Paths.localPath(StandardPaths.writableLocation(StandardPaths.AppConfigLocation))
                  + "/ui.ini"
    }

    StoredChoices {
        id: storedListening
        category: "Listening"
    }

    StoredChoices {
        id: storedSender
        category: "Sender"
    }

    TestCase {
        id: testCase
        name: "Window"
        when: windowShown

        property var window: null

        function item(name) {
            const found = findChild(window.contentItem, name)
            verify(found, name)
            return found
        }

        // Whether the named item exists and is shown: a panel is only made once it is shown.
        function isShown(name) {
            const found = findChild(window.contentItem, name)
            return found !== null && found.visible
        }

        function init() {
            // A member of the backend that the window uses and the fake lacks shows as a warning.
            failOnWarning(/.*/)
            backend.reset()
            storedListening.setValue("otherPort", 0)
            storedListening.setValue("listenOnOtherPort", false)
            storedSender.setValue("history", "[]")
            storedListening.sync()
            storedSender.sync()
            const component = Qt.createComponent(Qt.resolvedUrl("../../qml/main.qml"))
            compare(component.status, Component.Ready, component.errorString())
            window = createTemporaryObject(component, root)
            verify(window)
            waitForRendering(window.contentItem)
            // Layout choices persist between windows; every test starts from the defaults.
            item("statusToggle").checked = false
            item("monitorToggle").checked = false
            item("portToggle").checked = false
            item("targetToggle").checked = true
            item("logToggle").checked = true
            item("inspectorToggle").checked = false
            item("followHostToggle").checked = true
            backend.calls = []
        }

        function typeText(text) {
            for (const ch of text)
                keyClick(ch)
        }

        function line(level, text) {
            return "[12:00:00] " + level + text
        }

        function test_logColor_data() {
            return [
                { tag: "critical", msg: line("[CRITICAL] ", "Protocol Error: x"), color: "#f44336" },
                { tag: "fatal", msg: line("[FATAL] ", "x"), color: "#f44336" },
                { tag: "warning", msg: line("[WARNING] ", "Trimbal is not running."), color: "#ff9800" },
                { tag: "warning and critical", msg: line("[WARNING] ", "seen [CRITICAL] here"),
                  color: "#f44336" },
                { tag: "debug", msg: line("[DEBUG] ", "x"), color: "#9e9e9e" },
                { tag: "info", msg: line("[INFO] ", "OSC emulation stopped."), color: "#ffffff" },
                { tag: "untagged", msg: "[12:00:00] plain", color: "#ffffff" },
                { tag: "marker anywhere", msg: "text [DEBUG]", color: "#9e9e9e" },
            ]
        }

        function test_logColor(data) {
            compare(window.logColor(data.msg), data.color)
        }

        function test_firstWindowLooks() {
            compare(window.title, "Kestrava Trimbal")
            compare([window.width, window.height], [1400, 900])
            compare([window.minimumWidth, window.minimumHeight], [900, 560])
            compare(isShown("statusPanel"), false)
            compare(isShown("portPanel"), false)
            compare(item("targetPanel").visible, true)
            compare(item("logPanel").visible, true)
            compare(item("footer").visible, false)
        }

        function test_footer() {
            mouseClick(item("logToggle"))
            compare(item("logPanel").visible, false)
            compare(item("footer").visible, false, "no footer while the log is empty")
            const warning = line("[WARNING] ", "Nobody is listening")
            backend.logMessages = [line("[INFO] ", "first"), warning]
            compare(window.lastLogMessage, warning)
            verify(item("footer").visible)
            const footerLine = item("footerLine")
            compare(footerLine.text, warning)
            compare(footerLine.color, "#ff9800")
            compare(footerLine.Accessible.name, warning)
            mouseClick(item("showLogButton"))
            verify(item("logToggle").checked)
            verify(item("logPanel").visible)
            compare(item("footer").visible, false)
        }

        function test_hidingTheLogGivesItsHeightToTheDesk() {
            const desk = item("deskView")
            const logPanel = item("logPanel")
            compare(logPanel.height, 200)
            const deskHeight = desk.height
            mouseClick(item("hideLogButton"))
            verify(!item("logToggle").checked)
            tryVerify(() => desk.height > deskHeight + 200)
            item("logToggle").checked = true
            tryCompare(desk, "height", deskHeight)
            compare(logPanel.height, 200)
        }

        // The inspector shares the log's pane, to its left; either alone takes the whole width.
        function test_inspectorBesideTheLog() {
            const logPanel = item("logPanel")
            const desk = item("deskView")
            const deskHeight = desk.height
            const fullWidth = logPanel.width
            verify(!isShown("inspectorPanel"))
            mouseClick(item("inspectorToggle"))
            const inspector = item("inspectorPanel")
            verify(inspector.visible)
            tryVerify(() => logPanel.x > inspector.x + inspector.width)
            verify(inspector.width > logPanel.width)
            compare(inspector.height, logPanel.height)
            compare(desk.height, deskHeight, "the desk keeps its height")
            mouseClick(item("hideLogButton"))
            tryCompare(inspector, "width", fullWidth)
            compare(desk.height, deskHeight, "the inspector keeps the pane")
            mouseClick(item("inspectorToggle"))
            tryVerify(() => desk.height > deskHeight + 200)
        }

        function test_followHostChoiceReachesTheBackend() {
            mouseClick(item("followHostToggle"))
            compare(backend.followHost, false)
            mouseClick(item("followHostToggle"))
            compare(backend.followHost, true)
            compare(backend.calls, [["followHost", false], ["followHost", true]])
        }

        function test_statusPanel_data() {
            return [
                { tag: "stopped", running: false, status: "Stopped", packets: 0, port: 8000,
                  statusLine: "Stopped", detail: "Select OSC UDP port and device to start",
                  indicator: "#f44336" },
                { tag: "empty status", running: false, status: "", packets: 0, port: 8000,
                  statusLine: "Ready (waiting for OSC)",
                  detail: "Select OSC UDP port and device to start", indicator: "#f44336" },
                { tag: "listening", running: true, status: "Listening OSC on UDP 9000", packets: 3,
                  port: 9000, statusLine: "Listening OSC on UDP 9000",
                  detail: "Packets: 3 | Port: 9000", indicator: "#4caf50" },
            ]
        }

        function test_statusPanel(data) {
            mouseClick(item("statusToggle"))
            verify(item("statusPanel").visible)
            backend.isRunning = data.running
            backend.statusMessage = data.status
            backend.packetCount = data.packets
            backend.baudRate = data.port
            compare(item("statusLine").text, data.statusLine)
            compare(item("statusLine").Accessible.name, data.statusLine)
            compare(item("detailLine").text, data.detail)
            compare(item("detailLine").Accessible.name, data.detail)
            compare(item("runningIndicator").color, data.indicator)
        }

        function test_droppedDatagrams_data() {
            return [
                { tag: "none", dropped: 0, visible: false },
                { tag: "a few", dropped: 12, visible: true, text: "dropped 12" },
                { tag: "many", dropped: 46362, visible: true, text: "dropped 46,362" },
                { tag: "beyond 32 bits", dropped: 5000000000, visible: true,
                  text: "dropped 5,000,000,000" },
            ]
        }

        function test_droppedDatagrams(data) {
            mouseClick(item("statusToggle"))
            verify(item("statusPanel").visible)
            backend.isRunning = true
            backend.droppedDatagrams = data.dropped
            compare(item("droppedLine").visible, data.visible)
            if (data.visible) {
                compare(item("droppedLine").text, data.text)
                compare(item("droppedLine").Accessible.name, data.text)
            }
            backend.droppedDatagrams = 0
        }

        function test_enabling_data() {
            return [
                { tag: "stopped", running: false, ports: ["UDP 9000 (OSC)"], index: 0,
                  portControls: true, start: true, stop: false },
                { tag: "running", running: true, ports: ["UDP 9000 (OSC)"], index: 0,
                  portControls: false, start: false, stop: true },
                { tag: "no port", running: false, ports: [], index: -1,
                  portControls: true, start: false, stop: false },
            ]
        }

        function test_enabling(data) {
            item("portToggle").checked = true
            backend.availablePorts = data.ports
            backend.selectedPortIndex = data.index
            backend.isRunning = data.running
            compare(item("portComboBox").currentIndex, data.index)
            compare(item("portComboBox").enabled, data.portControls)
            compare(item("refreshButton").enabled, data.portControls)
            compare(item("deviceComboBox").enabled, data.portControls)
            compare(item("startButton").enabled, data.start)
            compare(item("stopButton").enabled, data.stop)
        }

        function test_portPanelCallsTheBackend() {
            mouseClick(item("portToggle"))
            waitForItemPolished(item("portPanel").children[0])
            mouseClick(item("refreshButton"))
            mouseClick(item("startButton"))
            backend.isRunning = true
            mouseClick(item("stopButton"))
            compare(backend.calls, [["refreshPorts"], ["startEmulation"], ["stopEmulation"]])
            backend.isRunning = false
            backend.calls = []
            const combo = item("portComboBox")
            combo.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(combo.currentIndex, 1)
            compare(backend.calls, [["selectedPortIndex", 1]])
        }

        // A text that does not read as a packet is marked with its column and reason and sent
        // neither by Enter nor by the button; a sent one is walked back to with Up.
        function test_senderLine() {
            const field = item("oscMessageField")
            const send = item("sendMessageButton")
            compare(field.Accessible.name, "OSC message")
            compare(send.Accessible.name, "Send OSC message")
            verify(!send.enabled, "nothing to send")
            field.forceActiveFocus()
            typeText("deck1/play ,T")
            compare(field.Accessible.description, "column 1: an OSC address starts with '/'")
            compare(field.ToolTip.text, "Not an OSC packet: column 1: an OSC address starts with '/'")
            verify(field.ToolTip.visible)
            verify(!send.enabled)
            keyClick(Qt.Key_Return)
            compare(backend.calls, [], "nothing sent")

            field.selectAll()
            typeText("/deck1/play ,T")
            compare(field.Accessible.description, "")
            verify(send.enabled)
            keyClick(Qt.Key_Return)
            compare(backend.calls, [["sendOscText", "/deck1/play ,T"]])
            mouseClick(send)
            compare(backend.calls.length, 2, "the button sends too")

            field.forceActiveFocus()
            field.selectAll()
            typeText("/draft")
            keyClick(Qt.Key_Up)
            compare(field.text, "/deck1/play ,T")
            keyClick(Qt.Key_Down)
            compare(field.text, "/draft")
        }

        // Up walks back from the newest line sent, a line sent again is not listed twice, and at
        // most 50 are kept.
        function test_senderHistory() {
            const field = item("oscMessageField")
            field.forceActiveFocus()
            for (let n = 0; n < 55; ++n) {
                field.text = "/line ,i " + n
                keyClick(Qt.Key_Return)
            }
            field.text = "/line ,i 52"
            keyClick(Qt.Key_Return)
            field.text = ""
            const walked = []
            for (let n = 0; n < 60; ++n) {
                keyClick(Qt.Key_Up)
                if (walked[walked.length - 1] !== field.text)
                    walked.push(field.text)
            }
            compare(walked.length, 50)
            compare(walked.slice(0, 3), ["/line ,i 52", "/line ,i 54", "/line ,i 53"])
            compare(walked[49], "/line ,i 5")
            for (let n = 0; n < 60; ++n)
                keyClick(Qt.Key_Down)
            compare(field.text, "", "back to the line being written")
        }

        // The inspector's row lands on the sender line, and the target panel shows to hold it.
        function test_editInSenderFromTheInspector() {
            item("inspectorToggle").checked = true
            item("targetToggle").checked = false
            backend.inspectorModel.append({
                time: "12:00:00.000", direction: "RX", peer: "127.0.0.1:9000",
                address: "/deck1/eq/low", typeTags: ",f", arguments: "0.3",
                timeTag: "immediately", line: "RX [bundle immediately] /deck1/eq/low ,f 0.3"
            })
            const list = item("inspectorList")
            tryVerify(() => list.itemAtIndex(0) !== null, 1000, "the row shown")
            mouseClick(list.itemAtIndex(0))
            mouseClick(item("inspectorEditInSenderButton"))
            verify(isShown("targetPanel"))
            const field = item("oscMessageField")
            compare(field.text, "[bundle immediately] /deck1/eq/low ,f 0.3")
            verify(field.activeFocus)
        }

        function test_otherListeningPort() {
            item("portToggle").checked = true
            const combo = item("portComboBox")
            compare(combo.count, 3)
            compare(combo.textAt(2), "Other port…")
            verify(!item("listeningPortField").visible)
            combo.forceActiveFocus()
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(combo.currentIndex, 2)
            compare(backend.listensOnOtherPort, true)
            compare(backend.selectedPortIndex, 1, "the fixed ports keep their index")
            const field = item("listeningPortField")
            verify(field.visible)
            compare(field.Accessible.name, "Listening port")
            verify(!item("startButton").enabled, "no port typed yet")
            field.forceActiveFocus()
            typeText("0")
            compare(field.Accessible.description, "a port is a whole number from 1 to 65535")
            verify(!item("startButton").enabled)
            compare(backend.otherListeningPort, 0, "not taken")
            field.selectAll()
            typeText("70000")
            compare(field.Accessible.description, "a port is a whole number from 1 to 65535")
            verify(!item("startButton").enabled)
            compare(backend.otherListeningPort, 7000, "the last number that was a port")
            field.selectAll()
            typeText("9123")
            compare(field.Accessible.description, "")
            compare(backend.otherListeningPort, 9123)
            verify(item("startButton").enabled)

            backend.listeningPortProblem = "UDP port 9123 is held by pd (pid 7); UDP port 9124 is free"
            backend.suggestedListeningPort = 9124
            compare(item("listeningPortProblem").Accessible.name, backend.listeningPortProblem)
            const use = item("useSuggestedPortButton")
            compare(use.Accessible.name, "Use 9124")
            mouseClick(use)
            compare(backend.otherListeningPort, 9124)
            compare(field.text, "9124")

            combo.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(backend.listensOnOtherPort, false)
            compare(backend.selectedPortIndex, 1)
            verify(!field.visible)
        }

        function test_hostIsWrittenWhenEditingFinishes() {
            const field = item("oscHostField")
            compare(field.text, "127.0.0.1")
            compare(field.placeholderText, "Host")
            field.forceActiveFocus()
            field.selectAll()
            typeText("10.1.2.3")
            compare(field.text, "10.1.2.3")
            compare(backend.calls, [], "no write on each keystroke")
            keyClick(Qt.Key_Return)
            compare(backend.calls, [["oscTargetHost", "10.1.2.3"]])
        }

        function test_targetPort_data() {
            return [
                { tag: "typed", typed: "9001", value: 9001 },
                { tag: "above the range", typed: "70000", value: 65535 },
                { tag: "below the range", typed: "0", value: 1 },
            ]
        }

        function test_targetPort(data) {
            const spin = item("oscPortField")
            compare(spin.value, 8000)
            compare(spin.contentItem.text, "8000")
            spin.contentItem.forceActiveFocus()
            spin.contentItem.selectAll()
            typeText(data.typed)
            keyClick(Qt.Key_Return)
            compare(spin.value, data.value)
            compare(backend.oscTargetPort, data.value)
        }

        function test_sendOptions() {
            mouseClick(item("intValuesCheck"))
            mouseClick(item("bundleCheck"))
            compare(backend.calls, [["sendIntValues", true], ["sendAsBundle", true]])
            backend.sendAsBundle = false
            compare(item("bundleCheck").checked, false)
        }

        function test_testButtonPressesAndReleasesPlay() {
            mouseClick(item("testButton"))
            compare(backend.calls, [["sendOscToAddress", "/deck1/play", 255],
                                    ["sendOscToAddress", "/deck1/play", 0]])
        }

        function test_logList() {
            const list = item("logListView")
            const lines = []
            for (let i = 0; i < 120; ++i)
                lines.push(line(i % 2 ? "[WARNING] " : "[INFO] ", "line " + i))
            // Laid out, scrolled to its end and the newest line's row made: the rows come with the
            // next polish of the view, and an empty view is at its end as well.
            const newestShown = () => list.contentHeight > list.height && list.atYEnd
                                      && list.itemAtIndex(list.count - 1) !== null
            backend.logMessages = lines
            tryVerify(newestShown, 1000, "the newest line is shown")
            // At the 500-line cap the count stays the same, and the newest line still shows.
            backend.logMessages = lines.slice(1).concat([line("[INFO] ", "newest")])
            tryVerify(() => newestShown()
                      && list.itemAtIndex(list.count - 1).children[0].text === line("[INFO] ",
                                                                                      "newest"))
            compare(list.count, 120)
            const row = list.itemAtIndex(list.count - 1)
            verify(row)
            compare(row.color, "#252525")
            compare(row.children[0].text, line("[INFO] ", "newest"))
            compare(row.children[0].color, "#ffffff")
            compare(list.itemAtIndex(list.count - 2).children[0].color, "#ff9800")
            mouseClick(item("clearLogButton"))
            compare(backend.calls, [["clearLog"]])
        }

        // Rows for the log or the inspector, numbered from `from` up to `to`; past `keptRows`
        // the oldest go, as the backend keeps a capped number of lines and packets.
        readonly property int keptRows: 150

        function addRows(listName, from, to) {
            if (listName === "logListView") {
                const lines = backend.logMessages.slice()
                for (let n = from; n < to; ++n)
                    lines.push(line("[INFO] ", "line " + n + (n % 4 === 0
                                                               ? " wrapped in a narrow log".repeat(6)
                                                               : "")))
                backend.logMessages = lines.slice(-keptRows)
                return
            }
            const packets = backend.inspectorModel
            for (let n = from; n < to; ++n) {
                packets.append({
                    time: "12:00:00.000", direction: "TX", peer: "127.0.0.1:8000",
                    address: "/deck1/volume", typeTags: ",f", arguments: String(n / 1000),
                    timeTag: "", line: "TX /deck1/volume ,f " + n / 1000
                })
                if (packets.count > keptRows)
                    packets.remove(0)
            }
            packets.totalCount += to - from
        }

        function showsNewest(list) {
            return list.visible && list.count > 0 && list.atYEnd
                   && list.indexAt(8, list.contentY + list.height - 4) === list.count - 1
        }

        function togglePanel(name) {
            const toggle = item(name)
            toggle.checked = !toggle.checked
        }

        function test_listsFollowTheNewestRow_data() {
            const rows = []
            for (const list of ["logListView", "inspectorList"]) {
                for (const toggle of ["statusToggle", "monitorToggle", "portToggle",
                                      "targetToggle", "logToggle", "inspectorToggle"])
                    rows.push({ tag: list + ", " + toggle, list: list, toggle: toggle })
            }
            return rows
        }

        // The log and the inspector keep their newest row in view whatever the window does
        // around them, until the user scrolls away; back at the end, they follow again.
        function test_listsFollowTheNewestRow(data) {
            item("inspectorToggle").checked = true
            const list = item(data.list)
            addRows(data.list, 0, 200)
            tryVerify(() => showsNewest(list), 2000, "the newest row shown")

            // A panel toggled and toggled back, with rows coming while it is away.
            togglePanel(data.toggle)
            addRows(data.list, 200, 210)
            togglePanel(data.toggle)
            tryVerify(() => showsNewest(list), 2000, "the newest row shown after the panel")
            addRows(data.list, 210, 220)
            tryVerify(() => showsNewest(list), 2000, "new rows followed after the panel")

            // The user scrolls up: neither new rows nor panels bring the view back down.
            mouseWheel(list, list.width / 2, list.height / 2, 0, 360)
            tryVerify(() => !list.moving && !list.atYEnd, 2000, "scrolled up")
            addRows(data.list, 220, 230)
            togglePanel(data.toggle)
            togglePanel(data.toggle)
            addRows(data.list, 230, 240)
            waitForRendering(window.contentItem)
            verify(list.indexAt(8, list.contentY + list.height - 4) < list.count - 1,
                   "the view stays where the user left it")

            // Scrolled back to the end, it follows again.
            mouseWheel(list, list.width / 2, list.height / 2, 0, -12000)
            tryVerify(() => !list.moving && list.atYEnd, 3000, "back at the end")
            addRows(data.list, 240, 250)
            tryVerify(() => showsNewest(list), 2000, "new rows followed again")
        }

        // A close that the desk's document holds back (saves still being written, unsaved edits)
        // leaves the window open, shows what the document asks meanwhile, and goes ahead once
        // the document says so.
        function test_closeGoesAheadWhenTheDeskDocumentAllows() {
            backend.deskDocument.closesAtOnce = false
            window.close()
            verify(window.visible, "the window stays while the document holds the close")
            compare(findChild(item("deskView"), "unsavedChangesDialog"), null, "nothing asked yet")
            backend.deskDocument.questionText = "The desk has changes that are not saved."
            backend.deskDocument.question = "unsaved"
            tryVerify(() => findChild(item("deskView"), "unsavedChangesDialog") !== null)
            const dialog = findChild(item("deskView"), "unsavedChangesDialog")
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "unsavedDiscardButton"))
            compare(backend.calls, [["deskDocument.answer", "discard"]])
            verify(window.visible, "the window waits for the document")
            backend.deskDocument.closesAtOnce = true
            backend.deskDocument.readyToClose()
            tryCompare(window, "visible", false)
        }

        // The panels that are not shown are not made; one shown once is kept, with what it
        // holds, when it is hidden again.
        function test_panelsAreMadeWhenFirstShown() {
            // Closing stores the first-run choices that init() made, and the next window starts
            // from them.
            window.close()
            const fresh = createTemporaryObject(
                            Qt.createComponent(Qt.resolvedUrl("../../qml/main.qml")), root)
            verify(fresh)
            waitForRendering(fresh.contentItem)
            for (const name of ["statusPanel", "monitorPanel", "channelMonitor", "portPanel",
                                "inspectorPanel"])
                compare(findChild(fresh.contentItem, name), null, name + " is not made")
            verify(findChild(fresh.contentItem, "targetPanel").visible)

            const toggle = findChild(fresh.contentItem, "inspectorToggle")
            toggle.checked = true
            const inspector = findChild(fresh.contentItem, "inspectorPanel")
            verify(inspector && inspector.visible)
            findChild(inspector, "inspectorFilter").text = "/deck*"
            toggle.checked = false
            verify(!inspector.visible)
            toggle.checked = true
            compare(findChild(fresh.contentItem, "inspectorPanel"), inspector)
            compare(findChild(inspector, "inspectorFilter").text, "/deck*")
            toggle.checked = false
            fresh.close()
        }

        // Once every panel above the desk was hidden, one shown again takes its place again.
        function test_panelShownAgainAfterAllWereHidden() {
            const targetPanel = item("targetPanel")
            const height = targetPanel.height
            item("targetToggle").checked = false
            tryCompare(item("panelsArea"), "visible", false)
            item("targetToggle").checked = true
            tryCompare(item("panelsArea"), "visible", true)
            tryCompare(targetPanel, "height", height)
            tryVerify(() => item("panelsArea").height >= height, 2000, "the panel has room")
        }

        function rectIn(target, inner) {
            return inner.mapToItem(target, 0, 0, inner.width, inner.height)
        }

        function showEveryPanel() {
            for (const name of ["statusToggle", "monitorToggle", "portToggle", "targetToggle",
                                "logToggle", "inspectorToggle"])
                item(name).checked = true
        }

        function test_everyPanelShown_data() {
            return [
                { tag: "minimum size", width: 900, height: 560, scrolls: true, session: false },
                { tag: "first size", width: 1400, height: 900, scrolls: false, session: false },
                { tag: "minimum size, session open", width: 900, height: 560, scrolls: true,
                  session: true },
                { tag: "first size, session open", width: 1400, height: 900, scrolls: false,
                  session: true },
            ]
        }

        // The shared tooltip goes the moment its control is left: while it faded out it took the
        // click on what lay under it, as the toolbar's check boxes under Test's tooltip.
        function test_clickUnderALeftTooltipLands() {
            const test = item("testButton")
            const status = item("statusToggle")
            // Offscreen, the controls take no hover unless told, as on a touch screen.
            test.hoverEnabled = true
            status.hoverEnabled = true
            mouseMove(test)
            const tip = test.ToolTip.toolTip
            tryVerify(() => tip.opened, 2000, "Test's tooltip shown")
            const tipArea = rectIn(window.contentItem, tip.contentItem)
            const box = rectIn(window.contentItem, status)
            verify(tipArea.y < box.y + box.height && tipArea.x < box.x + box.width
                   && tipArea.x + tipArea.width > box.x, "the tooltip lies over the check box")
            mouseMove(status)
            mouseClick(status)
            verify(status.checked, "the first click took")
            verify(!tip.visible, "the tooltip gone")
        }

        // With every panel above the desk hidden, the one shown again comes back with its height.
        function test_panelShownAgainAfterEveryOneWasHidden() {
            const area = item("panelsArea")
            item("targetToggle").checked = false
            tryVerify(() => !area.visible, 1000, "no room for panels")
            item("targetToggle").checked = true
            tryVerify(() => isShown("targetPanel") && area.visible && area.height > 0
                      && area.height >= item("targetPanel").height, 1000,
                      "the target panel back in view")
        }

        // The replay bar takes no room until there is a session to play.
        function test_replayBarOnceASessionIsOpen() {
            compare(findChild(window.contentItem, "replayBar"), null)
            verify(item("openSessionButton").visible)
            backend.sessionPlayer.loaded = true
            const bar = item("replayBar")
            verify(bar.visible)
            waitForRendering(window.contentItem)
            const target = rectIn(window.contentItem, item("targetPanel"))
            verify(rectIn(window.contentItem, bar).y >= target.y + target.height,
                   "under the target panel")
            item("targetToggle").checked = false
            verify(!bar.visible)
            verify(!isShown("targetPanel"))
            // The next window starts from the choices this one leaves.
            item("targetToggle").checked = true
        }

        // With every panel shown, the desk keeps its height and the lower pane its minimum; the
        // connection panels scroll, when they must, in what is left, and each can be brought
        // wholly into view.
        function test_everyPanelShown(data) {
            window.width = data.width
            window.height = data.height
            backend.sessionPlayer.loaded = data.session
            showEveryPanel()
            const area = item("panelsArea")
            const desk = item("deskView")
            tryVerify(() => desk.height >= 240 && window.contentItem.height === data.height,
                      1000, "the desk at least 240 high")
            waitForRendering(window.contentItem)
            compare(area.scrolls, data.scrolls)

            const content = window.contentItem
            const split = rectIn(content, item("mainSplit"))
            verify(split.y + split.height <= content.height - 10, "the split inside the window")
            verify(item("logPanel").height >= 90)
            verify(item("inspectorPanel").height >= 90)
            const toolbarRow = rectIn(content, item("followHostToggle"))
            verify(toolbarRow.x + toolbarRow.width <= content.width - 10, "the toolbar fits")
            const shownArea = rectIn(content, area)
            verify(shownArea.y + shownArea.height <= split.y, "the panels above the split")

            const bar = area.ScrollBar.vertical
            compare(bar.visible, data.scrolls)
            const panels = ["statusPanel", "monitorPanel", "portPanel", "targetPanel"]
            for (const name of panels.concat(data.session ? ["replayBar"] : [])) {
                const panel = item(name)
                verify(panel.visible, name)
                verify(panel.height <= area.availableHeight, name + " fits the area")
                const top = panel.mapToItem(area.contentItem.contentItem, 0, 0).y
                const reach = Math.min(top, area.contentHeight - area.availableHeight)
                bar.position = reach / area.contentHeight
                const shown = rectIn(area, panel)
                verify(shown.y >= area.topPadding - 0.5, name + " top in view")
                verify(shown.y + shown.height <= area.topPadding + area.availableHeight + 0.5,
                       name + " bottom in view")
                verify(shown.x + shown.width <= area.width - area.rightPadding + 0.5,
                       name + " clear of the scroll bar")
            }
            // The target panel's last control is not cut off: its row wraps when it must.
            const targetPanel = item("targetPanel")
            const record = rectIn(targetPanel, item("recordButton"))
            verify(record.x + record.width <= targetPanel.width, "Record inside its panel")
            verify(record.y + record.height <= targetPanel.height, "Record inside its panel")
        }
    }
}
