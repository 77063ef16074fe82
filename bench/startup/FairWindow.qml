import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

// The fair floor for the application's start: a window that loads the same control, layout and
// effect modules the application's first page uses, and shows one label.
ApplicationWindow {
    width: 1200
    height: 800
    visible: true
    color: "#101014"
    title: "fair"

    ColumnLayout {
        anchors.fill: parent
        Label {
            Layout.alignment: Qt.AlignCenter
            text: "Mirvelta+"
            color: "white"
            font.pixelSize: 32
        }
    }
}
