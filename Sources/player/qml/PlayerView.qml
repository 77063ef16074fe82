import QtQuick
import Mirvelta.Design

// The full-window player for one playback, with the close action its close control and Escape call.
// Video and controls come with the player subsystem; until then it is a dark surface with its
// close control.
FocusScope {
    id: view
    required property var player
    property var close: null
    // The view state the player starts with.
    property bool controlsShown: true
    property bool fullScreen: false

    function requestClose() {
        if (typeof view.close === "function")
            view.close()
    }

    focus: true
    Component.onCompleted: forceActiveFocus()
    Keys.onEscapePressed: view.requestClose()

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
        onClicked: view.requestClose()
    }
}
