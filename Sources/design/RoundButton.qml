import QtQuick
import Mirvelta.Design
import QtQuick.Templates as T

// The dark circular icon button. It keeps the surrounding colour for its symbol and looks the same
// enabled or disabled; only the circle takes clicks.
T.Button {
    id: control
    // The diameter of the disc.
    property real size: 36
    property string symbol: ""
    property color color: "white"

    implicitWidth: size
    implicitHeight: size
    padding: 0

    // Enter opens, as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.name: text

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: control.symbol
            size: control.size * 0.37
            weight: Font.DemiBold
            color: control.color
        }
    }

    FocusRing {
        controlRadius: control.width / 2
    }

    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(0, 0, 0, control.down ? 0.62 : 0.33)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.16)
    }

    containmentMask: QtObject {
        function contains(point: point): bool {
            const r = control.width / 2
            const dx = point.x - r, dy = point.y - control.height / 2
            return dx * dx + dy * dy <= r * r
        }
    }
}
