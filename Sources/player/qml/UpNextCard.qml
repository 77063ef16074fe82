import QtQuick
import Mirvelta.Design
import Mirvelta.Player

// The card above the control bar while the player counts down to the next episode: the seconds
// left, the name and episode code, and buttons to play it now or cancel. It follows the player's
// count; the countdown itself is the player's.
Item {
    id: card
    required property var chrome
    required property var player

    implicitWidth: content.implicitWidth + 28
    implicitHeight: content.implicitHeight + 24
    LayoutMirroring.enabled: true
    LayoutMirroring.childrenInherit: true

    Glass {
        anchors.fill: parent
        radius: 14
    }
    Column {
        id: content
        anchors.centerIn: parent
        spacing: 10
        Column {
            anchors.left: parent.left
            spacing: 3
            Text {
                objectName: "upNextCountdown"
                anchors.left: parent.left
                text: card.player.upNextCountdown
                textFormat: Text.PlainText
                font: Design.headingFont(13)
                color: "white"
            }
            Text {
                objectName: "upNextName"
                anchors.left: parent.left
                text: card.player.upNextName
                textFormat: Text.PlainText
                font: Design.systemFont(12)
                color: Qt.rgba(1, 1, 1, 0.7)
                maximumLineCount: 1
                elide: Text.ElideRight
                width: Math.min(implicitWidth, 420)
            }
        }
        Row {
            anchors.left: parent.left
            spacing: 8
            SurfaceButton {
                objectName: "upNextPlay"
                filled: true
                symbol: "play.fill"
                text: WindowTexts.playNow
                onClicked: {
                    card.chrome.playUpNextNow()
                    card.chrome.reveal()
                }
            }
            SurfaceButton {
                objectName: "upNextCancel"
                text: WindowTexts.cancel
                onClicked: {
                    card.player.cancelUpNext()
                    card.chrome.reveal()
                }
            }
        }
    }
}
