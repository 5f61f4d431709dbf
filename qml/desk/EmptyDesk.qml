import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls"
import "../controls/Palette.js" as Palette

// What an empty desk shows instead of nothing: the two ways to a desk.
Item {
    id: emptyDesk

    signal addFixtureRequested
    signal exampleDeskRequested

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "The desk has no fixtures yet."
            color: Palette.secondaryText
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12

            PlainButton {
                objectName: "emptyAddFixtureButton"
                text: "Add fixture"
                highlighted: true
                Accessible.name: text
                onClicked: emptyDesk.addFixtureRequested()
            }

            PlainButton {
                objectName: "exampleDeskButton"
                text: "Open example desk"
                // qmllint disable unqualified
                enabled: backend !== null && backend.exampleDeskPath !== ""
                // qmllint enable unqualified
                Accessible.name: text
                onClicked: emptyDesk.exampleDeskRequested()
            }
        }
    }
}
