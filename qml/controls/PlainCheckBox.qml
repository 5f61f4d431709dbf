import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "Palette.js" as Palette

// The style's check box drawn with plain items. The style's indicator carries an image, a ripple,
// three behaviours and a transition for each box, which the window's start pays for every box of
// the toolbar and the target panel. Hover and press show as a veil round the box.
CheckBox {
    id: control

    // A stroke of the tick, `length` long and centred on (centreX, centreY); its rotation turns it.
    component TickStroke: Rectangle {
        property real centreX
        property real centreY
        property real length

        x: centreX - width / 2
        y: centreY - height / 2
        width: length
        height: 2.5
        radius: 1
        antialiasing: true
        color: "white"
    }

    indicator: Item {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 18
        implicitHeight: 18

        Rectangle {
            anchors.centerIn: parent
            width: 28
            height: 28
            radius: 14
            visible: control.enabled && (control.down || control.hovered || control.visualFocus)
            color: control.down ? Palette.buttonPressed : Palette.buttonHovered
        }

        Rectangle {
            anchors.fill: parent
            radius: 2
            // Without smoothing, as the window's other boxes (see PanelFrame.qml).
            antialiasing: false
            color: control.checked ? control.Material.accentColor : "transparent"
            border.width: control.checked ? 0 : 2
            border.color: control.enabled ? control.Material.secondaryTextColor
                                          : control.Material.hintTextColor

            TickStroke {
                visible: control.checked
                centreX: 4.6
                centreY: 10.4
                length: 6.4
                rotation: 45
            }

            TickStroke {
                visible: control.checked
                centreX: 10.6
                centreY: 8.4
                length: 12.4
                rotation: -45
            }
        }
    }
}
