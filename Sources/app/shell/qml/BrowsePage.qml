import QtQuick
import QtQuick.Controls
import Mirvelta.App
import Mirvelta.Design
import Mirvelta.Browse

// The film or series page: the browse catalogue's films or series as a poster grid once loaded,
// the failure block with a retry while its last load failed, and a progress indicator until then.
// Each time the page is shown (or its kind changes) it asks the store for the browse catalogue;
// the store's throttle makes a repeat after a recent success do nothing.
Item {
    id: page
    required property Library library
    // "movie" or "series".
    required property string kind
    signal open(var title)

    readonly property var browse: page.library.browse
    readonly property bool loaded: page.browse !== null && page.browse !== undefined
    // "grid", "failure" or "loading".
    readonly property string state_: page.loaded ? "grid" : (page.library.browseError !== "" ? "failure" : "loading")

    property bool completed: false
    Component.onCompleted: {
        page.completed = true
        page.library.startLoadBrowse()
    }
    // The kind's first value arrives while the page is built; only a later change loads again.
    onKindChanged: if (page.completed) page.library.startLoadBrowse()

    Loader {
        anchors.fill: parent
        sourceComponent: page.state_ === "grid" ? grid : (page.state_ === "failure" ? failure : loading)
    }
    Component {
        id: grid
        GridPage {
            objectName: "browseGrid"
            titles: page.kind === "series" ? page.browse.series : page.browse.movies
            heading: page.kind === "series" ? Texts.seriesHeading : Texts.moviesHeading
            onActivated: (title) => page.open(title)
        }
    }
    Component {
        id: failure
        EmptyState {
            objectName: "browseFailure"
            icon: "wifi.exclamationmark"
            title: Texts.browseFailed
            message: page.library.browseError
            hasRetry: true
            onRetry: page.library.startLoadBrowse()
        }
    }
    Component {
        id: loading
        Item {
            objectName: "browseLoading"
            BusyIndicator {
                anchors.centerIn: parent
                running: true
            }
        }
    }
}
