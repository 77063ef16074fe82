import QtQuick
import QtQuick.Controls
import Mirvelta.Design

// The search page, given the store. Searching comes with the browse subsystem; until then the page
// shows its heading, its search field and an empty state. It already answers the store's one-shot
// requests: it takes focus into the field when asked and clears the request, and it consumes a
// pending filter intent.
Item {
    id: page
    required property QtObject library
    property string query: ""

    function takeRequests() {
        if (page.library.searchFocusRequested) {
            field.forceActiveFocus()
            page.library.searchFocusRequested = false
        }
        if (page.library.pendingSearchIntent)
            page.library.pendingSearchIntent = null
    }
    Component.onCompleted: takeRequests()
    Connections {
        target: page.library
        function onSearchFocusRequestedChanged() { page.takeRequests() }
        function onPendingSearchIntentChanged() { page.takeRequests() }
    }

    PageHeading {
        id: heading
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 26
        anchors.topMargin: 56
        title: "جست‌وجو"
    }
    TextField {
        id: field
        objectName: "searchField"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: heading.bottom
        anchors.leftMargin: 26
        anchors.rightMargin: 26
        anchors.topMargin: 18
        height: 44
        text: page.query
        onTextEdited: page.query = text
        placeholderText: "نام فیلم یا سریال"
        placeholderTextColor: Design.quiet
        font: Design.bodyFont(15)
        color: "white"
        leftPadding: 14
        rightPadding: 14
        horizontalAlignment: TextInput.AlignLeft
        Accessible.name: "نام فیلم یا سریال"
        background: Rectangle {
            radius: 12
            color: Design.panel
            border.width: 1
            border.color: field.activeFocus ? Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.5) : Design.rule
        }
    }
    EmptyState {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: field.bottom
        anchors.bottom: parent.bottom
        icon: "magnifyingglass"
        title: "به‌زودی"
    }
}
