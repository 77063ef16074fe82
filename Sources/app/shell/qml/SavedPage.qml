import QtQuick
import Mirvelta.App
import Mirvelta.Design
import Mirvelta.Browse

// The watchlist page: the saved titles, newest first, as a poster grid; with none saved, the
// page's heading over the empty-watchlist block.
Item {
    id: page
    required property Library library
    signal open(var title)

    readonly property bool empty: page.library.saved.count === 0

    Loader {
        anchors.fill: parent
        sourceComponent: page.empty ? emptyPage : grid
    }
    Component {
        id: grid
        GridPage {
            objectName: "savedGrid"
            titles: page.library.saved
            heading: Texts.savedHeading
            onActivated: (title) => page.open(title)
        }
    }
    Component {
        id: emptyPage
        Item {
            objectName: "savedEmpty"
            PageHeading {
                id: heading
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.leftMargin: 28
                anchors.topMargin: 56
                title: Texts.savedHeading
            }
            EmptyState {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: heading.bottom
                anchors.bottom: parent.bottom
                anchors.margins: 28
                icon: "bookmark"
                title: Texts.savedEmptyTitle
                message: Texts.savedEmptyMessage
            }
        }
    }
}
