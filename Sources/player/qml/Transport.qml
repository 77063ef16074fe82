import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design

// One round icon button of the player's chrome: a symbol on a clear disc, or black on a white one
// when prominent (play or pause). Its label is both its accessible name and its tooltip. A click,
// or `press()` from a keyboard shortcut, runs `perform` and then reveals the chrome.
T.Button {
    id: control
    required property var chrome
    property string symbol
    property string label
    // The symbol's point size.
    property real size: 15
    property bool prominent: false
    property var perform: function () {}

    // The shortcuts call it with the chrome faded (and so disabled); they have their own enabling.
    function press() {
        control.perform()
        control.chrome.reveal()
    }

    implicitWidth: prominent ? 38 : 31
    implicitHeight: 38
    padding: 0
    // Keyboard focus comes by Tab only, so the Space shortcut never also presses a focused button.
    focusPolicy: Qt.TabFocus
    text: label
    Accessible.name: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.delay: 600
    ToolTip.text: label

    onClicked: press()
    Keys.onReturnPressed: press()
    Keys.onEnterPressed: press()

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: control.symbol
            size: control.size
            weight: Font.Medium
            color: control.prominent ? "black" : "white"
            opacity: control.enabled ? 1 : 0.4
        }
    }
    background: Rectangle {
        implicitWidth: control.implicitWidth
        implicitHeight: control.implicitHeight
        anchors.centerIn: parent
        width: control.prominent ? 38 : 31
        height: width
        radius: width / 2
        color: control.prominent ? "white" : (control.down ? Qt.rgba(1, 1, 1, 0.14) : "transparent")
    }
    FocusRing {
        controlRadius: control.height / 2
    }
}
