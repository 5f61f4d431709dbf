import QtCore
import QtQuick
import QtTest

// Runs in a process of its own with an empty configuration folder: the first window meets no
// "ui.ini", and every later window finds what the previous one stored.
Item {
    id: root
    width: 100
    height: 100

    TestCase {
        name: "LayoutSettings"
        when: windowShown

        readonly property url settingsUrl: StandardPaths.writableLocation(
                                               StandardPaths.AppConfigLocation) + "/ui.ini"

        function readSettings() {
            const request = new XMLHttpRequest()
            request.open("GET", settingsUrl, false)
            request.send(null)
            return request.responseText
        }

        function createWindow() {
            const component = Qt.createComponent(Qt.resolvedUrl("../../qml/main.qml"))
            compare(component.status, Component.Ready, component.errorString())
            const window = component.createObject(root)
            verify(window)
            waitForRendering(window.contentItem)
            return window
        }

        function item(window, name) {
            const found = findChild(window.contentItem, name)
            verify(found, name)
            return found
        }

        function checks(window) {
            return ["statusToggle", "portToggle", "targetToggle", "logToggle", "monitorToggle",
                    "inspectorToggle", "followHostToggle"].map(name => item(window, name).checked)
        }

        function test_choicesAndSplitSurviveARestart() {
            compare(readSettings(), "", "a first run has no settings file")
            const first = createWindow()
            compare(checks(first), [false, false, true, true, false, false, true])
            compare(findChild(first.contentItem, "inspectorPanel"), null,
                    "a panel that is not shown is not made")
            compare(backend.followHost, true)
            const logPanel = item(first, "logPanel")
            compare(logPanel.height, 200)

            mouseClick(item(first, "statusToggle"))
            mouseClick(item(first, "portToggle"))
            mouseClick(item(first, "targetToggle"))
            mouseClick(item(first, "monitorToggle"))
            mouseClick(item(first, "inspectorToggle"))
            mouseClick(item(first, "followHostToggle"))
            compare(backend.followHost, false, "the choice reaches the backend")
            const split = item(first, "mainSplit")
            waitForItemPolished(split)
            const handleY = item(first, "deskView").height + 4
            mousePress(split, split.width / 2, handleY)
            mouseMove(split, split.width / 2, handleY - 60, -1, Qt.LeftButton)
            mouseRelease(split, split.width / 2, handleY - 60)
            tryCompare(logPanel, "height", 260)
            tryVerify(() => readSettings().indexOf("showMonitor=true") >= 0, 3000)
            tryVerify(() => readSettings().indexOf("showTarget=false") >= 0, 3000,
                      "every change of a check box is stored")
            tryVerify(() => readSettings().indexOf("showInspector=true") >= 0, 3000)
            tryVerify(() => readSettings().indexOf("followHost=false") >= 0, 3000)
            first.close()
            const stored = readSettings()
            verify(stored.startsWith("[Layout]"), stored)
            verify(stored.indexOf("splitState=") >= 0, stored)
            first.destroy()

            backend.followHost = true
            const second = createWindow()
            compare(checks(second), [true, true, false, true, true, true, false])
            compare(item(second, "inspectorPanel").visible, true)
            compare(backend.followHost, false, "the stored choice is written at start")
            tryCompare(item(second, "logPanel"), "height", 260)
            mouseClick(item(second, "logToggle"))
            tryVerify(() => readSettings().indexOf("showLog=false") >= 0, 3000)
            second.close()
            second.destroy()

            const third = createWindow()
            compare(checks(third), [true, true, false, false, true, true, false])
            compare(item(third, "logPanel").visible, false)
            item(third, "logToggle").checked = true
            tryCompare(item(third, "logPanel"), "height", 260)
            third.destroy()
        }
    }
}
