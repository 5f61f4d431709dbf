import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls/Palette.js" as Palette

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
        const tag = value.typeTags.charAt(0)
        const first = value.values.length > 0 ? value.values[0] : tag === "T" || (tag === "F" ? false
                                                                                               : undefined)
        if (first === undefined)
            return
        const on = typeof first === "boolean" ? first : Number(first) !== 0
        if (button.checkable)
            button.checked = on
        else
            hostPressed = on
    }

    function send(on) {
        if (!backend)
            return
        if (oscAddress === "") {
            backend.sendOscChannel(universe, channel, on ? 255 : 0)
        } else if (argType === "T") {
            backend.sendOscTyped(oscAddress, on ? "T" : "F", [])
        } else if (argType === "none" || argType === "I" || argType === "s") {
            // Triggers: the target has no "off" message for them.
            if (!on)
                return
            if (argType === "none")
                backend.sendOscTyped(oscAddress, "", [])
            else if (argType === "I")
                backend.sendOscTyped(oscAddress, "I", [])
            else
                backend.sendOscTyped(oscAddress, "s", [stringValue])
        } else {
            backend.sendOscToAddress(oscAddress, on ? 255 : 0)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        Button {
            id: button
            objectName: "button"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: ""
            topInset: 0
            bottomInset: 0
            padding: 0
            checkable: control.mode === "toggle"
            Accessible.name: control.channelName

            ToolTip.visible: hovered && control.label !== ""
            ToolTip.delay: 500
            ToolTip.text: control.label + "  -  " + control.oscAddress
                          + (control.mode === "toggle" ? "  (toggle)" : "")

            // Following the pressed state rather than the released signal also lets a press
            // that is cancelled (the pointer grab lost) send its "off", so nothing stays held.
            onPressedChanged: {
                if (control.mode === "momentary")
                    control.send(pressed)
            }
            onClicked: {
                if (control.mode === "toggle")
                    control.send(checked)
            }
        }

        Text {
            objectName: "caption"
            Layout.fillWidth: true
            text: control.label
            font.pixelSize: 9
            color: Palette.text
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }

        Text {
            objectName: "channelLine"
            Layout.fillWidth: true
            text: control.channel + (control.argType === "none" ? " ()" : control.argType
                                                                  !== "" ? " ," + control.argType : "")
            font.pixelSize: 8
            color: Palette.secondaryText
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
