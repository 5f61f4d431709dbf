import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../controls/Palette.js" as Palette

// One channel's entry: caption, address, and the choices the desk knows for the control, its
// mode and the argument it sends, each offered as a list with what it sends, as wide as its
// longest choice so that none is cut short.
RowLayout {
    id: channelRow

    property var editor: null
    property int fixtureIndex: -1
    property int channel: 0
    property var entry: ({})

    readonly property string controlType: entry.controlType || ""
    readonly property bool isButton: controlType === "button"
    readonly property bool isXy: controlType === "xy"
    // Labels, LEDs and meters show what the host sends and send nothing: no argument to choose.
    readonly property bool showsOnly: controlType === "label" || controlType === "led"
                                      || controlType === "meter"
    readonly property string name: "Channel " + channel

    function setField(key, value) {
        editor.setChannelField(fixtureIndex, channel, key, value)
    }

    function choiceIndex(choices, value) {
        const found = choices.findIndex(choice => choice.value === (value || ""))
        return found >= 0 ? found : 0
    }

    spacing: 6

    Label {
        Layout.preferredWidth: 56
        text: "CH " + channelRow.channel
        color: channelRow.channel > 512 ? Material.color(Material.Red) : Palette.secondaryText
    }

    CheckedField {
        objectName: "labelField"
        Layout.preferredWidth: 90
        placeholderText: "Label"
        accessibleName: channelRow.name + " label"
        value: channelRow.entry.label || ""
        onCommitted: text => channelRow.setField("label", text)
    }

    CheckedField {
        objectName: "addressField"
        Layout.fillWidth: true
        Layout.minimumWidth: 120
        placeholderText: "OSC address"
        accessibleName: channelRow.name + " OSC address"
        value: channelRow.entry.oscAddress || ""
        problem: channelRow.editor ? channelRow.editor.addressProblem(text) : ""
        // Kept and marked: a save asks before it writes an address that cannot be sent.
        commitsProblems: true
        onCommitted: text => channelRow.setField("oscAddress", text)
    }

    ComboBox {
        objectName: "controlTypeBox"
        // The list is read and chosen as a whole, not its text as a field of its own.
        contentItem.Accessible.ignored: true
        implicitContentWidthPolicy: ComboBox.WidestText
        Layout.preferredWidth: implicitWidth
        model: channelRow.editor ? channelRow.editor.controlTypeChoices : []
        textRole: "text"
        valueRole: "value"
        currentIndex: channelRow.choiceIndex(model, channelRow.entry.controlType)
        Accessible.name: channelRow.name + " control type"
        onActivated: channelRow.setField("controlType", currentValue)
    }

    ComboBox {
        objectName: "modeBox"
        contentItem.Accessible.ignored: true
        implicitContentWidthPolicy: ComboBox.WidestText
        Layout.preferredWidth: implicitWidth
        enabled: channelRow.isButton
        model: channelRow.editor ? channelRow.editor.modeChoices : []
        textRole: "text"
        valueRole: "value"
        currentIndex: channelRow.choiceIndex(model, channelRow.entry.mode)
        Accessible.name: channelRow.name + " mode"
        onActivated: channelRow.setField("mode", currentValue)
    }

    ComboBox {
        id: argTypeBox
        objectName: "argTypeBox"

        // A fader's and a button's lists differ: each row's list is as wide as the wider of the
        // two, so that the rows' columns line up.
        readonly property real widestOfBoth: channelRow.editor
                                             ? widestText(channelRow.editor.faderArgTypeChoices
                                                          .concat(channelRow.editor
                                                                  .buttonArgTypeChoices)) : 0

        function widestText(choices) {
            return Math.max(0, ...choices.map(choice => choiceMetrics.advanceWidth(choice.text)))
        }

        contentItem.Accessible.ignored: true
        implicitContentWidthPolicy: ComboBox.WidestText
        Layout.preferredWidth: Math.ceil(implicitWidth + widestOfBoth - widestText(model))
        enabled: !channelRow.isXy && !channelRow.showsOnly
        model: !channelRow.editor ? [] : channelRow.isButton ? channelRow.editor.buttonArgTypeChoices
                                                            : channelRow.editor.faderArgTypeChoices
        textRole: "text"
        valueRole: "value"
        displayText: channelRow.isXy ? "x, y: float32 0.0–1.0"
                                     : channelRow.showsOnly ? "sends nothing" : currentText
        currentIndex: channelRow.choiceIndex(model, channelRow.entry.argType)
        Accessible.name: channelRow.name + " argument type"
        ToolTip.visible: hovered
        ToolTip.text: "What the control sends, and in which range"
        onActivated: channelRow.setField("argType", currentValue)
    }

    FontMetrics {
        id: choiceMetrics
        font: argTypeBox.font
    }

    CheckedField {
        objectName: "stringValueField"
        Layout.preferredWidth: 90
        visible: channelRow.isButton && channelRow.entry.argType === "s"
        placeholderText: "String"
        accessibleName: channelRow.name + " string value"
        value: channelRow.entry.stringValue || ""
        onCommitted: text => channelRow.setField("stringValue", text)
    }
}
