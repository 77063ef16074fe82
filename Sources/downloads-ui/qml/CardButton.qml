import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design

// The plain button of the downloads cards: a symbol and an optional text on a rounded rectangle that
// takes the pointer over its whole area, with an optional tooltip.
T.AbstractButton {
    id: control
    property string symbol
    property real symbolSize: 10.5
    property int symbolWeight: Font.DemiBold
    property font labelFont: Design.headingFont(12)
    property color foreground: Qt.rgba(1, 1, 1, 0.9)
    property color fill: Qt.rgba(1, 1, 1, 0.07)
    property color borderColor: Design.rule
    property bool bordered: true
    property string tip
    property real square: 0 // a fixed square size for symbol-only buttons
    property real contentSpacing: 5

    hoverEnabled: true
    padding: 0
    leftPadding: square > 0 ? 0 : 11
    rightPadding: leftPadding
    implicitWidth: square > 0 ? square : row.implicitWidth + leftPadding + rightPadding
    implicitHeight: square > 0 ? square : 32
    opacity: down ? 0.7 : 1

    ToolTip.visible: tip !== "" && hovered
    ToolTip.delay: 700
    ToolTip.text: tip

    background: Rectangle {
        radius: 8
        color: control.fill
        border.width: control.bordered ? 1 : 0
        border.color: control.borderColor
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.contentSpacing
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: control.symbol
                size: control.symbolSize
                weight: control.symbolWeight
                color: control.foreground
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.text !== ""
                text: control.text
                font: control.labelFont
                color: control.foreground
            }
        }
    }
}
