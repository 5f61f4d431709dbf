import QtQuick
import QtQuick.Layouts
import "Palette.js" as Palette

// The frame the toolbar and the connection panels share, a full-width row of the window's column.
Rectangle {
    Layout.fillWidth: true
    color: Palette.panel
    radius: 8
    border.width: 1
    border.color: Palette.border
}
