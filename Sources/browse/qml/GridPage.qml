import QtQuick
import QtQuick.Controls
import Mirvelta.Design

// A vertically scrolling, adaptive grid of title cards for a list of titles, with an optional page
// heading above the grid and an optional footer below it. A click on a card emits `activated` with
// its title. An empty list shows an empty grid.
Item {
    id: page
    // Title gadgets in order: a list, or a list model whose one role is the title.
    property var titles: []
    // No heading when empty.
    property string heading: ""
    signal activated(var title)
    property Component footer: null

    // The grid keeps the cards at least this wide and fills each row by widening them.
    readonly property real minimumCardWidth: 148
    readonly property real columnSpacing: 18
    readonly property real rowSpacing: 22
    readonly property real inset: 26

    GridView {
        id: grid
        objectName: "titleGrid"
        anchors.fill: parent
        clip: true
        focus: true
        boundsBehavior: Flickable.StopAtBounds

        readonly property real available: Math.max(0, width - 2 * page.inset)
        readonly property int columns: Math.max(1, Math.floor((available + page.columnSpacing)
                                                              / (page.minimumCardWidth + page.columnSpacing)))
        readonly property real cardWidth: (available - (columns - 1) * page.columnSpacing) / columns

        leftMargin: page.inset - page.columnSpacing / 2
        rightMargin: page.inset - page.columnSpacing / 2
        topMargin: 56
        bottomMargin: 40
        // A hair under the exact share: the view counts its columns by a division in floating
        // point, which the exact share can leave just under a whole number, one column short.
        cellWidth: cardWidth + page.columnSpacing - 0.0001
        cellHeight: probe.implicitHeight + page.rowSpacing
        model: page.titles

        header: Item {
            width: grid.width - grid.leftMargin - grid.rightMargin
            height: page.heading === "" ? 0 : headingText.implicitHeight + 22
            PageHeading {
                id: headingText
                objectName: "gridHeading"
                visible: page.heading !== ""
                x: page.columnSpacing / 2
                width: parent.width - page.columnSpacing
                title: page.heading
            }
        }
        footer: Loader {
            width: grid.width - grid.leftMargin - grid.rightMargin
            sourceComponent: page.footer
        }
        delegate: Item {
            required property var modelData
            width: grid.cellWidth
            height: grid.cellHeight
            TitleCard {
                objectName: "titleCard"
                x: page.columnSpacing / 2
                width: grid.cardWidth
                title: parent.modelData
                onClicked: page.activated(parent.modelData)
            }
        }
        ScrollBar.vertical: ScrollBar {}
    }

    // Measures a card of the current width, so that the rows fit their cards exactly.
    TitleCard {
        id: probe
        visible: false
        width: grid.cardWidth
        enabled: false
    }
}
