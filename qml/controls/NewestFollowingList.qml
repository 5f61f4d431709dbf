import QtQuick
import QtQuick.Controls

// A list that keeps its newest row in view until the user scrolls away from it, by the wheel, a
// drag or the scroll bar, and follows again once the user is back at the end. Nothing else stops
// it: rows coming or going, the list resized, hidden and shown again, or rows that change height
// as the panels around it come and go.
ListView {
    id: list

    property bool followsNewest: true
    readonly property bool scrolledByUser: moving
                                           || (ScrollBar.vertical !== null
                                               && ScrollBar.vertical.pressed)

    // Deferred to after the layout that the change brings.
    function keepNewestInView() {
        if (followsNewest)
            Qt.callLater(showNewest) // qmllint disable type
    }

    // Rows that come, and the height that they change, are followed at once, inside the layout of
    // the frame that draws them: followed later, each batch of rows would draw the window twice.
    function followNewRows() {
        if (followsNewest)
            showNewest()
    }

    // The user may have taken the list meanwhile.
    function showNewest() {
        if (followsNewest && !scrolledByUser)
            positionViewAtEnd()
    }

    onContentYChanged: {
        if (scrolledByUser)
            followsNewest = atYEnd
    }
    onMovementEnded: followsNewest = atYEnd
    onCountChanged: keepNewestInView()
    onHeightChanged: keepNewestInView()
    onContentHeightChanged: followNewRows()
    onVisibleChanged: keepNewestInView()

    // A capped model drops a row for each it adds, and the count stays the same.
    Connections {
        target: list.model
        ignoreUnknownSignals: true

        function onRowsInserted() {
            list.followNewRows()
        }
    }
}
