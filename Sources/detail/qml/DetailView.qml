import QtQuick
import Mirvelta.Design

// The page of one title, given the store, the title and an optional resume point. Its versions,
// seasons and credits come with the title-page subsystem; until then it shows the title's backdrop,
// its name and an empty state. Escape closes the page.
FocusScope {
    id: page
    required property QtObject library
    required property var title
    property var resume: null
    // The view state the page starts with: nothing loaded, chosen or failed.
    readonly property int episodesPerPage: 20
    property var versions: []
    property var season: null
    property var episode: null
    property var chosenVersion: null
    property string failure: ""
    property var trailer: null
    property var episodePreview: null
    property int loadAttempt: 0
    property int episodePage: 0

    focus: true
    Component.onCompleted: forceActiveFocus()
    Keys.onEscapePressed: page.library.selection = null

    Rectangle {
        anchors.fill: parent
        color: Design.ink
    }
    Artwork {
        id: art
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: Math.min(parent.height * 0.46, width * 9 / 16)
        url: page.title ? page.title.backdropUrl : ""
        fallback: page.title ? page.title.posterUrl : ""
        symbol: page.title && page.title.isSeries ? "tv" : "film"
        fullSize: true
        landscape: true
        opacity: 0.55
    }
    Rectangle {
        anchors.fill: art
        gradient: Gradient {
            GradientStop { position: 0.3; color: "transparent" }
            GradientStop { position: 1.0; color: Design.ink }
        }
    }
    PageHeading {
        id: heading
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: art.bottom
        anchors.leftMargin: 26
        anchors.rightMargin: 26
        title: page.title ? (page.title.hasFaTitle ? page.title.faTitle : Design.asciiDigits(page.title.title)) : ""
        elide: Text.ElideRight
    }
    Text {
        id: subtitle
        anchors.left: heading.left
        anchors.top: heading.bottom
        anchors.topMargin: 6
        text: page.title ? page.title.subtitle : ""
        textFormat: Text.PlainText
        font: Design.bodyFont(13)
        color: Design.quiet
    }
    EmptyState {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: subtitle.bottom
        anchors.bottom: parent.bottom
        icon: page.title && page.title.isSeries ? "tv" : "film"
        title: "به‌زودی"
    }
}
