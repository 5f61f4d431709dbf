import QtQuick
import QtQuick.Controls
import QtTest
import "../../qml/desk"
import "../../qml/controls/Paths.js" as Paths

Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: deskComponent
        FixtureDeskView {
            width: 1000
            height: 600
        }
    }

    TestCase {
        name: "Desk"
        when: windowShown

        function init() {
            backend.reset()
        }

        function fixture(id, channelCount) {
            return { id: id, name: "Fixture " + id, manufacturer: "", model: "",
                     deviceType: "Generic", universe: 0, startChannel: 1,
                     channelCount: channelCount, capabilities: {} }
        }

        // The cells below `item` that are in view: the loaders of the strips' faders and pads.
        function cells(item) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if ("sourceComponent" in child && "entry" in child && child.visible)
                    found.push(child)
                found = found.concat(cells(child))
            }
            return found
        }

        // The strips in view, top to bottom and left to right, once the desk has built what
        // it shows. A row that scrolled away waits hidden to be handed other strips.
        function strips(desk) {
            const rows = findChild(desk, "fixturesArea").contentItem.children
            const list = []
            for (let r = 0; r < rows.length; ++r) {
                if (rows[r].objectName !== "stripRow" || !rows[r].visible)
                    continue
                for (let i = 0; i < rows[r].children.length; ++i) {
                    if ("fixture" in rows[r].children[i] && rows[r].children[i].visible)
                        list.push(rows[r].children[i])
                }
            }
            // Faders and pads come with their strip, in the same frame.
            verify(list.every(strip => cells(strip).every(cell => cell.status === Loader.Ready)),
                   "the strips in view have their faders and pads")
            return list.sort((a, b) => a.mapToItem(desk, 0, 0).y - b.mapToItem(desk, 0, 0).y
                             || a.mapToItem(desk, 0, 0).x - b.mapToItem(desk, 0, 0).x)
        }

        // Sizes the desk so that its fixtures area gets the wanted height.
        function setAreaHeight(desk, height) {
            const area = findChild(desk, "fixturesArea")
            desk.height += height - area.height
            compare(area.height, height)
            return area
        }

        function test_emptyList() {
            const desk = createTemporaryObject(deskComponent, root)
            compare(strips(desk).length, 0)
            compare(findChild(desk, "fixturesArea").contentHeight, 0)
        }

        function test_headerButtons_data() {
            return [
                { tag: "reload", button: "reloadButton", call: ["deskDocument.reloadSavedDesk"] },
                { tag: "save", button: "saveButton", call: ["deskDocument.save"] },
                { tag: "load", button: "loadButton", call: ["deskDocument.chooseFile"] },
            ]
        }

        function test_headerButtons(data) {
            const desk = createTemporaryObject(deskComponent, root)
            mouseClick(findChild(desk, "" + data.button))
            tryCompare(backend, "calls", [data.call])
        }

        function test_exampleDeskButton() {
            const desk = createTemporaryObject(deskComponent, root)
            tryVerify(() => findChild(desk, "exampleDeskButton") !== null)
            mouseClick(findChild(desk, "exampleDeskButton"))
            compare(backend.calls, [["deskDocument.openExampleDesk"]])
        }

        // The desk's document hands the question and its text; the desk shows it in its dialog
        // and passes the answer back.
        function handQuestion(question, text) {
            backend.deskDocument.questionText = text
            backend.deskDocument.question = question
        }

        function test_saveQuestion_data() {
            return [
                { tag: "replace", question: "replace", saveName: "Save",
                  text: "Replace the saved desk? It holds 3 fixtures." },
                { tag: "address", question: "address", saveName: "Save anyway",
                  text: "These OSC addresses cannot be sent as they stand; receivers may drop "
                        + "them. Save them all the same?\n\nFixture a: no slash" },
            ]
        }

        function test_saveQuestion(data) {
            const desk = createTemporaryObject(deskComponent, root)
            const name = data.question
            const answers = [
                [() => keyClick(Qt.Key_Return), "cancel"],
                [() => keyClick(Qt.Key_Escape), "cancel"],
                [() => mouseClick(findChild(desk, name + "CancelButton")), "cancel"],
                [() => mouseClick(findChild(desk, name + "SaveButton")), "save"],
            ]
            for (const [give, answer] of answers) {
                backend.calls = []
                handQuestion(name, data.text)
                const dialog = findChild(desk, name + "Dialog")
                verify(dialog, name + "Dialog")
                tryCompare(dialog, "opened", true)
                compare(dialog.title, "Guardar fixtures")
                compare(findChild(desk, name + "Question").text, data.text)
                const cancel = findChild(desk, name + "CancelButton")
                verify(cancel.activeFocus, "Cancel is the default")
                compare(cancel.Accessible.name, "Cancel")
                compare(findChild(desk, name + "SaveButton").Accessible.name, data.saveName)
                give()
                tryCompare(dialog, "visible", false)
                compare(backend.calls, [["deskDocument.answer", answer]])
            }
        }

        function test_unsavedQuestion_data() {
            return [
                { tag: "save", answer: "save", give: "unsavedSaveButton" },
                { tag: "discard", answer: "discard", give: "unsavedDiscardButton" },
                { tag: "cancel", answer: "cancel", give: "unsavedCancelButton" },
                { tag: "escape", answer: "cancel", give: "" },
            ]
        }

        function test_unsavedQuestion(data) {
            const desk = createTemporaryObject(deskComponent, root)
            const text = "The desk has changes that are not saved. Save them first?"
            handQuestion("unsaved", text)
            const dialog = findChild(desk, "unsavedChangesDialog")
            verify(dialog)
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Unsaved changes")
            compare(findChild(desk, "unsavedQuestion").text, text)
            compare(findChild(desk, "unsavedQuestion").Accessible.name, text)
            verify(findChild(desk, "unsavedSaveButton").activeFocus, "Save is the default")
            for (const button of ["unsavedSaveButton", "unsavedDiscardButton",
                                  "unsavedCancelButton"])
                compare(findChild(desk, button).Accessible.name, findChild(desk, button).text)
            if (data.give === "")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(findChild(desk, data.give))
            tryCompare(dialog, "visible", false)
            compare(backend.calls, [["deskDocument.answer", data.answer]])
        }

        function test_stripHeight_data() {
            return [
                { tag: "low area scrolls", area: 250, strip: 300, scrolls: true },
                { tag: "middle", area: 380, strip: 380, scrolls: false },
                { tag: "tall area", area: 700, strip: 460, scrolls: false },
            ]
        }

        function test_stripHeight(data) {
            backend.fixtures = [fixture("a", 3), fixture("b", 3)]
            const desk = createTemporaryObject(deskComponent, root)
            const area = setAreaHeight(desk, data.area)
            waitForItemPolished(area)
            for (const strip of strips(desk))
                compare(strip.height, data.strip)
            compare(area.contentHeight > area.height, data.scrolls)
            compare(findChild(desk, "deskScrollBar").visible, data.scrolls)
            compare(area.contentWidth, area.width)
        }

        function test_stripsWrapIntoRows() {
            const list = []
            for (let i = 0; i < 7; ++i)
                list.push(fixture("f" + i, 8))
            backend.fixtures = list
            // Tall enough for every row to be in view, and so built.
            const desk = createTemporaryObject(deskComponent, root, { width: 900, height: 2000 })
            const area = findChild(desk, "fixturesArea")
            waitForRendering(desk)
            const all = strips(desk)
            compare(all.map(s => s.fixture.id), list.map(f => f.id))
            const rows = new Set(all.map(s => s.mapToItem(area.contentItem, 0, 0).y))
            verify(rows.size > 1, "more strips than fit on one row")
            for (const strip of all) {
                const x = strip.mapToItem(area, 0, 0).x
                verify(x + strip.width <= area.width, "no strip reaches past the desk")
            }
            compare(area.contentHeight, rows.size * desk.stripHeight + (rows.size - 1) * 8)
        }

        function test_rebuildOnFixturesChanged() {
            backend.fixtures = [fixture("a", 3)]
            const desk = createTemporaryObject(deskComponent, root)
            const before = findChild(strips(desk)[0], "channel1")
            findChild(before, "slider").value = 200
            before.lastSentValue = 200
            backend.fixtures = [fixture("a", 3)]
            const after = findChild(strips(desk)[0], "channel1")
            verify(after !== before, "the same list loaded again still builds new controls")
            compare(after.lastSentValue, -1)
            compare(findChild(after, "slider").value, 0)
            backend.fixtures = []
            compare(strips(desk).length, 0)
        }

        // A deck with an addressed fader and toggle, a pad, and an RGB bar without addresses,
        // the first two controls of two strips sharing one address.
        function followingDesk() {
            const deck = { id: "deck", name: "Deck", deviceType: "Deck", universe: 0,
                           startChannel: 11, channelCount: 4, capabilities: { channels: {
                               "11": { label: "Vol", oscAddress: "/deck1/volume" },
                               "12": { label: "Play", oscAddress: "/deck1/play",
                                       controlType: "button", argType: "T" },
                               "13": { label: "FX", oscAddress: "/fx1/xy", controlType: "xy" },
                               "14": { label: "Gain", oscAddress: "/deck1/gain", argType: "i" } } } }
            const mirror = { id: "mirror", name: "Mirror", deviceType: "Deck", universe: 0,
                             startChannel: 21, channelCount: 1, capabilities: { channels: {
                                 "21": { label: "Vol", oscAddress: "/deck1/volume" } } } }
            const rgb = { id: "rgb", name: "Bar", deviceType: "RGB LED bar", universe: 0,
                          startChannel: 1, channelCount: 3, capabilities: {} }
            backend.fixtures = [deck, mirror, rgb]
            const desk = createTemporaryObject(deskComponent, root)
            waitForRendering(desk)
            return desk
        }

        function control(desk, stripIndex, channel) {
            const found = shownControl(strips(desk)[stripIndex], channel)
            verify(found, "channel " + channel)
            return found
        }

        function test_controlsFollowTheHost() {
            const desk = followingDesk()
            backend.hostValuesReceived({
                "/deck1/volume": { typeTags: "f", values: [0.5] },
                "/deck1/play": { typeTags: "T", values: [true] },
                "/fx1/xy": { typeTags: "ff", values: [0.25, 0.75] },
                "/deck1/gain": { typeTags: "i", values: [127] },
                "/osc/channel/0/2": { typeTags: "i", values: [140] },
                "/osc/channel/3/2": { typeTags: "i", values: [99] },
                "/nobody/here": { typeTags: "f", values: [1] }
            })
            compare(findChild(control(desk, 0, 11), "slider").value, 128)
            compare(findChild(control(desk, 1, 21), "slider").value, 128, "every control of a key")
            verify(findChild(control(desk, 0, 12), "button").checked)
            compare([control(desk, 0, 13).xValue, control(desk, 0, 13).yValue], [0.25, 0.75])
            compare(findChild(control(desk, 0, 14), "slider").value, 255)
            compare(findChild(control(desk, 2, 1), "slider").value, 0)
            compare(findChild(control(desk, 2, 2), "slider").value, 140)
            compare(findChild(control(desk, 2, 3), "slider").value, 0)
            wait(60)
            compare(backend.calls, [], "following sends nothing")
        }

        function test_reloadedDeskFollowsItsNewControls() {
            const desk = followingDesk()
            const before = control(desk, 0, 11)
            backend.fixtures = backend.fixtures.slice()
            const after = control(desk, 0, 11)
            verify(after !== before)
            backend.hostValuesReceived({ "/deck1/volume": { typeTags: "f", values: [1.0] } })
            compare(findChild(after, "slider").value, 255)
            const model = desk.deskModel
            compare(model.hostTargets("/deck1/volume")
                    .map(target => model.attachedControl(target.stateKey))
                    .filter(control => control !== null).length, 2, "the old controls are gone")
        }

        function test_heldFaderOnTheDeskWaitsForItsRelease() {
            const desk = followingDesk()
            const slider = findChild(control(desk, 0, 11), "slider")
            const x = slider.handle.x + slider.handle.width / 2
            const y = slider.handle.y + slider.handle.height / 2
            mousePress(slider, x, y)
            verify(control(desk, 0, 11).held)
            backend.hostValuesReceived({ "/deck1/volume": { typeTags: "f", values: [0.25] } })
            backend.hostValuesReceived({ "/deck1/volume": { typeTags: "f", values: [0.5] } })
            compare(slider.value, 0)
            compare(findChild(control(desk, 1, 21), "slider").value, 128, "the other one follows")
            mouseRelease(slider, x, y)
            tryCompare(slider, "value", 128)
            wait(60)
            compare(backend.calls, [["sendOscToAddress", "/deck1/volume", 0]],
                    "only the hand's release was sent")
        }

        // A deck with an addressed fader, a toggle and a pad first, then `count` - 1 fixtures of
        // `channels` channels, each with an addressed fader and faders that send the channel
        // message on a universe of their own.
        function largeDesk(count, channels) {
            const list = [{ id: "deck", name: "Deck", deviceType: "Deck", universe: 0,
                            startChannel: 1, channelCount: 3, capabilities: { channels: {
                                "1": { label: "Vol", oscAddress: "/deck/vol" },
                                "2": { label: "Play", oscAddress: "/deck/play",
                                       controlType: "button", argType: "T" },
                                "3": { label: "FX", oscAddress: "/deck/xy",
                                       controlType: "xy" } } } }]
            for (let i = 1; i < count; ++i)
                list.push({ id: "f" + i, name: "Fixture " + i, deviceType: "Generic",
                            universe: i, startChannel: 1, channelCount: channels,
                            capabilities: { channels: { "1": { label: "Vol",
                                                               oscAddress: "/f" + i + "/vol" } } } })
            backend.fixtures = list
            const desk = createTemporaryObject(deskComponent, root)
            waitForRendering(desk)
            return desk
        }

        function liveControls(desk) {
            return desk.deskModel.attachedControlCount()
        }

        function stripOf(desk, id) {
            return strips(desk).find(strip => strip.fixture.id === id)
        }

        // The control of `channel` below `item` that is in view, null when there is none: a
        // control that scrolled away waits hidden to be handed another channel.
        function shownControl(item, channel) {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (!child.visible)
                    continue
                if (child.objectName === "channel" + channel)
                    return child
                const found = shownControl(child, channel)
                if (found)
                    return found
            }
            return null
        }

        function controlOf(desk, id, channel) {
            const strip = stripOf(desk, id)
            verify(strip, "the strip of " + id + " exists")
            const found = shownControl(strip, channel)
            verify(found, id + " channel " + channel)
            return found
        }

        function scrollToStrip(desk, index) {
            desk.showStrip(index)
            waitForRendering(desk)
        }

        function test_onlyWhatIsInViewExists_data() {
            return [
                { tag: "10,000 fixtures of 3 channels", count: 10000, channels: 3 },
                { tag: "1,000 fixtures of 3 channels", count: 1000, channels: 3 },
                { tag: "4 fixtures of 512 channels", count: 4, channels: 512 },
            ]
        }

        function test_onlyWhatIsInViewExists(data) {
            const desk = largeDesk(data.count, data.channels)
            compare(desk.deskModel.stripCount, data.count)
            for (const index of [0, data.count - 1]) {
                scrollToStrip(desk, index)
                const shown = strips(desk)
                verify(shown.length > 0 && shown.length <= 40, shown.length + " strips exist")
                verify(stripOf(desk, index === 0 ? "deck" : "f" + index), "strip " + index)
                const controls = liveControls(desk)
                verify(controls > 0 && controls <= 160, controls + " controls exist")
            }
        }

        // The user's fader position, toggle and point, set on the first strip, are there again
        // when it comes back into view, and the next use goes on from them.
        function test_stateSurvivesScrolling_data() {
            return [
                { tag: "fader", channel: 1 },
                { tag: "toggle", channel: 2 },
                { tag: "XY pad", channel: 3 },
            ]
        }

        function test_stateSurvivesScrolling(data) {
            const desk = largeDesk(2000, 3)
            const before = controlOf(desk, "deck", data.channel)
            if (data.channel === 1) {
                const slider = findChild(before, "slider")
                slider.forceActiveFocus()
                slider.value = 199
                keyClick(Qt.Key_Up)
                compare(backend.calls, [["sendOscToAddress", "/deck/vol", 200]])
            } else if (data.channel === 2) {
                mouseClick(findChild(before, "button"))
                compare(backend.calls, [["sendOscTyped", "/deck/play", "T", []]])
            } else {
                const pad = findChild(before, "pad")
                mousePress(pad, pad.width / 4, pad.height / 4)
                mouseRelease(pad, pad.width / 4, pad.height / 4)
                compare(backend.calls.length, 1)
            }
            const shown = before.currentState()

            scrollToStrip(desk, 1999)
            tryVerify(() => stripOf(desk, "deck") === undefined, 5000, "the first strip went")
            scrollToStrip(desk, 0)
            const after = controlOf(desk, "deck", data.channel)
            compare(after.currentState(), shown)

            backend.calls = []
            if (data.channel === 1) {
                const slider = findChild(after, "slider")
                compare(slider.value, 200)
                compare(findChild(after, "valueText").text, (200 / 255).toFixed(3))
                slider.forceActiveFocus()
                keyClick(Qt.Key_Up)
                keyClick(Qt.Key_Down)
                // The second step leaves once the throttle's period has passed.
                tryCompare(backend, "calls", [["sendOscToAddress", "/deck/vol", 201],
                                              ["sendOscToAddress", "/deck/vol", 200]])
            } else if (data.channel === 2) {
                verify(after.switchedOn)
                mouseClick(findChild(after, "button"))
                compare(backend.calls, [["sendOscTyped", "/deck/play", "F", []]])
            } else {
                compare([after.xValue, after.yValue], [shown.x, shown.y])
                after.send()
                compare(backend.calls, [], "the point was sent before it went out of view")
            }
        }

        // Values for controls out of view reach them: each shows the host's latest value when it
        // comes into view, and nothing is sent.
        function test_followHostReachesControlsOutOfView_data() {
            return [
                { tag: "addressed fader at the end", key: "/f1999/vol", from: 0, strip: 1999,
                  id: "f1999", channel: 1, value: { typeTags: "f", values: [0.5] },
                  shown: { value: 128, lastSent: 128 } },
                { tag: "channel fader at the end", key: "/osc/channel/1999/2", from: 0,
                  strip: 1999, id: "f1999", channel: 2, value: { typeTags: "i", values: [77] },
                  shown: { value: 77, lastSent: 77 } },
                { tag: "toggle at the start", key: "/deck/play", from: 1999, strip: 0, id: "deck",
                  channel: 2, value: { typeTags: "T", values: [true] },
                  shown: { checked: true, hostPressed: false } },
                { tag: "pad at the start", key: "/deck/xy", from: 1999, strip: 0, id: "deck",
                  channel: 3, value: { typeTags: "ff", values: [0.25, 0.75] },
                  shown: { x: 0.25, y: 0.75, lastSent: "0.25,0.75" } },
            ]
        }

        function test_followHostReachesControlsOutOfView(data) {
            const desk = largeDesk(2000, 3)
            scrollToStrip(desk, data.from)
            tryVerify(() => stripOf(desk, data.id) === undefined, 5000, "out of view")
            const values = {}
            values[data.key] = data.value
            backend.hostValuesReceived(values)
            scrollToStrip(desk, data.strip)
            compare(controlOf(desk, data.id, data.channel).currentState(), data.shown)
            wait(60)
            compare(backend.calls, [], "following sends nothing")
        }

        // A deck whose fader shares its address with a meter, beside a label and an LED.
        function showingDesk() {
            backend.fixtures = [{ id: "deck", name: "Deck", deviceType: "Deck", universe: 0,
                                  startChannel: 11, channelCount: 5, capabilities: { channels: {
                                      "11": { label: "Vol", oscAddress: "/deck1/volume" },
                                      "12": { label: "Level", oscAddress: "/deck1/volume",
                                              controlType: "meter" },
                                      "13": { label: "Position", oscAddress: "/deck1/position",
                                              controlType: "label" },
                                      "14": { label: "Playing", oscAddress: "/deck1/playing",
                                              controlType: "led" },
                                      "15": { label: "VU", controlType: "meter" } } } }]
            const desk = createTemporaryObject(deskComponent, root)
            waitForRendering(desk)
            return desk
        }

        function test_controlsThatShowHaveCellsOfTheirOwn() {
            const desk = showingDesk()
            const strip = strips(desk)[0]
            compare(strip.width, 96 + 4 * 40 + 5 * 4 + 16, "as the desk model lays it out")
            verify(findChild(control(desk, 0, 12), "bar"), "a meter")
            verify(findChild(control(desk, 0, 13), "display"), "a label")
            verify(findChild(control(desk, 0, 14), "lamp"), "an LED")
            compare(control(desk, 0, 13).width, 96)
        }

        // While the desk does not follow the host, the backend still hands on the values of the
        // controls that show them, marked: they take them, the fader at the meter's address not.
        function test_controlsThatShowFollowWhileTheDeskDoesNot() {
            const desk = showingDesk()
            backend.hostValuesReceived({
                "/deck1/volume": { typeTags: "f", values: [0.5], text: "0.5", showsOnly: true },
                "/deck1/position": { typeTags: "s", values: ["1:23"], text: "1:23",
                                     showsOnly: true },
                "/deck1/playing": { typeTags: "T", values: [true], showsOnly: true },
                "/osc/channel/0/15": { typeTags: "i", values: [51], showsOnly: true }
            })
            compare(findChild(control(desk, 0, 11), "slider").value, 0, "the fader stays")
            compare(findChild(control(desk, 0, 12), "bar").value, 0.5)
            compare(findChild(control(desk, 0, 13), "display").Accessible.description, "1:23")
            verify(control(desk, 0, 14).lit)
            compare(findChild(control(desk, 0, 15), "bar").Accessible.description, "51")

            backend.hostValuesReceived({ "/deck1/volume": { typeTags: "f", values: [1.0],
                                                            text: "1" } })
            compare(findChild(control(desk, 0, 11), "slider").value, 255, "following, it moves")
            compare(findChild(control(desk, 0, 12), "bar").Accessible.description, "1")
            wait(60)
            compare(backend.calls, [], "showing sends nothing")
        }

        // A label, an LED and a meter far down a large desk take the host's values while out of
        // view, show them when scrolled in, and keep them scrolled out and back.
        function test_shownValuesOutOfView_data() {
            return [
                { tag: "following", showsOnly: false },
                { tag: "not following", showsOnly: true },
            ]
        }

        function test_shownValuesOutOfView(data) {
            const list = [{ id: "deck", name: "Deck", deviceType: "Deck", universe: 0,
                            startChannel: 1, channelCount: 1, capabilities: {} }]
            for (let i = 1; i < 1999; ++i)
                list.push({ id: "f" + i, name: "Fixture " + i, deviceType: "Generic",
                            universe: i, startChannel: 1, channelCount: 3, capabilities: {} })
            list.push({ id: "end", name: "End", deviceType: "Deck", universe: 0,
                        startChannel: 1, channelCount: 4, capabilities: { channels: {
                            "1": { label: "Vol", oscAddress: "/end/vu" },
                            "2": { label: "Title", oscAddress: "/end/title",
                                   controlType: "label" },
                            "3": { label: "On", oscAddress: "/end/on", controlType: "led" },
                            "4": { label: "VU", oscAddress: "/end/vu", controlType: "meter" } } } })
            backend.fixtures = list
            const desk = createTemporaryObject(deskComponent, root)
            waitForRendering(desk)
            verify(stripOf(desk, "end") === undefined, "the last strip is out of view")
            const mark = value => {
                if (data.showsOnly)
                    value.showsOnly = true
                return value
            }
            backend.hostValuesReceived({
                "/end/title": mark({ typeTags: "s", values: ["Some Track"], text: "Some Track" }),
                "/end/on": mark({ typeTags: "T", values: [true] }),
                "/end/vu": mark({ typeTags: "i", values: [96], text: "96" })
            })
            const expectations = () => {
                compare(controlOf(desk, "end", 2).currentState(), { text: "Some Track" })
                compare(findChild(controlOf(desk, "end", 2), "display").Accessible.description,
                        "Some Track")
                compare(findChild(controlOf(desk, "end", 3), "lamp").Accessible.description, "on")
                const bar = findChild(controlOf(desk, "end", 4), "bar")
                fuzzyCompare(bar.value, 96 / 127, 1e-9)
                compare(bar.Accessible.description, "96")
                compare(findChild(controlOf(desk, "end", 1), "slider").value,
                        data.showsOnly ? 0 : 193, "the fader takes only what is its own")
            }
            scrollToStrip(desk, 1999)
            expectations()
            scrollToStrip(desk, 0)
            tryVerify(() => stripOf(desk, "end") === undefined, 5000, "scrolled out")
            scrollToStrip(desk, 1999)
            expectations()
            wait(60)
            compare(backend.calls, [], "showing sends nothing")
        }

        // A row that scrolls away is handed the strips that scroll in: they show their own state
        // and take their own host values, not those of the strips the row showed before, and
        // the strips scrolled back show theirs.
        function test_rowsHandedOnShowTheirOwnState() {
            const desk = largeDesk(300, 3)
            const area = findChild(desk, "fixturesArea")
            // The second row, whose strips are alike, as are those of the rows after it: its
            // strips are handed on rather than made again.
            const row = stripOf(desk, "f" + (desk.deskModel.rowOfStrip(1) === 0 ? 4 : 1)).parent
            verify(row !== stripOf(desk, "deck").parent)
            // Each fader of the row at a value of its own.
            const firstRow = strips(desk).filter(s => s.parent === row)
            const firstIds = firstRow.map(s => s.fixture.id)
            verify(firstRow.length > 1)
            firstRow.forEach((strip, i) => {
                const slider = findChild(shownControl(strip, 1), "slider")
                slider.forceActiveFocus()
                slider.value = 99 + i
                keyClick(Qt.Key_Up)
            })
            backend.calls = []

            for (let step = 0; step < 40 && !(row.visible && stripOf(desk, firstIds[0]) === undefined
                                                && strips(desk).some(s => s.parent === row)); ++step) {
                area.contentY += desk.stripHeight / 3
                waitForRendering(area)
            }
            const handedOn = strips(desk).filter(s => s.parent === row)
            verify(handedOn.length > 0, "the row was handed other strips")
            verify(handedOn.some(s => firstRow.includes(s)), "and kept strips to show them")
            backend.hostValuesReceived({ "/deck/vol": { typeTags: "f", values: [0.25] } })
            for (const strip of handedOn) {
                const fader = shownControl(strip, 1)
                compare(fader.stateKey, strip.stripKey + "/0")
                compare(desk.deskModel.attachedControl(fader.stateKey), fader)
                compare(fader.oscAddress, "/" + strip.fixture.id + "/vol")
                compare(findChild(fader, "slider").value, 0, strip.fixture.id)
                compare(fader.lastSentValue, -1)
            }

            area.contentY = area.originY
            waitForRendering(area)
            const back = controlOf(desk, "deck", 1)
            compare(back.currentState(), { value: 64, lastSent: 64 })
            compare(findChild(back, "valueText").text, (64 / 255).toFixed(3))
            firstIds.forEach((id, i) => compare(controlOf(desk, id, 1).currentState(),
                                                { value: 100 + i, lastSent: 100 + i }, id))
            wait(60)
            compare(backend.calls, [], "scrolling and following sent nothing")
        }

        // A strip wider than the desk is as wide as the desk and scrolls its own controls.
        function test_wideStripScrollsItsControls() {
            const desk = largeDesk(2, 512)
            const strip = stripOf(desk, "f1")
            const area = findChild(desk, "fixturesArea")
            compare(strip.width, area.width)
            const row = findChild(strip, "continuousRow")
            verify(row.interactive)
            const first = controlOf(desk, "f1", 1)
            findChild(first, "slider").value = 90
            row.positionViewAtEnd()
            waitForRendering(row)
            tryVerify(() => shownControl(strip, 1) === null, 5000, "channel 1 went")
            controlOf(desk, "f1", 512)
            verify(liveControls(desk) <= 80, liveControls(desk) + " controls exist")
            row.positionViewAtBeginning()
            waitForRendering(row)
            compare(findChild(controlOf(desk, "f1", 1), "slider").value, 90)
        }

        // The one rule for the file dialog's choice and the window's settings folder.
        function test_localPath_data() {
            return [
                { tag: "absolute", url: "file:///home/dj/desk.json", path: "/home/dj/desk.json" },
                { tag: "escaped blank", url: "file:///home/dj/my%20desk.json",
                  path: "/home/dj/my desk.json" },
                { tag: "percent sign", url: "file:///tmp/100%25.json", path: "/tmp/100%.json" },
                { tag: "escaped non-ASCII", url: "file:///home/dj/caf%C3%A9/mesa%20%C3%B1.json",
                  path: "/home/dj/café/mesa ñ.json" },
                { tag: "non-ASCII as it is", url: "file:///home/dj/café.json",
                  path: "/home/dj/café.json" },
                { tag: "escaped hash", url: "file:///tmp/set%231.json", path: "/tmp/set#1.json" },
                { tag: "host", url: "file://server/share/desk.json",
                  path: "//server/share/desk.json" },
                { tag: "not a file url", url: "/already/a/path.json", path: "/already/a/path.json" },
            ]
        }

        function test_localPath(data) {
            compare(Paths.localPath(data.url), data.path)
            compare(Paths.localPath(Qt.url(data.url)), data.path)
        }

        function test_fileDialog() {
            const desk = createTemporaryObject(deskComponent, root)
            compare(findChild(desk, "fileDialog"), null, "made when first asked for")
            mouseClick(findChild(desk, "loadButton"))
            compare(findChild(desk, "fileDialog"), null, "the document may ask about edits first")
            backend.deskDocument.readyToChooseFile()
            const dialog = findChild(desk, "fileDialog")
            tryCompare(dialog, "visible", true)
            compare(dialog.title, "Selecciona un fichero de fixtures OSC")
            compare(dialog.nameFilters, ["JSON files (*.json)", "All files (*.*)"])
            const file = Qt.resolvedUrl("FakeBackend.qml")
            dialog.selectedFile = file
            backend.calls = []
            dialog.accepted()
            compare(backend.calls, [["loadFixturesFromFile", file.toString().substring(7)]])
            dialog.rejected()
            compare(backend.calls.length, 1)
        }
    }
}
