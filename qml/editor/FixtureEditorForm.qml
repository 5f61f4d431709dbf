pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../controls/Palette.js" as Palette

// The fields of one fixture and, below them, a row per channel. Each field checks its text as it
// is typed and hands it to the backend's editor when editing ends; a number with a problem is
// not handed on, so the desk never holds it.
Pane {
    id: form
    objectName: "fixtureEditorForm"

    property var editor: null
    property int fixtureIndex: -1
    property var fixture: null
    property string overlap: ""

    readonly property var channelEntries: fixture && fixture.capabilities
                                          && fixture.capabilities.channels
                                          ? fixture.capabilities.channels : ({})

    function wholeNumber(text) {
        return /^\s*-?\d+\s*$/.test(text) ? parseInt(text, 10) : NaN
    }

    function universeProblem(text) {
        const number = wholeNumber(text)
        if (isNaN(number))
            return "the universe must be a whole number"
        return number < 0 ? "the universe must be 0 or more" : ""
    }

    function startProblem(text) {
        const number = wholeNumber(text)
        if (isNaN(number))
            return "the start channel must be a whole number"
        return editor && fixture ? editor.channelRangeProblem(number, fixture.channelCount) : ""
    }

    function countProblem(text) {
        const number = wholeNumber(text)
        if (isNaN(number))
            return "the channel count must be a whole number"
        return editor && fixture ? editor.channelRangeProblem(fixture.startChannel, number) : ""
    }

    function setField(key, value) {
        editor.setFixtureField(fixtureIndex, key, value)
    }

    padding: 8
    Material.background: Palette.panel

    Label {
        anchors.centerIn: parent
        visible: form.fixture === null
        text: "Add a fixture to edit it."
        color: Palette.secondaryText
    }

    ColumnLayout {
        anchors.fill: parent
        visible: form.fixture !== null
        spacing: 6

        GridLayout {
            Layout.fillWidth: true
            columns: 4
            columnSpacing: 8
            rowSpacing: 2

            Label { text: "Name" }
            CheckedField {
                objectName: "fixtureNameField"
                Layout.fillWidth: true
                accessibleName: "Fixture name"
                value: form.fixture ? form.fixture.name : ""
                onCommitted: text => form.setField("name", text)
            }
            Label { text: "Device type" }
            CheckedField {
                objectName: "deviceTypeField"
                Layout.fillWidth: true
                accessibleName: "Device type"
                value: form.fixture ? form.fixture.deviceType : ""
                onCommitted: text => form.setField("deviceType", text)
            }
            Label { text: "Manufacturer" }
            CheckedField {
                objectName: "manufacturerField"
                Layout.fillWidth: true
                accessibleName: "Manufacturer"
                value: form.fixture ? form.fixture.manufacturer : ""
                onCommitted: text => form.setField("manufacturer", text)
            }
            Label { text: "Model" }
            CheckedField {
                objectName: "modelField"
                Layout.fillWidth: true
                accessibleName: "Model"
                value: form.fixture ? form.fixture.model : ""
                onCommitted: text => form.setField("model", text)
            }
            Label { text: "Universe" }
            CheckedField {
                objectName: "universeField"
                Layout.fillWidth: true
                accessibleName: "Universe"
                inputMethodHints: Qt.ImhDigitsOnly
                value: form.fixture ? String(form.fixture.universe) : ""
                problem: form.universeProblem(text)
                onCommitted: text => form.setField("universe", form.wholeNumber(text))
            }
            Label { text: "Start channel" }
            CheckedField {
                objectName: "startChannelField"
                Layout.fillWidth: true
                accessibleName: "Start channel"
                inputMethodHints: Qt.ImhDigitsOnly
                value: form.fixture ? String(form.fixture.startChannel) : ""
                problem: form.startProblem(text)
                onCommitted: text => form.setField("startChannel", form.wholeNumber(text))
            }
            Label { text: "Channels" }
            CheckedField {
                objectName: "channelCountField"
                Layout.fillWidth: true
                accessibleName: "Channel count"
                inputMethodHints: Qt.ImhDigitsOnly
                value: form.fixture ? String(form.fixture.channelCount) : ""
                problem: form.countProblem(text)
                onCommitted: text => form.setField("channelCount", form.wholeNumber(text))
            }
        }

        Label {
            objectName: "overlapMark"
            Layout.fillWidth: true
            visible: form.overlap !== ""
            text: "⚠ This fixture " + form.overlap
            wrapMode: Text.Wrap
            color: Material.color(Material.Red)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ListView {
            id: channelList
            objectName: "channelList"
            // No current row: its invisible highlight would follow the row's size for seconds after
            // every change of the view's width, redrawing the window.
            currentIndex: -1
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: form.fixture ? form.fixture.channelCount : 0
            Accessible.role: Accessible.List
            Accessible.name: "Channels"
            ScrollBar.vertical: ScrollBar {
                Accessible.name: "Scroll channels"
            }

            delegate: ChannelEditorRow {
                required property int index

                width: ListView.view.width
                editor: form.editor
                fixtureIndex: form.fixtureIndex
                channel: form.fixture ? form.fixture.startChannel + index : 0
                entry: form.channelEntries[String(channel)] || ({})
            }
        }
    }
}
