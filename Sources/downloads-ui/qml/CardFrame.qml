import QtQuick
import Mirvelta.Design

// The frame of a downloads card: the panel behind, a 1 px border over it that takes no input, and
// the content inset 14 px on every side.
Item {
    id: frame
    property color borderColor: Design.rule
    default property alias content: inner.data

    implicitHeight: inner.childrenRect.height + 28

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Design.panel
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: 14
    }
    Rectangle {
        objectName: "cardBorder"
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: frame.borderColor
    }
}
