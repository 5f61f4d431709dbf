.pragma library

const hourMs = 3600000
const dayMs = 24 * hourMs

// A time as a clock shows it: minutes, seconds and tenths under an hour ("0:05.3", "12:40.0"),
// hours, minutes and seconds under a day ("1:02:03"), and days before them beyond that
// ("3d 4:05:06"). `scaleMilliseconds`, when given and longer, picks the form, so that a position
// reads in the form of the total beside it.
function clock(milliseconds, scaleMilliseconds) {
    const tenths = Math.max(0, Math.floor(milliseconds / 100))
    const scale = Math.max(milliseconds, scaleMilliseconds === undefined ? 0 : scaleMilliseconds)
    const totalSeconds = Math.floor(tenths / 10)
    const seconds = twoDigits(totalSeconds % 60)
    const minutes = Math.floor(totalSeconds / 60)
    if (scale < hourMs)
        return minutes + ":" + seconds + "." + tenths % 10
    const hours = Math.floor(minutes / 60)
    const minutesAndSeconds = twoDigits(minutes % 60) + ":" + seconds
    if (scale < dayMs)
        return hours + ":" + minutesAndSeconds
    return Math.floor(hours / 24) + "d " + hours % 24 + ":" + minutesAndSeconds
}

function twoDigits(n) {
    return (n < 10 ? "0" : "") + n
}
