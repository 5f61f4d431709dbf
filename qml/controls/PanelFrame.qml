import QtQuick
import QtQuick.Layouts
import "Palette.js" as Palette

// The frame the toolbar and the connection panels share, a full-width row of the window's column.
Rectangle {
    Layout.fillWidth: true
    color: Palette.panel
    radius: 8
    // Boxes are drawn without smoothing throughout the window. Their corners are small and their
    // edges dark on dark, so no steps show; and an unsmoothed box of an opaque colour is opaque to
    // the renderer, which draws all such boxes in a few passes rather than blending each over
    // what lies beneath, and so draws the first frame sooner.
    antialiasing: false
    border.width: 1
    border.color: Palette.border
}
