import QtQuick
import Mirvelta.App

// The wordmark band at the top of the content: the image, when it read, in a 98 × 22 frame at
// the top centre of a 33-point band. It never takes a click.
Item {
    id: header
    height: 33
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
