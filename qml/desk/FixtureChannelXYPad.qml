import QtQuick
import "../controls/Palette.js" as Palette

ChannelControl {
    id: control

    property real xValue: 0.5
    property real yValue: 0.5
    property string lastSent: ""

    implicitWidth: 150
    implicitHeight: 190
    // Until the hand's last point has left, too.
    held: area.pressed || throttle.running

    // The host has the point already, so it counts as sent.
    function showHostValue(value) {
        const point = backend.controlValues.xyPoint(value) // qmllint disable unqualified
        if (point === undefined)
            return
        xValue = point.x
        yValue = point.y
        lastSent = backend.controlValues.pointKey(xValue, yValue)
    }

    function initialState() {
        return { x: 0.5, y: 0.5, lastSent: "" }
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

    // The handle's centre travels a handle's half inside the pad's edges, so that it stays whole
    // at the corners; the pointer puts it where it points, as on a fader.
    function moveTo(px, py) {
        xValue = clamp01((px - pad.inset) / pad.travelWidth)
        yValue = clamp01(1 - (py - pad.inset) / pad.travelHeight)
        throttle.request()
    }

    function send() {
        if (!backend || oscAddress === "") // qmllint disable unqualified
            return
        const point = backend.controlValues.pointKey(xValue, yValue)
        if (point === lastSent)
            return
        lastSent = point
        const call = backend.controlValues.xyPadCall(oscAddress, xValue, yValue)
        backend[call.operation](...call.arguments)
    }

    SendThrottle {
        id: throttle
        onDue: control.send()
    }

    Rectangle {
        id: pad
        objectName: "pad"
        x: 4
        y: 4
        width: control.width - 8
        height: Math.max(100, control.height - 16 - caption.implicitHeight
                         - valueLine.implicitHeight)
        radius: 4
        // Without smoothing, as the window's other boxes (see PanelFrame.qml).
        antialiasing: false
        color: Palette.pad
        border.width: 1
        border.color: area.pressed ? Palette.accent : Palette.border
        clip: true

        readonly property real inset: handle.width / 2
        readonly property real travelWidth: Math.max(1, width - 2 * inset)
        readonly property real travelHeight: Math.max(1, height - 2 * inset)
        readonly property real pointX: inset + control.xValue * travelWidth
        readonly property real pointY: inset + (1 - control.yValue) * travelHeight
        Accessible.role: Accessible.Graphic
        Accessible.name: control.channelName
        // qmllint disable unqualified
        Accessible.description: backend ? backend.controlValues.xyPadSentText(control.xValue,
                                                                               control.yValue)
                                        : ""
        // qmllint enable unqualified

        Rectangle {
            x: Math.floor(pad.pointX)
            width: 1
            height: pad.height
            color: Palette.crosshair
        }

        Rectangle {
            y: Math.floor(pad.pointY)
            width: pad.width
            height: 1
            color: Palette.crosshair
        }

        Rectangle {
            id: handle
            objectName: "handle"
            width: 16
            height: 16
            radius: 8
            x: pad.pointX - width / 2
            y: pad.pointY - height / 2
            color: area.pressed ? Palette.accent : Palette.accentLight
            border.width: 1
            border.color: Palette.text
        }

        MouseArea {
            id: area
            width: pad.width
            height: pad.height
            // Inside the scrolling desk a vertical drag would otherwise be taken over by the
            // desk, and the pad would neither follow the pointer nor send its last point.
            preventStealing: true
            onPressed: mouse => control.moveTo(mouse.x, mouse.y)
            onPositionChanged: mouse => control.moveTo(mouse.x, mouse.y)
            onReleased: throttle.finish()
        }
    }

    Text {
        id: caption
        objectName: "caption"
        x: 4
        y: pad.y + pad.height + 4
        width: control.width - 8
        text: control.shownName
        textFormat: Text.PlainText
        font.pixelSize: 9
        color: Palette.text
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
    }

    Text {
        id: valueLine
        objectName: "valueLine"
        x: 4
        y: caption.y + caption.implicitHeight + 4
        width: control.width - 8
        text: "x " + control.xValue.toFixed(2) + "  y " + control.yValue.toFixed(2) + "  ,ff"
        textFormat: Text.PlainText
        font.pixelSize: 8
        color: Palette.secondaryText
        horizontalAlignment: Text.AlignHCenter
    }
}
