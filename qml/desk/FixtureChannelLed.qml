import QtQuick
import "../controls/Palette.js" as Palette

// A lamp the host lights: on for True, a number other than 0 or a text, off for False, 0 and
// Nil. It shows and never sends (see FixtureChannelLabel.qml).
ChannelControl {
    id: control

    property bool lit: false
    readonly property string stateText: lit ? "on" : "off"

    implicitWidth: 40
    implicitHeight: 160

    function showHostValue(value) {
        const on = backend.controlValues.ledOn(value) // qmllint disable unqualified
        if (on !== undefined)
            lit = on
    }

    function initialState() {
        return { lit: false }
    }

    function currentState() {
        return { lit: lit }
    }

    function restoreState(state) {
        lit = state.lit
    }

    onLitChanged: keepState()

    Item {
        id: lamp
        objectName: "lamp"
        x: 4
        y: 4
        width: control.width - 8
        height: control.height - 8 - 4 - stateLine.height - 4 - caption.height
        Accessible.role: Accessible.Indicator
        Accessible.name: control.channelName
        Accessible.description: control.stateText
        Accessible.checkable: true
        Accessible.checked: control.lit

        Rectangle {
            objectName: "light"
            width: 18
            height: 18
            radius: 9
            x: (lamp.width - width) / 2
            y: (lamp.height - height) / 2
            color: control.lit ? Palette.running : Palette.pad
            border.width: 1
            border.color: control.lit ? Palette.ledRim : Palette.border
        }
    }

    Text {
        id: stateLine
        objectName: "valueText"
        x: 4
        y: lamp.y + lamp.height + 4
        width: control.width - 8
        height: 11
        text: control.stateText
        textFormat: Text.PlainText
        font.pixelSize: 9
        color: control.lit ? Palette.running : Palette.secondaryText
        horizontalAlignment: Text.AlignHCenter
        Accessible.ignored: true
    }

    ShownValueCaption {
        id: caption
        objectName: "caption"
        x: 4
        y: control.height - 4 - height
        width: control.width - 8
        text: control.shownName
    }
}
