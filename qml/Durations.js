.pragma library

// A time as minutes, seconds and tenths ("0:05.3", "12:40.0"); hours count as minutes.
function clock(milliseconds) {
    const tenths = Math.max(0, Math.floor(milliseconds / 100))
    const minutes = Math.floor(tenths / 600)
    const seconds = Math.floor(tenths / 10) % 60
    return minutes + ":" + (seconds < 10 ? "0" : "") + seconds + "." + tenths % 10
}
