import QtQuick
import QtQuick.Controls
import Mirvelta.Design
import Mirvelta.Player

// A control-bar button that opens one drawer: a popover tied to the button, shown while the
// chrome's `panel` holds this drawer. A click outside closes it (clearing `panel` only if it still
// holds this drawer, since the click may have opened the other one); Esc is the view's, whose
// steps close the drawer first.
Transport {
    id: button
    required property int drawer
    // The drawer's content.
    property Component content: null
    readonly property alias popup: popover

    perform: () => button.chrome.toggleDrawer(button.drawer)

    Popup {
        id: popover
        objectName: button.objectName + "Popover"
        readonly property real arrow: 8
        // Below the button where the window has room, else above it (the bar sits at the bottom).
        readonly property bool below: {
            const win = button.Window.window
            const origin = button.mapToItem(null, 0, button.height)
            return win ? origin.y + 2 + arrow + drawerContent.implicitHeight + 8 <= win.height : false
        }
        visible: button.chrome.panel === button.drawer
        modal: false
        focus: false
        // A press on the button itself is the button's toggle, not an outside click.
        closePolicy: Popup.CloseOnPressOutsideParent
        padding: 0
        topPadding: below ? arrow : 0
        bottomPadding: below ? 0 : arrow
        margins: 8
        x: (button.width - width) / 2
        y: below ? button.height + 2 : -height - 2
        onClosed: {
            if (button.chrome.panel === button.drawer)
                button.chrome.panel = PlayerChrome.NoPanel
        }
        background: Item {
            Glass {
                id: surface
                anchors.fill: parent
                anchors.topMargin: popover.topPadding
                anchors.bottomMargin: popover.bottomPadding
                radius: 12
            }
            // The arrow points at the button, on the edge facing it.
            Rectangle {
                width: popover.arrow * 1.6
                height: width
                rotation: 45
                x: button.mapToItem(popover.background, button.width / 2, 0).x - width / 2
                y: popover.below ? popover.arrow - height / 2 : parent.height - popover.arrow - height / 2
                z: -1
                color: Qt.rgba(0.125, 0.14, 0.135, 0.86)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.1)
            }
        }
        contentItem: Loader {
            id: drawerContent
            active: popover.visible
            sourceComponent: button.content
        }
    }
}
