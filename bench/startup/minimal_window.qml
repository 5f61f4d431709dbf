import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The peer: the smallest Qt Quick Controls window in trimbal's style and size.
ApplicationWindow {
    width: 1400
    height: 900
    visible: true
    title: "Minimal"
    color: Material.background

    Material.theme: Material.Dark
    Material.accent: Material.LightBlue
    Material.primary: Material.BlueGrey

    Label {
        anchors.centerIn: parent
        text: "Minimal window"
    }
}
