pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../controls"
import "../controls/Palette.js" as Palette

// Every packet received on the listening port and every packet sent, oldest at the top, and the
// same traffic summed up per address. The rows come from the backend's model in batches; the
// delegates are plain texts of their own row, so a flood costs the view one change per batch.
Rectangle {
    id: panel

    // qmllint disable unqualified
    readonly property var packets: backend ? backend.inspectorModel : null
    readonly property var addresses: backend ? backend.addressStatsModel : null
    // qmllint enable unqualified

    objectName: "inspectorPanel"
    color: Palette.well
    Accessible.role: Accessible.Pane
    Accessible.name: "Inspector"
    radius: 8
    // Without smoothing, as the window's other boxes (see PanelFrame.qml).
    antialiasing: false
    border.width: 1
    border.color: Palette.border

    // The window puts the text on the target panel's sender line.
    signal editInSenderRequested(string text)

    // A fault's row holds no message, and has no text to send or edit. Looked up only as far as
    // needed: a selection may hold every row kept.
    function holdsMessage(row) {
        return !!packets && packets.packetText(row) !== ""
    }
    readonly property bool selectionHoldsMessage: packetList.selectedRows.some(holdsMessage)
    readonly property bool selectionIsOneMessage: packetList.selectedRows.length === 1
                                                  && holdsMessage(packetList.selectedRows[0])

    function sendSelectionAgain() {
        if (!backend) // qmllint disable unqualified
            return
        for (const row of packetList.selectedRows.filter(holdsMessage))
            backend.sendInspectorRowAgain(row)
    }

    function editSelectionInSender() {
        if (selectionIsOneMessage)
            editInSenderRequested(packets.packetText(packetList.selectedRows[0]))
    }

    function copySelection() {
        if (!packets || packetList.selectedRows.length === 0)
            return
        clipboardBridge.text = packets.copyText(packetList.selectedRows)
        clipboardBridge.selectAll()
        clipboardBridge.copy()
    }

    // A bundle's time tag after its message's arguments: "immediately" or the UTC date it is
    // for.
    function bundleText(timeTag) {
        if (timeTag === "")
            return ""
        return timeTag === "immediately" ? "  (bundle, immediately)"
                                         : "  (bundle at " + timeTag + ")"
    }

    // `lit` shows a state the button reflects without owning it, as the model's own properties.
    component FlatButton: Button {
        id: flatButton
        property bool lit: checked
        property bool showsState: checkable
        implicitHeight: 26
        background: Rectangle {
            implicitWidth: 52
            implicitHeight: 26
            radius: 4
            antialiasing: false
            color: flatButton.lit ? Palette.accentBackground
                                  : flatButton.pressed ? Palette.flatButtonPressed
                                                       : Palette.flatButton
            border.width: flatButton.lit ? 1 : 0
            border.color: Palette.accent
        }
        contentItem: Text {
            text: flatButton.text
            font.pixelSize: 11
            color: flatButton.enabled ? Palette.text : Palette.faintText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Accessible.name: text
        Accessible.checkable: showsState
        Accessible.checked: lit
    }

    component Cell: Text {
        height: parent ? parent.height : 16
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 10
        font.family: "Consolas, monospace"
        color: Palette.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component HeaderCell: Cell {
        color: Palette.secondaryText
        font.bold: true
    }

    // The one way to the clipboard that Qt Quick has without a helper of its own.
    TextEdit {
        id: clipboardBridge
        objectName: "inspectorClipboard"
        visible: false
        textFormat: TextEdit.PlainText
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                text: "Inspector"
                font.pixelSize: 14
                font.bold: true
                color: Palette.text
            }

            FlatButton {
                id: packetsTab
                objectName: "inspectorPacketsTab"
                text: "Packets"
                checkable: true
                checked: true
                autoExclusive: true
            }

            FlatButton {
                id: addressesTab
                objectName: "inspectorAddressesTab"
                text: "Addresses"
                checkable: true
                autoExclusive: true
            }

            FlatButton {
                objectName: "inspectorSendAgainButton"
                text: "Send again"
                enabled: panel.selectionHoldsMessage
                ToolTip.visible: hovered
                ToolTip.text: "Send the selected messages to the target again, as they went"
                onClicked: panel.sendSelectionAgain()
            }

            FlatButton {
                objectName: "inspectorEditInSenderButton"
                text: "Edit in sender"
                enabled: panel.selectionIsOneMessage
                ToolTip.visible: hovered
                ToolTip.text: "Put the selected message on the target panel's sender line"
                onClicked: panel.editSelectionInSender()
            }

            Text {
                objectName: "inspectorCount"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: (panel.packets ? panel.packets.totalCount : 0) + " packets"
                font.pixelSize: 11
                color: Palette.secondaryText
                elide: Text.ElideLeft
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            TextField {
                id: filterField
                objectName: "inspectorFilter"
                Layout.fillWidth: true
                Layout.minimumWidth: 80
                implicitHeight: 30
                topPadding: 4
                bottomPadding: 4
                font.pixelSize: 12
                placeholderText: "Filter: /deck*/{play,volume}"
                text: panel.packets ? panel.packets.filterPattern : ""
                readonly property string problem: panel.packets ? panel.packets.filterError : ""
                // Material's error colour on the text and the underline, as the host field does.
                Material.accent: problem !== "" ? Material.Red : Material.LightBlue
                color: problem !== "" ? Material.color(Material.Red) : Material.foreground
                Accessible.name: "Filter"
                Accessible.description: problem
                ToolTip.visible: problem !== "" && (hovered || activeFocus)
                ToolTip.text: "Not an OSC address pattern: " + problem
                onTextEdited: {
                    if (panel.packets)
                        panel.packets.filterPattern = text
                }
            }

            Repeater {
                model: ["Both", "RX", "TX"]

                FlatButton {
                    required property string modelData
                    required property int index

                    objectName: "inspectorDirection" + modelData
                    text: modelData
                    implicitWidth: 44
                    showsState: true
                    lit: panel.packets ? panel.packets.directionFilter === index : index === 0
                    ToolTip.visible: hovered
                    ToolTip.text: index === 0 ? "Received and sent" : index === 1
                                                ? "Received only" : "Sent only"
                    onClicked: {
                        if (panel.packets)
                            panel.packets.directionFilter = index
                    }
                }
            }

            FlatButton {
                objectName: "inspectorPauseButton"
                text: "Pause"
                showsState: true
                lit: panel.packets ? panel.packets.paused : false
                ToolTip.visible: hovered
                ToolTip.text: "Freeze the list; packets go on being counted"
                onClicked: {
                    if (panel.packets)
                        panel.packets.paused = !panel.packets.paused
                }
            }

            FlatButton {
                objectName: "inspectorClearButton"
                text: "Clear"
                onClicked: {
                    if (panel.packets)
                        panel.packets.clear()
                    packetList.clearSelection()
                }
            }

            FlatButton {
                objectName: "inspectorCopyButton"
                text: "Copy"
                enabled: packetList.selectedRows.length > 0
                ToolTip.visible: hovered
                ToolTip.text: "Copy the selected rows as text (Ctrl+C)"
                onClicked: panel.copySelection()
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: addressesTab.checked ? 1 : 0

            ColumnLayout {
                spacing: 2

                Row {
                    id: packetHeader
                    Layout.fillWidth: true
                    height: 16
                    clip: true
                    spacing: 6
                    leftPadding: 4

                    // Narrower peer and address columns leave the arguments room in a narrow
                    // window.
                    readonly property var widths: width >= 760 ? [84, 22, 128, 190, 56]
                                                               : [84, 22, 104, 130, 40]

                    HeaderCell { width: packetHeader.widths[0]; text: "Time" }
                    HeaderCell { width: packetHeader.widths[1]; text: "Dir" }
                    HeaderCell { width: packetHeader.widths[2]; text: "Peer" }
                    HeaderCell { width: packetHeader.widths[3]; text: "Address" }
                    HeaderCell { width: packetHeader.widths[4]; text: "Tags" }
                    HeaderCell { text: "Arguments" }
                }

                NewestFollowingList {
                    id: packetList
                    objectName: "inspectorList"
                    // No current row: its invisible highlight would follow the row's size for seconds after
                    // every change of the view's width, redrawing the window.
                    currentIndex: -1
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: panel.packets
                    // Under a flood every batch brings the visible rows anew.
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Table
                    Accessible.name: "Packets"

                    // Rows are indexes into what the model shows, kept sorted; the anchor is
                    // where a shift-click extends from.
                    property var selectedRows: []
                    property int anchorRow: -1

                    ScrollBar.vertical: ScrollBar { Accessible.name: "Scroll packets" }

                    function isSelected(row) {
                        return selectedRows.indexOf(row) >= 0
                    }

                    function clearSelection() {
                        selectedRows = []
                        anchorRow = -1
                    }

                    function range(from, to) {
                        const rows = []
                        for (let row = Math.min(from, to); row <= Math.max(from, to); ++row)
                            rows.push(row)
                        return rows
                    }

                    function select(row, modifiers) {
                        if ((modifiers & Qt.ShiftModifier) && anchorRow >= 0) {
                            selectedRows = range(anchorRow, row)
                            return
                        }
                        anchorRow = row
                        if (modifiers & Qt.ControlModifier) {
                            const rows = selectedRows.filter(r => r !== row)
                            if (rows.length === selectedRows.length)
                                rows.push(row)
                            selectedRows = rows.sort((a, b) => a - b)
                            return
                        }
                        selectedRows = [row]
                    }

                    // Rows dropped at the front (the kept rows are capped) move the selection up
                    // with them; any other removal leaves no safe way to follow it. Under a flood
                    // rows go at every batch: an empty selection is left as it is, so that the
                    // rows' colours are not evaluated again for nothing.
                    function shiftSelection(first, last) {
                        if (selectedRows.length === 0 && anchorRow < 0)
                            return
                        if (first !== 0) {
                            clearSelection()
                            return
                        }
                        const gone = last + 1
                        selectedRows = selectedRows.map(r => r - gone).filter(r => r >= 0)
                        anchorRow = anchorRow >= gone ? anchorRow - gone : -1
                    }

                    Keys.onPressed: event => {
                        if (event.matches(StandardKey.Copy)) {
                            panel.copySelection()
                            event.accepted = true
                        } else if (event.matches(StandardKey.SelectAll)) {
                            selectedRows = range(0, count - 1)
                            event.accepted = true
                        }
                    }

                    Connections {
                        target: panel.packets

                        function onRowsRemoved(parent, first, last) {
                            packetList.shiftSelection(first, last)
                        }

                        function onModelReset() {
                            packetList.clearSelection()
                        }
                    }

                    delegate: Rectangle {
                        id: row

                        required property int index
                        required property string time
                        required property string direction
                        required property string peer
                        required property string address
                        required property string typeTags
                        required property string arguments
                        required property string timeTag

                        width: ListView.view.width
                        height: 16
                        color: packetList.isSelected(index)
                               ? Palette.accentBackground : index % 2 === 0 ? Palette.well
                                                                            : Palette.control

                        Row {
                            anchors.fill: parent
                            leftPadding: 4
                            spacing: 6

                            Cell { width: packetHeader.widths[0]; text: row.time }
                            Cell {
                                width: packetHeader.widths[1]
                                text: row.direction
                                color: row.direction === "TX" ? Palette.accentLight : Palette.running
                            }
                            Cell { width: packetHeader.widths[2]; text: row.peer }
                            Cell { width: packetHeader.widths[3]; text: row.address }
                            Cell { width: packetHeader.widths[4]; text: row.typeTags }
                            Cell {
                                objectName: "argumentsCell"
                                width: Math.max(40, row.width - x - 4)
                                text: row.arguments + panel.bundleText(row.timeTag)
                                color: row.address === "" ? Palette.alarm : Palette.text
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: mouse => {
                                packetList.forceActiveFocus()
                                packetList.select(row.index, mouse.modifiers)
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                spacing: 2

                Row {
                    id: addressHeader
                    Layout.fillWidth: true
                    height: 16
                    clip: true
                    spacing: 6
                    leftPadding: 4

                    readonly property var widths: [220, 70, 70]

                    HeaderCell { width: addressHeader.widths[0]; text: "Address" }
                    HeaderCell {
                        width: addressHeader.widths[1]
                        text: "Count"
                        horizontalAlignment: Text.AlignRight
                    }
                    HeaderCell {
                        width: addressHeader.widths[2]
                        text: "Rate /s"
                        horizontalAlignment: Text.AlignRight
                    }
                    HeaderCell { text: "Last value" }
                }

                ListView {
                    objectName: "addressList"
                    // No current row: its invisible highlight would follow the row's size for seconds after
                    // every change of the view's width, redrawing the window.
                    currentIndex: -1
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: panel.addresses
                    boundsBehavior: Flickable.StopAtBounds
                    Accessible.role: Accessible.Table
                    Accessible.name: "Addresses"
                    ScrollBar.vertical: ScrollBar { Accessible.name: "Scroll addresses" }

                    delegate: Rectangle {
                        id: addressRow

                        required property int index
                        required property string address
                        required property int count
                        required property real rate
                        required property string lastValue

                        width: ListView.view.width
                        height: 16
                        color: index % 2 === 0 ? Palette.well : Palette.control

                        Row {
                            anchors.fill: parent
                            leftPadding: 4
                            spacing: 6

                            Cell { width: addressHeader.widths[0]; text: addressRow.address }
                            Cell {
                                width: addressHeader.widths[1]
                                text: addressRow.count
                                horizontalAlignment: Text.AlignRight
                            }
                            Cell {
                                width: addressHeader.widths[2]
                                text: addressRow.rate.toFixed(1)
                                horizontalAlignment: Text.AlignRight
                            }
                            Cell {
                                width: Math.max(40, addressRow.width - x - 4)
                                text: addressRow.lastValue
                            }
                        }
                    }
                }
            }
        }
    }
}
