import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design

// One step button of the featured carousel: a symbol in a 32 × 30 capsule; its label is both the
// accessible name and the tooltip.
T.AbstractButton {
    id: button
    property string symbol
    property string label

    implicitWidth: 32
    implicitHeight: 30
    hoverEnabled: true
    Accessible.name: label
    ToolTip.text: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.delay: 600

    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(1, 1, 1, button.down ? 0.16 : (button.hovered ? 0.1 : 0))
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.symbol
            size: 12
            weight: Font.DemiBold
            color: "white"
        }
    }
}
