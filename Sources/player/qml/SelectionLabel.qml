import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design

// One row of a drawer's choices: its title, and a check when it is the one in use; the whole row
// takes the click.
T.AbstractButton {
    id: row
    property bool selected: false

    implicitWidth: label.implicitWidth + 8 + check.width
    implicitHeight: Math.max(24, label.implicitHeight)
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.selected: selected
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

    contentItem: Item {
        Text {
            id: label
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            textFormat: Text.PlainText
            font: Design.bodyFont(13)
            color: "white"
            opacity: row.down ? 0.62 : 1
        }
        Icon {
            id: check
            objectName: "check"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: row.selected
            name: "checkmark"
            size: 12
            weight: Font.DemiBold
            color: "white"
        }
    }
    background: Item {}
    FocusRing {
        controlRadius: 6
    }
}
