.pragma library

// A text of the fixtures file as the window shows it, by the same rule as displayText() in
// fixtures/displaytext.h: a text that holds any character from U+0590 on goes between FIRST
// STRONG ISOLATE and POP DIRECTIONAL ISOLATE without its own embedding, override and isolate
// controls, so that its direction reaches neither the text around it nor, by an override, its
// own letters; any other text is left-to-right or neutral and stays as it is. What assistive
// tools read, and what the editor's fields edit, is the text itself.
function isolated(text) {
    const value = String(text)
    if (!/[^\u0000-\u058F]/.test(value))
        return value
    return "\u2068" + value.replace(/[\u202A-\u202E\u2066-\u2069]/g, "") + "\u2069"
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
