import QtQuick
import QtQuick.Layouts
import Mirvelta.Design

// The episode text of a card on a lime capsule, always at its natural size.
Rectangle {
    property alias text: label.text
    implicitWidth: label.implicitWidth + 14
    Layout.minimumWidth: implicitWidth
    implicitHeight: label.implicitHeight + 5
    radius: height / 2
    color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.1)
    border.width: 1
    border.color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.28)
    Text {
        id: label
        anchors.centerIn: parent
        font: Design.headingFont(10.5)
        color: Design.lime
    }
}
