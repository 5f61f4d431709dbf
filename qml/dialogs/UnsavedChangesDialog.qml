import QtQuick
import QtQuick.Controls
import "../controls"

// Asked before the desk's unsaved edits would be lost: Save, Discard or Cancel. `ask` keeps what
// was about to happen; the one who opened it runs it once the answer allows.
Dialog {
    id: dialog
    objectName: "unsavedChangesDialog"

    property var pending: null

    signal saveChosen(var then)
    signal discardChosen(var then)

    function ask(then) {
        pending = then
        open()
    }

    function answer(signalToSend) {
        const then = pending
        pending = null
        close()
        signalToSend(then)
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
    onRejected: pending = null

    Label {
        objectName: "unsavedQuestion"
        width: dialog.availableWidth
        wrapMode: Text.Wrap
        // Laid out only while shown: wrapped at a width still settling, it would loop.
        text: !dialog.visible ? "" : "The desk has changes that are not saved. Save them first?"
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
