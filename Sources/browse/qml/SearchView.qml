import QtQuick
import QtQuick.Controls
import Mirvelta.Design
import Mirvelta.Browse

// The search page, given the store: the search field, the filter bar, the person banner while a
// person's works are listed, and the results. Its state lives in `search` while the page is shown
// and starts afresh each time the page is built.
Item {
    id: page
    required property QtObject library
    readonly property alias search: searchState

    // Under the wordmark's band, as every page's first row.
    readonly property real wordmarkBand: Design.wordmarkBand

    SearchViewModel {
        id: searchState
        objectName: "searchModel"
        library: page.library
    }
    Component.onCompleted: searchState.appear()

    Column {
        id: controls
        anchors.left: parent.left
        anchors.right: parent.right
        y: page.wordmarkBand + 22
        spacing: 12
        Item {
            width: parent.width
            height: field.height
            SearchField {
                id: field
                anchors.left: parent.left
                anchors.leftMargin: 28
                search: searchState
            }
        }
        SearchFilterBar {
            objectName: "filterBar"
            width: parent.width
            search: searchState
        }
        Item {
            width: parent.width
            height: banner.height
            visible: searchState.hasPerson
            PersonBanner {
                id: banner
                objectName: "personBanner"
                anchors.left: parent.left
                anchors.leftMargin: 28
                search: searchState
            }
        }
    }
    SearchResults {
        objectName: "searchResults"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: controls.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        search: searchState
    }
}
