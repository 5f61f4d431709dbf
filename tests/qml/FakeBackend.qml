import QtQuick

// Stands in for the backend: the same properties and operations, with every operation call and
// every property write kept in `calls` so that the tests can see what the interface asked for.
// Apart from `calls`, `record`, `reset` and what a test sets for the desk's document, every
// member has a namesake on the real backend, which tst_fakebackend holds it to. The inspector's
// two models are list models with the real ones' roles; the packet model's properties and
// operations have the real model's names, and what the window does with them is recorded as
// "inspectorModel.<name>". The same goes for the session player and the desk's document,
// recorded as "sessionPlayer.<name>" and "deskDocument.<name>" and held to the real ones too.
QtObject {
    id: fake

    property var calls: []

    property var availablePorts: ["UDP 9000 (OSC)", "UDP 9001 (OSC)"]
    property var emulatedDevices: ["OSC Input (/osc/channel)"]
    property int selectedPortIndex: 0
    property int selectedDeviceIndex: 0
    property bool isRunning: false
    property string statusMessage: "Ready"
    property var logMessages: []
    // Follows `logMessages`, which the tests set whole, as the real backend's model follows its
    // list: lines gone from the front removed and new ones appended row by row, so that at the
    // cap the count stays the same.
    property ListModel logModel: ListModel {
        property string lastLine: ""

        function follow(lines) {
            const shown = []
            for (let row = 0; row < count; ++row)
                shown.push(get(row).display)
            let dropped = 0
            while (dropped < shown.length
                   && !shown.slice(dropped).every((line, row) => lines[row] === line))
                ++dropped
            for (let row = shown.length - dropped; row < lines.length; ++row) {
                append({ display: lines[row] })
                if (dropped > 0) {
                    remove(0)
                    --dropped
                }
            }
            if (dropped > 0)
                remove(0, dropped)
            lastLine = lines.length > 0 ? lines[lines.length - 1] : ""
        }
    }
    property int redValue: 0
    property int greenValue: 0
    property int blueValue: 0
    property var oscBuffer: new ArrayBuffer(512)
    property int monitorUniverse: 0
    property var monitorBuffer: new ArrayBuffer(512)
    property int monitorRedValue: 0
    property int monitorGreenValue: 0
    property int monitorBlueValue: 0
    property int packetCount: 0
    property real droppedDatagrams: 0
    property int baudRate: 8000
    property string oscTargetHost: "127.0.0.1"
    property string oscTargetHostProblem: ""
    property int oscTargetPort: 8000
    property bool sendIntValues: false
    property bool sendAsBundle: false
    property bool followHost: true
    property int otherListeningPort: 0
    property bool listensOnOtherPort: false
    property string listeningPortProblem: ""
    property int suggestedListeningPort: 0
    property var fixtures: []
    // The real desk model, which the test program sets and feeds each assignment of `fixtures`
    // as a load.
    property QtObject deskModel: null
    // The real mapping of control values, which the test program sets.
    property QtObject controlValues: null
    property string exampleDeskPath: "/usr/share/trimbal/examples/dj-desk.json"
    property bool loadingFixtures: false
    // The editor's state and operations, recorded as "deskEditor.<name>"; the tests set
    // `modified` and the problems it reports. Not a list model: the editor view itself is
    // tested against the real backend.
    property QtObject deskEditor: QtObject {
        readonly property int count: fake.fixtures.length
        property bool modified: false
        property bool canUndo: false
        property bool canRedo: false
        property string undoText: ""
        property string redoText: ""
        property var controlTypeChoices: [{ value: "", text: "fader" }]
        property var modeChoices: [{ value: "", text: "toggle" }]
        property var faderArgTypeChoices: [{ value: "", text: "target's form" }]
        property var buttonArgTypeChoices: [{ value: "", text: "255 on, 0 off" }]
        property var addressProblems: []

        signal editedRow(int index)

        function addFixture() {
            fake.record(["deskEditor.addFixture"])
            return fake.fixtures.length
        }
        function duplicateFixture(index) {
            fake.record(["deskEditor.duplicateFixture", index])
            return index + 1
        }
        function removeFixture(index) {
            fake.record(["deskEditor.removeFixture", index])
            return true
        }
        function moveFixture(from, to) {
            fake.record(["deskEditor.moveFixture", from, to])
            return true
        }
        function setFixtureField(index, key, value) {
            fake.record(["deskEditor.setFixtureField", index, key, value])
            return true
        }
        function setChannelField(index, channel, key, value) {
            fake.record(["deskEditor.setChannelField", index, channel, key, value])
            return true
        }
        function undo() { fake.record(["deskEditor.undo"]) }
        function redo() { fake.record(["deskEditor.redo"]) }
        // Questions, not operations: left out of `calls`.
        function addressProblem(address) { return address.startsWith("/") ? "" : "no slash" }
        function channelRangeProblem(startChannel, channelCount) { return "" }
        function unsendableAddresses() { return addressProblems }
        function fixtureAt(index) { return fake.fixtures[index] || {} }
        function overlapAt(index) { return "" }
    }
    property bool savingFixtures: false
    // The questions and their order are the real document's, tested on their own: the tests set
    // the question shown and what askToClose answers, and see the answers the window passes back.
    property QtObject deskDocument: QtObject {
        property string question: ""
        property string questionText: ""
        property bool closesAtOnce: true

        signal readyToChooseFile()
        signal readyToClose()

        function save() { fake.record(["deskDocument.save"]) }
        function reloadSavedDesk() { fake.record(["deskDocument.reloadSavedDesk"]) }
        function openExampleDesk() { fake.record(["deskDocument.openExampleDesk"]) }
        function chooseFile() { fake.record(["deskDocument.chooseFile"]) }
        // A question, not an operation: left out of `calls`.
        function askToClose() { return closesAtOnce }
        function answer(choice) {
            fake.record(["deskDocument.answer", choice])
            question = ""
            questionText = ""
        }
    }

    // Rows as the real model shows them: time, direction, peer, address, typeTags, arguments,
    // timeTag and line. A filter is stored, not applied; a pattern with an unclosed bracket or
    // brace is refused as the real one refuses it.
    property ListModel inspectorModel: ListModel {
        property string filterPattern: ""
        readonly property string filterError: {
            const opened = (filterPattern.match(/[\[{]/g) || []).length
            const closed = (filterPattern.match(/[\]}]/g) || []).length
            return opened !== closed ? "unbalanced bracket or brace" : ""
        }
        property int directionFilter: 0
        property bool paused: false
        property int totalCount: 0

        onFilterPatternChanged: fake.record(["inspectorModel.filterPattern", filterPattern])
        onDirectionFilterChanged: fake.record(["inspectorModel.directionFilter", directionFilter])
        onPausedChanged: fake.record(["inspectorModel.paused", paused])

        function clear() {
            fake.record(["inspectorModel.clear"])
            if (count > 0)
                remove(0, count)
            totalCount = 0
        }

        function copyText(rows) {
            fake.record(["inspectorModel.copyText", rows])
            return rows.map(row => get(row).line).join("\n")
        }

        // A question, not an operation: left out of `calls`. A fault's row has no address.
        function packetText(row) {
            if (row < 0 || row >= count || get(row).address === "")
                return ""
            const shown = get(row)
            const message = (shown.address + " " + shown.typeTags + " " + shown.arguments).trim()
            return shown.timeTag === "" ? message : "[bundle " + shown.timeTag + "] " + message
        }
    }
    // Rows of address, count, rate and lastValue.
    property ListModel addressStatsModel: ListModel {}
    property bool recording: false
    property string recordingPath: ""
    property int recordedPacketCount: 0
    property int recordingDurationMs: 0
    property QtObject sessionPlayer: QtObject {
        property bool loaded: false
        property string sessionPath: ""
        property int packetCount: 0
        property int receivedPacketCount: 0
        property double durationUs: 0
        property bool playing: false
        property bool paused: false
        property double speed: 1
        property bool loop: false
        property double positionUs: 0
        property int sentCount: 0

        onSpeedChanged: fake.record(["sessionPlayer.speed", speed])
        onLoopChanged: fake.record(["sessionPlayer.loop", loop])

        function open(filePath) { fake.record(["sessionPlayer.open", filePath]) }
        function play() { fake.record(["sessionPlayer.play"]) }
        function pause() { fake.record(["sessionPlayer.pause"]) }
        function stop() { fake.record(["sessionPlayer.stop"]) }
        function step() { fake.record(["sessionPlayer.step"]) }
    }

    signal hostValuesReceived(var values)

    function record(entry) {
        calls = calls.concat([entry])
    }

    function reset() {
        availablePorts = ["UDP 9000 (OSC)", "UDP 9001 (OSC)"]
        selectedPortIndex = 0
        selectedDeviceIndex = 0
        isRunning = false
        statusMessage = "Ready"
        logMessages = []
        redValue = 0
        greenValue = 0
        blueValue = 0
        oscBuffer = new ArrayBuffer(512)
        monitorUniverse = 0
        monitorBuffer = new ArrayBuffer(512)
        monitorRedValue = 0
        monitorGreenValue = 0
        monitorBlueValue = 0
        packetCount = 0
        baudRate = 8000
        oscTargetHost = "127.0.0.1"
        oscTargetHostProblem = ""
        oscTargetPort = 8000
        sendIntValues = false
        sendAsBundle = false
        followHost = true
        otherListeningPort = 0
        listensOnOtherPort = false
        listeningPortProblem = ""
        suggestedListeningPort = 0
        if (inspectorModel.count > 0)
            inspectorModel.remove(0, inspectorModel.count)
        inspectorModel.filterPattern = ""
        inspectorModel.directionFilter = 0
        inspectorModel.paused = false
        inspectorModel.totalCount = 0
        addressStatsModel.clear()
        fixtures = []
        recording = false
        recordingPath = ""
        recordedPacketCount = 0
        recordingDurationMs = 0
        sessionPlayer.loaded = false
        sessionPlayer.sessionPath = ""
        sessionPlayer.packetCount = 0
        sessionPlayer.receivedPacketCount = 0
        sessionPlayer.durationUs = 0
        sessionPlayer.playing = false
        sessionPlayer.paused = false
        sessionPlayer.speed = 1
        sessionPlayer.loop = false
        sessionPlayer.positionUs = 0
        sessionPlayer.sentCount = 0
        deskEditor.modified = false
        deskEditor.addressProblems = []
        savingFixtures = false
        deskDocument.question = ""
        deskDocument.questionText = ""
        deskDocument.closesAtOnce = true
        calls = []
    }

    onLogMessagesChanged: logModel.follow(logMessages)
    onSelectedPortIndexChanged: record(["selectedPortIndex", selectedPortIndex])
    onSelectedDeviceIndexChanged: record(["selectedDeviceIndex", selectedDeviceIndex])
    onOscTargetHostChanged: record(["oscTargetHost", oscTargetHost])
    onOscTargetPortChanged: record(["oscTargetPort", oscTargetPort])
    onSendIntValuesChanged: record(["sendIntValues", sendIntValues])
    onSendAsBundleChanged: record(["sendAsBundle", sendAsBundle])
    onFollowHostChanged: record(["followHost", followHost])
    onOtherListeningPortChanged: record(["otherListeningPort", otherListeningPort])
    onListensOnOtherPortChanged: record(["listensOnOtherPort", listensOnOtherPort])

    function refreshPorts() { record(["refreshPorts"]) }
    // Only blank texts are refused here; the real rules are the backend's and tested there.
    function checkTargetHost(text) { return text.trim() === "" ? "empty host" : "" }
    function startEmulation() { record(["startEmulation"]) }
    function stopEmulation() { record(["stopEmulation"]) }
    function clearLog() { record(["clearLog"]) }
    function loadFixturesFromFile(filePath) { record(["loadFixturesFromFile", filePath]) }
    function sendOscChannel(universe, channel, value) {
        record(["sendOscChannel", universe, channel, value])
    }
    function sendOscToAddress(oscAddress, value) {
        record(["sendOscToAddress", oscAddress, value])
    }
    function sendOscTyped(oscAddress, typeTags, values) {
        record(["sendOscTyped", oscAddress, typeTags, values === undefined ? [] : values])
    }
    // Only a text without a leading "/" or "[" is refused here, at its first column; the real
    // parser is tested in the osc room.
    function checkOscText(text) {
        const trimmed = text.replace(/^\s+/, "")
        return trimmed.startsWith("/") || trimmed.startsWith("[")
               ? "" : "column " + (text.length - trimmed.length + 1) + ": an OSC address starts with '/'"
    }
    function sendOscText(text) {
        record(["sendOscText", text])
        return checkOscText(text) === ""
    }
    function sendInspectorRowAgain(row) {
        record(["sendInspectorRowAgain", row])
        return inspectorModel.packetText(row) !== ""
    }
    function startRecording() { record(["startRecording"]) }
    function stopRecording() { record(["stopRecording"]) }
}
