import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvelta.Design

// The blocking update prompt for the updater and the release it found: which version is ready,
// one button that downloads and installs it, and the installer's progress and status line.
Rectangle {
    id: prompt
    required property QtObject updates
    required property var release

    color: Design.ink

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(430, prompt.width - 40)
        height: stack.implicitHeight + 56
        radius: 22
        color: Design.panel
        border.width: 1
        border.color: Design.rule

        ColumnLayout {
            id: stack
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 28
            spacing: 15

            Icon {
                objectName: "updateSymbol"
                name: "arrow.down.circle"
                size: 29
                weight: Font.Medium
                color: Design.lime
            }
            Text {
                objectName: "updateTitle"
                Layout.fillWidth: true
                text: UpdateTexts.updateTitle
                textFormat: Text.PlainText
                font: Design.headingFont(24)
                color: "white"
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
            }
            Text {
                objectName: "versionLine"
                Layout.fillWidth: true
                text: UpdateTexts.updateVersionPrefix + (prompt.release ? prompt.release.version : "")
                      + UpdateTexts.updateVersionSuffix
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Design.quiet
                horizontalAlignment: Text.AlignLeft
            }
            Button {
                id: install
                objectName: "installButton"
                text: UpdateTexts.updateButton
                enabled: !prompt.updates.installing
                font: Design.headingFont(13)
                onClicked: prompt.updates.startInstall()
                focus: true
                contentItem: Text {
                    text: install.text
                    font: install.font
                    color: Design.ink
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 120
                    implicitHeight: 34
                    radius: 8
                    color: Design.lime
                    opacity: install.enabled ? (install.down ? 0.8 : 1) : 0.5
                }
            }
            // The default action: Return and Enter press the button while it is enabled.
            Shortcut {
                sequences: ["Return", "Enter"]
                enabled: install.enabled
                onActivated: install.clicked()
            }
            BusyIndicator {
                id: indicator
                objectName: "installIndicator"
                visible: prompt.updates.installing
                running: visible
                implicitWidth: 22
                implicitHeight: 22
                padding: 0
                Accessible.name: UpdateTexts.updateProgress
                // A turning arrow in the secondary colour; the style's own dots vanish on the card.
                contentItem: Icon {
                    name: "arrow.clockwise"
                    size: 20
                    color: Design.quiet
                    RotationAnimator on rotation {
                        from: 0
                        to: 360
                        duration: 1000
                        loops: Animation.Infinite
                        running: indicator.running
                    }
                }
            }
            Text {
                objectName: "installStatus"
                Layout.fillWidth: true
                // A line that changes as the installation goes: read out as a status.
                Accessible.role: Accessible.StatusBar
                Accessible.name: text
                visible: prompt.updates.message !== ""
                text: prompt.updates.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Design.quiet
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
