import QtQuick
import Mirvelta.Design

// A page's title heading. The page places and colours it.
Text {
    id: heading
    property string title
    text: title
    textFormat: Text.PlainText
    font: Design.headingFont(31)
    color: "white"
    horizontalAlignment: Text.AlignLeft
    Accessible.role: Accessible.Heading
    Accessible.name: title
}
