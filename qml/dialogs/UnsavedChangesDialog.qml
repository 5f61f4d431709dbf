import QtQuick
import QtQuick.Controls
import "../controls"

// Asked before the desk's unsaved edits would be lost: Save, Discard or Cancel (rejected).
Dialog {
    id: dialog
    objectName: "unsavedChangesDialog"

    property string question

    signal saveChosen()
    signal discardChosen()

    function answer(signalToSend) {
        close()
        signalToSend()
    }

    title: "Unsaved changes"
    modal: true
    // Closed at once: while the style's exit transition runs, the closing dialog still blocks
    // every press in the window, and the click that follows the answer would be lost.
    exit: null
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 32 : 440)
    closePolicy: Popup.CloseOnEscape
    onOpened: saveButton.forceActiveFocus()

    Label {
        objectName: "unsavedQuestion"
        width: dialog.availableWidth
        wrapMode: Text.Wrap
        // Laid out only while shown: wrapped at a width still settling, it would loop.
        text: !dialog.visible ? "" : dialog.question
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    footer: DialogButtonBox {
        PlainButton {
            id: saveButton
            objectName: "unsavedSaveButton"
            text: "Save"
            highlighted: true
            Accessible.name: text
            onClicked: dialog.answer(dialog.saveChosen)
        }
        PlainButton {
            objectName: "unsavedDiscardButton"
            text: "Discard"
            Accessible.name: text
            onClicked: dialog.answer(dialog.discardChosen)
        }
        PlainButton {
            objectName: "unsavedCancelButton"
            text: "Cancel"
            Accessible.name: text
            DialogButtonBox.buttonRole: Dialog.RejectRole
        }
    }
}
