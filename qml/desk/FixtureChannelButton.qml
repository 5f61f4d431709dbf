import QtQuick
import QtQuick.Controls
import "../controls/Palette.js" as Palette
import "../controls/Texts.js" as Texts

// A toggle or momentary button drawn in the style's button colours from plain rectangles, without
// the style's shadow: the software renderer painted each button's shadow layer again on every
// frame of a scroll.
ChannelControl {
    id: control

    property string mode: "toggle"
    property string argType: ""
    property string stringValue: ""

    // A momentary control has no state of its own to show; the host's "on" lights it.
    property bool hostPressed: false
    readonly property bool switchedOn: button.checkable ? button.checked : hostPressed

    implicitWidth: 56
    implicitHeight: 64
    held: button.pressed
    color: switchedOn ? Palette.accentBackground : Palette.control
    border.width: switchedOn ? 2 : 1
    border.color: switchedOn ? Palette.accent : Palette.border

    // Setting `checked` from here raises neither `clicked` nor `toggled`, so nothing is sent.
    function showHostValue(value) {
        const on = backend.controlValues.buttonOn(value) // qmllint disable unqualified
        if (on === undefined)
            return
        if (button.checkable)
            button.checked = on
        else
            hostPressed = on
    }

    function initialState() {
        return { checked: false, hostPressed: false }
    }

    function currentState() {
        return { checked: button.checked, hostPressed: hostPressed }
    }

    function restoreState(state) {
        button.checked = state.checked
        hostPressed = state.hostPressed
    }

    onHostPressedChanged: keepState()

    function send(on) {
        if (!backend) // qmllint disable unqualified
            return
        const call = backend.controlValues.buttonCall(universe, channel, oscAddress, argType,
                                                      stringValue, on)
        if (call.operation !== undefined)
            backend[call.operation](...call.arguments)
    }

    // The button proper, for the pointer, the keys and assistive tools. Pressed while the
    // pointer holds it inside, as the style's button is: a pointer that slides off releases a
    // momentary control, and a release outside clicks nothing.
    Item {
        id: button
        objectName: "button"

        property bool checkable: control.mode === "toggle"
        property bool checked: false
        readonly property bool pressed: pointer.containsPress || spaceHeld
        readonly property bool hovered: pointer.containsMouse
        property bool spaceHeld: false
        // Focus taken by a click shows no highlight; focus reached with the keyboard does.
        property bool focusByPointer: false

        signal clicked()
        signal toggled()

        function click() {
            if (checkable) {
                checked = !checked
                toggled()
            }
            clicked()
        }

        x: 4
        y: 4
        width: control.width - 8
        height: control.height - 16 - caption.implicitHeight - channelLine.implicitHeight
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: control.channelName
        Accessible.checkable: checkable
        Accessible.checked: checked
        Accessible.pressed: pressed
        Accessible.onPressAction: click()
        Accessible.onToggleAction: click()

        ToolTip.visible: hovered && control.label !== ""
        ToolTip.delay: 500
        ToolTip.text: Texts.isolated(control.label) + "  -  "
                      + Texts.isolated(control.oscAddress)
                      + (control.mode === "toggle" ? "  (toggle)" : "")

        onCheckedChanged: control.keepState()
        // Space held as the focus leaves, as when the button scrolls away, is let go of without a
        // click.
        onActiveFocusChanged: {
            if (activeFocus)
                return
            focusByPointer = false
            spaceHeld = false
        }
        // Following the pressed state rather than the released signal also lets a press that is
        // cancelled (the pointer grab lost) send its "off", so nothing stays held.
        onPressedChanged: {
            if (control.mode === "momentary")
                control.send(pressed)
        }
        onClicked: {
            if (control.mode === "toggle")
                control.send(checked)
        }

        Keys.onPressed: event => {
            if (event.key !== Qt.Key_Space)
                return
            spaceHeld = true
            event.accepted = true
        }
        Keys.onReleased: event => {
            if (event.key !== Qt.Key_Space || event.isAutoRepeat || !spaceHeld)
                return
            spaceHeld = false
            click()
            event.accepted = true
        }

        Rectangle {
            width: button.width
            height: button.height
            radius: 2
            // Without smoothing, as the window's other boxes (see PanelFrame.qml).
            antialiasing: false
            color: Palette.buttonFace
        }

        // A toggle's mark along the bottom edge, lit while it is on.
        Rectangle {
            visible: button.checkable
            y: button.height - 4
            width: button.width
            height: 4
            radius: 2
            antialiasing: false
            color: button.checked ? Palette.accentLight : Palette.buttonMark

            Rectangle {
                width: parent.width
                height: 2
                color: parent.color
            }
        }

        Rectangle {
            visible: button.hovered || button.pressed
                     || (button.activeFocus && !button.focusByPointer)
            width: button.width
            height: button.height
            radius: 2
            antialiasing: false
            color: button.pressed ? Palette.buttonPressed : Palette.buttonHovered
        }

        MouseArea {
            id: pointer
            width: button.width
            height: button.height
            hoverEnabled: true
            onPressed: {
                button.focusByPointer = true
                button.forceActiveFocus(Qt.MouseFocusReason)
            }
            onClicked: button.click()
        }
    }

    Text {
        id: caption
        objectName: "caption"
        x: 4
        y: button.y + button.height + 4
        width: control.width - 8
        text: Texts.isolated(control.label)
        textFormat: Text.PlainText
        font.pixelSize: 9
        color: Palette.text
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
    }

    Text {
        id: channelLine
        objectName: "channelLine"
        x: 4
        y: caption.y + caption.implicitHeight + 4
        width: control.width - 8
        text: control.channel + (control.argType === "none" ? " ()" : control.argType
                                                              !== "" ? " ," + control.argType : "")
        textFormat: Text.PlainText
        font.pixelSize: 8
        color: Palette.secondaryText
        horizontalAlignment: Text.AlignHCenter
    }
}
