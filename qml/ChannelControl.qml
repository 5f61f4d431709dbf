import QtQuick
import "Palette.js" as Palette

// What the fader, the button and the XY pad share: the channel they stand for, where they send,
// and the name they go by on screen and for assistive tools, the label before the channel number
// ("Vol 11"), or the number alone.
Rectangle {
    property int universe: 0
    property int channel: 1
    property string label: ""
    property string oscAddress: ""

    readonly property string channelName: (label !== "" ? label + " " : "") + channel

    radius: 4
    color: Palette.control
    border.width: 1
    border.color: Palette.border
}
