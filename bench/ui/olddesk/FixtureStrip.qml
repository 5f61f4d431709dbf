import QtQuick
import QtQuick.Layouts
import "../controls/Palette.js" as Palette

Rectangle {
    id: strip

    property var fixture: ({})
    // Each control once it is configured, so that the desk can hand it the host's values.
    signal controlReady(var control)

    readonly property int universe: field("universe", 0)
    readonly property int startChannel: field("startChannel", 1)
    readonly property int channelCount: field("channelCount", 0)
    readonly property string name: field("name", "")
    readonly property string manufacturer: field("manufacturer", "")
    readonly property string modelName: field("model", "")
    readonly property string deviceType: field("deviceType", "")
    readonly property var channels: buildChannels()
    readonly property var continuousChannels: channels.filter(c => !isButton(c.info))
    readonly property var buttonChannels: channels.filter(c => isButton(c.info))
    readonly property int buttonColumns: columnsFor(buttonChannels.length)
    // The continuous row's height worked out from the strip's own: binding the pads' width to
    // the row's laid-out height would change the row while its layout is being applied.
    readonly property real continuousRowHeight: height - 16 - header.implicitHeight - 8
                                                - (buttonGrid.visible ? buttonGrid.implicitHeight
                                                                        + 8 : 0)

    implicitWidth: Math.max(170, continuousRow.implicitWidth, buttonGrid.implicitWidth) + 16
    implicitHeight: 360
    radius: 8
    color: Palette.well
    border.width: 1
    border.color: Palette.border

    function field(key, fallback) {
        const value = fixture ? fixture[key] : undefined
        return value === undefined || value === null ? fallback : value
    }

    function isNonEmpty(value) {
        return value !== undefined && value !== null && String(value) !== ""
    }

    function isButton(info) {
        return info !== null && info.controlType === "button"
    }

    function isXY(info) {
        return info !== null && info.controlType === "xy"
    }

    // Entries are keyed by the plain decimal channel number, so "01" is never a channel.
    function buildChannels() {
        const capabilities = field("capabilities", null)
        const entries = capabilities && typeof capabilities.channels === "object"
                      ? capabilities.channels : null
        const list = []
        for (let i = 0; i < channelCount; ++i) {
            const key = String(startChannel + i)
            let info = null
            if (entries && Object.prototype.hasOwnProperty.call(entries, key)
                    && typeof entries[key] === "object")
                info = entries[key]
            list.push({ number: startChannel + i, info: info })
        }
        return list
    }

    function columnsFor(n) {
        if (n <= 4)
            return Math.max(1, n)
        const rows = Math.ceil(n / 4)
        return Math.ceil(n / rows)
    }

    function captionFor(channel) {
        if (channel.info !== null && isNonEmpty(channel.info.label))
            return String(channel.info.label)
        const position = channel.number - startChannel
        if (deviceType.toLowerCase().indexOf("rgb") >= 0 && position >= 0 && position < 3)
            return ["R", "G", "B"][position]
        return ""
    }

    function configure(control, channel) {
        const info = channel.info !== null ? channel.info : ({})
        control.objectName = "channel" + channel.number
        control.universe = universe
        control.channel = channel.number
        control.label = captionFor(channel)
        if (isNonEmpty(info.oscAddress))
            control.oscAddress = String(info.oscAddress)
        if (info.controlType === "button")
            control.mode = isNonEmpty(info.mode) ? String(info.mode) : "toggle"
        if (isNonEmpty(info.argType) && "argType" in control)
            control.argType = String(info.argType)
        if (isNonEmpty(info.stringValue) && "stringValue" in control)
            control.stringValue = String(info.stringValue)
        controlReady(control)
    }

    Component {
        id: faderComponent
        FixtureChannelFader {}
    }

    Component {
        id: xyPadComponent
        FixtureChannelXYPad {}
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        ColumnLayout {
            id: header
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: strip.name
                font.pixelSize: 12
                font.bold: true
                color: Palette.text
                elide: Text.ElideRight
            }

            Text {
                objectName: "subtitle"
                Layout.fillWidth: true
                text: strip.manufacturer !== "" || strip.modelName !== ""
                      ? strip.manufacturer + (strip.manufacturer !== "" && strip.modelName
                                              !== "" ? " " : "") + strip.modelName
                      : strip.deviceType
                font.pixelSize: 10
                color: Palette.secondaryText
                elide: Text.ElideRight
            }

            Text {
                objectName: "rangeLine"
                Layout.fillWidth: true
                text: "Univ " + strip.universe + " | CH " + strip.startChannel + "\u2013"
                      + (strip.startChannel + strip.channelCount - 1)
                font.pixelSize: 9
                color: Palette.faintText
            }
        }

        RowLayout {
            id: continuousRow
            objectName: "continuousRow"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: strip.continuousChannels.length > 0
            spacing: 4

            Repeater {
                model: strip.continuousChannels

                Loader {
                    required property var modelData
                    readonly property bool xy: strip.isXY(modelData.info)

                    Layout.fillHeight: true
                    Layout.preferredWidth: xy ? Math.max(140, strip.continuousRowHeight) : 40
                    sourceComponent: xy ? xyPadComponent : faderComponent
                    onLoaded: strip.configure(item, modelData)
                }
            }

            Item {
                Layout.fillWidth: true
            }
        }

        Item {
            Layout.fillHeight: true
            visible: !continuousRow.visible
        }

        GridLayout {
            id: buttonGrid
            objectName: "buttonGrid"
            Layout.alignment: Qt.AlignLeft | Qt.AlignBottom
            visible: strip.buttonChannels.length > 0
            columns: strip.buttonColumns
            rowSpacing: 4
            columnSpacing: 4

            Repeater {
                model: strip.buttonChannels

                FixtureChannelButton {
                    required property var modelData

                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 64
                    Component.onCompleted: strip.configure(this, modelData)
                }
            }
        }
    }
}
