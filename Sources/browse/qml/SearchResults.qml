import QtQuick
import QtQuick.Controls
import Mirvelta.Design
import Mirvelta.Browse

// The results area of the search page: exactly one of the idle grid or prompt, the quick
// suggestions or a small progress indicator while the first page is pending, the results grid with
// its load-more footer, the failure block with its retry, and the no-results block.
Item {
    id: area
    required property SearchViewModel search

    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (area.search.view) {
            case "idle": return idleGrid
            case "prompt": return prompt
            case "grid": return resultsGrid
            case "failure": return failure
            case "noResults": return noResults
            case "suggestions": return suggestionPanel
            }
            return pending
        }
    }

    Component {
        id: idleGrid
        GridPage {
            objectName: "idleGrid"
            titles: area.search.idleTitles
            heading: BrowseTexts.idleHeading
            // The field and filters stand above the area: no band to leave free here.
            topInset: 0
            onActivated: (title) => area.search.open(title)
        }
    }
    Component {
        id: prompt
        EmptyState {
            objectName: "searchPrompt"
            icon: "magnifyingglass"
            title: BrowseTexts.searchTitle
            message: BrowseTexts.searchPrompt
        }
    }
    Component {
        id: resultsGrid
        GridPage {
            objectName: "resultsGrid"
            titles: area.search.results
            heading: area.search.gridHeading
            topInset: 0
            onActivated: (title) => area.search.open(title)
            footer: area.search.footerShown ? loadMore : null
        }
    }
    Component {
        id: loadMore
        Item {
            implicitHeight: moreButton.implicitHeight
            Button {
                id: moreButton
                objectName: "loadMoreButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: area.search.footerTitle
                enabled: !area.search.loading
                font: Design.bodyFont(13)
                onClicked: area.search.loadMore()
            }
        }
    }
    Component {
        id: failure
        EmptyState {
            objectName: "searchFailure"
            icon: "wifi.exclamationmark"
            title: BrowseTexts.unavailableTitle
            message: area.search.failure
            hasRetry: true
            onRetry: area.search.retry()
        }
    }
    Component {
        id: noResults
        EmptyState {
            objectName: "searchNoResults"
            icon: "magnifyingglass"
            title: BrowseTexts.noResultsTitle
            message: area.search.noResultsText
        }
    }
    Component {
        id: pending
        Item {
            objectName: "searchPending"
            BusyIndicator {
                anchors.centerIn: parent
                width: 28
                height: 28
                running: true
            }
        }
    }
    Component {
        id: suggestionPanel
        Flickable {
            objectName: "suggestionPanel"
            contentHeight: panel.implicitHeight + 8 + 92
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            contentWidth: width
            Column {
                id: panel
                // Anchored, so that the panel keeps to the leading (right) edge.
                anchors.left: parent.left
                anchors.leftMargin: 28
                y: 8
                width: Math.min(560, parent.width - 56)
                spacing: 14
                Item {
                    width: parent.width
                    height: Math.max(heading.implicitHeight, busy.height)
                    Text {
                        id: heading
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: BrowseTexts.quickSuggestions
                        font: Design.headingFont(19)
                        color: "white"
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        BusyIndicator {
                            id: busy
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            running: true
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: BrowseTexts.searching
                            font: Design.bodyFont(12)
                            color: Design.quiet
                        }
                    }
                }
                Column {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: area.search.suggestions
                        SuggestionRow {
                            objectName: "suggestionRow"
                            width: parent.width
                            onClicked: area.search.open(title)
                        }
                    }
                }
            }
        }
    }
}
