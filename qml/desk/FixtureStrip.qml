import QtQuick
import QtQuick.Controls
import "../controls/Palette.js" as Palette
import "../controls/Texts.js" as Texts

Rectangle {
    id: strip

    property var fixture: ({})
    // On the desk: the strip's key among the desk's strips, and where its controls keep what
    // they show while they are out of view.
    property string stripKey: ""
    property var stateStore: null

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
    readonly property real headerHeight: title.implicitHeight + subtitle.implicitHeight
                                         + rangeLine.implicitHeight + 4
    // What the header leaves for the continuous row and the button grid.
    readonly property real bodyHeight: height - 16 - headerHeight - 8
    // A grid of many buttons scrolls in the lower half of a strip that has faders or pads too.
    readonly property real buttonGridHeight: {
        if (buttonChannels.length === 0)
            return 0
        const full = buttonRows * 64 + (buttonRows - 1) * 4
        return Math.min(full, continuousChannels.length > 0 ? bodyHeight / 2 : bodyHeight)
    }
    // The continuous row's height, worked out from the strip's own as the desk model does.
    readonly property real continuousRowHeight: bodyHeight - (buttonGridHeight > 0
                                                              ? buttonGridHeight + 8 : 0)
    readonly property real padWidth: Math.max(140, continuousRowHeight)
    // The filler that packs the cells at the left adds one more spacing.
    readonly property real continuousRowWidth: {
        let width = 0
        for (const channel of continuousChannels)
            width += cellWidth(channel.info) + 4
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
    // Without smoothing, as the window's other boxes (see PanelFrame.qml).
    antialiasing: false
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

    // The width of a channel's cell in the continuous row; an XY pad's is the strip's `padWidth`.
    function cellWidth(info) {
        if (isXY(info))
            return padWidth
        return info !== null && info.controlType === "label" ? 96 : 40
    }

    // The control a channel of the continuous row gets.
    function cellComponent(info) {
        switch (info !== null ? info.controlType : "") {
        case "xy":
            return xyPadComponent
        case "label":
            return labelComponent
        case "led":
            return ledComponent
        case "meter":
            return meterComponent
        default:
            return faderComponent
        }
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

    // Hands `control` the channel `entry` of this strip, with every field set, as a control
    // that stood for another channel (of this strip or of the fixture it showed before) keeps
    // what it was last given.
    function configure(control, entry) {
        if (control.channelEntry === entry)
            return
        control.channelEntry = entry
        control.gone()
        const info = entry.info !== null ? entry.info : ({})
        control.objectName = "channel" + entry.number
        control.universe = universe
        control.channel = entry.number
        control.label = captionFor(entry)
        control.oscAddress = isNonEmpty(info.oscAddress) ? String(info.oscAddress) : ""
        if ("mode" in control)
            control.mode = isNonEmpty(info.mode) ? String(info.mode) : "toggle"
        if ("argType" in control)
            control.argType = isNonEmpty(info.argType) ? String(info.argType) : ""
        if ("stringValue" in control)
            control.stringValue = isNonEmpty(info.stringValue) ? String(info.stringValue) : ""
        if (stateStore)
            control.attachStateStore(stateStore, stripKey + "/" + (entry.number - startChannel))
        else
            control.restoreState(control.initialState())
    }

    // The channel entry at `index` of `list`, null past its end: a view's cells may still ask
    // for their old places while the list shrinks.
    function entryAt(list, index) {
        return index < list.length ? list[index] : null
    }

    // A strip handed another fixture shows its first cells; one handed its own again, as a resize
    // does, stays where it was scrolled.
    onStripKeyChanged: {
        if (continuousRow.contentX !== continuousRow.originX)
            continuousRow.positionViewAtBeginning()
    }

    Component {
        id: faderComponent
        FixtureChannelFader {}
    }

    Component {
        id: xyPadComponent
        FixtureChannelXYPad {}
    }

    Component {
        id: labelComponent
        FixtureChannelLabel {}
    }

    Component {
        id: ledComponent
        FixtureChannelLed {}
    }

    Component {
        id: meterComponent
        FixtureChannelMeter {}
    }

    Text {
        id: title
        objectName: "title"
        x: 8
        y: 8
        width: strip.width - 16
        text: Texts.isolated(strip.name)
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.bold: true
        color: Palette.text
        elide: Text.ElideRight
    }

    Text {
        id: subtitle
        objectName: "subtitle"
        x: 8
        y: title.y + title.implicitHeight + 2
        width: strip.width - 16
        text: strip.manufacturer !== "" || strip.modelName !== ""
              ? Texts.isolated(strip.manufacturer) + (strip.manufacturer !== ""
                                                      && strip.modelName !== "" ? " " : "")
                + Texts.isolated(strip.modelName)
              : Texts.isolated(strip.deviceType)
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: Palette.secondaryText
        elide: Text.ElideRight
    }

    Text {
        id: rangeLine
        objectName: "rangeLine"
        x: 8
        y: subtitle.y + subtitle.implicitHeight + 2
        width: strip.width - 16
        text: "Univ " + strip.universe + " | CH " + strip.startChannel + "\u2013"
              + (strip.startChannel + strip.channelCount - 1)
        textFormat: Text.PlainText
        font.pixelSize: 9
        color: Palette.faintText
    }

    // Only the cells in view exist; a strip wider than the desk scrolls them sideways. A cell
    // that scrolls away, or whose strip is handed another fixture, is handed the channel that
    // comes into view rather than made again.
    ListView {
        id: continuousRow
        objectName: "continuousRow"
        x: 8
        y: strip.headerHeight + 16
        width: strip.width - 16
        height: Math.max(0, strip.continuousRowHeight)
        visible: strip.continuousChannels.length > 0
        orientation: ListView.Horizontal
        spacing: 4
        // A current item would be kept however far it scrolled away.
        currentIndex: -1
        // From the cells' widths, which the strip knows before it builds them: the view's own
        // content width is an estimate until its cells exist, and went past the strip's width
        // as each strip was built, making a scroll bar for a moment.
        interactive: strip.continuousRowWidth - spacing > width + 0.5
        clip: interactive
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        // A count rather than the list: a strip handed a fixture with as many cells keeps them.
        model: strip.continuousChannels.length

        // From here to the button grid's end, the cells and the scroll bar are made from
        // components that use the strip's ids. qmllint follows ids only into components bound to
        // their file (ComponentBehavior: Bound), and the strip is not bound: its cells load the
        // strip's fader and pad components, which a bound file allows in the strip itself only.
        // qmllint disable unqualified
        delegate: Loader {
            id: cell
            required property int index
            readonly property var entry: strip.entryAt(strip.continuousChannels, index)

            width: entry !== null ? strip.cellWidth(entry.info) : 40
            height: continuousRow.height
            sourceComponent: entry === null ? null : strip.cellComponent(entry.info)
            // A cell waiting to be handed another channel is out of view, also for assistive
            // tools.
            ListView.onPooled: visible = false
            ListView.onReused: visible = true
            onLoaded: strip.configure(item, entry)
            // A cell that changes kind gets a new control, which its own load configures.
            onEntryChanged: {
                if (item !== null && entry !== null
                        && strip.cellComponent(entry.info) === sourceComponent)
                    strip.configure(item, entry)
            }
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
                Accessible.name: "Scroll " + strip.name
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

    // Grid cells hold the 56 × 64 buttons with a spacing of 4; the view is one spacing wider
    // than the grid it shows, so that its last column fits a whole cell. Only strips with
    // buttons build one, at the strip's foot.
    Loader {
        x: 8
        y: strip.height - 8 - height
        width: strip.buttonColumns * 60
        height: strip.buttonGridHeight
        active: strip.buttonChannels.length > 0
        visible: active

        sourceComponent: GridView {
            objectName: "buttonGrid"
            cellWidth: 60
            cellHeight: 68
            currentIndex: -1
            interactive: contentHeight > height + 4
            clip: interactive
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            model: strip.buttonChannels.length

            delegate: FixtureChannelButton {
                required property int index
                readonly property var entry: strip.entryAt(strip.buttonChannels, index)

                width: 56
                height: 64
                GridView.onPooled: visible = false
                GridView.onReused: visible = true
                Component.onCompleted: strip.configure(this, entry)
                onEntryChanged: {
                    if (entry !== null)
                        strip.configure(this, entry)
                }
            }
        }
        // qmllint enable unqualified
    }
}
