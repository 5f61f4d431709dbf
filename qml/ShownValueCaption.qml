import QtQuick
import "Palette.js" as Palette

// The name under a control that shows the host's values, in two lines at most as under a fader,
// so that the controls of a row stand level.
Text {
    height: 22
    textFormat: Text.PlainText
    font.pixelSize: 9
    lineHeight: 11
    lineHeightMode: Text.FixedHeight
    color: Palette.text
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    maximumLineCount: 2
    elide: Text.ElideRight
    Accessible.ignored: true
}
