import QtQuick
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.Detail

// Titles like this one: portrait cards in a sideways strip, built as they scroll into view; a card
// opens its own title page in place of this one.
ColumnLayout {
    id: shelf
    required property QtObject detail

    spacing: 12

    Text {
        text: DetailTexts.relatedHeading
        textFormat: Text.PlainText
        font: Design.headingFont(21)
        color: "white"
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    ListView {
        id: strip
        objectName: "relatedStrip"
        Layout.fillWidth: true
        implicitHeight: probe.implicitHeight
        orientation: ListView.Horizontal
        spacing: 13
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: shelf.detail.relatedRows
        delegate: TitleCard {
            // The card's own property, made required: a new property of the same name would
            // leave the card drawing an empty title.
            required title
            objectName: "relatedCard"
            width: 137
            onClicked: shelf.detail.library.open(title)
        }
    }

    // One card's height, so that the strip fits its cards exactly.
    TitleCard {
        id: probe
        visible: false
        enabled: false
        width: 137
    }
}
