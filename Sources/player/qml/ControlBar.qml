import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Player

// The floating control bar: the transport buttons centred, mute and volume at the left end, the
// drawers, picture in picture and full screen at the right end, and the seek bar below. It is laid
// out left to right although the window reads right to left, so time runs left to right. Its
// keyboard shortcuts stay live while the chrome is faded and idle with their row; each reveals the
// chrome after acting.
Rectangle {
    id: bar
    required property var chrome
    required property var player

    // Asked again whenever the player or the version playing changes.
    readonly property var previousEpisode: { bar.chrome.player; bar.player.variant; return bar.chrome.adjacentEpisode(false) }
    readonly property var nextEpisode: { bar.chrome.player; bar.player.variant; return bar.chrome.adjacentEpisode(true) }
    readonly property bool transportEnabled: !bar.player.loading && !bar.player.hasError

    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    implicitHeight: column.implicitHeight + 20
    radius: 19
    color: Qt.rgba(0, 0, 0, 0.78)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.17)

    Column {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 5

        Item {
            width: column.width
            height: 38

            Row {
                id: transportRow
                objectName: "transportRow"
                anchors.centerIn: parent
                spacing: 6
                enabled: bar.transportEnabled

                Transport {
                    id: previousButton
                    objectName: "previousEpisode"
                    chrome: bar.chrome
                    visible: bar.previousEpisode !== undefined
                    symbol: "backward.end.fill"
                    label: WindowTexts.previousEpisode
                    size: 12
                    perform: () => bar.chrome.selectVersion(bar.previousEpisode)
                }
                Transport {
                    id: backButton
                    objectName: "back15"
                    chrome: bar.chrome
                    symbol: "gobackward.15"
                    label: WindowTexts.back15
                    size: 20
                    perform: () => bar.player.seek(bar.player.position - 15)
                }
                Transport {
                    id: playButton
                    objectName: "playPause"
                    chrome: bar.chrome
                    symbol: bar.player.playing ? "pause.fill" : "play.fill"
                    label: bar.player.playing ? WindowTexts.pause : WindowTexts.play
                    size: 23
                    prominent: true
                    perform: () => bar.player.toggle()
                }
                Transport {
                    id: forwardButton
                    objectName: "forward15"
                    chrome: bar.chrome
                    symbol: "goforward.15"
                    label: WindowTexts.forward15
                    size: 20
                    perform: () => bar.player.seek(bar.player.position + 15)
                }
                Transport {
                    id: nextButton
                    objectName: "nextEpisode"
                    chrome: bar.chrome
                    visible: bar.nextEpisode !== undefined
                    symbol: "forward.end.fill"
                    label: WindowTexts.nextEpisode
                    size: 12
                    perform: () => bar.chrome.selectVersion(bar.nextEpisode)
                }
            }

            Row {
                id: sideRow
                anchors.fill: parent
                spacing: 5

                Transport {
                    id: muteButton
                    objectName: "mute"
                    chrome: bar.chrome
                    symbol: bar.player.muted ? "speaker.slash" : "speaker.wave.2"
                    label: bar.player.muted ? WindowTexts.unmute : WindowTexts.mute
                    perform: () => bar.player.setMuted(!bar.player.muted)
                }
                T.Slider {
                    id: volume
                    objectName: "volume"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 64
                    height: 18
                    from: 0
                    to: 1
                    focusPolicy: Qt.TabFocus
                    Accessible.name: WindowTexts.volume
                    // Moving it writes the player's volume (and the engine's); raising it unmutes.
                    onMoved: {
                        bar.player.volume = volume.value
                        if (volume.value > 0)
                            bar.player.setMuted(false)
                    }
                    Binding on value {
                        value: bar.player.muted ? 0 : bar.player.volume
                        restoreMode: Binding.RestoreNone
                    }
                    background: Rectangle {
                        x: volume.leftPadding
                        y: volume.topPadding + volume.availableHeight / 2 - height / 2
                        width: volume.availableWidth
                        height: 3
                        radius: 1.5
                        color: Qt.rgba(1, 1, 1, 0.22)
                        Rectangle {
                            width: volume.visualPosition * parent.width
                            height: parent.height
                            radius: 1.5
                            color: "white"
                        }
                    }
                    handle: Rectangle {
                        x: volume.leftPadding + volume.visualPosition * (volume.availableWidth - width)
                        y: volume.topPadding + volume.availableHeight / 2 - height / 2
                        width: 11
                        height: 11
                        radius: 5.5
                        color: "white"
                    }
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5

                DrawerButton {
                    id: subtitlesButton
                    objectName: "subtitlesDrawer"
                    chrome: bar.chrome
                    drawer: PlayerChrome.Subtitles
                    enabled: bar.player.hasCaptions
                    symbol: "captions.bubble"
                    label: WindowTexts.subtitles
                    size: 16
                    content: SubtitlePanel { player: bar.player }
                }
                DrawerButton {
                    id: settingsButton
                    objectName: "settingsDrawer"
                    chrome: bar.chrome
                    drawer: PlayerChrome.Settings
                    symbol: "slider.horizontal.3"
                    label: WindowTexts.settings
                    size: 16
                    content: SettingsPanel { chrome: bar.chrome; player: bar.player }
                }
                Transport {
                    id: pipButton
                    objectName: "pictureInPicture"
                    chrome: bar.chrome
                    visible: bar.chrome.pipAvailable || bar.chrome.pipActive
                    symbol: bar.chrome.pipActive ? "pip.exit" : "pip.enter"
                    label: bar.chrome.pipActive ? WindowTexts.pipExit : WindowTexts.pipEnter
                    perform: () => bar.chrome.togglePictureInPicture()
                }
                Transport {
                    id: fullScreenButton
                    objectName: "fullScreen"
                    chrome: bar.chrome
                    symbol: bar.chrome.fullScreen ? "arrow.down.right.and.arrow.up.left"
                                                  : "arrow.up.left.and.arrow.down.right"
                    label: bar.chrome.fullScreen ? WindowTexts.fullScreenExit : WindowTexts.fullScreenEnter
                    perform: () => bar.chrome.toggleFullScreen()
                }
            }
        }

        PlaybackTimeline {
            id: timeline
            objectName: "timeline"
            width: column.width
            duration: bar.player.duration
            position: bar.player.position
            buffered: bar.player.buffered
            enabled: bar.player.duration > 0 && !bar.player.loading && !bar.player.hasError
            onSeek: (seconds) => bar.player.seek(seconds)
            onEditingChanged: (editing) => {
                bar.chrome.editing = editing
                bar.chrome.reveal()
            }
        }
    }

    // The shortcuts of the bar, with their buttons' clicks.
    Shortcut {
        sequence: "Space"
        enabled: bar.transportEnabled
        onActivated: playButton.press()
    }
    Shortcut {
        sequence: "Left"
        enabled: bar.transportEnabled
        onActivated: backButton.press()
    }
    Shortcut {
        sequence: "Right"
        enabled: bar.transportEnabled
        onActivated: forwardButton.press()
    }
    Shortcut {
        sequence: "Shift+Left"
        enabled: bar.transportEnabled && bar.previousEpisode !== undefined
        onActivated: previousButton.press()
    }
    Shortcut {
        sequence: "Shift+Right"
        enabled: bar.transportEnabled && bar.nextEpisode !== undefined
        onActivated: nextButton.press()
    }
    Shortcut {
        sequence: "Ctrl+Alt+,"
        onActivated: settingsButton.press()
    }
    Shortcut {
        sequence: "Ctrl+Alt+P"
        enabled: bar.chrome.pipAvailable || bar.chrome.pipActive
        onActivated: pipButton.press()
    }
    Shortcut {
        sequence: "Ctrl+Alt+F"
        onActivated: fullScreenButton.press()
    }
}
