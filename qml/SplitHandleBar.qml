import QtQuick
import QtQuick.Controls
import "Palette.js" as Palette

// The split's handle: invisible until hovered, with a grip bar that shows where to take it.
Rectangle {
    implicitHeight: 8
    color: SplitHandle.pressed ? Palette.accent
                               : SplitHandle.hovered ? Palette.handleHovered : "transparent"

    Rectangle {
        anchors.centerIn: parent
        width: 48
        height: 3
        radius: 2
        color: Palette.outline
    }
}
