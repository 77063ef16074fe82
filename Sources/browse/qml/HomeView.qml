import QtQuick
import Mirvelta.Design

// The home page, given the store. Its shelves and carousel come with the browse subsystem; until
// then it shows its heading and an empty state.
Item {
    id: page
    required property QtObject library
    // The view state the page starts with.
    property int featuredIndex: 0
    property var unavailableArtwork: []

    PageHeading {
        id: heading
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 26
        anchors.topMargin: 56
        title: "خانه"
    }
    EmptyState {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: heading.bottom
        anchors.bottom: parent.bottom
        icon: "house"
        title: "به‌زودی"
    }
}
