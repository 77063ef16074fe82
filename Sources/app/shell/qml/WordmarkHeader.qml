import QtQuick
import Mirvelta.App
import Mirvelta.Design

// The wordmark band at the top of the content: the image, when it read, in a 98 × 22 frame at
// the top centre of the band. It never takes a click.
Item {
    id: header
    height: Design.wordmarkBand
    enabled: false

    Image {
        objectName: "wordmark"
        visible: Shell.wordmark.toString() !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        width: 98
        height: 22
        source: Shell.wordmark
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        Accessible.role: Accessible.Graphic
        Accessible.name: Texts.wordmarkLabel
    }
}
