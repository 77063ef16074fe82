import QtQuick
import Mirvelta.Design
import Mirvelta.Player

// The subtitle drawer: off, then one row per subtitle track in track order, the one shown checked.
// A click keeps the drawer open.
Column {
    id: panel
    required property var player

    width: 220
    padding: 16
    spacing: 9
    LayoutMirroring.enabled: true
    LayoutMirroring.childrenInherit: true

    Text {
        width: panel.width - 32
        text: WindowTexts.subtitles
        textFormat: Text.PlainText
        font: Design.headingFont(15)
        color: "white"
        bottomPadding: 3
        Accessible.role: Accessible.Heading
    }
    SelectionLabel {
        objectName: "subtitleOff"
        width: panel.width - 32
        text: WindowTexts.subtitlesOff
        selected: panel.player.selectedCaption === undefined
        onClicked: panel.player.selectCaption(0)
    }
    Repeater {
        model: panel.player.captionChoices
        SelectionLabel {
            required property var modelData
            required property int index
            objectName: "subtitle" + index
            width: panel.width - 32
            text: modelData.text
            selected: panel.player.selectedCaption !== undefined && panel.player.selectedCaption.id === modelData.value
            onClicked: panel.player.selectCaption(modelData.value)
        }
    }
}
