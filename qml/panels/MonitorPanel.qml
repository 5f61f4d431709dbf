import QtQuick
import QtQuick.Layouts
import "../controls"

PanelFrame {
    objectName: "monitorPanel"
    Layout.preferredHeight: monitorColumn.implicitHeight + 20

    ColumnLayout {
        id: monitorColumn
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4

        Caption {
            text: "Channel Monitor (universe 0, channels 1-512)"
        }

        ChannelMonitor {
            objectName: "channelMonitor"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
        }
    }
}
