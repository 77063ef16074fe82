import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Mirvelta.Design

// One row of credits: its label, then its chips in a strip that scrolls sideways without a bar.
ColumnLayout {
    id: chipRow
    property string label: ""
    property var items: []

    signal activated(string item)

    spacing: 7

    Text {
        text: chipRow.label
        textFormat: Text.PlainText
        font: Design.headingFont(13)
        color: Design.quiet
    }

    ListView {
        objectName: "chipStrip"
        Layout.fillWidth: true
        implicitHeight: 30
        orientation: ListView.Horizontal
        spacing: 7
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: chipRow.items
        delegate: T.AbstractButton {
            id: chip
            required property string modelData
            objectName: "chip"
            implicitWidth: chipText.implicitWidth + 24
            implicitHeight: 30
            Accessible.role: Accessible.Button
            Accessible.name: modelData
            onClicked: chipRow.activated(modelData)
            Keys.onReturnPressed: chip.clicked()
            Keys.onEnterPressed: chip.clicked()
            FocusRing {
                controlRadius: 15
            }
            background: Rectangle {
                radius: height / 2
                color: Design.panel
                border.width: 1
                border.color: Design.rule
            }
            contentItem: Text {
                id: chipText
                text: chip.modelData
                textFormat: Text.PlainText
                font: Design.bodyFont(12)
                color: Qt.rgba(1, 1, 1, 0.88)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
