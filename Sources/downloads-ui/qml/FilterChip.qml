import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design

// One chip of the downloads page's filter bar: its title and, when it has one, its count in
// parentheses (left to right). Selection shows as white text on a faint plate, at once.
T.AbstractButton {
    id: chip
    property bool selected: false
    property string title
    // 0 for no badge.
    property int count: 0

    hoverEnabled: true
    padding: 0
    leftPadding: 12
    rightPadding: 12
    implicitWidth: row.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(32, row.implicitHeight)

    Keys.onReturnPressed: chip.clicked()
    Keys.onEnterPressed: chip.clicked()
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selectable: true
    Accessible.selected: selected

    background: Rectangle {
        radius: 7
        color: Qt.rgba(1, 1, 1, chip.selected ? 0.1 : 0)
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            Text {
                objectName: "chipTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: chip.title
                textFormat: Text.PlainText
                font: Design.bodyFont(12.5)
                color: chip.selected ? "white" : Design.quiet
            }
            Text {
                objectName: "chipCount"
                anchors.verticalCenter: parent.verticalCenter
                visible: chip.count > 0
                // Isolated left to right, so the parentheses keep their places in the Persian row.
                text: Design.isolate("(" + chip.count + ")")
                textFormat: Text.PlainText
                font: Design.monospacedFont(11, Font.Medium)
                color: chip.selected ? Design.lime : Design.quiet
            }
        }
    }

    FocusRing {
        controlRadius: 7
    }
}
