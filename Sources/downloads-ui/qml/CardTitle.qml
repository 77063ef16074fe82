import QtQuick
import Mirvelta.Design

// A card's title: digits folded to ASCII, one line, cut at its end.
Text {
    property string title
    text: Design.asciiDigits(title)
    font: Design.systemFont(14.5, Font.DemiBold)
    color: Qt.rgba(1, 1, 1, 0.95)
    elide: Text.ElideRight
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    Accessible.ignored: true
}
