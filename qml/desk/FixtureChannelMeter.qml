import QtQuick
import "../controls/Palette.js" as Palette

// A level bar the host fills: floats 0-1, ints 0-127 (the channel message's 0-255 without an
// address), with the value as it came under it. It shows and never sends (see
// FixtureChannelLabel.qml).
ChannelControl {
    id: control

    property real level: 0
    property string valueText: ""

    implicitWidth: 40
    implicitHeight: 160

    function showHostValue(value) {
        // qmllint disable unqualified
        const reading = backend.controlValues.meterReading(value, oscAddress)
        // qmllint enable unqualified
        if (reading === undefined)
            return
        level = reading.level
        valueText = reading.text
    }

    function initialState() {
        return { level: 0, text: "" }
    }

    function currentState() {
        return { level: level, text: valueText }
    }

    function restoreState(state) {
        level = state.level
        valueText = state.text
    }

    onLevelChanged: keepState()
    onValueTextChanged: keepState()

    // The bar, for assistive tools a slider that cannot be moved, whose value is the level:
    // this Qt gives a progress bar no value of its own.
    Item {
        id: bar
        objectName: "bar"

        // The names that Qt's accessibility reads a value and its range from.
        readonly property real value: control.level
        readonly property real minimumValue: 0
        readonly property real maximumValue: 1

        x: 4
        y: 4
        width: control.width - 8
        height: control.height - 8 - 4 - valueLine.height - 4 - caption.height
        Accessible.role: Accessible.Slider
        Accessible.readOnly: true
        Accessible.name: control.channelName
        Accessible.description: control.valueText

        Rectangle {
            id: track
            x: (bar.width - width) / 2
            width: 10
            height: bar.height
            antialiasing: false
            color: Palette.pad
            border.width: 1
            border.color: Palette.border

            Rectangle {
                objectName: "fill"
                x: 1
                width: track.width - 2
                height: Math.round(control.level * (track.height - 2))
                y: track.height - 1 - height
                antialiasing: false
                color: control.level >= 0.9 ? Palette.alarm : Palette.running
            }
        }
    }

    Text {
        id: valueLine
        objectName: "valueText"
        x: 4
        y: bar.y + bar.height + 4
        width: control.width - 8
        height: 11
        text: control.valueText
        textFormat: Text.PlainText
        font.pixelSize: 9
        color: Palette.accentLight
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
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
