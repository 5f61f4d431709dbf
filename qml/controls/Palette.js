.pragma library

// The window's colours, named by what they paint, so that a change of shade is made once.

const text = "#ffffff"
const secondaryText = "#b0b0b0"
const faintText = "#808080"

const border = "#404040"
const panel = "#2d2d2d"
const well = "#1e1e1e"
const control = "#252525"
const pad = "#1a1a1a"
const desk = "#121212"

const flatButton = "#404040"
const flatButtonPressed = "#3d3d3d"
const outline = "#707070"
const handleHovered = "#5a5a5a"

const accent = "#4fc3f7"
const accentLight = "#81d4fa"
const accentBackground = "#1f3a47"
const crosshair = "#3a5a6a"
// The style's slider track, the accent at a third over a control's face, mixed here: the software
// renderer blends a see-through fill line by line, handing tall ones to other threads, on every
// frame of a scroll. And the halo round a pressed or focused handle, see-through.
const accentTrack = "#435f6b"
const accentHalo = "#3281d4fa"

// The style's dark button: a see-through face, a toggle's mark when off, and the veil over it while
// hovered or pressed.
const buttonFace = "#29e0e0e0"
const buttonMark = "#b2ffffff"
const buttonHovered = "#20ffffff"
const buttonPressed = "#40ffffff"

const running = "#4caf50"
// The rim of a lit LED, lighter than its light.
const ledRim = "#a5d6a7"
const alarm = "#f44336"
const warning = "#ff9800"
const debug = "#9e9e9e"

// The first marker found decides, so a warning that quotes a critical line reads as critical.
function logColor(line) {
    if (line.indexOf("[CRITICAL]") >= 0 || line.indexOf("[FATAL]") >= 0)
        return alarm
    if (line.indexOf("[WARNING]") >= 0)
        return warning
    if (line.indexOf("[DEBUG]") >= 0)
        return debug
    return text
}
