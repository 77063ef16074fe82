import QtQuick
import Mirvelta.Design
import Mirvelta.Player

// The top of the chrome: the close button on a round glass and the name of what plays with its
// episode, quality and dub mark, at the leading (right) end.
Row {
    id: header
    required property var chrome
    required property var player
    signal close()

    spacing: 12

    Item {
        anchors.verticalCenter: parent.verticalCenter
        width: 38
        height: 38
        Glass {
            anchors.fill: parent
            radius: width / 2
            interactive: true
        }
        Transport {
            objectName: "playerClose"
            anchors.centerIn: parent
            chrome: header.chrome
            symbol: "chevron.backward"
            label: WindowTexts.closePlayer
            size: 14
            perform: () => header.close()
        }
    }

    Item {
        objectName: "playerTitleBlock"
        anchors.verticalCenter: parent.verticalCenter
        width: lines.width + 24
        height: lines.height + 14
        Glass {
            anchors.fill: parent
            radius: 12
        }
        Column {
            id: lines
            anchors.centerIn: parent
            spacing: 3
            Text {
                objectName: "playerTitleLine"
                anchors.left: parent.left
                text: header.player.displayName
                textFormat: Text.PlainText
                font: Design.systemFont(15, Font.DemiBold)
                color: "white"
                maximumLineCount: 1
                elide: Text.ElideRight
                width: Math.min(implicitWidth, Math.max(120, header.width - 38 - 12 - 24))
            }
            Text {
                objectName: "playerDetailLine"
                anchors.left: parent.left
                visible: text !== ""
                text: header.player.detailLine
                textFormat: Text.PlainText
                font: Design.monospacedFont(11)
                color: Qt.rgba(1, 1, 1, 0.71)
            }
        }
    }
}
