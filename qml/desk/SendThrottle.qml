import QtQuick

// At most one send per `period` of real time while a control moves, and its last value always:
// `request()` after a move sends at the end of the period that the move starts, `finish()` at the
// release sends at once, or once a period has passed since the last send.
//
// A Timer counts on the animation clock, which the renderer moves on by a screen refresh for
// each frame it draws: where frames come faster than the refresh rate it assumes (no vertical
// sync, as under Xvfb), a 33 ms timer fires after 15 ms. So the time left is read from the wall
// clock whenever it fires, and waited for again while there is some.
Timer {
    id: throttle

    property int period: 33
    property real lastSentMs: -Infinity
    property real dueMs: 0

    signal due()

    repeat: false

    function request() {
        if (!running)
            schedule(Date.now() + period)
    }

    // The wall clock counts whole milliseconds; one more than the period keeps a whole period of
    // real time between two sends.
    readonly property real nextSendMs: lastSentMs + period + 1

    function finish() {
        schedule(nextSendMs)
    }

    // Never more than a period ahead, so that a wall clock set back delays no send for long.
    function schedule(at) {
        dueMs = Math.max(at, nextSendMs)
        const wait = Math.min(period, dueMs - Date.now())
        if (wait > 0) {
            interval = Math.ceil(wait)
            restart()
            return
        }
        stop()
        lastSentMs = Date.now()
        due()
    }

    onTriggered: schedule(dueMs)
}
