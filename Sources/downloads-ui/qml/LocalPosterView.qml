import QtQuick
import Mirvelta.Design
import Mirvelta.DownloadsUI

// The small portrait poster at the start of a download card: the poster file stored in the offline
// folder once decoded, else the catalogue's poster, else a symbol on a dark tile. Decorative (the
// card carries the title).
Item {
    id: poster
    // The poster file in the offline folder (a file URL), or empty.
    property url localUrl
    // The catalogue's poster, or empty (offline files have none).
    property url remoteUrl
    // "tv" for a series, "film" otherwise.
    property string symbol: "film"
    readonly property bool showsLocal: loader.hasImage
    readonly property bool showsRemote: !loader.hasImage && remote.visible

    width: 52
    height: 78
    implicitWidth: 52
    implicitHeight: 78
    Accessible.ignored: true

    LocalPosterLoader {
        id: loader
        localUrl: poster.localUrl
    }

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Qt.rgba(0.11, 0.13, 0.12, 1)
    }
    ArtworkPicture {
        objectName: "localPicture"
        anchors.fill: parent
        visible: loader.hasImage
        radius: 7
        image: loader.image
    }
    Artwork {
        id: remote
        objectName: "remoteArtwork"
        anchors.fill: parent
        visible: !loader.hasImage && poster.remoteUrl.toString() !== ""
        url: poster.remoteUrl
        symbol: poster.symbol
        radius: 7
    }
    Icon {
        objectName: "posterSymbol"
        anchors.centerIn: parent
        visible: !loader.hasImage && !remote.visible
        name: poster.symbol
        size: 18
        weight: Font.Light
        color: Qt.rgba(1, 1, 1, 0.24)
    }
    // Drawn inside the edge, over the picture; takes no input.
    Rectangle {
        anchors.fill: parent
        radius: 7
        color: "transparent"
        border.width: 1
        border.color: Design.rule
    }
}
