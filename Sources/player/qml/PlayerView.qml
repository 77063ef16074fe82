import QtQuick
import Mirvelta.Design
import Mirvelta.Player

// The full-window player for one playback; its close control and Escape emit `close`.
// Until the player window's chrome lands it shows the picture and its close control.
FocusScope {
    id: view
    required property var player
    signal close()
    // The view state the player starts with.
    property bool controlsShown: true
    property bool fullScreen: false

    focus: true
    Component.onCompleted: forceActiveFocus()
    Keys.onEscapePressed: view.close()

    Rectangle {
        anchors.fill: parent
        color: "black"
    }
    // The picture of the playback (black until its first frame, and on a scene graph without
    // OpenGL).
    VideoLayer {
        objectName: "videoLayer"
        anchors.fill: parent
        engine: view.player ? view.player.av : null
    }
    // The surface takes every click, so nothing under the player reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
    }
    RoundButton {
        objectName: "playerClose"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 20
        anchors.topMargin: 20
        size: 36
        symbol: "xmark"
        onClicked: view.close()
    }
}
