import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 1400
    height: 900
    minimumWidth: 900
    minimumHeight: 560
    visible: true
    title: "Kestrava Trimbal"
}
