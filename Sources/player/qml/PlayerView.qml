import QtQuick
import Mirvelta.Design
import Mirvelta.Player

// The full-window view of one playback, from back to front: black, the video, the area whose
// double click toggles full screen, the loading or failure overlay, and the chrome (the header and
// the control bar), which fades out 3 s after each reveal while the video plays. Its view state
// lives in `chrome`; the header, the drawers and the next-episode card read and write it there and
// call `reveal()` after their actions.
FocusScope {
    id: view
    required property var player
    signal close()

    // The view state, as the header, bar and drawers use it.
    readonly property PlayerChrome chrome: viewState
    readonly property bool showChrome: viewState.showChrome
    readonly property alias chromeVisible: viewState.chromeVisible
    property alias panel: viewState.panel
    property alias editing: viewState.editing
    readonly property alias fullScreen: viewState.fullScreen
    property alias fill: viewState.fill
    readonly property alias pip: viewState.pip
    readonly property alias pipAvailable: viewState.pipAvailable
    readonly property alias pipActive: viewState.pipActive
    readonly property bool reduceMotion: Design.reduceMotion
    // The chrome column and its control bar.
    readonly property alias overlays: overlays
    readonly property alias controls: controls

    function reveal() { viewState.reveal() }
    function hideUnlessNeeded() { viewState.hideUnlessNeeded() }

    focus: true
    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: viewState.disappear()

    PlayerChrome {
        id: viewState
        player: view.player
        window: view.Window.window
        onCloseRequested: view.close()
    }

    Shortcut {
        sequence: "Escape"
        onActivated: viewState.escape()
    }

    // The body's whole rectangle takes the pointer: entering or leaving the control zone reveals
    // the chrome, leaving the window hides it.
    HoverHandler {
        id: hover
        onPointChanged: {
            if (hover.hovered)
                viewState.pointerMoved(hover.point.position.x, hover.point.position.y, view.width, view.height)
        }
        onHoveredChanged: {
            if (!hover.hovered)
                viewState.pointerLeft()
        }
    }

    // ---- 1: black ----
    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    // ---- 2: the video ----
    VideoSurface {
        id: surface
        objectName: "videoSurface"
        anchors.fill: parent
        player: view.player ? view.player.av : null
        fill: viewState.fill
        onPictureInPicture: (controller) => viewState.pip = controller
    }

    // ---- 3: the double-click area; it also keeps clicks from what lies under the player ----
    MouseArea {
        objectName: "doubleClickArea"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onDoubleClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                viewState.toggleFullScreen()
        }
    }

    // ---- 4a: loading ----
    Rectangle {
        id: loading
        objectName: "playerLoading"
        anchors.centerIn: parent
        visible: view.player.loading || view.player.waiting
        width: 28 + 36
        height: width
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.5)
        Accessible.role: Accessible.ProgressBar
        Accessible.name: WindowTexts.preparing
        Icon {
            anchors.centerIn: parent
            name: "arrow.clockwise"
            size: 22
            color: "white"
            RotationAnimator on rotation {
                running: loading.visible && !view.reduceMotion
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
    }

    // ---- 4b: the failure card ----
    EmptyState {
        objectName: "playerFailure"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        visible: !loading.visible && view.player.hasError
        icon: "exclamationmark.circle"
        title: WindowTexts.unavailable
        message: view.player.error
        hasRetry: true
        onRetry: view.player.retry()
    }

    // ---- 5: the chrome ----
    Item {
        id: chromeLayer
        objectName: "chromeLayer"
        anchors.fill: parent
        opacity: viewState.showChrome ? 1 : 0
        // Faded, it takes no clicks; its shortcuts stay live.
        enabled: viewState.showChrome
        Accessible.ignored: !viewState.showChrome
        Behavior on opacity {
            enabled: !view.reduceMotion
            NumberAnimation { duration: 210; easing.type: Easing.InOutQuad }
        }

        Column {
            id: overlays
            objectName: "overlays"
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.topMargin: viewState.fullScreen ? 22 : 48
            anchors.bottomMargin: 24

            // The header: the close button and the name at the leading (right) end.
            PlayerHeader {
                id: header
                objectName: "playerHeader"
                width: overlays.width
                chrome: viewState
                player: view.player
                onClose: view.close()
            }
            Item {
                width: overlays.width
                height: overlays.height - header.height - upNext.height - controls.height
            }
            // The next-episode card, at the leading end above the bar, while the countdown runs.
            Item {
                id: upNext
                width: overlays.width
                readonly property bool shown: view.player.upNextEpisode !== undefined
                height: shown ? card.height + 10 : 0
                UpNextCard {
                    id: card
                    objectName: "upNextCard"
                    anchors.right: parent.right
                    visible: upNext.shown || opacity > 0
                    opacity: upNext.shown ? 1 : 0
                    transform: Translate { y: upNext.shown ? 0 : 6 }
                    chrome: viewState
                    player: view.player
                    Behavior on opacity {
                        enabled: !view.reduceMotion
                        NumberAnimation { duration: 210; easing.type: Easing.InOutQuad }
                    }
                }
            }
            ControlBar {
                id: controls
                objectName: "controlBar"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(overlays.width, 820)
                chrome: viewState
                player: view.player
            }
        }
    }
}
