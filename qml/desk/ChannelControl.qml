import QtQuick
import "../controls/Palette.js" as Palette
import "../controls/Texts.js" as Texts

// What the fader, the button and the XY pad share: the channel they stand for, where they send,
// and the name they go by on screen and for assistive tools, the label before the channel number
// ("Vol 11"), or the number alone.
//
// Each also follows the host: the desk model, where it attaches itself, hands it the values the
// host sent for its channel (`followHost`), and the control shows them (its own `showHostValue`)
// without sending anything. While the user holds it, it keeps the hand's position and shows only
// the latest host value once released.
//
// On the desk a control lives only while it is in view, and the desk hands a control that
// scrolled away to the channels that scroll in: it starts from what was stored in `stateStore`
// under its `stateKey` (its `restoreState`), or from its `initialState`, and stores every change
// (its `currentState`), so that the position the user or the host set outlives it.
Rectangle {
    id: control

    property int universe: 0
    property int channel: 1
    property string label: ""
    property string oscAddress: ""
    // Set by each kind of control from its own pointer or key state.
    property bool held: false
    property var heldHostValue: null
    property var stateStore: null
    property string stateKey: ""
    // The strip's entry for the channel the control was last handed.
    property var channelEntry: null
    // Raised as the control goes or is handed another channel, so that the desk stops handing it
    // the host's values for the one it stood for.
    signal gone()

    readonly property string channelName: (label !== "" ? label + " " : "") + channel
    // The same on screen, where the label's direction is kept to itself.
    readonly property string shownName: (label !== "" ? Texts.isolated(label) + " " : "") + channel

    radius: 4
    // Without smoothing, as the window's other boxes (see PanelFrame.qml).
    antialiasing: false
    color: Palette.control
    border.width: 1
    border.color: Palette.border

    // Each kind of control has its own: how it shows a value the host sent, the state it starts
    // from afresh, the state it is in, and how it takes a stored state back.
    function showHostValue(value) {}
    function initialState() { return ({}) }
    function currentState() { return ({}) }
    function restoreState(state) {}

    function keepState() {
        if (stateStore)
            stateStore.keepControlState(stateKey, currentState())
    }

    // Starts from the state stored under `key`, or afresh when there is none, keeps every later
    // change there and takes the host's values from there. The store is let go of meanwhile, so
    // that the state the control showed for its previous channel is not stored under the new key.
    function attachStateStore(store, key) {
        stateStore = null
        stateKey = key
        heldHostValue = null
        const state = store.controlState(key)
        restoreState(Object.keys(state).length > 0 ? state : initialState())
        stateStore = store
        store.attachControl(key, control)
    }

    onGone: {
        if (stateStore)
            stateStore.detachControl(stateKey, control)
    }
    Component.onDestruction: gone()

    // `value` is {typeTags: "f", values: [0.5]}.
    function followHost(value) {
        if (held) {
            heldHostValue = value
            return
        }
        showHostValue(value)
    }

    function takeHeldHostValue() {
        if (held || heldHostValue === null)
            return
        const value = heldHostValue
        heldHostValue = null
        showHostValue(value)
    }

    // Later than the release's own handlers, so that the hand's final value is sent first and
    // the host's then shown.
    onHeldChanged: {
        if (!held)
            Qt.callLater(takeHeldHostValue) // qmllint disable type
    }
}
