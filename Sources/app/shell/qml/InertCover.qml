import QtQuick

// Takes every click, hover and scroll meant for what lies under it while `active`.
MouseArea {
    id: cover
    property bool active: false
    anchors.fill: parent
    visible: cover.active
    enabled: cover.active
    acceptedButtons: Qt.AllButtons
    hoverEnabled: true
    preventStealing: true
    onWheel: (wheel) => wheel.accepted = true
    Accessible.ignored: true
}
