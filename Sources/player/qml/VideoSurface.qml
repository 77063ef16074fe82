import QtQuick
import Mirvelta.Player

// The picture of the playback, scaled to fit or, with `fill`, to fill the frame (cropping). Where
// the window system can keep a window on top it also makes the picture-in-picture controller and
// hands it over once the surface is complete. While picture in picture runs, the small window
// draws the engine and this layer lets go of it (mpv draws through one context per core).
Item {
    id: surface
    property var player
    property bool fill: false
    signal pictureInPicture(PictureInPicture controller)

    Accessible.ignored: true

    VideoLayer {
        objectName: "videoLayer"
        anchors.fill: parent
        engine: controller.active ? null : surface.player
        fill: surface.fill
    }
    PictureInPicture {
        id: controller
        engine: surface.player
        fill: surface.fill
    }
    Component.onCompleted: {
        if (controller.supported)
            Qt.callLater(() => surface.pictureInPicture(controller))
    }
}
