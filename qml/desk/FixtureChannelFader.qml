pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import "../controls/Palette.js" as Palette
import "../controls/Texts.js" as Texts

// A vertical fader, 0-255 in whole steps, drawn in the style's slider colours from plain
// rectangles: a styled slider made a handful of items, a ripple and a scale animation for each
// fader, and the desk makes faders by the hundred as it scrolls.
ChannelControl {
    id: fader

    property string argType: ""
    property int lastSentValue: -1
    // What the fader sends at its position, as it goes out.
    // qmllint disable unqualified
    readonly property string sentText: backend ? backend.controlValues.faderSentText(
                                                     slider.value, oscAddress, argType,
                                                     backend.sendIntValues)
                                               : ""
    // qmllint enable unqualified

    implicitWidth: 40
    implicitHeight: 160
    // Until the hand's last value has left, too.
    held: slider.pressed || throttle.running

    function initialState() {
        return { value: 0, lastSent: -1 }
    }

    function currentState() {
        return { value: slider.value, lastSent: lastSentValue }
    }

    function restoreState(state) {
        slider.value = state.value
        lastSentValue = state.lastSent
    }

    // Moving the slider from here raises no `moved`, so neither the throttle nor a send runs;
    // the host has the value already, so it counts as sent.
    function showHostValue(value) {
        // qmllint disable unqualified
        const s = backend.controlValues.faderPosition(value, oscAddress)
        // qmllint enable unqualified
        if (s === undefined)
            return
        slider.value = s
        lastSentValue = s
    }

    function sendValue(v) {
        if (!backend) // qmllint disable unqualified
            return
        const s = Math.round(v)
        if (s === lastSentValue)
            return
        lastSentValue = s
        const call = backend.controlValues.faderCall(universe, channel, oscAddress, argType, s)
        backend[call.operation](...call.arguments)
    }

    onLastSentValueChanged: keepState()

    // One message per period while dragging keeps the target from being flooded; the release
    // always sends, so the final position is never lost to the throttle.
    SendThrottle {
        id: throttle
        onDue: fader.sendValue(slider.value)
    }

    // The slider proper, for the pointer, the keys and assistive tools: its value is what
    // they read and set.
    Item {
        id: slider
        objectName: "slider"

        property real value: 0
        readonly property real from: 0
        readonly property real to: 255
        readonly property real stepSize: 1
        // The names that Qt's accessibility reads a slider's range from.
        readonly property real minimumValue: from
        readonly property real maximumValue: to
        readonly property bool pressed: pointer.pressed || keyHeld
        readonly property real position: (value - from) / (to - from)
        readonly property alias handle: knob
        property bool keyHeld: false
        // Focus taken by a click shows no halo; focus reached with the keyboard does.
        property bool focusByPointer: false

        // A change made by the hand, as opposed to one set from here.
        signal moved()

        function clamp(v) {
            return Math.min(to, Math.max(from, v))
        }

        // The value under the pointer's height: the handle's centre travels between the
        // paddings.
        function valueAt(y) {
            const extent = height - 2 * track.y - knob.height
            const position = extent > 0 ? (height - y - track.y - knob.height / 2) / extent : 0
            return from + Math.round(Math.min(1, Math.max(0, position)) * (to - from) / stepSize)
                    * stepSize
        }

        function moveByHand(v) {
            const before = value
            value = v
            if (value !== before)
                moved()
        }

        function step(direction) {
            moveByHand(clamp(value + direction * stepSize))
        }

        // A wheel notch is one step; a finer wheel moves it by its share of a notch.
        function turn(wheel) {
            const angle = wheel.angleDelta
            const notches = (angle.y === 0 ? angle.x : (wheel.inverted ? -angle.y : angle.y)) / 120
            const before = value
            moveByHand(clamp(value + notches * stepSize))
            wheel.accepted = value !== before
        }

        x: 4
        y: 4
        width: fader.width - 8
        // Over the value and the two caption lines, with the spacing between them.
        height: fader.height - 49
        activeFocusOnTab: true
        Accessible.role: Accessible.Slider
        Accessible.name: fader.channelName
        Accessible.description: fader.sentText
        Accessible.onIncreaseAction: step(1)
        Accessible.onDecreaseAction: step(-1)

        onValueChanged: {
            if (value !== clamp(value)) {
                value = clamp(value)
                return
            }
            fader.keepState()
        }
        // A key held as the focus leaves, as when the fader scrolls away, is let go of there.
        onActiveFocusChanged: {
            if (activeFocus)
                return
            focusByPointer = false
            keyHeld = false
        }
        onPressedChanged: {
            if (!pressed)
                throttle.finish()
        }
        onMoved: throttle.request()

        Keys.onPressed: event => {
            if (event.key !== Qt.Key_Up && event.key !== Qt.Key_Down)
                return
            keyHeld = true
            step(event.key === Qt.Key_Up ? 1 : -1)
            event.accepted = true
        }
        Keys.onReleased: event => {
            keyHeld = false
            event.accepted = false
        }

        Rectangle {
            id: track
            x: (slider.width - width) / 2
            y: 6
            width: 4
            height: slider.height - 12
            color: Palette.accentTrack

            Rectangle {
                width: 4
                y: (1 - slider.position) * track.height
                height: slider.position * track.height
                color: Palette.accentLight
            }
        }

        Rectangle {
            width: 22
            height: 22
            radius: 11
            x: knob.x + (knob.width - width) / 2
            y: knob.y + (knob.height - height) / 2
            visible: slider.pressed || (slider.activeFocus && !slider.focusByPointer)
            color: Palette.accentHalo
        }

        Rectangle {
            id: knob
            width: 13
            height: 13
            radius: 6.5
            x: (slider.width - width) / 2
            y: track.y + (1 - slider.position) * (track.height - height)
            scale: slider.pressed ? 1.5 : 1
            color: Palette.accentLight
        }

        // Every press, move and release puts the value under the pointer, as the style's slider
        // does; a drag that starts on a fader stays with it rather than scrolling the desk.
        MouseArea {
            id: pointer
            width: slider.width
            height: slider.height
            preventStealing: true
            onPressed: mouse => {
                slider.focusByPointer = true
                slider.forceActiveFocus(Qt.MouseFocusReason)
                slider.moveByHand(slider.valueAt(mouse.y))
            }
            onPositionChanged: mouse => slider.moveByHand(slider.valueAt(mouse.y))
            onReleased: mouse => slider.moveByHand(slider.valueAt(mouse.y))
            onWheel: wheel => slider.turn(wheel)
        }
    }

    Text {
        objectName: "valueText"
        x: 4
        y: slider.y + slider.height + 4
        width: fader.width - 8
        height: 11
        text: fader.sentText
        textFormat: Text.PlainText
        font.pixelSize: 9
        lineHeight: 11
        lineHeightMode: Text.FixedHeight
        color: Palette.accentLight
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
    }

    // Two lines whatever the label's length, so that faders at one value stand level. The lines
    // break between words, and each is elided where it does not fit; the whole text is in the
    // tooltip then.
    Item {
        id: caption
        objectName: "caption"

        readonly property string text: fader.shownName + (fader.argType !== "" ? " ,"
                                                                                   + fader.argType
                                                                                 : "")
        readonly property var lines: Texts.captionLines(text, width,
                                                        t => captionMetrics.advanceWidth(t))
        readonly property int lineCount: lines[1] !== "" ? 2 : 1
        readonly property bool cut: firstLine.truncated || secondLine.truncated

        x: 4
        y: fader.height - 26
        width: fader.width - 8
        height: 22
        ToolTip.visible: cut && captionHover.hovered
        ToolTip.delay: 500
        ToolTip.text: text

        FontMetrics {
            id: captionMetrics
            font: firstLine.font
        }

        HoverHandler {
            id: captionHover
        }

        component CaptionLine: Text {
            width: caption.width
            height: 11
            textFormat: Text.PlainText
            font.pixelSize: 9
            lineHeight: 11
            lineHeightMode: Text.FixedHeight
            color: Palette.text
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }

        CaptionLine {
            id: firstLine
            objectName: "captionFirstLine"
            text: caption.lines[0]
        }

        CaptionLine {
            id: secondLine
            objectName: "captionSecondLine"
            y: 11
            text: caption.lines[1]
        }
    }
}
