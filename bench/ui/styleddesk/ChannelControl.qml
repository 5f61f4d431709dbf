import QtQuick
import "../controls/Palette.js" as Palette

// What the fader, the button and the XY pad share: the channel they stand for, where they send,
// and the name they go by on screen and for assistive tools, the label before the channel number
// ("Vol 11"), or the number alone.
//
// Each also follows the host: the desk hands it the values the host sent for `hostKey`, and the
// control shows them (its own `showHostValue`) without sending anything. While the user holds
// it, it keeps the hand's position and shows only the latest host value once released.
//
// On the desk a control lives only while it is in view: it starts from what it stored in
// `stateStore` under `stateKey` (its `restoreState`) and stores every change (its
// `currentState`), so that the position the user or the host set outlives it.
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

    // Raised as the control goes, so that the desk stops handing it the host's values.
    signal gone()

    readonly property string channelName: (label !== "" ? label + " " : "") + channel
    // How the host's values for this control are keyed: its address, or, without one, the
    // universe and channel that it sends on.
    readonly property string hostKey: oscAddress !== "" ? oscAddress : "/osc/channel/" + universe
                                                                       + "/" + channel

    radius: 4
    color: Palette.control
    border.width: 1
    border.color: Palette.border

    function keepState() {
        if (stateStore)
            stateStore.keepControlState(stateKey, currentState())
    }

    // Starts from the stored state and keeps every later change.
    function attachStateStore(store, key) {
        stateKey = key
        const state = store.controlState(key)
        if (Object.keys(state).length > 0)
            restoreState(state)
        stateStore = store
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
            Qt.callLater(takeHeldHostValue)
    }
}
