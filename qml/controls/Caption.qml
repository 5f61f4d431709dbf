import QtQuick
import "Palette.js" as Palette

Text {
    font.pixelSize: 11
    color: Palette.secondaryText
}
