import QtQuick
import QtQuick.Controls
import Mirvelta.Design

// One quick suggestion: a small poster, the name with its digits folded and the kind and year,
// and a chevron; the whole row opens the title. Its accessible name is the name as received.
AbstractButton {
    id: row
    // A Title gadget.
    required property var title

    implicitHeight: 52 + 16
    hoverEnabled: true
    Accessible.name: title.title

    background: Rectangle {
        radius: 10
        color: Design.panel
        border.width: 1
        border.color: row.visualFocus ? Design.lime : Design.rule
    }
    contentItem: Item {
        Artwork {
            id: thumb
            objectName: "suggestionArtwork"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 52
            radius: 6
            url: row.title.posterUrl
            fallback: row.title.backdropUrl
            symbol: row.title.isSeries ? "tv" : "film"
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.1)
            }
        }
        Column {
            anchors.left: thumb.right
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                objectName: "suggestionName"
                width: parent.width
                text: Design.asciiDigits(row.title.title)
                textFormat: Text.PlainText
                font: Design.systemFont(14, Font.DemiBold)
                color: "white"
                elide: Text.ElideRight
                maximumLineCount: 1
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                width: parent.width
                text: row.title.subtitle
                textFormat: Text.PlainText
                font: Design.bodyFont(12)
                color: Design.quiet
                elide: Text.ElideRight
                maximumLineCount: 1
                horizontalAlignment: Text.AlignLeft
            }
        }
        Icon {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.forward"
            size: 11
            weight: Font.DemiBold
            color: Design.quiet
        }
    }
}
