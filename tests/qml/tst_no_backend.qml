import QtQuick
import QtTest
import "../../qml/desk"

// Runs with the context property `backend` set to null: every binding falls back to its
// default and every click does nothing, without a single warning.
Item {
    id: root
    width: 600
    height: 600

    Component {
        id: faderComponent
        FixtureChannelFader {
            height: 200
            oscAddress: "/a"
        }
    }

    Component {
        id: buttonComponent
        FixtureChannelButton {
            mode: "momentary"
        }
    }

    Component {
        id: xyPadComponent
        FixtureChannelXYPad {
            oscAddress: "/xy"
        }
    }

    TestCase {
        name: "NoBackend"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
        }

        function item(window, name) {
            const found = findChild(window.contentItem, name)
            verify(found, name)
            return found
        }

        function test_window() {
            verify(backend === null)
            const component = Qt.createComponent(Qt.resolvedUrl("../../qml/main.qml"))
            const window = createTemporaryObject(component, root)
            verify(window)
            waitForRendering(window.contentItem)
            mouseClick(item(window, "statusToggle"))
            mouseClick(item(window, "monitorToggle"))
            mouseClick(item(window, "portToggle"))
            waitForItemPolished(item(window, "portPanel").children[0])
            compare(item(window, "rgbValues").text, "R 0  G 0  B 0")
            verify(Qt.colorEqual(item(window, "rgbSwatch").color, "black"))
            const monitor = item(window, "channelMonitor")
            compare(monitor.visible, true)
            for (const channel of [1, 300, 512])
                verify(Qt.colorEqual(monitor.cell(channel).color, "black"), "channel " + channel)
            compare(item(window, "statusLine").text, "Ready (waiting for OSC)")
            compare(item(window, "detailLine").text, "Select OSC UDP port and device to start")
            compare(item(window, "oscHostField").text, "127.0.0.1")
            compare(item(window, "oscPortField").value, 8000)
            compare(item(window, "intValuesCheck").checked, false)
            compare(item(window, "bundleCheck").checked, false)
            compare(item(window, "portComboBox").currentIndex, -1)
            compare(item(window, "portComboBox").count, 0)
            compare(item(window, "deviceComboBox").count, 0)
            for (const name of ["portComboBox", "refreshButton", "deviceComboBox", "startButton",
                                "stopButton"])
                compare(item(window, name).enabled, false, name)
            compare(item(window, "logListView").count, 0)
            compare(window.lastLogMessage, "")
            mouseClick(item(window, "testButton"))
            mouseClick(item(window, "clearLogButton"))
            mouseClick(item(window, "reloadButton"))
            mouseClick(item(window, "saveButton"))
            mouseClick(item(window, "logToggle"))
            compare(item(window, "footer").visible, false)
        }

        function test_controls() {
            const fader = createTemporaryObject(faderComponent, root)
            const slider = findChild(fader, "slider")
            slider.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(slider.value, 1)
            compare(fader.lastSentValue, -1)
            const button = createTemporaryObject(buttonComponent, root, { y: 220 })
            mouseClick(findChild(button, "button"))
            const pad = createTemporaryObject(xyPadComponent, root, { y: 300 })
            mouseClick(findChild(pad, "pad"), 0, 0)
            compare([pad.xValue, pad.yValue, pad.lastSent], [0, 1, ""])
        }
    }
}
