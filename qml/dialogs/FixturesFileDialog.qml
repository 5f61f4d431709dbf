import QtQuick.Dialogs

FileDialog {
    objectName: "fileDialog"
    title: "Selecciona un fichero de fixtures OSC"
    nameFilters: ["JSON files (*.json)", "All files (*.*)"]
}
