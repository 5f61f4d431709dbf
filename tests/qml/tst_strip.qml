import QtQuick
import QtTest
import "../../qml/desk"

Item {
    id: root
    width: 1200
    height: 500

    Component {
        id: stripComponent
        FixtureStrip {
            width: implicitWidth
            height: 360
        }
    }

    TestCase {
        name: "Strip"
        when: windowShown

        function fixture(fields) {
            const record = { id: "f", name: "Fixture", manufacturer: "", model: "",
                             deviceType: "Generic", universe: 0, startChannel: 1,
                             channelCount: 3, capabilities: {} }
            for (const key in fields)
                record[key] = fields[key]
            return record
        }

        function createStrip(fields) {
            const strip = createTemporaryObject(stripComponent, root, { fixture: fixture(fields) })
            verify(strip)
            // The cells are built as the strip's views lay themselves out.
            waitForRendering(strip)
            return strip
        }

        function control(strip, channel) {
            const item = findChild(strip, "channel" + channel)
            verify(item, "control for channel " + channel)
            return item
        }

        function isFader(item) {
            return "lastSentValue" in item
        }

        function isXYPad(item) {
            return "xValue" in item
        }

        function test_captions_data() {
            return [
                { tag: "generic", deviceType: "Generic", channels: {}, labels: ["", "", ""] },
                { tag: "RGB", deviceType: "RGB", channels: {}, labels: ["R", "G", "B"] },
                { tag: "rgb in any case inside a text", deviceType: "LED rGb bar", channels: {},
                  labels: ["R", "G", "B"] },
                { tag: "a label wins over rgb", deviceType: "RGB",
                  channels: { "2": { label: "Dim" } }, labels: ["R", "Dim", "B"] },
                { tag: "01 is never channel 1", deviceType: "Generic",
                  channels: { "01": { label: "X" } }, labels: ["", "", ""] },
                { tag: "an empty label counts as none", deviceType: "rgb",
                  channels: { "1": { label: "" } }, labels: ["R", "G", "B"] },
            ]
        }

        function test_captions(data) {
            const strip = createStrip({ deviceType: data.deviceType,
                                        capabilities: { channels: data.channels } })
            for (let i = 0; i < 3; ++i) {
                const item = control(strip, i + 1)
                verify(isFader(item))
                compare(item.label, data.labels[i])
                compare(item.width, 40)
                compare(item.height, findChild(strip, "continuousRow").height)
            }
            compare(findChild(strip, "buttonGrid"), null, "a strip without buttons has no grid")
        }

        function test_xyComparisonIsExact() {
            const strip = createStrip({ startChannel: 41, channelCount: 2, capabilities: {
                channels: { "41": { controlType: "xy", oscAddress: "/fx1/xy", argType: "f" },
                            "42": { controlType: "XY", oscAddress: "/fx1/mix" } } } })
            const pad = control(strip, 41)
            verify(isXYPad(pad))
            compare(pad.oscAddress, "/fx1/xy")
            const row = findChild(strip, "continuousRow")
            verify(row.height > 140)
            tryCompare(pad, "width", row.height, 1000, "an XY pad stays about square")
            const fader = control(strip, 42)
            verify(isFader(fader))
            compare(fader.oscAddress, "/fx1/mix")
            verify(fader.mapToItem(strip, 0, 0).x > pad.mapToItem(strip, 0, 0).x + pad.width,
                   "cells keep channel order")
        }

        // Each type compares exactly; the three that show get their own controls, in channel
        // order in the continuous row, and a cell handed a channel of another type gets a
        // control of that type.
        function test_controlsThatShow() {
            const strip = createStrip({ universe: 2, startChannel: 21, channelCount: 5,
                                        capabilities: { channels: {
                "21": { controlType: "label", label: "Position", oscAddress: "/deck1/position" },
                "22": { controlType: "led", label: "Playing", oscAddress: "/deck1/playing" },
                "23": { controlType: "meter", label: "VU" },
                "24": { controlType: "Meter", label: "Not a meter" },
                "25": { controlType: "button", label: "Play" } } } })
            const label = control(strip, 21)
            verify("text" in label && !isFader(label))
            compare([label.width, label.oscAddress, label.label, label.universe],
                    [96, "/deck1/position", "Position", 2])
            const led = control(strip, 22)
            verify("lit" in led && !isFader(led))
            compare(led.width, 40)
            const meter = control(strip, 23)
            verify("level" in meter && !isFader(meter))
            compare([meter.oscAddress, meter.universe, meter.channel], ["", 2, 23],
                    "without an address, its channel")
            verify(isFader(control(strip, 24)))
            verify(!("level" in control(strip, 24)), "a fader, not a meter")
            compare(strip.continuousChannels.map(c => c.number), [21, 22, 23, 24])
            compare(strip.implicitWidth, 96 + 3 * 40 + 4 * 4 + 16)
            verify(led.mapToItem(strip, 0, 0).x > label.mapToItem(strip, 0, 0).x + label.width,
                   "cells keep channel order")

            strip.fixture = fixture({ universe: 2, startChannel: 21, channelCount: 1,
                                      capabilities: { channels: {
                                          "21": { controlType: "meter", label: "VU" } } } })
            waitForRendering(strip)
            const handed = control(strip, 21)
            verify("level" in handed, "the cell now holds a meter")
            compare(handed.width, 40)
        }

        function test_configuration() {
            const strip = createStrip({ universe: 4, startChannel: 11, channelCount: 6,
                                        capabilities: { channels: {
                "11": { label: "Vol", oscAddress: "/deck1/volume", argType: "f" },
                "13": { controlType: "button", label: "Play", oscAddress: "/deck1/play",
                        argType: "T" },
                "14": { controlType: "button", mode: "momentary", argType: "s",
                        stringValue: "go", oscAddress: "/cue" },
                "15": { controlType: "button", mode: "", oscAddress: "" },
                "16": { controlType: "slider", argType: "" } } } })
            const vol = control(strip, 11)
            compare([vol.universe, vol.channel, vol.label, vol.oscAddress, vol.argType],
                    [4, 11, "Vol", "/deck1/volume", "f"])
            const bare = control(strip, 12)
            compare([bare.channel, bare.label, bare.oscAddress, bare.argType], [12, "", "", ""])
            const play = control(strip, 13)
            compare([play.universe, play.mode, play.argType, play.oscAddress, play.label],
                    [4, "toggle", "T", "/deck1/play", "Play"])
            const cue = control(strip, 14)
            compare([cue.mode, cue.argType, cue.stringValue], ["momentary", "s", "go"])
            compare(control(strip, 15).mode, "toggle")
            verify(isFader(control(strip, 16)))
            compare(strip.continuousChannels.map(c => c.number), [11, 12, 16])
            compare(strip.buttonChannels.map(c => c.number), [13, 14, 15])
        }

        function test_header_data() {
            return [
                { tag: "both", manufacturer: "Kestrava", model: "Deck 1", subtitle: "Kestrava Deck 1" },
                { tag: "manufacturer alone", manufacturer: "Kestrava", model: "", subtitle: "Kestrava" },
                { tag: "model alone", manufacturer: "", model: "Deck 1", subtitle: "Deck 1" },
                { tag: "device type", manufacturer: "", model: "", subtitle: "DJ deck" },
            ]
        }

        function test_header(data) {
            const strip = createStrip({ name: "Deck 1", manufacturer: data.manufacturer,
                                        model: data.model, deviceType: "DJ deck", universe: 2,
                                        startChannel: 11, channelCount: 8 })
            compare(findChild(strip, "title").text, "Deck 1")
            compare(findChild(strip, "subtitle").text, data.subtitle)
            compare(findChild(strip, "rangeLine").text, "Univ 2 | CH 11\u201318")
        }

        // What the strip shows of the file's texts keeps their direction to itself, with no
        // override left to turn letters around; assistive tools get the texts as they are.
        function test_fileTextsShowIsolated_data() {
            return [
                { tag: "plain texts stay as they are", name: "Deck 1", manufacturer: "Kestrava",
                  model: "X-1", label: "Vol", title: "Deck 1", subtitle: "Kestrava X-1",
                  caption: "Vol 1" },
                { tag: "override in the name", name: "\u202E1 raP", manufacturer: "", model: "",
                  label: "", title: "\u20681 raP\u2069", subtitle: "Generic", caption: "1" },
                { tag: "right-to-left manufacturer before the model",
                  name: "\u05D3\u05E7 2", manufacturer: "\u05D0\u05D1\u202E", model: "X-1",
                  label: "\u202EloV", title: "\u2068\u05D3\u05E7 2\u2069",
                  subtitle: "\u2068\u05D0\u05D1\u2069 X-1", caption: "\u2068loV\u2069 1" },
            ]
        }

        function test_fileTextsShowIsolated(data) {
            const strip = createStrip({ name: data.name, manufacturer: data.manufacturer,
                                        model: data.model, channelCount: 1,
                                        capabilities: { channels: { "1": { label: data.label } } }
                                      })
            compare(findChild(strip, "title").text, data.title)
            compare(findChild(strip, "subtitle").text, data.subtitle)
            const fader = control(strip, 1)
            compare(findChild(fader, "caption").text, data.caption)
            compare(strip.Accessible.name, data.name)
            compare(fader.channelName, (data.label !== "" ? data.label + " " : "") + "1")
        }

        function test_buttonColumns_data() {
            const rows = []
            const columns = [1, 2, 3, 4, 3, 3, 4, 4, 3, 4, 4, 4, 4, 4, 4, 4]
            for (let n = 1; n <= 16; ++n)
                rows.push({ tag: n + " buttons", count: n, columns: columns[n - 1],
                            rows: Math.ceil(n / columns[n - 1]) })
            return rows
        }

        function test_buttonColumns(data) {
            const channels = {}
            for (let i = 1; i <= data.count; ++i)
                channels[String(i)] = { controlType: "button" }
            const strip = createStrip({ channelCount: data.count,
                                        capabilities: { channels: channels } })
            compare(strip.buttonColumns, data.columns)
            const xs = new Set()
            const ys = new Set()
            for (let i = 1; i <= data.count; ++i) {
                const item = control(strip, i)
                compare([item.width, item.height], [56, 64])
                xs.add(item.x)
                ys.add(item.y)
            }
            compare(xs.size, data.columns)
            compare(ys.size, data.rows)
        }

        // With buttons only, the header stays at the top and the grid sits at the bottom.
        function test_buttonsOnly() {
            const strip = createStrip({ channelCount: 2, capabilities: { channels: {
                "1": { controlType: "button" }, "2": { controlType: "button" } } } })
            compare(findChild(strip, "continuousRow").visible, false)
            const grid = findChild(strip, "buttonGrid")
            const bottom = grid.mapToItem(strip, 0, grid.height).y
            compare(bottom, strip.height - 8)
            compare(findChild(strip, "title").mapToItem(strip, 0, 0).y, 8)
        }

        function test_widthFollowsContent() {
            compare(createStrip({ channelCount: 1 }).implicitWidth, 170 + 16)
            // The filler that packs the cells at the left adds one more spacing.
            compare(createStrip({ channelCount: 8 }).implicitWidth, 8 * 40 + 8 * 4 + 16)
        }
    }
}
