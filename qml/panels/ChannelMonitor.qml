pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import "../controls/Palette.js" as Palette

// The 512 channels of the monitored universe as a grid of cells, each as bright as its value, with the number
// of the first channel of each row beside it. The backend's buffer is read whole once per update
// tick: one read, where asking for each channel would cost 512 calls twenty times a second. A
// hidden monitor reads nothing and catches up when it is shown again.
Item {
    id: monitor

    readonly property int channelCount: 512
    readonly property int columns: 64
    readonly property int rows: Math.ceil(channelCount / columns)
    readonly property int labelWidth: 28
    readonly property int rowPitch: 10
    readonly property int columnPitch: Math.max(4, Math.floor((width - labelWidth + 1) / columns))
    property var levels: new Uint8Array(channelCount)
    // One colour per value, made once: building a colour for each of 512 cells on every tick
    // costs more than the rest of the refresh.
    readonly property var greys: {
        const colours = []
        for (let value = 0; value < 256; ++value)
            colours.push(Qt.rgba(value / 255, value / 255, value / 255, 1))
        return colours
    }

    function refresh() {
        const buffer = backend ? backend.monitorBuffer : undefined // qmllint disable unqualified
        levels = buffer ? new Uint8Array(buffer) : new Uint8Array(channelCount)
    }

    function level(channel) {
        return channel >= 1 && channel <= levels.length ? levels[channel - 1] : 0
    }

    function cell(channel) {
        return cells.itemAt(channel - 1)
    }

    function channelAt(x, y) {
        const column = Math.floor(x / columnPitch)
        const row = Math.floor(y / rowPitch)
        if (column < 0 || column >= columns || row < 0 || row >= rows)
            return 0
        return row * columns + column + 1
    }

    implicitWidth: labelWidth + columns * 4
    implicitHeight: rows * rowPitch - 1

    Component.onCompleted: refresh()
    onVisibleChanged: {
        if (visible)
            refresh()
    }

    Connections {
        target: monitor.visible ? backend : null // qmllint disable unqualified

        function onMonitorBufferChanged() {
            monitor.refresh()
        }
    }

    Column {
        Repeater {
            model: monitor.rows

            Text {
                required property int index
                width: monitor.labelWidth - 4
                height: monitor.rowPitch
                text: index * monitor.columns + 1
                font.pixelSize: 9
                color: Palette.secondaryText
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    Grid {
        id: grid
        objectName: "monitorGrid"
        x: monitor.labelWidth
        columns: monitor.columns
        spacing: 1
        Accessible.role: Accessible.Graphic
        Accessible.name: "Channel Monitor"

        Repeater {
            id: cells
            model: monitor.channelCount

            Rectangle {
                required property int index
                width: monitor.columnPitch - 1
                height: monitor.rowPitch - 1
                color: monitor.greys[monitor.levels[index]]
            }
        }
    }

    Rectangle {
        readonly property int channel: hoverArea.channel
        visible: channel > 0
        x: grid.x + (channel - 1) % monitor.columns * monitor.columnPitch - 1
        y: Math.floor((channel - 1) / monitor.columns) * monitor.rowPitch - 1
        width: monitor.columnPitch + 1
        height: monitor.rowPitch + 1
        color: "transparent"
        border.width: 1
        border.color: Palette.accent
    }

    MouseArea {
        id: hoverArea
        objectName: "monitorHoverArea"
        readonly property int channel: containsMouse ? monitor.channelAt(mouseX, mouseY) : 0
        anchors.fill: grid
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        ToolTip.visible: channel > 0
        ToolTip.delay: 0
        ToolTip.text: "Channel " + channel + ": " + monitor.level(channel)
    }
}
