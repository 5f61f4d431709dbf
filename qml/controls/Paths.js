.pragma library

// A local file URL as the path the backend and the settings file expect: percent escapes decoded
// (blanks, "%", non-ASCII names), a URL with a host kept as a network path ("//host/share"), and
// on Windows the slash before a drive letter dropped. Anything that is not a file URL is taken
// as a path already.
function localPath(url) {
    const text = url.toString()
    if (!text.startsWith("file://"))
        return text
    const path = decodeURIComponent(text.substring(7))
    if (!path.startsWith("/"))
        return "//" + path
    if (Qt.platform.os === "windows" && /^\/[A-Za-z]:/.test(path))
        return path.substring(1)
    return path
}

// The last part of a path: the file's name.
function fileName(path) {
    const separator = Qt.platform.os === "windows" ? /[\\/]/ : /\//
    const parts = path.split(separator)
    return parts[parts.length - 1]
}
