import QtQuick
import QtQuick.Controls
import QtTest
import "../../qml/desk"

Item {
    id: root
    width: 400
    height: 400

    Component {
        id: faderComponent
        FixtureChannelFader {
            height: 200
        }
    }

    Component {
        id: buttonComponent
        FixtureChannelButton {
            width: 56
            height: 64
        }
    }

    Component {
        id: xyPadComponent
        FixtureChannelXYPad {
            width: 150
            height: 190
        }
    }

    Component {
        id: labelComponent
        FixtureChannelLabel {
            width: 96
            height: 200
            label: "Position"
            channel: 19
            oscAddress: "/deck1/position"
        }
    }

    Component {
        id: ledComponent
        FixtureChannelLed {
            width: 40
            height: 200
            label: "Playing"
            channel: 20
            oscAddress: "/deck1/playing"
        }
    }

    Component {
        id: meterComponent
        FixtureChannelMeter {
            width: 40
            height: 200
            label: "VU 1"
            channel: 34
            oscAddress: "/deck1/vu"
        }
    }

    // The desk scrolls its strips vertically; a control inside it must keep its own drags.
    Component {
        id: scrollingXyPadComponent
        Flickable {
            property alias pad: scrolledPad
            width: 200
            height: 300
            contentHeight: 900
            flickableDirection: Flickable.VerticalFlick
            FixtureChannelXYPad {
                id: scrolledPad
                y: 100
                width: 150
                height: 190
                oscAddress: "/fx1/xy"
            }
        }
    }

    TestCase {
        name: "Fader"
        when: windowShown

        function init() {
            backend.reset()
        }

        function createFader(properties) {
            const fader = createTemporaryObject(faderComponent, root, properties)
            verify(fader)
            return fader
        }

        function handleCenter(slider) {
            return Qt.point(slider.handle.x + slider.handle.width / 2,
                            slider.handle.y + slider.handle.height / 2)
        }

        // One key step onto the value: a key press and release moves the slider as a user does
        // and ends, like a mouse release, in an immediate send.
        function releaseAt(fader, value) {
            const slider = findChild(fader, "slider")
            slider.forceActiveFocus()
            slider.value = value < 255 ? value + 1 : value - 1
            keyClick(value < 255 ? Qt.Key_Down : Qt.Key_Up)
            compare(slider.value, value)
        }

        function test_caption_data() {
            return [
                { tag: "labelled", label: "R", channel: 1, argType: "", caption: "R 1" },
                { tag: "unlabelled with argType", label: "", channel: 5, argType: "f",
                  caption: "5 ,f" },
                { tag: "labelled with argType", label: "Vol", channel: 11, argType: "i",
                  caption: "Vol 11 ,i" },
            ]
        }

        function test_caption(data) {
            const fader = createFader({ label: data.label, channel: data.channel,
                                        argType: data.argType })
            compare(findChild(fader, "caption").text, data.caption)
            compare(findChild(fader, "slider").Accessible.name,
                    data.label === "" ? String(data.channel) : data.label + " " + data.channel)
        }

        // The caption's two lines break between words; what does not fit a line is elided, and
        // the tooltip then holds the whole caption.
        function test_captionLines_data() {
            return [
                { tag: "one word a line", label: "Master", channel: 32, argType: "",
                  lines: ["Master", "32"], cut: false },
                { tag: "short enough for one line", label: "R", channel: 1, argType: "",
                  lines: ["R 1", ""], cut: false },
                { tag: "type on the second line", label: "Vol", channel: 11, argType: "i",
                  lines: ["Vol 11", ",i"], cut: false },
                { tag: "a word wider than the fader", label: "Crossfader", channel: 31,
                  argType: "f", lines: ["Crossfader", "31 ,f"], cut: true },
                { tag: "more than two lines", label: "A label far too long", channel: 5,
                  argType: "", lines: ["A label", "far too long 5"], cut: true },
            ]
        }

        function test_captionLines(data) {
            const fader = createFader({ label: data.label, channel: data.channel,
                                        argType: data.argType })
            const caption = findChild(fader, "caption")
            const first = findChild(fader, "captionFirstLine")
            const second = findChild(fader, "captionSecondLine")
            compare([first.text, second.text], data.lines)
            compare(caption.cut, data.cut)
            for (const line of [first, second]) {
                compare(line.wrapMode, Text.NoWrap)
                verify(line.contentWidth <= caption.width + 0.5, line.text + " fits its line")
            }
            compare(caption.ToolTip.text, caption.text)
            mouseMove(caption, caption.width / 2, caption.height / 2)
            tryCompare(caption.ToolTip, "visible", data.cut)
        }

        // Beside the fader, the value as it leaves: the typed integer or float, the backend's own
        // form for an address without a type (its int option scales differently from a typed
        // integer), the 0-255 value for the channel message; a bundle changes no value.
        function test_sentText_data() {
            return [
                { tag: "f", argType: "f", value: 195, text: "0.765",
                  call: ["sendOscTyped", "/a", "f", [195 / 255]] },
                { tag: "d", argType: "d", value: 255, text: "1.000",
                  call: ["sendOscTyped", "/a", "d", [1]] },
                { tag: "i", argType: "i", value: 195, text: "97",
                  call: ["sendOscTyped", "/a", "i", [97]] },
                { tag: "i 128", argType: "i", value: 128, text: "64",
                  call: ["sendOscTyped", "/a", "i", [64]] },
                { tag: "h", argType: "h", value: 2, text: "1",
                  call: ["sendOscTyped", "/a", "h", [1]] },
                { tag: "no type, float", argType: "", value: 0, text: "0.000",
                  call: ["sendOscToAddress", "/a", 0] },
                { tag: "no type, int option", argType: "", value: 128, sendInt: true, text: "63",
                  call: ["sendOscToAddress", "/a", 128] },
                { tag: "T acts as no type", argType: "T", value: 195, text: "0.765",
                  call: ["sendOscToAddress", "/a", 195] },
                { tag: "bundle", argType: "", value: 195, bundle: true, text: "0.765",
                  call: ["sendOscToAddress", "/a", 195] },
                { tag: "bundle and int option", argType: "", value: 195, bundle: true,
                  sendInt: true, text: "97", call: ["sendOscToAddress", "/a", 195] },
                { tag: "typed int ignores the int option", argType: "f", value: 195,
                  sendInt: true, text: "0.765", call: ["sendOscTyped", "/a", "f", [195 / 255]] },
                { tag: "channel", address: "", argType: "", value: 195, text: "195",
                  call: ["sendOscChannel", 0, 1, 195] },
                { tag: "channel with a type and the int option", address: "", argType: "f",
                  value: 97, sendInt: true, text: "97", call: ["sendOscChannel", 0, 1, 97] },
            ]
        }

        function test_sentText(data) {
            backend.sendIntValues = data.sendInt === true
            backend.sendAsBundle = data.bundle === true
            backend.calls = []
            const fader = createFader({ argType: data.argType,
                                        oscAddress: data.address === undefined ? "/a"
                                                                               : data.address })
            releaseAt(fader, data.value)
            compare(backend.calls, [data.call])
            compare(findChild(fader, "valueText").text, data.text)
            compare(fader.sentText, data.text)
        }

        function test_sentTextFollowsTheIntOption() {
            const fader = createFader({ oscAddress: "/a" })
            findChild(fader, "slider").value = 128
            compare(findChild(fader, "valueText").text, "0.502")
            backend.sendIntValues = true
            compare(findChild(fader, "valueText").text, "63")
            fader.followHost({ typeTags: "f", values: [1.0] })
            compare(findChild(fader, "valueText").text, "127")
        }

        // Faders at one value stand level, whatever their labels' length.
        function test_levelWhateverTheLabel_data() {
            return [
                { tag: "no label", label: "" },
                { tag: "short label", label: "R" },
                { tag: "two lines", label: "Master volume" },
                { tag: "longer than two lines", label: "A label far too long for any fader" },
            ]
        }

        function test_levelWhateverTheLabel(data) {
            const reference = createFader({ label: "Vol", x: 0 })
            const fader = createFader({ label: data.label, x: 50 })
            for (const value of [0, 128, 255]) {
                findChild(reference, "slider").value = value
                findChild(fader, "slider").value = value
                const a = findChild(reference, "slider")
                const b = findChild(fader, "slider")
                compare(b.height, a.height)
                compare(b.handle.mapToItem(root, 0, 0).y, a.handle.mapToItem(root, 0, 0).y)
            }
            const caption = findChild(fader, "caption")
            verify(caption.lineCount <= 2)
            compare(caption.height, findChild(reference, "caption").height)
        }

        function test_dragIsThrottledAndReleaseSendsTheLastValue() {
            const fader = createFader({ oscAddress: "/deck1/volume" })
            const slider = findChild(fader, "slider")
            const start = handleCenter(slider)
            mousePress(slider, start.x, start.y)
            mouseMove(slider, start.x, start.y - 40, -1, Qt.LeftButton)
            verify(slider.value > 0)
            compare(backend.calls, [], "nothing leaves before the throttle period")
            tryCompare(backend, "calls", [["sendOscToAddress", "/deck1/volume",
                                           Math.round(slider.value)]])

            mouseMove(slider, start.x, start.y - 80, -1, Qt.LeftButton)
            mouseMove(slider, start.x, start.y - 120, -1, Qt.LeftButton)
            compare(backend.calls.length, 1, "moves within one period send nothing yet")
            tryVerify(() => backend.calls.length === 2)
            compare(backend.calls[1][2], Math.round(slider.value))

            mouseMove(slider, start.x, -50, -1, Qt.LeftButton)
            mouseRelease(slider, start.x, -50)
            compare(slider.value, 255)
            tryCompare(fader, "lastSentValue", 255)
            compare(backend.calls[backend.calls.length - 1],
                    ["sendOscToAddress", "/deck1/volume", 255])
        }

        // The release's value waits for the end of the period that the last send began, so the
        // target never gets two messages closer than the throttle's period.
        function test_releaseRightAfterASendWaitsForThePeriod() {
            const fader = createFader({ oscAddress: "/x" })
            const slider = findChild(fader, "slider")
            releaseAt(fader, 100)
            const firstAt = Date.now()
            compare(backend.calls, [["sendOscToAddress", "/x", 100]])
            releaseAt(fader, 150)
            compare(backend.calls.length, 1, "nothing within the period")
            verify(fader.held, "held until the hand's value has left")
            tryVerify(() => backend.calls.length === 2)
            verify(Date.now() - firstAt >= 33, "a period apart")
            compare(backend.calls[1], ["sendOscToAddress", "/x", 150])
            verify(!fader.held)
        }

        function test_releaseAtTheValueLastSentSendsNothing() {
            const fader = createFader({ oscAddress: "/deck1/volume" })
            releaseAt(fader, 200)
            compare(backend.calls, [["sendOscToAddress", "/deck1/volume", 200]])
            releaseAt(fader, 200.3)
            compare(backend.calls.length, 1)
            releaseAt(fader, 201)
            tryVerify(() => backend.calls.length === 2)
        }

        function test_releaseBeforeTheThrottleSendsOnce() {
            const fader = createFader({ oscAddress: "/x" })
            const slider = findChild(fader, "slider")
            const start = handleCenter(slider)
            mousePress(slider, start.x, start.y)
            mouseMove(slider, start.x, start.y - 30, -1, Qt.LeftButton)
            mouseRelease(slider, start.x, start.y - 30)
            const sent = Math.round(slider.value)
            compare(backend.calls, [["sendOscToAddress", "/x", sent]])
        }

        function test_wheelMovesTheFader() {
            const fader = createFader({ oscAddress: "/deck1/volume" })
            const slider = findChild(fader, "slider")
            const start = handleCenter(slider)
            mouseWheel(slider, start.x, start.y, 0, 120)
            verify(slider.value > 0)
            tryCompare(backend, "calls", [["sendOscToAddress", "/deck1/volume",
                                           Math.round(slider.value)]])
        }

        // A key held as the focus leaves, as when the fader scrolls away, ends like its release.
        function test_focusLeavingAHeldFaderSendsIt() {
            const fader = createFader({ oscAddress: "/v" })
            const other = createFader({ x: 50, oscAddress: "/w" })
            findChild(fader, "slider").forceActiveFocus()
            keyPress(Qt.Key_Up)
            verify(fader.held)
            compare(backend.calls, [])
            findChild(other, "slider").forceActiveFocus()
            verify(!fader.held)
            compare(backend.calls, [["sendOscToAddress", "/v", 1]])
            keyRelease(Qt.Key_Up)
            compare(backend.calls.length, 1)
        }

        // Assistive tools see a slider with a value they can read and set; a value set that way
        // is shown and stored, and sends nothing, as one set by the host.
        function test_accessibleSlider() {
            const fader = createFader({ label: "Vol", channel: 11, oscAddress: "/v" })
            const slider = findChild(fader, "slider")
            compare(slider.Accessible.role, Accessible.Slider)
            compare([slider.from, slider.to, slider.stepSize], [0, 255, 1])
            slider.value = 300
            compare(slider.value, 255, "kept within the range")
            compare(findChild(fader, "valueText").text, "1.000")
            wait(60)
            compare(backend.calls, [])
        }

        function test_mapping_data() {
            return [
                { tag: "i 255", argType: "i", value: 255, call: ["sendOscTyped", "/a", "i", [127]] },
                { tag: "i 128", argType: "i", value: 128, call: ["sendOscTyped", "/a", "i", [64]] },
                { tag: "i 2", argType: "i", value: 2, call: ["sendOscTyped", "/a", "i", [1]] },
                { tag: "i 1", argType: "i", value: 1, call: ["sendOscTyped", "/a", "i", [0]] },
                { tag: "h 255", argType: "h", value: 255, call: ["sendOscTyped", "/a", "h", [127]] },
                { tag: "f 255", argType: "f", value: 255, call: ["sendOscTyped", "/a", "f", [1]] },
                { tag: "f 128", argType: "f", value: 128,
                  call: ["sendOscTyped", "/a", "f", [128 / 255]] },
                { tag: "d 0", argType: "d", value: 0, call: ["sendOscTyped", "/a", "d", [0]] },
                { tag: "none", argType: "", value: 128, call: ["sendOscToAddress", "/a", 128] },
                { tag: "T acts as none", argType: "T", value: 7, call: ["sendOscToAddress", "/a", 7] },
                { tag: "s acts as none", argType: "s", value: 9, call: ["sendOscToAddress", "/a", 9] },
                { tag: "no address", address: "", argType: "f", value: 128,
                  call: ["sendOscChannel", 3, 600, 128] },
            ]
        }

        function test_mapping(data) {
            const fader = createFader({ universe: 3, channel: 600, argType: data.argType,
                                        oscAddress: data.address === undefined ? "/a"
                                                                               : data.address })
            releaseAt(fader, data.value)
            compare(backend.calls, [data.call])
            compare(fader.lastSentValue, data.value)
        }
    }

    TestCase {
        name: "Button"
        when: windowShown

        function init() {
            backend.reset()
        }

        function test_events_data() {
            const a = "/deck1/play"
            return [
                { tag: "toggle plain", mode: "toggle", argType: "",
                  first: [["sendOscToAddress", a, 255]], second: [["sendOscToAddress", a, 0]] },
                { tag: "toggle T", mode: "toggle", argType: "T",
                  first: [["sendOscTyped", a, "T", []]], second: [["sendOscTyped", a, "F", []]] },
                { tag: "toggle none", mode: "toggle", argType: "none",
                  first: [["sendOscTyped", a, "", []]], second: [] },
                { tag: "toggle I", mode: "toggle", argType: "I",
                  first: [["sendOscTyped", a, "I", []]], second: [] },
                { tag: "toggle s", mode: "toggle", argType: "s", stringValue: "go",
                  first: [["sendOscTyped", a, "s", ["go"]]], second: [] },
                { tag: "toggle s without text", mode: "toggle", argType: "s",
                  first: [["sendOscTyped", a, "s", [""]]], second: [] },
                { tag: "toggle unknown argType", mode: "toggle", argType: "x",
                  first: [["sendOscToAddress", a, 255]], second: [["sendOscToAddress", a, 0]] },
                { tag: "momentary plain", mode: "momentary", argType: "",
                  first: [["sendOscToAddress", a, 255]], second: [["sendOscToAddress", a, 0]] },
                { tag: "momentary T", mode: "momentary", argType: "T",
                  first: [["sendOscTyped", a, "T", []]], second: [["sendOscTyped", a, "F", []]] },
                { tag: "momentary I", mode: "momentary", argType: "I",
                  first: [["sendOscTyped", a, "I", []]], second: [] },
                { tag: "momentary none", mode: "momentary", argType: "none",
                  first: [["sendOscTyped", a, "", []]], second: [] },
                { tag: "momentary s", mode: "momentary", argType: "s", stringValue: "hi",
                  first: [["sendOscTyped", a, "s", ["hi"]]], second: [] },
                { tag: "unknown mode", mode: "latch", argType: "", first: [], second: [] },
                { tag: "toggle without address", mode: "toggle", argType: "T", address: "",
                  first: [["sendOscChannel", 2, 7, 255]], second: [["sendOscChannel", 2, 7, 0]] },
                { tag: "momentary without address", mode: "momentary", argType: "", address: "",
                  first: [["sendOscChannel", 2, 7, 255]], second: [["sendOscChannel", 2, 7, 0]] },
            ]
        }

        // A toggle is clicked twice (on, off); any other mode is pressed, then released.
        function test_events(data) {
            const control = createTemporaryObject(buttonComponent, root, {
                universe: 2, channel: 7, mode: data.mode, argType: data.argType,
                stringValue: data.stringValue === undefined ? "" : data.stringValue,
                oscAddress: data.address === undefined ? "/deck1/play" : data.address })
            const button = findChild(control, "button")
            compare(button.checkable, data.mode === "toggle")
            if (data.mode === "toggle") {
                mouseClick(button)
                compare(backend.calls, data.first)
                verify(control.switchedOn)
                compare(control.color, "#1f3a47")
                compare(control.border.width, 2)
                mouseClick(button)
                verify(!control.switchedOn)
                compare(control.color, "#252525")
            } else {
                mousePress(button)
                compare(backend.calls, data.first)
                mouseRelease(button)
                verify(!control.switchedOn)
            }
            compare(backend.calls, data.first.concat(data.second))
        }

        // Space presses and releases a focused button as the pointer does.
        function test_keyboard_data() {
            const a = "/deck1/play"
            return [
                { tag: "toggle", mode: "toggle", pressed: [],
                  released: [["sendOscToAddress", a, 255]] },
                { tag: "momentary", mode: "momentary", pressed: [["sendOscToAddress", a, 255]],
                  released: [["sendOscToAddress", a, 255], ["sendOscToAddress", a, 0]] },
            ]
        }

        function test_keyboard(data) {
            const control = createTemporaryObject(buttonComponent, root,
                                                  { mode: data.mode, oscAddress: "/deck1/play" })
            const button = findChild(control, "button")
            compare(button.Accessible.role, Accessible.Button)
            compare(button.Accessible.checkable, data.mode === "toggle")
            button.forceActiveFocus()
            keyPress(Qt.Key_Space)
            verify(button.pressed)
            compare(backend.calls, data.pressed)
            keyRelease(Qt.Key_Space)
            verify(!button.pressed)
            compare(backend.calls, data.released)
            compare(control.switchedOn, data.mode === "toggle")
            compare(button.Accessible.checked, data.mode === "toggle")
        }

        // Space held as the focus leaves, as when the button scrolls away, lets go of it
        // without a click: a momentary button sends its "off", a toggle stays as it was.
        function test_focusLeavingAHeldButtonReleasesIt_data() {
            const a = "/deck1/play"
            return [
                { tag: "toggle", mode: "toggle", calls: [] },
                { tag: "momentary", mode: "momentary",
                  calls: [["sendOscToAddress", a, 255], ["sendOscToAddress", a, 0]] },
            ]
        }

        function test_focusLeavingAHeldButtonReleasesIt(data) {
            const control = createTemporaryObject(buttonComponent, root,
                                                  { mode: data.mode, oscAddress: "/deck1/play" })
            const other = createTemporaryObject(buttonComponent, root, { y: 100 })
            findChild(control, "button").forceActiveFocus()
            keyPress(Qt.Key_Space)
            findChild(other, "button").forceActiveFocus()
            verify(!findChild(control, "button").pressed)
            keyRelease(Qt.Key_Space)
            compare(backend.calls, data.calls)
            verify(!control.switchedOn)
        }

        function test_captions_data() {
            return [
                { tag: "plain", label: "Cue", argType: "", channelLine: "17" },
                { tag: "none", label: "Go", argType: "none", channelLine: "17 ()" },
                { tag: "typed", label: "", argType: "T", channelLine: "17 ,T" },
            ]
        }

        function test_captions(data) {
            const control = createTemporaryObject(buttonComponent, root,
                                                  { channel: 17, label: data.label,
                                                    argType: data.argType })
            compare(findChild(control, "caption").text, data.label)
            compare(findChild(control, "channelLine").text, data.channelLine)
            compare(findChild(control, "button").Accessible.name,
                    data.label === "" ? "17" : data.label + " 17")
        }

        function test_toolTip() {
            const control = createTemporaryObject(buttonComponent, root,
                                                  { label: "Play", oscAddress: "/deck1/play" })
            const button = findChild(control, "button")
            compare(button.ToolTip.text, "Play  -  /deck1/play  (toggle)")
            compare(button.ToolTip.delay, 500)
            control.mode = "momentary"
            compare(button.ToolTip.text, "Play  -  /deck1/play")
        }
    }

    TestCase {
        name: "XYPad"
        when: windowShown

        function init() {
            backend.reset()
        }

        function test_pointer_data() {
            return [
                { tag: "top-left corner", from: [0, 0], to: [0, 0], x: 0, y: 1 },
                { tag: "dragged beyond bottom-right", from: [70, 50], to: [400, 600], x: 1, y: 0 },
                { tag: "dragged beyond top-left", from: [70, 50], to: [-300, -300], x: 0, y: 1 },
            ]
        }

        function test_pointer(data) {
            const control = createTemporaryObject(xyPadComponent, root,
                                                  { oscAddress: "/fx1/xy", channel: 41 })
            const pad = findChild(control, "pad")
            mousePress(pad, data.from[0], data.from[1])
            mouseMove(pad, data.to[0], data.to[1], -1, Qt.LeftButton)
            compare(control.xValue, data.x)
            compare(control.yValue, data.y)
            // The handle stays whole inside the pad, also at its corners.
            const handle = findChild(control, "handle")
            const inset = handle.width / 2
            compare(handle.x, data.x * (pad.width - 2 * inset))
            compare(handle.y, (1 - data.y) * (pad.height - 2 * inset))
            verify(handle.x >= 0 && handle.x + handle.width <= pad.width)
            verify(handle.y >= 0 && handle.y + handle.height <= pad.height)
            mouseRelease(pad, data.to[0], data.to[1])
            compare(backend.calls, [["sendOscTyped", "/fx1/xy", "ff", [data.x, data.y]]])
        }

        function test_dragIsThrottled() {
            const control = createTemporaryObject(xyPadComponent, root, { oscAddress: "/fx1/xy" })
            const pad = findChild(control, "pad")
            mousePress(pad, 10, 10)
            compare(backend.calls, [])
            mouseMove(pad, 20, 20, -1, Qt.LeftButton)
            tryVerify(() => backend.calls.length === 1)
            mouseMove(pad, 30, 30, -1, Qt.LeftButton)
            mouseMove(pad, 40, 40, -1, Qt.LeftButton)
            compare(backend.calls.length, 1)
            mouseRelease(pad, 40, 40)
            tryVerify(() => backend.calls.length === 2)
            const last = backend.calls[1][3]
            const inset = findChild(control, "handle").width / 2
            compare(last, [Math.round((40 - inset) / (pad.width - 2 * inset) * 1000) / 1000,
                           Math.round((1 - (40 - inset) / (pad.height - 2 * inset)) * 1000)
                           / 1000])
        }

        // The pointer puts the handle's centre where it points.
        function test_handleUnderThePointer() {
            const control = createTemporaryObject(xyPadComponent, root, {})
            const pad = findChild(control, "pad")
            const handle = findChild(control, "handle")
            const middle = [Math.round(pad.width / 2), Math.round(pad.height / 2)]
            for (const point of [[30, 40], middle, [100, 20]]) {
                mousePress(pad, point[0], point[1])
                mouseRelease(pad, point[0], point[1])
                fuzzyCompare(handle.x + handle.width / 2, point[0], 0.001)
                fuzzyCompare(handle.y + handle.height / 2, point[1], 0.001)
            }
        }

        function test_dragInsideAScrollingDeskStaysWithThePad() {
            const flickable = createTemporaryObject(scrollingXyPadComponent, root)
            flickable.contentY = 50
            const pad = findChild(flickable.pad, "pad")
            mousePress(pad, 70, 150)
            // At a person's pace: the desk decides to take a drag over from how it moves in time.
            for (let y = 145; y >= 50; y -= 5)
                mouseMove(pad, 70, y, 20, Qt.LeftButton)
            mouseRelease(pad, 70, 50)
            compare(flickable.contentY, 50, "the desk did not scroll")
            const inset = findChild(flickable.pad, "handle").width / 2
            const y = 1 - (50 - inset) / (pad.height - 2 * inset)
            compare(flickable.pad.yValue, y)
            tryCompare(flickable.pad, "held", false)
            compare(backend.calls[backend.calls.length - 1][3][1], Math.round(y * 1000) / 1000)
        }

        function test_rounding_data() {
            return [
                { tag: "down", x: 0.12345, y: 0.5, sent: [0.123, 0.5] },
                { tag: "up to one", x: 0.25, y: 0.9996, sent: [0.25, 1] },
            ]
        }

        function test_rounding(data) {
            const control = createTemporaryObject(xyPadComponent, root, { oscAddress: "/p" })
            control.xValue = data.x
            control.yValue = data.y
            control.send()
            control.xValue = data.x + 0.00001
            control.send()
            compare(backend.calls, [["sendOscTyped", "/p", "ff", data.sent]],
                    "a point that rounds the same is a repeat")
        }

        function test_captions() {
            const control = createTemporaryObject(xyPadComponent, root,
                                                  { label: "Filter", channel: 41 })
            compare(findChild(control, "caption").text, "Filter 41")
            compare(findChild(control, "valueLine").text, "x 0.50  y 0.50  ,ff")
            compare(findChild(control, "pad").Accessible.name, "Filter 41")
        }

        function test_withoutAddressTheHandleMovesAndNothingIsSent() {
            const control = createTemporaryObject(xyPadComponent, root, {})
            const pad = findChild(control, "pad")
            mousePress(pad, 0, 0)
            mouseRelease(pad, 0, 0)
            compare(control.xValue, 0)
            compare(control.yValue, 1)
            compare(findChild(control, "valueLine").text, "x 0.00  y 1.00  ,ff")
            compare(backend.calls, [])
        }
    }

    // Values from the host move a control and send nothing; a held control keeps the hand's
    // position and takes the host's latest value once released.
    TestCase {
        name: "FollowHost"
        when: windowShown

        function init() {
            backend.reset()
        }

        function host(typeTags, values) {
            return { typeTags: typeTags, values: values }
        }

        function handleCenter(slider) {
            return Qt.point(slider.handle.x + slider.handle.width / 2,
                            slider.handle.y + slider.handle.height / 2)
        }

        function test_fader_data() {
            return [
                { tag: "f half", argType: "", value: host("f", [0.5]), position: 128 },
                { tag: "f one", argType: "f", value: host("f", [1.0]), position: 255 },
                { tag: "f above one clamps", argType: "", value: host("f", [1.7]), position: 255 },
                { tag: "f below zero clamps", argType: "", value: host("f", [-0.2]), position: 0 },
                { tag: "d", argType: "d", value: host("d", [0.25]), position: 64 },
                { tag: "i 127", argType: "i", value: host("i", [127]), position: 255 },
                { tag: "i 64", argType: "i", value: host("i", [64]), position: 129 },
                { tag: "i 1", argType: "i", value: host("i", [1]), position: 2 },
                { tag: "h 200 clamps", argType: "h", value: host("h", [200]), position: 255 },
                { tag: "T", argType: "", value: host("T", [true]), position: 255 },
                { tag: "channel key takes the value", address: "", value: host("i", [77]),
                  position: 77 },
                { tag: "channel key clamps", address: "", value: host("i", [300]),
                  position: 255 },
            ]
        }

        function test_fader(data) {
            const fader = createTemporaryObject(faderComponent, root, {
                oscAddress: data.address === undefined ? "/deck1/volume" : data.address,
                argType: data.argType === undefined ? "" : data.argType })
            fader.followHost(data.value)
            compare(findChild(fader, "slider").value, data.position)
            wait(60)
            compare(backend.calls, [], "following sends nothing, not even after the throttle")
        }

        function test_faderIgnoresWhatItCannotShow_data() {
            return [
                { tag: "no values", value: host("", []) },
                { tag: "string", value: host("s", ["loud"]) },
                { tag: "nil", value: host("N", [null]) },
            ]
        }

        function test_faderIgnoresWhatItCannotShow(data) {
            const fader = createTemporaryObject(faderComponent, root, { oscAddress: "/v" })
            findChild(fader, "slider").value = 40
            fader.followHost(data.value)
            compare(findChild(fader, "slider").value, 40)
        }

        // The host has the value, so the hand releasing the fader there sends it no repeat.
        function test_faderReleasedAtTheHostValueSendsNothing() {
            // The pointer lands on whole pixels: on a track longer than 255 pixels, the handle's
            // centre is the host's value within half a step.
            const fader = createTemporaryObject(faderComponent, root, { oscAddress: "/v",
                                                                         height: 400 })
            const slider = findChild(fader, "slider")
            fader.followHost(host("f", [0.5]))
            const at = handleCenter(slider)
            mousePress(slider, at.x, at.y)
            mouseRelease(slider, at.x, at.y)
            compare(slider.value, 128)
            compare(backend.calls, [])
        }

        function test_heldFaderTakesTheLatestValueOnRelease() {
            const fader = createTemporaryObject(faderComponent, root, { oscAddress: "/v" })
            const slider = findChild(fader, "slider")
            const start = handleCenter(slider)
            mousePress(slider, start.x, start.y)
            mouseMove(slider, start.x, start.y - 60, -1, Qt.LeftButton)
            const handPosition = slider.value
            verify(handPosition > 0)
            fader.followHost(host("f", [0.2]))
            fader.followHost(host("f", [0.5]))
            compare(slider.value, handPosition, "the hand wins while it holds the fader")
            mouseRelease(slider, start.x, start.y - 60)
            compare(backend.calls[backend.calls.length - 1],
                    ["sendOscToAddress", "/v", Math.round(handPosition)],
                    "the release sends the hand's position")
            tryCompare(slider, "value", 128)
            const sent = backend.calls.length
            wait(60)
            compare(backend.calls.length, sent, "taking the host's value sends nothing")
        }

        function test_toggleButton_data() {
            return [
                { tag: "T", values: [host("T", [true])], on: true },
                { tag: "T without values", values: [host("T", [])], on: true },
                { tag: "T then F", values: [host("T", [true]), host("F", [false])], on: false },
                { tag: "float nonzero", values: [host("f", [0.3])], on: true },
                { tag: "int zero", values: [host("i", [1]), host("i", [0])], on: false },
            ]
        }

        function test_toggleButton(data) {
            const control = createTemporaryObject(buttonComponent, root,
                                                  { oscAddress: "/deck1/play", argType: "T" })
            for (const value of data.values)
                control.followHost(value)
            compare(findChild(control, "button").checked, data.on)
            compare(control.switchedOn, data.on)
            compare(backend.calls, [])
            // The user's next click starts from the host's state.
            mouseClick(findChild(control, "button"))
            compare(backend.calls, [["sendOscTyped", "/deck1/play", data.on ? "F" : "T", []]])
        }

        function test_momentaryButtonLightsWithoutSending() {
            const control = createTemporaryObject(buttonComponent, root,
                                                  { oscAddress: "/deck1/cue", mode: "momentary" })
            control.followHost(host("f", [1]))
            verify(control.switchedOn)
            compare(control.border.width, 2)
            verify(!findChild(control, "button").checked)
            control.followHost(host("f", [0]))
            verify(!control.switchedOn)
            compare(backend.calls, [])
        }

        function test_heldButtonTakesTheHostAfterItsClick() {
            const control = createTemporaryObject(buttonComponent, root,
                                                  { oscAddress: "/deck1/play", argType: "T" })
            const button = findChild(control, "button")
            mousePress(button)
            control.followHost(host("T", [true]))
            control.followHost(host("F", [false]))
            control.followHost(host("T", [true]))
            verify(!button.checked, "ignored while pressed")
            mouseRelease(button)
            compare(backend.calls, [["sendOscTyped", "/deck1/play", "T", []]])
            tryVerify(() => control.heldHostValue === null)
            verify(button.checked)
            compare(backend.calls.length, 1)
        }

        function test_xyPad_data() {
            return [
                { tag: "ff", value: host("ff", [0.25, 0.75]), x: 0.25, y: 0.75 },
                { tag: "ii", value: host("ii", [127, 0]), x: 1, y: 0 },
                { tag: "ff clamps", value: host("ff", [1.5, -1]), x: 1, y: 0 },
                { tag: "one value is not a point", value: host("f", [0.1]), x: 0.5, y: 0.5 },
            ]
        }

        function test_xyPad(data) {
            const control = createTemporaryObject(xyPadComponent, root, { oscAddress: "/fx1/xy" })
            control.followHost(data.value)
            compare(control.xValue, data.x)
            compare(control.yValue, data.y)
            wait(60)
            compare(backend.calls, [])
            control.send()
            compare(backend.calls.length, data.x === 0.5 ? 1 : 0,
                    "a followed point counts as sent")
        }

        function test_heldXyPadTakesTheLatestPointOnRelease() {
            const control = createTemporaryObject(xyPadComponent, root, { oscAddress: "/fx1/xy" })
            const pad = findChild(control, "pad")
            mousePress(pad, 0, 0)
            control.followHost(host("ff", [0.8, 0.6]))
            compare([control.xValue, control.yValue], [0, 1])
            mouseRelease(pad, 0, 0)
            compare(backend.calls, [["sendOscTyped", "/fx1/xy", "ff", [0, 1]]])
            tryCompare(control, "xValue", 0.8)
            compare(control.yValue, 0.6)
            compare(backend.calls.length, 1)
        }
    }

    // Labels, LEDs and meters show what the host sends, on screen and to assistive tools in the
    // same words, and send nothing whatever is done to them.
    TestCase {
        name: "ShownValues"
        when: windowShown

        function init() {
            backend.reset()
        }

        function host(typeTags, values, text) {
            const value = { typeTags: typeTags, values: values }
            if (text !== undefined)
                value.text = text
            return value
        }

        function test_label_data() {
            return [
                { tag: "text", value: host("s", ["Title 1: Some Track"], "Title 1: Some Track"),
                  shown: "Title 1: Some Track" },
                // The backend's text is the float as sent; the double it reads as is longer.
                { tag: "float as the decoder prints it",
                  value: host("f", [0.30000001192092896], "0.3"), shown: "0.3" },
                { tag: "int", value: host("i", [128], "128"), shown: "128" },
                { tag: "channel value", address: "", value: host("i", [200]), shown: "200" },
                { tag: "True", value: host("T", [true]), shown: "true" },
                { tag: "False", value: host("F", [false]), shown: "false" },
                { tag: "Nil clears it", value: host("N", []), shown: "" },
                { tag: "an impulse is no value", value: host("I", []), shown: "before" },
                { tag: "no arguments", value: host("", []), shown: "before" },
                { tag: "empty text", value: host("s", [""], ""), shown: "" },
            ]
        }

        function test_label(data) {
            const control = createTemporaryObject(labelComponent, root, data.address === undefined
                                                  ? {} : { oscAddress: data.address })
            control.followHost(host("s", ["before"], "before"))
            control.followHost(data.value)
            const display = findChild(control, "display")
            compare(findChild(control, "valueText").text, data.shown)
            compare(display.Accessible.description, data.shown)
            compare(display.Accessible.name, "Position 19")
            compare(display.Accessible.role, Accessible.StaticText)
            compare(control.currentState(), { text: data.shown })
        }

        function test_led_data() {
            return [
                { tag: "True", values: [host("T", [true])], on: true },
                { tag: "True without values", values: [host("T", [])], on: true },
                { tag: "False", values: [host("T", [true]), host("F", [false])], on: false },
                { tag: "non-zero int", values: [host("i", [3])], on: true },
                { tag: "zero float", values: [host("i", [1]), host("f", [0])], on: false },
                { tag: "text", values: [host("s", ["playing"])], on: true },
                { tag: "empty text", values: [host("T", []), host("s", [""])], on: false },
                { tag: "Nil", values: [host("T", []), host("N", [])], on: false },
                { tag: "no arguments keep it", values: [host("T", []), host("", [])], on: true },
            ]
        }

        function test_led(data) {
            const control = createTemporaryObject(ledComponent, root)
            const lamp = findChild(control, "lamp")
            compare(lamp.Accessible.description, "off")
            for (const value of data.values)
                control.followHost(value)
            const words = data.on ? "on" : "off"
            compare(control.lit, data.on)
            compare(findChild(control, "valueText").text, words)
            compare(lamp.Accessible.description, words)
            compare(lamp.Accessible.checked, data.on)
            compare(lamp.Accessible.name, "Playing 20")
            compare([findChild(control, "captionFirstLine").text,
                     findChild(control, "captionSecondLine").text], ["Playing", "20"],
                    "the caption breaks between words")
            verify(Qt.colorEqual(findChild(control, "light").color,
                                 data.on ? "#4caf50" : "#1a1a1a"), "lit as it says")
        }

        function test_meter_data() {
            return [
                { tag: "f", value: host("f", [0.75], "0.75"), level: 0.75, shown: "0.75" },
                { tag: "d above one", value: host("d", [1.5], "1.5"), level: 1, shown: "1.5" },
                { tag: "f below zero", value: host("f", [-0.25], "-0.25"), level: 0,
                  shown: "-0.25" },
                { tag: "i", value: host("i", [64], "64"), level: 64 / 127, shown: "64" },
                { tag: "h full", value: host("h", [127], "127"), level: 1, shown: "127" },
                { tag: "channel value", address: "", value: host("i", [51]), level: 0.2,
                  shown: "51" },
                { tag: "a text is no level", value: host("s", ["loud"], "loud"), level: 0.5,
                  shown: "0.5" },
                { tag: "True is no level", value: host("T", [true]), level: 0.5, shown: "0.5" },
            ]
        }

        function test_meter(data) {
            const control = createTemporaryObject(meterComponent, root, data.address === undefined
                                                  ? {} : { oscAddress: data.address })
            const bar = findChild(control, "bar")
            control.followHost(data.address === "" ? host("i", [127.5]) : host("f", [0.5], "0.5"))
            control.followHost(data.value)
            fuzzyCompare(bar.value, data.level, 1e-9)
            compare(bar.minimumValue, 0)
            compare(bar.maximumValue, 1)
            if (data.address !== "") {
                compare(findChild(control, "valueText").text, data.shown)
                compare(bar.Accessible.description, data.shown)
            }
            compare(bar.Accessible.role, Accessible.Slider)
            verify(bar.Accessible.readOnly)
            compare(bar.Accessible.name, "VU 1 34")
            const fill = findChild(control, "fill")
            fuzzyCompare(fill.height, data.level * (bar.height - 2), 1)
        }

        function test_channelValueShownAsItCame() {
            const control = createTemporaryObject(meterComponent, root, { oscAddress: "" })
            control.followHost(host("i", [51]))
            compare(findChild(control, "valueText").text, "51")
            compare(findChild(control, "bar").Accessible.description, "51")
        }

        function test_neverSends_data() {
            return [
                { tag: "label", component: labelComponent },
                { tag: "LED", component: ledComponent },
                { tag: "meter", component: meterComponent },
            ]
        }

        // No click, drag, wheel or key on them goes anywhere, and they take no focus.
        function test_neverSends(data) {
            const control = createTemporaryObject(data.component, root)
            control.followHost(host("f", [0.5], "0.5"))
            mouseClick(control)
            mouseDoubleClickSequence(control)
            mouseDrag(control, control.width / 2, control.height - 20, 0, -80)
            mouseWheel(control, control.width / 2, control.height / 2, 0, 120)
            control.forceActiveFocus()
            for (const key of [Qt.Key_Space, Qt.Key_Return, Qt.Key_Up, Qt.Key_Down])
                keyClick(key)
            wait(60)
            compare(backend.calls, [])
            const kept = control.currentState()
            verify(Object.keys(kept).length > 0)
            compare(control.currentState(), kept, "what it shows stays as the host left it")
        }

        // What a control shows it stores, and a control handed that state shows the same.
        function test_stateGoesBackIn_data() {
            return test_neverSends_data()
        }

        function test_stateGoesBackIn(data) {
            const first = createTemporaryObject(data.component, root)
            first.followHost(host("i", [96], "96"))
            const second = createTemporaryObject(data.component, root)
            compare(second.currentState(), second.initialState())
            second.restoreState(first.currentState())
            compare(second.currentState(), first.currentState())
            verify(JSON.stringify(second.currentState()) !== JSON.stringify(second.initialState()))
        }
    }
}
