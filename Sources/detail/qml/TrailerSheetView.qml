import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Detail
import Mirvelta.Player

// The trailer of a title in a sheet over its page: a header with the close button, and the video
// area (at least 720 × 405) showing the trailer with a small control row, its failure, or a
// progress indicator while its address resolves. Escape closes the sheet, not the page.
FocusScope {
    id: view
    required property QtObject library
    required property string title
    required property string trailerURL
    signal dismiss()

    readonly property QtObject sheet: sheetState

    TrailerSheet {
        id: sheetState
        library: view.library
        title: view.title
        trailerURL: view.trailerURL
    }

    focus: true
    Component.onCompleted: {
        forceActiveFocus()
        sheetState.start()
    }
    Component.onDestruction: sheetState.close()
    Keys.onEscapePressed: view.dismiss()
    // The sheet is modal: while it holds the focus, no window shortcut acts under it (back, the
    // menu, search, the View menu's commands would change what lies beneath it or open over it).
    // Their keys come here as plain presses and do nothing; quitting still quits.
    Keys.onShortcutOverride: event => event.accepted = !event.matches(StandardKey.Quit)

    // Tab walks the sheet's own controls and comes round: past the last to the first, and with
    // Shift past the first to the last, never onto the page beneath. Qt moves the focus before the
    // sheet could see the key, so the focus is brought back once it has left.
    property Item focusInside: null
    property bool focusForward: true
    Connections {
        target: view.Window.window
        function onActiveFocusItemChanged() {
            const item = view.Window.activeFocusItem
            if (!item)
                return
            if (Design.within(item, view)) {
                view.focusInside = item
                return
            }
            view.focusForward = !view.focusInside || view.focusInside.nextItemInFocusChain(true) === item
            focusFence.restart()
        }
    }
    // Later, not inside the focus change: the sheet may be on its way out, and then the page
    // beneath rightly takes the focus.
    Timer {
        id: focusFence
        interval: 0
        onTriggered: {
            const item = view.Window.activeFocusItem
            if (!view.visible || !view.Window.window || !item || Design.within(item, view))
                return
            const inside = []
            for (let next = view.nextItemInFocusChain(true); next && next !== view && Design.within(next, view)
                 && inside.indexOf(next) < 0; next = next.nextItemInFocusChain(true))
                inside.push(next)
            if (inside.length === 0)
                view.forceActiveFocus(Qt.TabFocusReason)
            else
                inside[view.focusForward ? 0 : inside.length - 1].forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // The page behind takes no clicks; a click beside the sheet changes nothing.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }
    }

    Rectangle {
        id: card
        objectName: "trailerSheet"
        anchors.centerIn: parent
        width: Math.max(720, Math.min(parent.width - 80, 960))
        height: column.implicitHeight
        color: Design.ink
        radius: 12
        clip: true

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: headerRow.implicitHeight + 24
                color: Design.panel
                RowLayout {
                    id: headerRow
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    Text {
                        objectName: "trailerHeader"
                        Layout.fillWidth: true
                        text: sheetState.header
                        textFormat: Text.PlainText
                        font: Design.headingFont(15)
                        color: "white"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    T.AbstractButton {
                        id: closeButton
                        objectName: "trailerClose"
                        implicitWidth: 28
                        implicitHeight: 28
                        Accessible.role: Accessible.Button
                        Accessible.name: DetailTexts.closeTrailer
                        onClicked: view.dismiss()
                        Keys.onReturnPressed: closeButton.clicked()
                        Keys.onEnterPressed: closeButton.clicked()
                        FocusRing {
                            controlRadius: 14
                        }
                        background: Rectangle {
                            radius: 14
                            color: closeButton.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                        }
                        contentItem: Item {
                            Icon {
                                anchors.centerIn: parent
                                name: "xmark"
                                size: 12
                                weight: Font.DemiBold
                                color: "white"
                            }
                        }
                    }
                }
            }

            Rectangle {
                id: videoArea
                objectName: "trailerVideoArea"
                Layout.fillWidth: true
                Layout.minimumWidth: 720
                implicitHeight: Math.max(405, width * 9 / 16)
                color: "black"

                Item {
                    objectName: "trailerPlaying"
                    anchors.fill: parent
                    visible: sheetState.phase === "playing"
                    VideoLayer {
                        objectName: "trailerVideo"
                        anchors.fill: parent
                        engine: sheetState.engine
                    }
                    // The small control row: play or pause, and the seek bar.
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: controls.implicitHeight + 20
                        color: Qt.rgba(0, 0, 0, 0.45)
                        RowLayout {
                            id: controls
                            anchors.fill: parent
                            anchors.margins: 10
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            LayoutMirroring.enabled: false
                            LayoutMirroring.childrenInherit: true
                            spacing: 12
                            RoundButton {
                                objectName: "trailerPlayPause"
                                Layout.alignment: Qt.AlignVCenter
                                size: 32
                                symbol: sheetState.paused ? "play.fill" : "pause.fill"
                                Accessible.name: sheetState.paused ? DetailTexts.playTrailer : DetailTexts.pauseTrailer
                                onClicked: sheetState.togglePlay()
                            }
                            PlaybackTimeline {
                                objectName: "trailerTimeline"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                duration: sheetState.duration
                                position: sheetState.position
                                buffered: sheetState.buffered
                                onSeek: seconds => sheetState.seek(seconds)
                            }
                        }
                    }
                }

                EmptyState {
                    objectName: "trailerFailure"
                    anchors.centerIn: parent
                    visible: sheetState.phase === "failed"
                    icon: "film"
                    title: DetailTexts.trailerUnavailable
                    message: sheetState.failure
                }

                BusyIndicator {
                    objectName: "trailerResolving"
                    anchors.centerIn: parent
                    visible: sheetState.phase === "resolving"
                    running: visible
                }
            }
        }
    }
}
