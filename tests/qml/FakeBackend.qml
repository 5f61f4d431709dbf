import QtQuick

// Stands in for the backend: the same properties and operations, with every operation call and
// every property write kept in `calls` so that the tests can see what the interface asked for.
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
    property int packetCount: 0
    property int baudRate: 8000
    property string oscTargetHost: "127.0.0.1"
    property int oscTargetPort: 8000
    property bool sendIntValues: false
    property bool sendAsBundle: false
    property var fixtures: []
    // What fixtureCountInFile and lastLoadFailed answer for the saved desk.
    property int savedFixtureCount: 0
    property bool savedDeskLoadFailed: false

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
        packetCount = 0
        baudRate = 8000
        oscTargetHost = "127.0.0.1"
        oscTargetPort = 8000
        sendIntValues = false
        sendAsBundle = false
        fixtures = []
        savedFixtureCount = 0
        savedDeskLoadFailed = false
        calls = []
    }

    onSelectedPortIndexChanged: record(["selectedPortIndex", selectedPortIndex])
    onSelectedDeviceIndexChanged: record(["selectedDeviceIndex", selectedDeviceIndex])
    onOscTargetHostChanged: record(["oscTargetHost", oscTargetHost])
    onOscTargetPortChanged: record(["oscTargetPort", oscTargetPort])
    onSendIntValuesChanged: record(["sendIntValues", sendIntValues])
    onSendAsBundleChanged: record(["sendAsBundle", sendAsBundle])

    function refreshPorts() { record(["refreshPorts"]) }
    function startEmulation() { record(["startEmulation"]) }
    function stopEmulation() { record(["stopEmulation"]) }
    function clearLog() { record(["clearLog"]) }
    function loadDefaultFixturesConfig() { record(["loadDefaultFixturesConfig"]) }
    function saveDefaultFixturesConfig() { record(["saveDefaultFixturesConfig"]) }
    function loadFixturesFromFile(filePath) { record(["loadFixturesFromFile", filePath]) }
    // Questions, not operations: left out of `calls`.
    function fixtureCountInFile(filePath) { return savedFixtureCount }
    function lastLoadFailed(filePath) { return savedDeskLoadFailed }
    function sendOscChannel(universe, channel, value) {
        record(["sendOscChannel", universe, channel, value])
    }
    function sendOscToAddress(oscAddress, value) {
        record(["sendOscToAddress", oscAddress, value])
    }
    function sendOscTyped(oscAddress, typeTags, values) {
        record(["sendOscTyped", oscAddress, typeTags, values === undefined ? [] : values])
    }
}
