import QtQuick
import Mirvelta.Design

// The home banner's art: a wide backdrop of sufficient resolution, else the poster upright over a
// blurred copy of itself, else the panel colour alone (and `unavailable` tells the owner).
Item {
    id: feature
    // A Title gadget (posterUrl, backdropUrl).
    property var title
    // The service client, asked for an alternative backdrop; none without it.
    property var api: null
    signal unavailable()

    readonly property bool showsBackdrop: loader.pictureAcceptable
    readonly property bool showsPoster: !loader.pictureAcceptable && loader.hasPoster
    readonly property int minimumWidth: loader.minimumWidth

    Accessible.ignored: true

    FeatureArtworkLoader {
        id: loader
        title: feature.title
        posterUrl: feature.title ? feature.title.posterUrl : ""
        backdropUrl: feature.title ? feature.title.backdropUrl : ""
        api: feature.api
        viewWidth: feature.width
        onUnavailable: feature.unavailable()
    }

    Rectangle {
        anchors.fill: parent
        color: Design.panel
    }
    ArtworkPicture {
        anchors.fill: parent
        image: loader.picture
        visible: opacity > 0
        opacity: feature.showsBackdrop ? 1 : 0
        Behavior on opacity {
            enabled: !Design.reduceMotion
            NumberAnimation { duration: 220; easing.type: Easing.BezierSpline; easing.bezierCurve: Design.easeOut }
        }
    }
    Item {
        anchors.fill: parent
        visible: opacity > 0
        opacity: feature.showsPoster ? 1 : 0
        Behavior on opacity {
            enabled: !Design.reduceMotion
            NumberAnimation { duration: 220; easing.type: Easing.BezierSpline; easing.bezierCurve: Design.easeOut }
        }
        ArtworkPicture {
            anchors.fill: parent
            image: loader.poster
            blurRadius: 32
            opacity: 0.48
        }
        ArtworkPicture {
            readonly property real frameHeight: feature.height * 0.9
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: Math.max(feature.width * 0.09, 32)
            height: frameHeight
            width: Math.min(0.72 * frameHeight, 250)
            image: loader.poster
            fit: true
            radius: 10
        }
    }
}
