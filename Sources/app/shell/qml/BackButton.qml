import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.App
import Mirvelta.Design

// The title page's way back to the list: a glass capsule reading "بازگشت".
T.Button {
    id: button
    implicitWidth: row.implicitWidth + 26
    implicitHeight: 35
    padding: 0
    hoverEnabled: true
    text: Texts.back
    // Enter opens, as Space does.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Accessible.name: Texts.back

    ToolTip.visible: button.hovered
    ToolTip.delay: 600
    ToolTip.text: Texts.backTooltip

    FocusRing {
        controlRadius: button.height / 2
    }

    background: Glass {
        radius: height / 2
        interactive: true
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.backward"
                size: 12
                weight: Font.DemiBold
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                textFormat: Text.PlainText
                font: Design.bodyFont(13)
                color: "white"
            }
        }
    }
    opacity: button.down ? 0.75 : 1
    // Only the capsule takes clicks.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const r = button.height / 2
            const x = Math.min(Math.max(point.x, r), button.width - r)
            const dx = point.x - x, dy = point.y - r
            return dx * dx + dy * dy <= r * r
        }
    }
}
