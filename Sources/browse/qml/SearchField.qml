import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.Browse

// The search field: a fixed 360 × 44 panel with the search symbol, the text and, while there is
// any text (blanks count), a clear button that empties it and keeps the keyboard focus in it.
// Return does nothing of its own: the search follows the text.
Item {
    id: field
    required property SearchViewModel search
    readonly property alias input: input

    implicitWidth: 360
    implicitHeight: 44
    width: 360
    height: 44

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Design.panel
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 11
        Icon {
            name: "magnifyingglass"
            size: 15
            weight: Font.Medium
            color: input.activeFocus ? Design.lime : Design.quiet
        }
        TextField {
            id: input
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.fillHeight: true
            background: null
            padding: 0
            verticalAlignment: TextInput.AlignVCenter
            horizontalAlignment: TextInput.AlignLeft
            placeholderText: BrowseTexts.fieldPlaceholder
            placeholderTextColor: Design.quiet
            font: Design.bodyFont(15)
            color: "white"
            selectByMouse: true
            Accessible.name: BrowseTexts.fieldPlaceholder
            text: field.search.query
            // The model may keep less than was typed (its length cap); the field shows what it kept.
            onTextEdited: {
                field.search.query = text
                if (text !== field.search.query)
                    text = field.search.query
            }
            onActiveFocusChanged: field.search.searchFocused = activeFocus
            Connections {
                target: field.search
                function onSearchFocusedChanged() {
                    if (field.search.searchFocused && !input.activeFocus)
                        input.forceActiveFocus()
                }
                function onStateChanged() {
                    if (input.text !== field.search.query)
                        input.text = field.search.query
                }
            }
        }
        AbstractButton {
            id: clear
            objectName: "clearQueryButton"
            visible: field.search.query !== ""
            implicitWidth: 20
            implicitHeight: 20
            focusPolicy: Qt.NoFocus
            Accessible.name: BrowseTexts.clearField
            contentItem: Icon {
                name: "xmark.circle.fill"
                size: 14
                color: Design.quiet
            }
            background: null
            onClicked: field.search.clearQuery()
        }
    }
    // The border lies over the row and takes no clicks.
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: input.activeFocus ? Qt.rgba(1, 1, 1, 0.25) : Design.rule
    }
}
