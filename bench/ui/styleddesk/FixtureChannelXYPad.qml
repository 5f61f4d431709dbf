import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls/Palette.js" as Palette
import "ControlValues.js" as ControlValues

ChannelControl {
    id: control

    property real xValue: 0.5
    property real yValue: 0.5
    property string lastSent: ""

    implicitWidth: 150
    implicitHeight: 190
    held: area.pressed

    // The host has the point already, so it counts as sent.
    function showHostValue(value) {
        const point = ControlValues.xyPoint(value)
        if (point === null)
            return
        xValue = point.x
        yValue = point.y
        lastSent = ControlValues.pointText(xValue, yValue)
    }

    function currentState() {
        return { x: xValue, y: yValue, lastSent: lastSent }
    }

    function restoreState(state) {
        xValue = state.x
        yValue = state.y
        lastSent = state.lastSent
    }

    onXValueChanged: keepState()
    onYValueChanged: keepState()
    onLastSentChanged: keepState()

    function clamp01(v) {
        return Math.min(1, Math.max(0, v))
    }

    function moveTo(px, py) {
        xValue = clamp01(px / pad.width)
        yValue = clamp01(1 - py / pad.height)
        if (!throttle.running)
            throttle.start()
    }

    function send() {
        if (!backend || oscAddress === "")
            return
        const x = Math.round(xValue * 1000) / 1000
        const y = Math.round(yValue * 1000) / 1000
        const point = ControlValues.pointText(xValue, yValue)
        if (point === lastSent)
            return
        lastSent = point
        backend.sendOscTyped(oscAddress, "ff", [x, y])
    }

    Timer {
        id: throttle
        interval: 33
        repeat: false
        onTriggered: control.send()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        Rectangle {
            id: pad
            objectName: "pad"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 100
            radius: 4
            color: Palette.pad
            border.width: 1
            border.color: area.pressed ? Palette.accent : Palette.border
            clip: true
            Accessible.role: Accessible.Graphic
            Accessible.name: control.channelName

            Rectangle {
                x: control.xValue * pad.width
                width: 1
                height: pad.height
                color: Palette.crosshair
            }

            Rectangle {
                y: (1 - control.yValue) * pad.height
                width: pad.width
                height: 1
                color: Palette.crosshair
            }

            Rectangle {
                objectName: "handle"
                width: 16
                height: 16
                radius: 8
                x: control.xValue * pad.width - width / 2
                y: (1 - control.yValue) * pad.height - height / 2
                color: area.pressed ? Palette.accent : Palette.accentLight
                border.width: 1
                border.color: Palette.text
            }

            MouseArea {
                id: area
                anchors.fill: parent
                // Inside the scrolling desk a vertical drag would otherwise be taken over by the
                // desk, and the pad would neither follow the pointer nor send its last point.
                preventStealing: true
                onPressed: mouse => control.moveTo(mouse.x, mouse.y)
                onPositionChanged: mouse => control.moveTo(mouse.x, mouse.y)
                onReleased: {
                    throttle.stop()
                    control.send()
                }
            }
        }

        Text {
            objectName: "caption"
            Layout.fillWidth: true
            text: control.channelName
            font.pixelSize: 9
            color: Palette.text
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }

        Text {
            objectName: "valueLine"
            Layout.fillWidth: true
            text: "x " + control.xValue.toFixed(2) + "  y " + control.yValue.toFixed(2) + "  ,ff"
            font.pixelSize: 8
            color: Palette.secondaryText
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
