import QtQuick
import Mirvelta.Design

// One poster, backdrop or still filling exactly its frame: a dark tile with a symbol at once, a
// quickly available picture when one arrives, a sharper one replacing it. Decorative.
Item {
    id: artwork
    property url url
    property url fallback
    property string symbol
    property bool fullSize: false
    property bool landscape: false
    // Rounds the frame's corners (cards clip their artwork to a rounded rectangle).
    property real radius: 0
    readonly property bool hasPicture: loader.hasPicture
    readonly property size pictureSize: front.imageSize

    clip: radius === 0
    Accessible.ignored: true

    ArtworkLoader {
        id: loader
        url: artwork.url
        fallback: artwork.fallback
        fullSize: artwork.fullSize
        landscape: artwork.landscape
        onPictureChanged: {
            if (animated && hasPicture && !Design.reduceMotion) {
                fade.restart()
            } else {
                fade.stop()
                front.opacity = 1
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: artwork.radius
        color: Qt.rgba(0.12, 0.14, 0.13, 1)
    }
    Icon {
        anchors.centerIn: parent
        visible: !loader.hasPicture || fade.running
        opacity: loader.hasPicture ? 1 - front.opacity : 1
        name: artwork.symbol
        size: 27
        weight: Font.Light
        color: Qt.rgba(1, 1, 1, 0.22)
    }
    ArtworkPicture {
        anchors.fill: parent
        radius: artwork.radius
        visible: fade.running
        image: loader.previousPicture
    }
    ArtworkPicture {
        id: front
        anchors.fill: parent
        radius: artwork.radius
        image: loader.picture
    }
    NumberAnimation {
        id: fade
        target: front
        property: "opacity"
        from: 0
        to: 1
        duration: 200
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Design.easeOut
    }
}
