import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design

// One pill of the search page's filter bar: lime and dark text while active, a panel capsule with a
// hairline border otherwise. The whole capsule takes the click.
T.AbstractButton {
    id: pill
    property bool active: false
    // A symbol after the text (the genre menu's chevron), or none.
    property string trailingSymbol: ""

    readonly property color textColor: active ? Design.ink : Qt.rgba(1, 1, 1, 0.86)

    implicitHeight: 30
    implicitWidth: label.implicitWidth + 24
    padding: 0
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.selected: active

    background: Rectangle {
        radius: height / 2
        color: pill.active ? Design.lime : Design.panel
        border.width: pill.active ? 0 : 1
        border.color: Design.rule
        // The keyboard focus ring.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.7)
            visible: pill.visualFocus
        }
    }
    contentItem: Item {
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 5
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: pill.text
                textFormat: Text.PlainText
                font: Design.bodyFont(12)
                color: pill.textColor
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: pill.trailingSymbol !== ""
                name: pill.trailingSymbol
                size: 9
                weight: Font.DemiBold
                color: pill.textColor
            }
        }
    }
}
