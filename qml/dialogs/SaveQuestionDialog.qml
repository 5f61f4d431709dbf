import QtQuick
import QtQuick.Controls
import "../controls"

// A question before a save the user may not want. Cancel is the default answer: Enter keeps things
// as they are, as Escape does. Its parts are named after `name`, for tests and assistive tools.
Dialog {
    id: dialog

    property string name
    property string question
    property string saveText: "Save"
    property int preferredWidth: 420

    objectName: name + "Dialog"
    title: "Guardar fixtures"
    modal: true
    // Closed at once: while the style's exit transition runs, the closing dialog still blocks
    // every press in the window, and the click that follows the answer would be lost.
    exit: null
    anchors.centerIn: parent
    // A fixed width: Material's dialog otherwise sizes its button box from its own width.
    width: Math.min(preferredWidth, parent ? parent.width - 32 : preferredWidth)
    closePolicy: Popup.CloseOnEscape
    onOpened: cancelButton.forceActiveFocus()

    Label {
        objectName: dialog.name + "Question"
        width: dialog.availableWidth
        wrapMode: Text.Wrap
        // Laid out only while shown: wrapped at a width still settling, it would loop.
        text: dialog.visible ? dialog.question : ""
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    footer: DialogButtonBox {
        PlainButton {
            id: cancelButton
            objectName: dialog.name + "CancelButton"
            text: "Cancel"
            highlighted: true
            Accessible.name: "Cancel"
            DialogButtonBox.buttonRole: Dialog.RejectRole
            Keys.onReturnPressed: dialog.reject()
            Keys.onEnterPressed: dialog.reject()
        }
        PlainButton {
            objectName: dialog.name + "SaveButton"
            text: dialog.saveText
            Accessible.name: text
            DialogButtonBox.buttonRole: Dialog.AcceptRole
        }
    }
}
