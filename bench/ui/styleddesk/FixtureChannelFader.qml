import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls/Palette.js" as Palette
import "ControlValues.js" as ControlValues

ChannelControl {
    id: fader

    property string argType: ""
    property int lastSentValue: -1
    // What the fader sends at its position, as it goes out.
    readonly property string sentText: ControlValues.sentText(slider.value, oscAddress, argType,
                                                              backend ? backend.sendIntValues
                                                                      : false)

    implicitWidth: 40
    implicitHeight: 160
    held: slider.pressed

    function currentState() {
        return { value: slider.value, lastSent: lastSentValue }
    }

    function restoreState(state) {
        slider.value = state.value
        lastSentValue = state.lastSent
    }

    // Moving the slider from here raises no `moved`, so neither the throttle nor a send runs;
    // the host has the value already, so it counts as sent.
    function showHostValue(value) {
        const s = ControlValues.faderPosition(value, oscAddress)
        if (isNaN(s))
            return
        slider.value = s
        lastSentValue = s
    }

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
            // Rounded to the nearest step, so 128 sends 64: a fader with its own integer type keeps
            // this scaling, while the backend's int option (for faders without a type) computes
            // (v * 127 + 63) / 255 and sends 63, the steps its receivers rely on.
            backend.sendOscTyped(oscAddress, argType, [Math.round(s * 127 / 255)])
        } else if (argType === "f" || argType === "d") {
            backend.sendOscTyped(oscAddress, argType, [s / 255])
        } else {
            backend.sendOscToAddress(oscAddress, s)
        }
    }

    onLastSentValueChanged: keepState()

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
            onValueChanged: fader.keepState()
        }

        Text {
            objectName: "valueText"
            Layout.fillWidth: true
            Layout.preferredHeight: 11
            text: fader.sentText
            font.pixelSize: 9
            lineHeight: 11
            lineHeightMode: Text.FixedHeight
            color: Palette.accentLight
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }

        // Two lines whatever the label's length, so that faders at one value stand level.
        Text {
            objectName: "caption"
            Layout.fillWidth: true
            Layout.preferredHeight: 22
            text: fader.channelName + (fader.argType !== "" ? " ," + fader.argType : "")
            font.pixelSize: 9
            lineHeight: 11
            lineHeightMode: Text.FixedHeight
            color: Palette.text
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
