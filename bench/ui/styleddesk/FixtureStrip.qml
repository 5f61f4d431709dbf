import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls/Palette.js" as Palette

Rectangle {
    id: strip

    property var fixture: ({})
    // On the desk: the strip's key among the desk's strips, and where its controls keep what
    // they show while they are out of view.
    property string stripKey: ""
    property var stateStore: null
    // On the desk, faders and pads are built a few at a time between frames, so that scrolling
    // fast over many strips does not stop the window while they are made.
    property bool incremental: false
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
    readonly property int buttonRows: Math.ceil(buttonChannels.length / buttonColumns)
    readonly property real headerHeight: header.implicitHeight
    // What the header leaves for the continuous row and the button grid.
    readonly property real bodyHeight: height - 16 - headerHeight - 8
    // A grid of many buttons scrolls in the lower half of a strip that has faders or pads too.
    readonly property real buttonGridHeight: {
        if (buttonChannels.length === 0)
            return 0
        const full = buttonRows * 64 + (buttonRows - 1) * 4
        return Math.min(full, continuousChannels.length > 0 ? bodyHeight / 2 : bodyHeight)
    }
    // The continuous row's height worked out from the strip's own: binding the pads' width to
    // the row's laid-out height would change the row while its layout is being applied.
    readonly property real continuousRowHeight: bodyHeight - (buttonGridHeight > 0
                                                              ? buttonGridHeight + 8 : 0)
    readonly property real padWidth: Math.max(140, continuousRowHeight)
    // The filler that packs the cells at the left adds one more spacing.
    readonly property real continuousRowWidth: {
        let width = 0
        for (const channel of continuousChannels)
            width += (isXY(channel.info) ? padWidth : 40) + 4
        return width
    }
    readonly property real buttonGridWidth: buttonChannels.length > 0
                                            ? buttonColumns * 56 + (buttonColumns - 1) * 4 : 0

    implicitWidth: Math.max(170, continuousRowWidth, buttonGridWidth) + 16
    implicitHeight: 360
    // A strip is found, by screen readers and UI automation, under its fixture's name.
    Accessible.role: Accessible.Grouping
    Accessible.name: name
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
        if (stateStore)
            control.attachStateStore(stateStore, stripKey + "/" + (channel.number - startChannel))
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

        // Only the cells in view exist; a strip wider than the desk scrolls them sideways.
        ListView {
            id: continuousRow
            objectName: "continuousRow"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: strip.continuousChannels.length > 0
            orientation: ListView.Horizontal
            spacing: 4
            // A current item would be kept however far it scrolled away.
            currentIndex: -1
            clip: contentWidth > width
            interactive: contentWidth > width
            boundsBehavior: Flickable.StopAtBounds
            model: strip.continuousChannels

            delegate: Loader {
                id: cell
                required property var modelData
                readonly property bool xy: strip.isXY(modelData.info)

                // A cell scrolled away before it was built is no longer built.
                Component.onDestruction: cell.active = false

                width: xy ? strip.padWidth : 40
                height: continuousRow.height
                asynchronous: strip.incremental
                sourceComponent: xy ? xyPadComponent : faderComponent
                onLoaded: strip.configure(item, modelData)
            }

            // Over the view rather than in its scrolling content.
            Loader {
                objectName: "continuousScrollBar"
                parent: continuousRow
                active: continuousRow.interactive
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                sourceComponent: ScrollBar {
                    orientation: Qt.Horizontal
                    policy: ScrollBar.AlwaysOn
                    size: continuousRow.visibleArea.widthRatio
                    position: continuousRow.visibleArea.xPosition
                    onPositionChanged: {
                        if (pressed)
                            continuousRow.contentX = position * continuousRow.contentWidth
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
            visible: !continuousRow.visible
        }

        // Grid cells hold the 56 × 64 buttons with a spacing of 4; the view is one spacing
        // wider than the grid it shows, so that its last column fits a whole cell. Only strips
        // with buttons build one.
        Loader {
            Layout.alignment: Qt.AlignLeft | Qt.AlignBottom
            Layout.preferredWidth: strip.buttonGridWidth
            Layout.preferredHeight: strip.buttonGridHeight
            active: strip.buttonChannels.length > 0
            visible: active

            sourceComponent: Item {
                GridView {
                    objectName: "buttonGrid"
                    width: strip.buttonColumns * 60
                    height: parent.height
                    cellWidth: 60
                    cellHeight: 68
                    currentIndex: -1
                    interactive: contentHeight > height + 4
                    clip: interactive
                    boundsBehavior: Flickable.StopAtBounds
                    model: strip.buttonChannels

                    delegate: FixtureChannelButton {
                        required property var modelData

                        width: 56
                        height: 64
                        Component.onCompleted: strip.configure(this, modelData)
                    }
                }
            }
        }
    }
}
