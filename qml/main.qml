import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.settings as Labs

ApplicationWindow {
    id: window

    // The backend keeps an incremental model beside the plain list: a view bound to the
    // 500-line list is rebuilt whole on every new line and cannot keep up with a busy log.
    readonly property var logSource: backend ? (backend.logModel ? backend.logModel
                                                                 : backend.logMessages) : []
    readonly property string lastLogMessage: {
        if (!backend)
            return ""
        if (backend.logModel)
            return backend.logModel.lastLine
        const lines = backend.logMessages
        return lines && lines.length > 0 ? lines[lines.length - 1] : ""
    }

    function logColor(msg) {
        if (msg.indexOf("[CRITICAL]") >= 0 || msg.indexOf("[FATAL]") >= 0)
            return "#f44336"
        if (msg.indexOf("[WARNING]") >= 0)
            return "#ff9800"
        if (msg.indexOf("[DEBUG]") >= 0)
            return "#9e9e9e"
        return "#ffffff"
    }

    function localPath(url) {
        const text = url.toString()
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text
    }

    width: 1400
    height: 900
    minimumWidth: 900
    minimumHeight: 560
    visible: true
    title: "Kestrava Trimbal"
    color: Material.background

    Material.theme: Material.Dark
    Material.accent: Material.LightBlue
    Material.primary: Material.BlueGrey

    Labs.Settings {
        id: uiSettings
        fileName: window.localPath(StandardPaths.writableLocation(
                                       StandardPaths.AppConfigLocation)) + "/ui.ini"
        category: "Layout"

        property alias showStatus: statusToggle.checked
        property alias showMonitor: monitorToggle.checked
        property alias showPort: portToggle.checked
        property alias showTarget: targetToggle.checked
        property alias showLog: logToggle.checked
    }

    Component.onCompleted: {
        const state = uiSettings.value("splitState")
        if (state !== undefined && state !== null)
            mainSplit.restoreState(state)
    }

    onClosing: {
        uiSettings.setValue("splitState", mainSplit.saveState())
        uiSettings.sync()
    }

    component PanelFrame: Rectangle {
        Layout.fillWidth: true
        color: "#2d2d2d"
        radius: 8
        border.width: 1
        border.color: "#404040"
    }

    component Caption: Text {
        font.pixelSize: 11
        color: "#b0b0b0"
    }

    component FlatButton: Button {
        id: flatButton
        background: Rectangle {
            implicitWidth: 64
            implicitHeight: 28
            radius: 4
            color: flatButton.pressed ? "#3d3d3d" : "#404040"
        }
        contentItem: Text {
            text: flatButton.text
            font.pixelSize: 11
            color: "#ffffff"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        PanelFrame {
            id: toolbar
            Layout.preferredHeight: toolbarRow.implicitHeight + 8
            Layout.minimumWidth: toolbarRow.implicitWidth + 20

            RowLayout {
                id: toolbarRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 8
                spacing: 4

                Label {
                    Layout.fillWidth: true
                    text: "Configuración OSC"
                    color: Material.foreground
                    font.pixelSize: 13
                    font.bold: true
                    elide: Text.ElideRight
                }

                CheckBox {
                    id: statusToggle
                    objectName: "statusToggle"
                    text: "Estado"
                    checked: false
                }

                CheckBox {
                    id: monitorToggle
                    objectName: "monitorToggle"
                    text: "Monitor"
                    checked: false
                    ToolTip.visible: hovered
                    ToolTip.text: "Mostrar los 512 canales recibidos (universo 0)"
                }

                CheckBox {
                    id: portToggle
                    objectName: "portToggle"
                    text: "Puerto / Device"
                    checked: false
                }

                CheckBox {
                    id: targetToggle
                    objectName: "targetToggle"
                    text: "Destino OSC"
                    checked: true
                }

                CheckBox {
                    id: logToggle
                    objectName: "logToggle"
                    text: "Log"
                    checked: true
                    ToolTip.visible: hovered
                    ToolTip.text: "Mostrar u ocultar el log (oculto, la mesa ocupa todo el alto)"
                }
            }
        }

        PanelFrame {
            objectName: "statusPanel"
            visible: statusToggle.checked
            Layout.preferredHeight: Math.max(56, statusRow.implicitHeight + 20)

            RowLayout {
                id: statusRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10

                Rectangle {
                    objectName: "runningIndicator"
                    width: 16
                    height: 16
                    radius: 8
                    color: backend && backend.isRunning ? "#4caf50" : "#f44336"
                    border.width: 2
                    border.color: "#ffffff"
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        objectName: "statusLine"
                        Layout.fillWidth: true
                        text: backend && backend.statusMessage !== "" ? backend.statusMessage
                                                                      : "Ready (waiting for OSC)"
                        font.pixelSize: 14
                        font.bold: true
                        color: "#ffffff"
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        objectName: "detailLine"
                        Layout.fillWidth: true
                        text: backend && backend.isRunning
                              ? "Packets: " + (backend.packetCount || 0) + " | Port: "
                                + (backend.baudRate || 0)
                              : "Select OSC UDP port and device to start"
                        font.pixelSize: 10
                        color: "#b0b0b0"
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                ColumnLayout {
                    id: rgbReadout
                    readonly property int red: backend ? backend.redValue || 0 : 0
                    readonly property int green: backend ? backend.greenValue || 0 : 0
                    readonly property int blue: backend ? backend.blueValue || 0 : 0
                    spacing: 2

                    Rectangle {
                        objectName: "rgbSwatch"
                        Layout.preferredWidth: 72
                        Layout.preferredHeight: 20
                        Layout.alignment: Qt.AlignHCenter
                        radius: 4
                        border.width: 1
                        border.color: "#707070"
                        color: Qt.rgba(rgbReadout.red / 255, rgbReadout.green / 255,
                                       rgbReadout.blue / 255, 1)
                    }

                    Text {
                        objectName: "rgbValues"
                        Layout.alignment: Qt.AlignHCenter
                        text: "R " + rgbReadout.red + "  G " + rgbReadout.green + "  B "
                              + rgbReadout.blue
                        font.pixelSize: 10
                        color: "#b0b0b0"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }

        PanelFrame {
            objectName: "monitorPanel"
            visible: monitorToggle.checked
            Layout.preferredHeight: monitorColumn.implicitHeight + 20

            ColumnLayout {
                id: monitorColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 4

                Caption {
                    text: "Channel Monitor (universe 0, channels 1-512)"
                }

                ChannelMonitor {
                    objectName: "channelMonitor"
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                }
            }
        }

        PanelFrame {
            objectName: "portPanel"
            visible: portToggle.checked
            Layout.preferredHeight: Math.max(72, portRow.implicitHeight + 20)

            RowLayout {
                id: portRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 12

                ColumnLayout {
                    Layout.preferredWidth: 260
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
                            Layout.fillWidth: true
                            enabled: !!backend && !backend.isRunning
                            model: backend ? backend.availablePorts : []
                            currentIndex: backend ? backend.selectedPortIndex : -1
                            onCurrentIndexChanged: {
                                if (backend)
                                    backend.selectedPortIndex = currentIndex
                            }
                        }

                        Button {
                            objectName: "refreshButton"
                            text: "R"
                            enabled: !!backend && !backend.isRunning
                            ToolTip.visible: hovered
                            ToolTip.text: "Refrescar puertos"
                            onClicked: {
                                if (backend)
                                    backend.refreshPorts()
                            }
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
                        id: deviceComboBox
                        objectName: "deviceComboBox"
                        Layout.fillWidth: true
                        enabled: !!backend && !backend.isRunning
                        model: backend ? backend.emulatedDevices : []
                        currentIndex: backend ? backend.selectedDeviceIndex : 0
                        onCurrentIndexChanged: {
                            if (backend)
                                backend.selectedDeviceIndex = currentIndex
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    Button {
                        objectName: "startButton"
                        Layout.fillWidth: true
                        text: "Start"
                        enabled: !!backend && !backend.isRunning && portComboBox.currentIndex >= 0
                        onClicked: {
                            if (backend)
                                backend.startEmulation()
                        }
                    }

                    Button {
                        objectName: "stopButton"
                        Layout.fillWidth: true
                        text: "Stop"
                        enabled: !!backend && backend.isRunning
                        onClicked: {
                            if (backend)
                                backend.stopEmulation()
                        }
                    }
                }
            }
        }

        PanelFrame {
            objectName: "targetPanel"
            visible: targetToggle.checked
            Layout.preferredHeight: Math.max(64, targetRow.implicitHeight + 20)

            RowLayout {
                id: targetRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8

                Caption {
                    text: "OSC Target:"
                }

                TextField {
                    id: oscHostField
                    objectName: "oscHostField"
                    Layout.preferredWidth: 140
                    placeholderText: "Host"
                    text: backend ? backend.oscTargetHost : "127.0.0.1"
                    onEditingFinished: {
                        if (backend)
                            backend.oscTargetHost = text
                    }
                }

                SpinBox {
                    id: oscPortField
                    objectName: "oscPortField"
                    from: 1
                    to: 65535
                    editable: true
                    value: backend ? backend.oscTargetPort : 8000
                    // A port reads as plain digits, without the locale's group separators.
                    textFromValue: (value, locale) => String(value)
                    valueFromText: (text, locale) => parseInt(text, 10)
                    onValueChanged: {
                        if (backend)
                            backend.oscTargetPort = value
                    }
                }

                CheckBox {
                    id: intValuesCheck
                    objectName: "intValuesCheck"
                    text: "Int 0-127"
                    checked: backend ? backend.sendIntValues : false
                    onToggled: {
                        if (backend)
                            backend.sendIntValues = checked
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: "Enviar ints 0-127 (,i) en vez de floats 0.0-1.0 (,f). Kestrava espera floats en OSC salvo que el mapeo defina inMin/inMax."
                }

                CheckBox {
                    id: bundleCheck
                    objectName: "bundleCheck"
                    text: "Bundle"
                    checked: backend ? backend.sendAsBundle : false
                    onToggled: {
                        if (backend)
                            backend.sendAsBundle = checked
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: "Enviar cada mensaje dentro de un #bundle (como TouchOSC con bundling activado)"
                }

                Button {
                    objectName: "testButton"
                    text: "Test"
                    ToolTip.visible: hovered
                    ToolTip.text: "Pulsa y suelta Play D1 (/deck1/play) en el destino"
                    onClicked: {
                        if (!backend)
                            return
                        backend.sendOscToAddress("/deck1/play", 255)
                        backend.sendOscToAddress("/deck1/play", 0)
                    }
                }

                Item {
                    Layout.fillWidth: true
                }
            }
        }

        SplitView {
            id: mainSplit
            objectName: "mainSplit"
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Vertical

            handle: Rectangle {
                implicitHeight: 8
                color: SplitHandle.pressed ? "#4fc3f7" : SplitHandle.hovered ? "#5a5a5a"
                                                                              : "transparent"

                Rectangle {
                    anchors.centerIn: parent
                    width: 48
                    height: 3
                    radius: 2
                    color: "#707070"
                }
            }

            FixtureDeskView {
                id: deskView
                objectName: "deskView"
                SplitView.fillHeight: true
                SplitView.minimumHeight: 220
            }

            Rectangle {
                id: logPanel
                objectName: "logPanel"
                visible: logToggle.checked
                SplitView.preferredHeight: 200
                SplitView.minimumHeight: 90
                // In a low window the log gives way, down to its own minimum, so that the desk
                // keeps its minimum and nothing is pushed out of the window.
                SplitView.maximumHeight: Math.max(SplitView.minimumHeight,
                                                  mainSplit.height - deskView.SplitView.minimumHeight
                                                  - 8)
                color: "#1e1e1e"
                Accessible.role: Accessible.Pane
                Accessible.name: "Log Messages"
                radius: 8
                border.width: 1
                border.color: "#404040"

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 5

                    RowLayout {
                        Layout.fillWidth: true

                        Text {
                            Layout.fillWidth: true
                            text: "Log Messages"
                            font.pixelSize: 14
                            font.bold: true
                            color: "#ffffff"
                        }

                        FlatButton {
                            objectName: "hideLogButton"
                            text: "Ocultar"
                            ToolTip.visible: hovered
                            ToolTip.text: "Ocultar el log y dar todo el alto a la mesa"
                            onClicked: logToggle.checked = false
                        }

                        FlatButton {
                            objectName: "clearLogButton"
                            text: "Clear"
                            onClicked: {
                                if (backend)
                                    backend.clearLog()
                            }
                        }
                    }

                    ListView {
                        id: logListView
                        objectName: "logListView"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: window.logSource
                        ScrollBar.vertical: ScrollBar {}

                        // With the list capped at 500 lines its length stops changing, so the
                        // view follows every added line, not only changes of the count.
                        function followNewest() {
                            Qt.callLater(positionViewAtEnd)
                        }

                        onCountChanged: followNewest()

                        Connections {
                            target: backend && backend.logModel ? backend.logModel : null
                            ignoreUnknownSignals: true

                            function onRowsInserted() {
                                logListView.followNewest()
                            }
                        }

                        Connections {
                            target: backend && !backend.logModel ? backend : null
                            ignoreUnknownSignals: true

                            function onLogMessagesChanged() {
                                logListView.followNewest()
                            }
                        }

                        delegate: Rectangle {
                            required property int index
                            required property var model
                            readonly property string line: model.display !== undefined
                                                           ? model.display : model.modelData

                            width: ListView.view.width
                            height: lineText.implicitHeight + 4
                            color: index % 2 === 0 ? "#1e1e1e" : "#252525"

                            Text {
                                id: lineText
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 5
                                anchors.rightMargin: 5
                                anchors.verticalCenter: parent.verticalCenter
                                text: parent.line
                                font.pixelSize: 10
                                font.family: "Consolas, monospace"
                                wrapMode: Text.Wrap
                                color: window.logColor(parent.line)
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "footer"
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            visible: !logToggle.checked && window.lastLogMessage !== ""
            color: "#1e1e1e"
            radius: 6
            border.width: 1
            border.color: "#404040"

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 6
                spacing: 8

                Text {
                    objectName: "footerLine"
                    Layout.fillWidth: true
                    text: window.lastLogMessage
                    font.pixelSize: 10
                    font.family: "Consolas, monospace"
                    color: window.logColor(window.lastLogMessage)
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                ToolButton {
                    objectName: "showLogButton"
                    text: "Mostrar log"
                    font.pixelSize: 11
                    onClicked: logToggle.checked = true
                }
            }
        }
    }
}
