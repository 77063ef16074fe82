import QtQuick
import QtQuick.Controls
import QtQml.Models
import Mirvelta.Design
import Mirvelta.Browse

// The strip of filter pills under the search field: kind, dubbing, rating, genre menu, order and
// clear-all. It scrolls sideways instead of wrapping; every control changes the page's state at
// once and the page's query task does the asking.
ListView {
    id: bar
    required property SearchViewModel search

    orientation: ListView.Horizontal
    implicitHeight: 30
    height: 30
    spacing: 7
    leftMargin: 28
    rightMargin: 28
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    keyNavigationEnabled: false
    model: ObjectModel {
        FilterPill {
            objectName: "pillAll"
            text: BrowseTexts.allKinds
            active: bar.search.filterKind === ""
            onClicked: bar.search.chooseKind("")
        }
        FilterPill {
            objectName: "pillMovies"
            text: BrowseTexts.films
            active: bar.search.filterKind === "movie"
            onClicked: bar.search.chooseKind("movie")
        }
        FilterPill {
            objectName: "pillSeries"
            text: BrowseTexts.series
            active: bar.search.filterKind === "series"
            onClicked: bar.search.chooseKind("series")
        }
        Item {
            width: 5
            height: 30
            Rectangle {
                anchors.centerIn: parent
                width: 1
                height: 18
                color: Design.rule
            }
        }
        FilterPill {
            objectName: "pillDubbed"
            text: BrowseTexts.dubbed
            active: bar.search.filterDubbed
            onClicked: bar.search.toggleDubbed()
        }
        FilterPill {
            objectName: "pillRating"
            text: BrowseTexts.ratingEight
            active: bar.search.filterMinRating === 8
            onClicked: bar.search.toggleRating()
        }
        FilterPill {
            id: genreButton
            objectName: "genreMenuButton"
            text: bar.search.genreMenuText
            active: bar.search.filterGenre !== ""
            trailingSymbol: "chevron.down"
            onClicked: genreMenu.open()

            Menu {
                id: genreMenu
                objectName: "genreMenu"
                y: genreButton.height + 4
                // Opened under the button's leading (right) edge.
                x: genreButton.width - width
                Instantiator {
                    model: bar.search.genres
                    onObjectAdded: (index, object) => genreMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => genreMenu.removeItem(object)
                    delegate: MenuItem {
                        id: entry
                        required property var modelData
                        readonly property bool chosen: bar.search.filterGenre === modelData.slug
                        objectName: "genreEntry"
                        text: modelData.label
                        Accessible.selected: chosen
                        contentItem: Row {
                            LayoutMirroring.enabled: true
                            LayoutMirroring.childrenInherit: true
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.text
                                font: Design.bodyFont(13)
                                color: entry.highlighted ? Design.ink : "white"
                            }
                            Icon {
                                objectName: "genreCheckmark"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: entry.chosen
                                name: "checkmark"
                                size: 11
                                color: entry.highlighted ? Design.ink : Design.lime
                            }
                        }
                        background: Rectangle {
                            radius: 6
                            color: entry.highlighted ? Design.lime : "transparent"
                        }
                        onTriggered: bar.search.chooseGenre(modelData.slug)
                    }
                }
                background: Rectangle {
                    implicitWidth: 200
                    radius: 10
                    color: Design.panel
                    border.width: 1
                    border.color: Design.rule
                }
            }
        }
        FilterPill {
            objectName: "pillSort"
            text: bar.search.sortPillText
            active: bar.search.filterSort === "imdb"
            onClicked: bar.search.toggleSort()
        }
        AbstractButton {
            objectName: "clearAllButton"
            visible: bar.search.clearAllShown
            width: visible ? implicitWidth : 0
            implicitWidth: clearText.implicitWidth + 16
            implicitHeight: 30
            Accessible.name: clearText.text
            background: null
            contentItem: Text {
                id: clearText
                text: BrowseTexts.clearAll
                font: Design.bodyFont(12)
                color: Design.quiet
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: bar.search.clearAll()
        }
    }
}
