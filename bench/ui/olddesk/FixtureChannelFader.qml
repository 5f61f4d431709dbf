import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../controls/Palette.js" as Palette

ChannelControl {
    id: fader

    property string argType: ""
    property int lastSentValue: -1

    implicitWidth: 40
    implicitHeight: 160
    held: slider.pressed

    // The position a host value stands for, as the send maps it in reverse; NaN for what a
    // fader cannot show.
    function hostPosition(value) {
        const first = value.values.length > 0 ? value.values[0] : undefined
        const number = typeof first === "boolean" ? (first ? 255 : 0) : Number(first)
        if (first === undefined || isNaN(number))
            return NaN
        const tag = value.typeTags.charAt(0)
        if (oscAddress === "" || typeof first === "boolean")
            return number
        if (tag === "i" || tag === "h")
            return number * 255 / 127
        if (tag === "f" || tag === "d")
            return number * 255
        return NaN
    }

    // Moving the slider from here raises no `moved`, so neither the throttle nor a send runs;
    // the host has the value already, so it counts as sent.
    function showHostValue(value) {
        const position = hostPosition(value)
        if (isNaN(position))
            return
        const s = Math.min(255, Math.max(0, Math.round(position)))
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
