import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.settings as Labs
import "controls"
import "desk"
import "panels"
import "controls/Palette.js" as Palette
import "controls/Paths.js" as Paths

ApplicationWindow {
    id: window

    // qmllint disable unqualified
    readonly property string lastLogMessage: backend ? backend.logModel.lastLine : ""
    // qmllint enable unqualified

    function logColor(msg) {
        return Palette.logColor(msg)
    }

    width: 1400
    height: 900
    minimumWidth: 900
    minimumHeight: 560
    visible: true
    title: deskView.hasUnsavedChanges ? "Kestrava Trimbal — modified" : "Kestrava Trimbal"
    color: Material.background

    Material.theme: Material.Dark
    Material.accent: Material.LightBlue
    Material.primary: Material.BlueGrey

    // A panel is made the first time it is shown and kept from then on: the panels that a window
    // does not show cost its start nothing, and one hidden again keeps what it held. Each names
    // its file rather than its type, so that not even the type of a panel not shown is loaded.
    component PanelWhenShown: Loader {
        property bool shown: false

        visible: shown
        active: false
        onShownChanged: active = active || shown
        Component.onCompleted: active = shown
        Layout.fillWidth: true
        Layout.preferredHeight: item ? item.Layout.preferredHeight : 0
    }

    Labs.Settings {
        id: uiSettings
        fileName: Paths.localPath(StandardPaths.writableLocation(StandardPaths.AppConfigLocation))
                  + "/ui.ini"
        category: "Layout"

        property alias showStatus: toggles.showStatus
        property alias showMonitor: toggles.showMonitor
        property alias showPort: toggles.showPort
        property alias showTarget: toggles.showTarget
        property alias showLog: toggles.showLog
        property alias showInspector: toggles.showInspector
        property alias followHost: toggles.followHost
        // The backend holds the universe that the monitor shows; it is kept here across starts.
        property int monitorUniverse: 0
    }

    Binding {
        target: backend // qmllint disable unqualified
        property: "followHost"
        value: toggles.followHost
        when: backend !== null // qmllint disable unqualified
    }

    Connections {
        target: backend // qmllint disable unqualified

        function onMonitorUniverseChanged() {
            uiSettings.monitorUniverse = backend.monitorUniverse // qmllint disable unqualified
        }
    }

    Component.onCompleted: {
        if (backend)
            backend.monitorUniverse = uiSettings.monitorUniverse
        const state = uiSettings.value("splitState")
        if (state !== undefined && state !== null)
            mainSplit.restoreState(state)
    }

    // A close waits for the saves still being written and asks about unsaved edits; the desk's
    // document says when it may go ahead.
    onClosing: close => {
        if (backend && !backend.deskDocument.askToClose()) {
            close.accepted = false
            return
        }
        uiSettings.setValue("splitState", mainSplit.saveState())
        uiSettings.sync()
    }

    // The inspector's "Edit in sender" fills the target panel's sender line, showing the panel.
    Connections {
        target: inspectorPanelLoader.item

        function onEditInSenderRequested(text) {
            toggles.showTarget = true
            if (targetPanelLoader.item)
                targetPanelLoader.item.editInSender(text) // qmllint disable type
        }
    }

    Connections {
        target: backend ? backend.deskDocument : null // qmllint disable unqualified

        function onReadyToClose() {
            window.close()
        }
    }

    ColumnLayout {
        id: windowColumn
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        // The window's one tooltip, shared by every control. The style's fades out for half a
        // second after the pointer leaves its control, and while it fades it still takes the
        // presses that land on it: a tooltip of the target panel lies over the toolbar's check
        // boxes, and the toolbar's over the target panel's buttons, so the next click there would
        // be lost. It goes the moment its control is left. Made when the pointer first comes in,
        // before any tooltip can show, rather than at the window's start, which would pay for it.
        HoverHandler {
            onHoveredChanged: {
                windowColumn.ToolTip.toolTip.exit = null
                enabled = false
            }
        }

        ToggleBar {
            id: toggles
        }

        // The connection panels scroll within what the desk and the lower pane leave them, so
        // that in a low window with every panel shown the desk keeps its height and every panel
        // can still be reached.
        ScrollView {
            id: panelsArea
            objectName: "panelsArea"

            readonly property bool scrolls: panelsColumn.implicitHeight > height
            readonly property real spareHeight: windowColumn.height - toggles.height
                                                - windowColumn.spacing * 2
                                                - mainSplit.Layout.minimumHeight
                                                - (footer.visible ? footer.height
                                                                    + windowColumn.spacing : 0)

            // Whether a panel is chosen, not whether the column has a height: a layout that is
            // not visible lays nothing out, so once every panel was hidden the column's height
            // would stay nothing, and no panel shown again would appear.
            visible: toggles.showStatus || toggles.showMonitor || toggles.showPort
                     || toggles.showTarget
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(0, Math.min(panelsColumn.implicitHeight, spareHeight))
            contentWidth: availableWidth
            contentHeight: panelsColumn.implicitHeight
            rightPadding: scrolls ? ScrollBar.vertical.width + 4 : 0
            // Kept on and shown or hidden rather than switched on and off: the style fades a bar
            // out for almost three seconds after it goes off, hidden here, and the window redraws
            // as it fades. The panels' height settles only after the window's first layouts, so
            // every start would switch the bar on and off.
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ScrollBar.vertical.visible: scrolls
            ScrollBar.vertical.Accessible.name: "Scroll panels"
            ScrollBar.horizontal.Accessible.name: "Scroll panels sideways"
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ColumnLayout {
                id: panelsColumn
                width: panelsArea.availableWidth
                spacing: windowColumn.spacing

                PanelWhenShown {
                    shown: toggles.showStatus
                    source: "panels/StatusPanel.qml"
                }

                PanelWhenShown {
                    shown: toggles.showMonitor
                    source: "panels/MonitorPanel.qml"
                }

                PanelWhenShown {
                    shown: toggles.showPort
                    source: "panels/PortPanel.qml"
                }

                PanelWhenShown {
                    id: targetPanelLoader
                    shown: toggles.showTarget
                    source: "panels/TargetPanel.qml"
                }

                // Only once there is a session to play: it is opened from the target panel.
                PanelWhenShown {
                    // qmllint disable unqualified
                    shown: toggles.showTarget && !!backend && !!backend.sessionPlayer
                           && backend.sessionPlayer.loaded
                    // qmllint enable unqualified
                    source: "panels/ReplayBar.qml"
                }
            }
        }

        SplitView {
            id: mainSplit
            objectName: "mainSplit"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The desk's minimum, and the lower pane's with its handle while it is shown.
            Layout.minimumHeight: deskView.SplitView.minimumHeight
                                  + (lowerSplit.visible ? lowerSplit.SplitView.minimumHeight + 8 : 0)
            orientation: Qt.Vertical

            handle: SplitHandleBar {}

            FixtureDeskView {
                id: deskView
                objectName: "deskView"
                SplitView.fillHeight: true
                // None while the split has no height, as when it lays its panes out on being made,
                // before the window's layouts size it: a desk given its minimum height then would
                // build its strips for that height, and again for its own a moment later.
                SplitView.minimumHeight: mainSplit.height > 0 ? 240 : 0
            }

            // The inspector and the log share the lower pane, side by side: stacked, the three
            // panes would not fit a window of the minimum height with the desk at its minimum.
            SplitView {
                id: lowerSplit
                objectName: "lowerSplit"
                visible: toggles.showLog || toggles.showInspector
                orientation: Qt.Horizontal
                SplitView.preferredHeight: 200
                SplitView.minimumHeight: 90
                // In a low window the lower pane gives way, down to its own minimum, so that the
                // desk keeps its minimum and nothing is pushed out of the window.
                SplitView.maximumHeight: Math.max(SplitView.minimumHeight,
                                                  mainSplit.height - deskView.SplitView.minimumHeight
                                                  - 8)

                handle: SplitHandleBar {
                    sideBySide: true
                }

                PanelWhenShown {
                    id: inspectorPanelLoader
                    shown: toggles.showInspector
                    source: "inspector/InspectorPanel.qml"
                    SplitView.fillWidth: true
                    SplitView.minimumWidth: 360
                }

                LogPanel {
                    visible: toggles.showLog
                    SplitView.fillWidth: !toggles.showInspector
                    SplitView.preferredWidth: Math.round(lowerSplit.width * 0.38)
                    SplitView.minimumWidth: 200
                    onHideRequested: toggles.showLog = false
                }
            }
        }

        LogFooter {
            id: footer
            visible: !toggles.showLog && window.lastLogMessage !== ""
            line: window.lastLogMessage
            onShowLogRequested: toggles.showLog = true
        }
    }
}
