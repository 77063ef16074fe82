import QtQuick
import QtQuick.Layouts
import Mirvelta.Design

// A small technical tag of a transfer (quality, edition, container), at its natural size;
// monospaced ones read left to right.
Rectangle {
    id: tag
    property alias text: label.text
    property bool monospaced: false
    implicitWidth: label.implicitWidth + 12
    Layout.minimumWidth: implicitWidth
    implicitHeight: label.implicitHeight + 4
    radius: 5
    color: Qt.rgba(1, 1, 1, 0.05)
    border.width: 1
    border.color: Design.rule
    LayoutMirroring.enabled: !monospaced
    Text {
        id: label
        anchors.centerIn: parent
        font: tag.monospaced ? Design.monospacedFont(10.5, Font.Medium) : Design.bodyFont(10.5)
        color: Design.quiet
        horizontalAlignment: Text.AlignLeft
    }
}
