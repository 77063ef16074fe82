import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.Detail

// The page of one title, given the store, the title and the resume point it was opened with: the
// head, then the error card, the loading row, or the season and episode panel, the version panel,
// the synopsis, the credits and the related titles. Its state and tasks live in `detail`; the page
// is built afresh for every title. Escape closes it while it is the top layer.
FocusScope {
    id: page
    required property QtObject library
    required property var title
    property var resume: null
    property int episodesPerPage: 20

    readonly property QtObject detail: pageState
    readonly property int episodePage: pageState.episodePage
    readonly property int loadAttempt: pageState.loadAttempt

    // The window keeps the desktop's own title bar, so the band the wordmark lies in is the top
    // of the content; the column's padding starts under it.
    readonly property real topPadding: Design.wordmarkBand + 56
    readonly property real bottomPadding: 32

    DetailState {
        id: pageState
        library: page.library
        title: page.title
        resume: page.resume
        episodesPerPage: page.episodesPerPage
    }

    focus: true
    Component.onCompleted: {
        forceActiveFocus()
        pageState.start()
    }
    // Under the player or the trailer sheet, Escape belongs to them.
    Keys.onEscapePressed: {
        if (!page.library.player && !pageState.activeTrailer)
            page.library.selection = null
    }

    Rectangle {
        anchors.fill: parent
        color: Design.ink
    }

    Flickable {
        id: scroller
        objectName: "detailScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + page.topPadding + page.bottomPadding
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            width: Math.max(0, Math.min(960, scroller.width - 56))
            x: (scroller.width - width) / 2
            y: page.topPadding
            spacing: 20

            DetailHero {
                objectName: "hero"
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                detail: pageState
                title: page.title
            }

            // The error card, in place of every section after the head.
            Rectangle {
                objectName: "errorCard"
                visible: pageState.failed
                Layout.fillWidth: true
                implicitHeight: errorRow.implicitHeight + 28
                radius: 10
                color: Design.panel
                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 12
                    Icon {
                        Layout.alignment: Qt.AlignVCenter
                        name: "exclamationmark.circle"
                        size: 15
                        color: Design.lime
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        text: pageState.failure
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Design.bodyFont(13)
                        color: Design.quiet
                        horizontalAlignment: Text.AlignLeft
                    }
                    SurfaceButton {
                        objectName: "retryButton"
                        Layout.alignment: Qt.AlignVCenter
                        text: DetailTexts.retryVersions
                        onClicked: pageState.retry()
                    }
                }
            }

            // While the versions load.
            Item {
                objectName: "loadingRow"
                visible: !pageState.failed && !pageState.loaded
                Layout.fillWidth: true
                implicitHeight: Math.max(66, loadingContent.implicitHeight)
                Row {
                    id: loadingContent
                    anchors.centerIn: parent
                    spacing: 10
                    BusyIndicator {
                        anchors.verticalCenter: parent.verticalCenter
                        running: parent.parent.visible
                        implicitWidth: 20
                        implicitHeight: 20
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: DetailTexts.loadingVersions
                        textFormat: Text.PlainText
                        font: Design.bodyFont(13)
                        color: Design.quiet
                    }
                }
            }

            EpisodePanel {
                objectName: "episodePanel"
                visible: pageState.loaded && !pageState.failed && pageState.showsEpisodePanel
                Layout.fillWidth: true
                detail: pageState
            }

            VersionPanel {
                objectName: "versionPanel"
                visible: pageState.loaded && !pageState.failed
                Layout.fillWidth: true
                detail: pageState
            }

            SynopsisSection {
                objectName: "synopsisSection"
                visible: pageState.loaded && !pageState.failed && pageState.synopsis !== ""
                Layout.fillWidth: true
                detail: pageState
            }

            CreditsSection {
                objectName: "creditsSection"
                visible: pageState.loaded && !pageState.failed
                         && (pageState.creditGenres.length + pageState.creditDirectors.length + pageState.creditCast.length) > 0
                Layout.fillWidth: true
                detail: pageState
            }

            RelatedShelf {
                objectName: "relatedShelf"
                visible: pageState.loaded && !pageState.failed && pageState.relatedRows.count > 0
                Layout.fillWidth: true
                Layout.topMargin: 4
                detail: pageState
            }
        }
    }

    // The trailer's sheet over the page while the page shows a trailer: a new sheet for each press.
    // It lies in the window's overlay, so that its dim covers everything the window draws under it
    // (the floating menu, the back button, the wordmark), not only this page.
    Loader {
        id: trailerLoader
        objectName: "trailerLoader"
        parent: page.Overlay.overlay
        anchors.fill: parent
        active: !!pageState.activeTrailer
        onActiveChanged: if (!active) page.forceActiveFocus()
        sourceComponent: TrailerSheetView {
            library: page.library
            title: page.title.title
            trailerURL: pageState.activeTrailer ? pageState.activeTrailer.url : ""
            onDismiss: pageState.dismissTrailer()
        }
    }
}
