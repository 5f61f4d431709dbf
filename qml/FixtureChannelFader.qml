import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Palette.js" as Palette

ChannelControl {
    id: fader

    property string argType: ""
    property int lastSentValue: -1

    implicitWidth: 40
    implicitHeight: 160

    function sendValue(v) {
        if (!backend)
            return
        const s = Math.round(v)
        if (s === lastSentValue)
            return
        lastSentValue = s
        if (oscAddress === "") {
            backend.sendOscChannel(universe, channel, s)
        } else if (argType === "i" || argType === "h") {
            backend.sendOscTyped(oscAddress, argType, [Math.round(s * 127 / 255)])
        } else if (argType === "f" || argType === "d") {
            backend.sendOscTyped(oscAddress, argType, [s / 255])
        } else {
            backend.sendOscToAddress(oscAddress, s)
        }
    }

    // One message per period while dragging keeps the target from being flooded; the release
    // always sends, so the final position is never lost to the throttle.
    Timer {
        id: throttle
        interval: 33
        repeat: false
        onTriggered: fader.sendValue(slider.value)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        Slider {
            id: slider
            objectName: "slider"
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Vertical
            from: 0
            to: 255
            stepSize: 1
            value: 0
            live: true
            // The wheel moves the fader like a drag does, also inside the scrolling desk.
            wheelEnabled: true
            Accessible.name: fader.channelName

            onMoved: {
                if (!throttle.running)
                    throttle.start()
            }
            onPressedChanged: {
                if (!pressed) {
                    throttle.stop()
                    fader.sendValue(value)
                }
            }
        }

        Text {
            objectName: "caption"
            Layout.fillWidth: true
            text: fader.channelName + " (" + Math.round(slider.value) + ")"
                  + (fader.argType !== "" ? " ," + fader.argType : "")
            font.pixelSize: 9
            color: Palette.text
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
