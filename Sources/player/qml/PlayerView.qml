import QtQuick
import Mirvelta.Design

// The full-window player for one playback; its close control and Escape emit `close`.
// Video and controls come with the player subsystem; until then it is a dark surface with its
// close control.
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
