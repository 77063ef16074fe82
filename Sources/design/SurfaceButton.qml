import QtQuick
import Mirvelta.Design
import QtQuick.Templates as T

// The rounded text button: filled with the accent for the main action, plain otherwise. Pressed
// and disabled look the same; there is no hover effect and no animation.
T.Button {
    id: control
    property bool filled: false
    // An optional symbol before the text.
    property string symbol: ""

    font: Design.headingFont(13)
    leftPadding: 15
    rightPadding: 15
    topPadding: 0
    bottomPadding: 0
    spacing: 6
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(38, implicitContentHeight)
    opacity: control.down || !control.enabled ? 0.62 : 1
    readonly property color foreground: filled ? Design.ink : Qt.rgba(1, 1, 1, 0.92)

    // Enter opens, as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.name: text

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.spacing
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.symbol !== ""
                name: control.symbol
                size: 13
                weight: Font.DemiBold
                color: control.foreground
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                textFormat: Text.PlainText
                font: control.font
                color: control.foreground
            }
        }
    }

    FocusRing {
        controlRadius: 9
    }

    background: Rectangle {
        radius: 9
        color: control.filled ? Design.lime : Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
        border.color: control.filled ? Qt.rgba(1, 1, 1, 0) : Qt.rgba(1, 1, 1, 0.12)
    }
}
