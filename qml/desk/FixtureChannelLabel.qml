import QtQuick
import "../controls/Palette.js" as Palette
import "../controls/Texts.js" as Texts

// The host's last value at the control's address as text: a track's title, a position, a tempo.
// It shows and never sends, so it takes the host's values also while the desk does not follow
// the host, and nothing the pointer or the keys do on it goes anywhere.
ChannelControl {
    id: control

    property string text: ""

    implicitWidth: 96
    implicitHeight: 160

    function showHostValue(value) {
        const shown = backend.controlValues.shownText(value) // qmllint disable unqualified
        if (shown !== undefined)
            text = shown
    }

    function initialState() {
        return { text: "" }
    }

    function currentState() {
        return { text: text }
    }

    function restoreState(state) {
        text = state.text
    }

    onTextChanged: keepState()

    Rectangle {
        id: display
        objectName: "display"
        x: 4
        y: 4
        width: control.width - 8
        height: control.height - 8 - 4 - caption.height
        radius: 2
        antialiasing: false
        color: Palette.pad
        border.width: 1
        border.color: Palette.border
        Accessible.role: Accessible.StaticText
        Accessible.name: control.channelName
        Accessible.description: control.text

        Text {
            objectName: "valueText"
            x: 4
            y: 4
            width: display.width - 8
            height: display.height - 8
            text: Texts.isolated(control.text)
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Palette.accentLight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            elide: Text.ElideRight
            Accessible.ignored: true
        }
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
