import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Browse

// One shelf of the home page: its heading (with a see-all link when it leads to a page) over a
// horizontal row of cards that are built only as they scroll into view.
Column {
    id: shelf
    property string heading
    // The page the see-all link opens; no link when empty.
    property string destination: ""
    property var model
    property Component card
    property real cardWidth: 137
    property real rowHeight: 0
    // Whether the row lies in or near the page's visible part. A row builds its cards once it has
    // been near (and keeps them, with its scroll place), so that shelves far down the page cost
    // nothing until the page scrolls to them.
    property bool near: true
    property bool reached: false
    onNearChanged: if (near) reached = true
    // A shelf is made at the top of its column and moved down when the column lays it out; it
    // counts as near only once it stands in its place.
    Connections {
        target: shelf.parent
        ignoreUnknownSignals: true
        function onPositioningComplete() { if (shelf.near) shelf.reached = true }
    }
    signal seeAll()

    spacing: 12

    Item {
        width: shelf.width
        height: Math.max(headingText.implicitHeight, seeAllLink.implicitHeight)
        Text {
            id: headingText
            objectName: "shelfHeading"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: shelf.heading
            textFormat: Text.PlainText
            font: Design.headingFont(23)
            color: "white"
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        T.AbstractButton {
            id: seeAllLink
            objectName: "seeAllLink"
            visible: shelf.destination !== ""
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: linkRow.implicitWidth
            implicitHeight: linkRow.implicitHeight + 6
            Accessible.name: linkText.text
            onClicked: shelf.seeAll()
            contentItem: Item {
                Row {
                    id: linkRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    // A label's symbol leads its text.
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.right"
                        size: 12
                        weight: Font.Medium
                        color: Design.quiet
                    }
                    Text {
                        id: linkText
                        anchors.verticalCenter: parent.verticalCenter
                        text: BrowseTexts.seeAll
                        textFormat: Text.PlainText
                        font: Design.systemFont(12, Font.Medium)
                        color: Design.quiet
                    }
                }
            }
        }
    }

    ListView {
        id: row
        objectName: "shelfRow"
        width: shelf.width
        height: shelf.rowHeight
        orientation: ListView.Horizontal
        spacing: 13
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: shelf.reached ? shelf.model : null
        delegate: shelf.card
    }
}
