import QtQuick

Window {
    width: 1200
    height: 800
    visible: true
    color: "#101014"
    title: "bare"

    Text {
        anchors.centerIn: parent
        text: "Mirvelta+"
        color: "white"
        font.pixelSize: 32
    }
}
