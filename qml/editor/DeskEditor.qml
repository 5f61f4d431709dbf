pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../controls"
import "../controls/Palette.js" as Palette
import "../controls/Texts.js" as Texts

// The desk in edit mode: the fixtures as a list beside the form of the selected one. The list
// is the backend's editor model, which changes row by row, so that rows and the field being
// typed in stay; only the rows in view exist, however large the desk.
Item {
    id: editorView
    objectName: "deskEditor"

    readonly property var editor: backend ? backend.deskEditor : null // qmllint disable unqualified
    property alias currentIndex: fixtureList.currentIndex

    function addFixture() {
        if (editor)
            editor.addFixture()
    }

    function moveCurrent(offset) {
        const target = currentIndex + offset
        if (editor && target >= 0 && target < editor.count)
            editor.moveFixture(currentIndex, target)
    }

    // Counts the editor's changes, so that the form reads its fixture again after each.
    property int revision: 0

    Connections {
        target: backend // qmllint disable unqualified

        function onFixturesChanged() {
            ++editorView.revision
        }
    }

    // The fixture an edit, undo or redo touched is the one the user wants to see next.
    Connections {
        target: editorView.editor

        function onEditedRow(index) {
            fixtureList.currentIndex = index
            fixtureList.positionViewAtIndex(index, ListView.Contain)
        }
    }

    Shortcut {
        sequences: ["Ctrl+Z"]
        enabled: editorView.visible && editorView.editor !== null && editorView.editor.canUndo
        onActivated: editorView.editor.undo()
    }

    Shortcut {
        sequences: ["Ctrl+Shift+Z", "Ctrl+Y"]
        enabled: editorView.visible && editorView.editor !== null && editorView.editor.canRedo
        onActivated: editorView.editor.redo()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            PlainButton {
                objectName: "addFixtureButton"
                text: "Add"
                Accessible.name: "Add fixture"
                enabled: editorView.editor !== null
                onClicked: editorView.addFixture()
            }
            PlainButton {
                objectName: "duplicateFixtureButton"
                text: "Duplicate"
                Accessible.name: "Duplicate fixture"
                enabled: editorView.currentIndex >= 0
                onClicked: editorView.editor.duplicateFixture(editorView.currentIndex)
            }
            PlainButton {
                objectName: "deleteFixtureButton"
                text: "Delete"
                Accessible.name: "Delete fixture"
                enabled: editorView.currentIndex >= 0
                onClicked: editorView.editor.removeFixture(editorView.currentIndex)
            }
            PlainButton {
                objectName: "moveUpButton"
                text: "Up"
                Accessible.name: "Move fixture up"
                enabled: editorView.currentIndex > 0
                onClicked: editorView.moveCurrent(-1)
            }
            PlainButton {
                objectName: "moveDownButton"
                text: "Down"
                Accessible.name: "Move fixture down"
                enabled: editorView.editor !== null && editorView.currentIndex >= 0
                         && editorView.currentIndex < editorView.editor.count - 1
                onClicked: editorView.moveCurrent(1)
            }
            Item {
                Layout.fillWidth: true
            }
            PlainButton {
                objectName: "undoButton"
                text: "Undo"
                Accessible.name: "Undo"
                enabled: editorView.editor !== null && editorView.editor.canUndo
                ToolTip.visible: hovered && enabled
                ToolTip.text: enabled ? editorView.editor.undoText + " (Ctrl+Z)" : ""
                onClicked: editorView.editor.undo()
            }
            PlainButton {
                objectName: "redoButton"
                text: "Redo"
                Accessible.name: "Redo"
                enabled: editorView.editor !== null && editorView.editor.canRedo
                ToolTip.visible: hovered && enabled
                ToolTip.text: enabled ? editorView.editor.redoText + " (Ctrl+Shift+Z)" : ""
                onClicked: editorView.editor.redo()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            ListView {
                id: fixtureList
                objectName: "editorFixtureList"
                Layout.preferredWidth: 280
                Layout.fillHeight: true
                clip: true
                model: editorView.editor
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                highlightMoveDuration: 0
                Accessible.role: Accessible.List
                Accessible.name: "Fixtures"
                ScrollBar.vertical: ScrollBar {
                    Accessible.name: "Scroll fixtures"
                }
                onCountChanged: {
                    if (currentIndex < 0 && count > 0)
                        currentIndex = 0
                }

                delegate: ItemDelegate {
                    id: row

                    required property int index
                    required property var fixture
                    required property string overlap
                    readonly property string rangeText: "Univ " + fixture.universe + " | CH "
                                                        + fixture.startChannel + "–"
                                                        + (fixture.startChannel
                                                           + fixture.channelCount - 1)

                    width: ListView.view.width
                    highlighted: ListView.isCurrentItem
                    text: (index + 1) + ". " + Texts.isolated(fixture.name)
                    Accessible.name: "Fixture " + (index + 1) + " " + fixture.name
                    Accessible.description: overlap
                    ToolTip.visible: hovered && overlap !== ""
                    ToolTip.text: "Overlaps: " + overlap
                    onClicked: fixtureList.currentIndex = index

                    contentItem: Column {
                        Label {
                            text: row.text
                            elide: Text.ElideRight
                            width: parent.width
                        }
                        Label {
                            text: row.rangeText + (row.overlap !== "" ? "  ⚠ overlaps" : "")
                            font.pixelSize: 11
                            color: row.overlap !== "" ? Material.color(Material.Red)
                                                      : Palette.faintText
                        }
                    }
                }
            }

            FixtureEditorForm {
                Layout.fillWidth: true
                Layout.fillHeight: true
                editor: editorView.editor
                fixtureIndex: editorView.currentIndex
                fixture: {
                    editorView.revision
                    return editorView.editor && editorView.currentIndex >= 0
                            && editorView.currentIndex < editorView.editor.count
                            ? editorView.editor.fixtureAt(editorView.currentIndex) : null
                }
                overlap: {
                    editorView.revision
                    return editorView.editor ? editorView.editor.overlapAt(editorView.currentIndex)
                                             : ""
                }
            }
        }
    }
}
