import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Player

// The settings drawer, a grouped column: the versions of the episode playing (with a version), the
// frame choice, the speed and, where there is one, the audio choice.
Column {
    id: panel
    required property var chrome
    required property var player
    readonly property real inner: width - 32

    width: 342
    padding: 16
    spacing: 14
    LayoutMirroring.enabled: true
    LayoutMirroring.childrenInherit: true

    // Full width, so the text's own right-to-left alignment puts the heading at the leading edge;
    // a column does not move its children to the mirrored side.
    component Heading: Text {
        width: panel.inner
        textFormat: Text.PlainText
        font: Design.systemFont(12, Font.DemiBold)
        color: Qt.rgba(1, 1, 1, 0.6)
        Accessible.role: Accessible.Heading
    }
    component Group: Rectangle {
        width: panel.inner
        radius: 9
        color: Qt.rgba(1, 1, 1, 0.05)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    // A labelled row of the group: the label at the leading end, the control at the trailing end.
    component Field: Item {
        id: field
        property string label
        default property alias control: holder.data
        width: panel.inner - 24
        height: Math.max(32, holder.childrenRect.height)
        Text {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: field.label
            textFormat: Text.PlainText
            font: Design.bodyFont(13)
            color: "white"
        }
        Item {
            id: holder
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }

    // The versions of this episode.
    Column {
        objectName: "versionSection"
        visible: panel.player.variant !== undefined
        spacing: 6
        Heading { text: WindowTexts.versionSection }
        Group {
            height: versionScroll.height + 16
            ScrollView {
                id: versionScroll
                objectName: "versionScroll"
                x: 8
                y: 8
                width: parent.width - 16
                height: Math.min(versions.implicitHeight, 192)
                contentWidth: availableWidth
                enabled: !panel.player.loading
                VersionList {
                    id: versions
                    objectName: "versionList"
                    width: versionScroll.availableWidth
                    options: panel.player.versions
                    selectedID: panel.player.variant !== undefined ? panel.player.variant.id : ""
                    onSelect: (variant) => {
                        panel.chrome.selectVersion(variant)
                        panel.chrome.reveal()
                    }
                }
            }
        }
    }

    Group {
        height: fields.height + 12
        Column {
            id: fields
            x: 12
            y: 6
            Field {
                label: WindowTexts.frame
                Row {
                    id: frame
                    objectName: "framePicker"
                    spacing: 2
                    Repeater {
                        model: [{ value: false, text: WindowTexts.frameFit },
                                { value: true, text: WindowTexts.frameFill }]
                        T.AbstractButton {
                            id: segment
                            required property var modelData
                            readonly property bool selected: panel.chrome.fill === modelData.value
                            objectName: modelData.value ? "frameFill" : "frameFit"
                            implicitWidth: segmentText.implicitWidth + 20
                            implicitHeight: 28
                            focusPolicy: Qt.TabFocus
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: modelData.text
                            Accessible.checked: selected
                            onClicked: {
                                panel.chrome.fill = modelData.value
                                panel.chrome.reveal()
                            }
                            Keys.onReturnPressed: segment.clicked()
                            background: Rectangle {
                                radius: 7
                                color: segment.selected ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0.06)
                            }
                            contentItem: Text {
                                id: segmentText
                                text: segment.modelData.text
                                textFormat: Text.PlainText
                                font: Design.bodyFont(12)
                                color: "white"
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            FocusRing { controlRadius: 7 }
                        }
                    }
                }
            }
            Field {
                label: WindowTexts.speed
                ChoiceMenu {
                    objectName: "speedPicker"
                    width: 110
                    choices: panel.player.speedChoices
                    current: panel.player.rate
                    onChoose: (value) => {
                        panel.player.setRate(value)
                        panel.chrome.reveal()
                    }
                }
            }
            Field {
                visible: panel.player.audioPicker !== "none"
                label: WindowTexts.audio
                ChoiceMenu {
                    objectName: "audioPicker"
                    width: 170
                    choices: panel.player.audioChoices
                    current: panel.player.audioPicker === "native"
                             ? (panel.player.selectedNativeAudio !== undefined ? panel.player.selectedNativeAudio.id : -1)
                             : Math.max(0, panel.player.selectedAudio)
                    onChoose: (value) => {
                        if (panel.player.audioPicker === "native")
                            panel.player.selectNativeAudio(value)
                        else if (panel.player.audioPicker === "service")
                            panel.player.setAudio(value)
                        panel.chrome.reveal()
                    }
                }
            }
        }
    }
}
