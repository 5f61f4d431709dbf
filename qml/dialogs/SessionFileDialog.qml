import QtCore
import QtQuick.Dialogs

FileDialog {
    objectName: "sessionDialog"
    title: "Open a session"
    nameFilters: ["Sessions (*.jsonl)", "All files (*)"]
    currentFolder: StandardPaths.writableLocation(StandardPaths.AppConfigLocation) + "/sessions"
}
