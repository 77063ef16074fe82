import QtQuick
import QtQuick.Controls
import Mirvelta.Design
import Mirvelta.Browse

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
