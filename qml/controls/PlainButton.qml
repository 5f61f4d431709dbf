import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "Palette.js" as Palette

// The style's button without its shadow. The style draws the shadow through a layer and an effect
// of a dozen items for each button: the window's start pays for them all, and the software
// renderer paints them again on every frame, even while nothing changes. Hover and press show as a
// veil, as on the desk's own buttons.
Button {
    id: control

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: control.Material.buttonHeight
        radius: 2
        // Without smoothing, as the window's other boxes (see PanelFrame.qml).
        antialiasing: false
        color: !control.enabled ? control.Material.buttonDisabledColor
                                : !control.highlighted ? control.Material.buttonColor
                                : control.checked ? control.Material.highlightedCheckedButtonColor
                                                  : control.Material.highlightedButtonColor

        // A checkable button's mark along its foot, lit while it is checked.
        Rectangle {
            visible: control.checkable && !control.highlighted
            y: parent.height - height
            width: parent.width
            height: 4
            radius: 2
            antialiasing: false
            color: control.checked && control.enabled ? control.Material.accentColor
                                                      : control.Material.secondaryTextColor
        }

        Rectangle {
            anchors.fill: parent
            radius: 2
            antialiasing: false
            visible: control.enabled && (control.down || control.hovered || control.visualFocus)
            color: control.down ? Palette.buttonPressed : Palette.buttonHovered
        }
    }
}
