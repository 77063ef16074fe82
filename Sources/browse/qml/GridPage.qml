import QtQuick
import QtQuick.Controls
import Mirvelta.Design
import Mirvelta.Browse
import "CardKeys.js" as CardKeys

// The scrolling page of poster cards that the film, series, search and watchlist pages share: an
// optional heading, as many columns of 126 to 184 points as fit (16 apart, rows 21 apart), and an
// optional footer under the cards. Cards are built only as their rows come into view. A click on
// a card emits `activated` with its title; the page itself keeps nothing and asks nothing. The
// arrow keys move the focus between cards in reading order, Home and End to the first and last,
// and the page scrolls to keep the focused card clear of the wordmark's band.
Item {
    id: page
    // Title gadgets in display order, or a list model with a "title" role.
    property var titles: []
    // No heading when empty.
    property string heading: ""
    signal activated(var title)
    property Component footer: null
    // Space kept free above the content: the wordmark's band on a page of its own, nothing where
    // the grid sits under other controls.
    property real topInset: wordmarkBand

    // The band of the wordmark over every page; the content starts under it.
    readonly property real wordmarkBand: Design.wordmarkBand
    readonly property real topPadding: 15
    readonly property real minimumColumn: 126
    readonly property real maximumColumn: 184
    readonly property real columnGap: 16
    readonly property real rowGap: 21
    readonly property real partGap: 20
    readonly property real inset: 26
    readonly property real bottomInset: 92

    readonly property bool titlesAreModel: page.titles !== null && typeof page.titles === "object"
                                           && typeof page.titles.rowCount === "function"

    // A plain list is shown through a model of its own, changed by rows as the list changes.
    TitleListModel {
        id: listModel
        titles: page.titlesAreModel || !page.titles ? [] : page.titles
    }

    GridView {
        id: grid
        objectName: "titleGrid"
        anchors.fill: parent
        clip: true
        focus: true
        boundsBehavior: Flickable.StopAtBounds
        // The view's own key handling moves an invisible current index; the cards take the focus.
        keyNavigationEnabled: false

        readonly property real available: Math.max(0, width - 2 * page.inset)
        readonly property int columns: Math.max(1, Math.floor((available + page.columnGap)
                                                              / (page.minimumColumn + page.columnGap)))
        readonly property real cardWidth: Math.min(page.maximumColumn,
                                                   (available - (columns - 1) * page.columnGap) / columns)

        leftMargin: page.inset - page.columnGap / 2
        rightMargin: page.inset - page.columnGap / 2
        topMargin: page.topInset + page.topPadding
        bottomMargin: page.bottomInset
        // A hair under the exact share: the view counts its columns by a division in floating
        // point, which the exact share can leave just under a whole number, one column short.
        cellWidth: cardWidth + page.columnGap - 0.0001
        cellHeight: probe.implicitHeight + page.rowGap
        model: page.titlesAreModel ? page.titles : listModel

        header: Item {
            width: grid.width - grid.leftMargin - grid.rightMargin
            height: page.heading === "" ? 0 : headingText.implicitHeight + page.partGap
            PageHeading {
                id: headingText
                objectName: "gridHeading"
                visible: page.heading !== ""
                x: page.columnGap / 2
                width: parent.width - page.columnGap
                title: page.heading
            }
        }
        footer: Item {
            width: grid.width - grid.leftMargin - grid.rightMargin
            height: page.footer ? footerLoader.height + page.partGap + 4 - page.rowGap : 0
            Loader {
                id: footerLoader
                objectName: "gridFooter"
                x: page.columnGap / 2
                y: page.partGap + 4 - page.rowGap
                width: parent.width - page.columnGap
                sourceComponent: page.footer
            }
        }
        // Whatever brings a card the focus (an arrow, Tab) scrolls it clear of the band over the
        // grid's top, its ring included.
        Window.onActiveFocusItemChanged: {
            if (grid.Window.activeFocusItem)
                CardKeys.reveal(grid, grid.Window.activeFocusItem, page.topInset + 8, 8)
        }
        Keys.onPressed: (event) => {
            const focused = grid.Window.activeFocusItem
            if (!focused || event.modifiers !== Qt.NoModifier)
                return
            const centre = focused.mapToItem(grid.contentItem, focused.width / 2, focused.height / 2)
            const to = CardKeys.target(event.key, grid.indexAt(centre.x, centre.y), grid.count, grid.columns,
                                       grid.effectiveLayoutDirection === Qt.RightToLeft)
            if (to < 0)
                return
            event.accepted = true
            page.focusCard(to)
        }

        delegate: Item {
            required property var title
            readonly property Item card: titleCard
            width: grid.cellWidth
            height: grid.cellHeight
            TitleCard {
                id: titleCard
                objectName: "titleCard"
                x: page.columnGap / 2
                width: grid.cardWidth
                title: parent.title
                onClicked: page.activated(parent.title)
            }
        }
    }

    // Focuses the card at `index` as a key does, so its ring shows.
    function focusCard(index) {
        grid.positionViewAtIndex(index, GridView.Contain)
        const cell = grid.itemAtIndex(index)
        if (!cell)
            return
        cell.card.forceActiveFocus(Qt.TabFocusReason)
    }

    // Measures a card of the current width, so that the rows fit their cards exactly.
    TitleCard {
        id: probe
        visible: false
        width: grid.cardWidth
        enabled: false
    }
}
