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
    // The view state the page starts with: no query, filters, results or failure.
    property string query: ""
    property string kind: ""
    property var dubbed: null
    property var minimumRating: null
    property string genre: ""
    property string sort: ""
    // {name, role} of the person whose titles are listed, or null.
    property var person: null
    property var entries: []
    property var suggestions: []
    property string lastQueryKey: ""
    property int pageNumber: 0
    property bool loading: false
    property bool hasMore: false
    property string failure: ""
    property string requestToken: ""

    function takeRequests() {
        if (page.library.searchFocusRequested) {
            field.forceActiveFocus()
            page.library.searchFocusRequested = false
        }
        const intent = page.library.pendingSearchIntent
        if (intent) {
            // A genre replaces the person filter and the other way round.
            if (intent.hasGenre) {
                page.genre = intent.genre
                page.person = null
            } else if (intent.hasPerson) {
                page.person = { name: intent.personName, role: intent.personRole }
                page.genre = ""
            }
            page.requestToken = String(intent.token)
            page.library.pendingSearchIntent = null
        }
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
