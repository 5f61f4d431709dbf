import QtQuick
import "../controls/Palette.js" as Palette
import "../controls/Texts.js" as Texts

// The name under a control that shows the host's values, in two lines that break between words
// as under a fader, so that the controls of a row stand level; each line is elided where it
// does not fit.
Item {
    id: caption

    property string text: ""
    readonly property var lines: Texts.captionLines(text, width, t => metrics.advanceWidth(t))

    height: 22

    FontMetrics {
        id: metrics
        font: firstLine.font
    }

    component CaptionLine: Text {
        height: 11
        textFormat: Text.PlainText
        font.pixelSize: 9
        lineHeight: 11
        lineHeightMode: Text.FixedHeight
        color: Palette.text
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    CaptionLine {
        id: firstLine
        objectName: "captionFirstLine"
        width: caption.width
        text: caption.lines[0]
    }

    CaptionLine {
        objectName: "captionSecondLine"
        width: caption.width
        y: 11
        text: caption.lines[1]
    }
}
