import QtQuick

// A dialog made the first time it is asked for and kept from then on: a window whose dialogs are
// never asked for pays nothing for them at its start. It names its file, so that not even the
// dialog's types load before then. The dialog shows over the item this stands in.
Loader {
    property url file
    property var initialProperties: ({})

    // The dialog, made if it was not yet.
    function dialog() {
        if (item === null)
            setSource(file, initialProperties)
        return item
    }

    // A loader hands what it makes no item to show in. Whether the dialog takes one is asked of
    // the object itself: qmllint knows `item` only as a QObject, and a cast to Popup, which would
    // tell it more, leaves the dialogs unshown in the program as Qt 6.4's ahead-of-time compiler
    // builds it.
    onLoaded: {
        if (item.parent !== undefined) // qmllint disable type
            item.parent = parent
    }
}
