import QtQuick
import QtQuick.Controls
import Mirvelta.Design

// A picker that shows its choice and opens a menu of the others: `choices` are {value, text}.
ComboBox {
    id: menu
    property var choices: []
    // The value in use; the menu shows it and never changes it itself.
    property var current
    signal choose(var value)

    model: choices
    textRole: "text"
    valueRole: "value"
    currentIndex: choices.findIndex(c => c.value === current)
    onActivated: (index) => menu.choose(choices[index].value)
    font: Design.bodyFont(13)
    palette.button: Qt.rgba(1, 1, 1, 0.08)
    palette.buttonText: "white"
    palette.text: "white"
    palette.window: Design.panel
    palette.base: Design.panel
    palette.highlight: Qt.rgba(1, 1, 1, 0.14)
    palette.highlightedText: "white"
    palette.light: Qt.rgba(1, 1, 1, 0.12)
    palette.mid: Qt.rgba(1, 1, 1, 0.18)
    palette.dark: "white"
    implicitHeight: 28

    contentItem: Text {
        leftPadding: 10
        rightPadding: menu.indicator ? menu.indicator.width + 4 : 10
        text: menu.displayText
        textFormat: Text.PlainText
        font: menu.font
        color: "white"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 7
        color: menu.down ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
}
