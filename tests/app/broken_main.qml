import QtQuick
import QtQuick.Controls

// A main window whose root object cannot be created: it sets a property that does not exist.
ApplicationWindow {
    visible: true
    propertyThatDoesNotExist: 1
}
