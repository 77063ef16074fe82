import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Browse
import "CardKeys.js" as CardKeys

// One shelf of the home page: its heading (with a see-all link when it leads to a page) over a
// horizontal row of cards that are built only as they scroll into view. Left and Right move the
// keyboard focus along the row in reading order, Home and End to its ends; Up and Down are the
// page's, which moves between shelves.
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

    // The index of the card in this row that holds the focus, or -1.
    function focusedIndex() {
        const focused = row.Window.activeFocusItem
        let inside = focused
        while (inside && inside !== row.contentItem)
            inside = inside.parent
        if (!inside)
            return -1
        const centre = focused.mapToItem(row.contentItem, focused.width / 2, focused.height / 2)
        return row.indexAt(centre.x, centre.y)
    }
    // Focuses the card at `index` as a key does, so its ring shows.
    function focusCard(index) {
        row.positionViewAtIndex(index, ListView.Contain)
        const card = row.itemAtIndex(index)
        if (card)
            card.forceActiveFocus(Qt.TabFocusReason)
        return !!card
    }
    // Focuses the card whose middle lies nearest `sceneX` among those in view: the card under the
    // one that had the focus in the shelf above or below.
    function focusNearest(sceneX) {
        let best = -1
        let distance = Infinity
        for (let i = 0; i < row.count; ++i) {
            const card = row.itemAtIndex(i)
            if (!card)
                continue
            const left = card.mapToItem(row, 0, 0).x
            if (left + card.width <= 0 || left >= row.width)
                continue
            const d = Math.abs(card.mapToItem(null, card.width / 2, 0).x - sceneX)
            if (d < distance) {
                distance = d
                best = i
            }
        }
        return best >= 0 && focusCard(best)
    }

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

    // The row clips its cards a focus ring's width outside the shelf, so a focused card's ring
    // shows whole while the cards still line up with the heading.
    Item {
        width: shelf.width
        height: shelf.rowHeight

        ListView {
            id: row
            objectName: "shelfRow"
            readonly property real ringSpace: 5
            x: -ringSpace
            y: -ringSpace
            width: shelf.width + 2 * ringSpace
            height: shelf.rowHeight + 2 * ringSpace
            leftMargin: ringSpace
            rightMargin: ringSpace
            topMargin: ringSpace
            bottomMargin: ringSpace
            orientation: ListView.Horizontal
            spacing: 13
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // The view's own key handling moves an invisible current index; the cards take the focus.
            keyNavigationEnabled: false
            Keys.onPressed: (event) => {
                if (event.modifiers !== Qt.NoModifier || event.key === Qt.Key_Up || event.key === Qt.Key_Down)
                    return
                const to = CardKeys.target(event.key, shelf.focusedIndex(), row.count, row.count,
                                           row.effectiveLayoutDirection === Qt.RightToLeft)
                if (to >= 0 && shelf.focusCard(to))
                    event.accepted = true
            }
            model: shelf.reached ? shelf.model : null
            delegate: shelf.card
        }
    }
}
