import QtQuick
import QtQuick.Controls
import Mirvelta.Design
import Mirvelta.Browse
import "CardKeys.js" as CardKeys

// The home page, given the store: the featured carousel, continue watching, the new films and
// series, and one shelf per collection; the loading column until a catalogue is known, and the
// failure block when none could be fetched.
Item {
    id: page
    required property QtObject library

    // The page's view state lives in the feed; it starts afresh with every visit.
    readonly property alias feed: homeFeed
    readonly property bool reduceMotion: Design.reduceMotion

    HomeViewModel {
        id: homeFeed
        library: page.library
    }
    Component.onCompleted: homeFeed.appear()

    // Whether an item of the shelves column, `y` points down it and `height` high, lies within a
    // screen's height of the visible part of the page.
    function nearView(y, height) {
        const top = shelvesColumn.y + y
        return top + height > scroller.contentY - scroller.height && top < scroller.contentY + 2 * scroller.height
    }

    // Up and Down move the keyboard focus to the shelf above or below that has cards, onto the
    // card nearest the one that had it.
    function stepShelf(down) {
        const focused = page.Window.activeFocusItem
        const shelves = []
        let from = -1
        for (let c = 0; c < shelvesColumn.children.length; ++c) {
            const child = shelvesColumn.children[c]
            if (typeof child.focusNearest !== "function" || !child.visible)
                continue
            if (child.focusedIndex() >= 0)
                from = shelves.length
            shelves.push(child)
        }
        if (from < 0)
            return false
        const x = focused.mapToItem(null, focused.width / 2, 0).x
        for (let i = from + (down ? 1 : -1); i >= 0 && i < shelves.length; i += down ? 1 : -1)
            if (shelves[i].focusNearest(x))
                return true
        return false
    }

    function move(delta) {
        banner.fade = !page.reduceMotion
        homeFeed.move(delta)
        banner.fade = false
    }

    // ---- loading ----
    Column {
        objectName: "homeLoading"
        visible: homeFeed.pageState === "loading"
        anchors.centerIn: parent
        spacing: 11
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22
            height: 22
            running: parent.visible
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: BrowseTexts.homeLoading
            textFormat: Text.PlainText
            font: Design.bodyFont(13)
            color: Design.quiet
        }
    }

    // ---- failure ----
    EmptyState {
        objectName: "homeFailure"
        visible: homeFeed.pageState === "failure"
        anchors.fill: parent
        icon: "wifi.exclamationmark"
        title: BrowseTexts.homeFailureTitle
        message: page.library.catalogError
        hasRetry: true
        onRetry: homeFeed.retry()
    }

    // ---- the page ----
    Flickable {
        id: scroller
        objectName: "homeScroller"
        visible: homeFeed.pageState === "page"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height + 92
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // Whatever brings a card or button the focus (an arrow, Tab) scrolls it clear of the band
        // over the page's top, its ring included.
        Window.onActiveFocusItemChanged: {
            if (scroller.Window.activeFocusItem)
                CardKeys.reveal(scroller, scroller.Window.activeFocusItem, Design.wordmarkBand + 8, 8)
        }

        Column {
            id: content
            width: scroller.width
            spacing: 24

            FeaturedBanner {
                id: banner
                objectName: "featuredBanner"
                width: parent.width
                visible: homeFeed.featureCount > 0
                library: page.library
                feed: homeFeed
                onStep: (delta) => page.move(delta)
            }

            Column {
                id: shelvesColumn
                objectName: "shelves"
                x: 28
                width: parent.width - 56
                spacing: 28
                Keys.onPressed: (event) => {
                    if (event.modifiers === Qt.NoModifier && (event.key === Qt.Key_Up || event.key === Qt.Key_Down))
                        event.accepted = page.stepShelf(event.key === Qt.Key_Down)
                }

                HomeShelf {
                    objectName: "resumeShelf"
                    width: parent.width
                    near: page.nearView(y, height)
                    visible: page.library.history.count > 0
                    heading: BrowseTexts.continueWatching
                    model: page.library.history
                    cardWidth: 226
                    rowHeight: landscapeProbe.implicitHeight
                    card: TitleCard {
                        id: resumeCard
                        required title
                        required resume
                        objectName: "resumeCard"
                        width: 226
                        landscape: true
                        onClicked: page.library.open(title, resume)
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: resumeMenu.popup()
                        }
                        Menu {
                            id: resumeMenu
                            objectName: "resumeMenu"
                            MenuItem {
                                id: removeEntry
                                objectName: "removeFromHistory"
                                text: BrowseTexts.removeFromHistory
                                onTriggered: page.library.removeHistory(resumeCard.resume)
                                contentItem: Text {
                                    LayoutMirroring.enabled: true
                                    text: removeEntry.text
                                    textFormat: Text.PlainText
                                    font: Design.bodyFont(13)
                                    // The destructive role.
                                    color: "#ff6961"
                                    horizontalAlignment: Text.AlignLeft
                                    verticalAlignment: Text.AlignVCenter
                                }
                            }
                        }
                    }
                }

                HomeShelf {
                    objectName: "moviesShelf"
                    width: parent.width
                    near: page.nearView(y, height)
                    heading: BrowseTexts.newFilms
                    destination: "movies"
                    model: homeFeed.movies
                    rowHeight: portraitProbe.implicitHeight
                    card: portraitCard
                    onSeeAll: page.library.navigateTo("movies", false)
                }
                HomeShelf {
                    objectName: "seriesShelf"
                    width: parent.width
                    near: page.nearView(y, height)
                    heading: BrowseTexts.newSeries
                    destination: "series"
                    model: homeFeed.series
                    rowHeight: portraitProbe.implicitHeight
                    card: portraitCard
                    onSeeAll: page.library.navigateTo("series", false)
                }
                Repeater {
                    model: homeFeed.collections
                    delegate: HomeShelf {
                        id: collectionShelf
                        required property string shelfId
                        required heading
                        required property var items
                        objectName: "collectionShelf"
                        width: parent.width
                        near: page.nearView(y, height)
                        model: TitleListModel { titles: collectionShelf.items }
                        rowHeight: portraitProbe.implicitHeight
                        card: portraitCard
                    }
                }
            }
        }
    }

    Component {
        id: portraitCard
        TitleCard {
            required title
            objectName: "shelfCard"
            width: 137
            onClicked: page.library.open(title)
        }
    }

    // Measure one card of each shape, so that the rows fit their cards exactly.
    TitleCard {
        id: portraitProbe
        visible: false
        enabled: false
        width: 137
    }
    TitleCard {
        id: landscapeProbe
        visible: false
        enabled: false
        width: 226
        landscape: true
    }
}
