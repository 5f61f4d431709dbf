.pragma library

// How the controls read the host's values and show what they send, shared with the desk, which
// applies the host's values to the stored state of controls that are out of view.

function clamp(v, low, high) {
    return Math.min(high, Math.max(low, v))
}

// The fader position 0-255 that a host value stands for, as the send maps it in reverse; NaN
// for what a fader cannot show. `value` is {typeTags: "f", values: [0.5]}.
function faderPosition(value, oscAddress) {
    const first = value.values.length > 0 ? value.values[0] : undefined
    const number = typeof first === "boolean" ? (first ? 255 : 0) : Number(first)
    if (first === undefined || first === null || isNaN(number))
        return NaN
    const tag = value.typeTags.charAt(0)
    let position = NaN
    if (oscAddress === "" || typeof first === "boolean")
        position = number
    else if (tag === "i" || tag === "h")
        position = number * 255 / 127
    else if (tag === "f" || tag === "d")
        position = number * 255
    return isNaN(position) ? NaN : clamp(Math.round(position), 0, 255)
}

// Whether a host value switches a button on; undefined when it says neither.
function buttonOn(value) {
    const tag = value.typeTags.charAt(0)
    const first = value.values.length > 0 ? value.values[0]
                                          : tag === "T" || (tag === "F" ? false : undefined)
    if (first === undefined)
        return undefined
    return typeof first === "boolean" ? first : Number(first) !== 0
}

// Two numbers, as the pad sends them: floats 0-1, or ints 0-127; null for anything else.
function xyPoint(value) {
    if (value.values.length < 2)
        return null
    const tag = value.typeTags.charAt(0)
    const scale = tag === "i" || tag === "h" ? 127 : 1
    const x = Number(value.values[0]) / scale
    const y = Number(value.values[1]) / scale
    if (isNaN(x) || isNaN(y))
        return null
    return { x: clamp(x, 0, 1), y: clamp(y, 0, 1) }
}

// The point as the pad sends it, rounded to three decimals, for telling repeats apart.
function pointText(x, y) {
    return Math.round(x * 1000) / 1000 + "," + Math.round(y * 1000) / 1000
}

// A caption in two lines that break between words: as many words as fit `width` on the first
// line (one at least, which the line then elides), the rest on the second. `widthOf(text)` is
// the text's width in the caption's font.
function captionLines(text, width, widthOf) {
    const words = text.split(" ").filter(word => word !== "")
    let count = Math.min(1, words.length)
    while (count < words.length && widthOf(words.slice(0, count + 1).join(" ")) <= width)
        ++count
    return [words.slice(0, count).join(" "), words.slice(count).join(" ")]
}

// The point as the pad sends it, for people: "x 0.500, y 0.250".
function pointSentText(x, y) {
    return "x " + (Math.round(x * 1000) / 1000).toFixed(3) + ", y "
            + (Math.round(y * 1000) / 1000).toFixed(3)
}

// What a fader at `s` (0-255) sends, in the form it goes out: the typed integer or float, the
// backend's own integer or float for an address without a type, the channel value otherwise.
function sentText(s, oscAddress, argType, sendIntValues) {
    const v = clamp(Math.round(s), 0, 255)
    if (oscAddress === "")
        return String(v)
    if (argType === "i" || argType === "h")
        return String(Math.round(v * 127 / 255))
    if (argType === "f" || argType === "d" || !sendIntValues)
        return (v / 255).toFixed(3)
    // The backend's own scaling, which differs from a typed integer's rounding.
    return String(Math.floor((v * 127 + 63) / 255))
}

// The stored state of a control out of view once it has taken a host value: `target` as the
// desk model lists it, `state` what it stored before. Null when the value changes nothing.
function followedState(target, value, state) {
    if (target.kind === "fader") {
        const position = faderPosition(value, target.oscAddress)
        if (isNaN(position))
            return null
        return { value: position, lastSent: position }
    }
    if (target.kind === "xy") {
        const point = xyPoint(value)
        if (point === null)
            return null
        return { x: point.x, y: point.y, lastSent: pointText(point.x, point.y) }
    }
    const on = buttonOn(value)
    if (on === undefined)
        return null
    const next = Object.assign({ checked: false, hostPressed: false }, state)
    if (target.mode === "toggle")
        next.checked = on
    else
        next.hostPressed = on
    return next
}
