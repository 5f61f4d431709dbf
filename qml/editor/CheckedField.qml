import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A text field of the editor: shows `value`, shows `problem` (bound by its user to a check of
// what is typed: why the text cannot work, or ""), and hands the text on with `committed` when
// editing ends on a changed text. The problem shows in Material's error colour and in a tooltip.
TextField {
    id: field

    property string value: ""
    property string accessibleName: ""
    // Whether a text with a problem is handed on all the same, to be marked where it is kept.
    property bool commitsProblems: false
    property string problem: ""

    signal committed(string text)

    text: value
    selectByMouse: true
    Material.accent: problem !== "" ? Material.Red : Material.LightBlue
    color: problem !== "" ? Material.color(Material.Red) : Material.foreground
    Accessible.name: accessibleName
    Accessible.description: problem
    ToolTip.visible: problem !== "" && (hovered || activeFocus)
    ToolTip.text: problem
    onEditingFinished: {
        if (text !== value && (problem === "" || commitsProblems))
            committed(text)
    }
}
