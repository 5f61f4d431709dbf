import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls/Palette.js" as Palette

// The latest log line in one row, for while the log panel is hidden.
Rectangle {
    id: footer

    property string line: ""

    signal showLogRequested

    objectName: "footer"
    Layout.fillWidth: true
    Layout.preferredHeight: 30
    color: Palette.well
    radius: 6
    // Without smoothing, as the window's other boxes (see PanelFrame.qml).
    antialiasing: false
    border.width: 1
    border.color: Palette.border

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 6
        spacing: 8

        Text {
            objectName: "footerLine"
            Layout.fillWidth: true
            text: footer.line
            font.pixelSize: 10
            font.family: "Consolas, monospace"
            color: Palette.logColor(text)
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ToolButton {
            objectName: "showLogButton"
            text: "Mostrar log"
            font.pixelSize: 11
            onClicked: footer.showLogRequested()
        }
    }
}
