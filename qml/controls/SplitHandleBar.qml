import QtQuick
import QtQuick.Controls
import "Palette.js" as Palette

// The split's handle: invisible until hovered, with a grip bar that shows where to take it,
// lying across the direction the handle moves in.
Rectangle {
    property bool sideBySide: false

    implicitHeight: sideBySide ? 0 : 8
    implicitWidth: sideBySide ? 8 : 0
    color: SplitHandle.pressed ? Palette.accent
                               : SplitHandle.hovered ? Palette.handleHovered : "transparent"

    Rectangle {
        anchors.centerIn: parent
        width: parent.sideBySide ? 3 : 48
        height: parent.sideBySide ? 48 : 3
        radius: 2
        // Without smoothing, as the window's other boxes (see PanelFrame.qml).
        antialiasing: false
        color: Palette.outline
    }
}
