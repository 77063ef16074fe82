import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Mirvelta.Design

// One card of the profile page's library summary: the destination's symbol, a count and a caption;
// a click emits `clicked`. Hovering changes only the border and the chevron's colour.
FocusScope {
    id: card
    required property string destination
    required property int count
    // The word after the number in the caption and the accessibility label.
    required property string unit
    signal clicked()
    property bool reduceMotion: Design.reduceMotion
    readonly property bool hovering: button.hovered
    readonly property string title: Texts.destinationTitle(destination)
    readonly property alias button: button

    objectName: "profile-card-" + destination
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    T.AbstractButton {
        id: button
        objectName: "button"
        anchors.fill: parent
        focus: true
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        padding: 18
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        onClicked: card.clicked()

        Accessible.role: Accessible.Button
        Accessible.name: card.title + "، " + String(card.count) + " " + card.unit

        contentItem: ColumnLayout {
            spacing: 14
            RowLayout {
                Layout.fillWidth: true
                Rectangle {
                    implicitWidth: 38
                    implicitHeight: 38
                    radius: 11
                    color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.1)
                    border.width: 1
                    border.color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.24)
                    Accessible.ignored: true
                    Icon {
                        anchors.centerIn: parent
                        name: Texts.destinationSymbol(card.destination)
                        size: 16
                        weight: Font.Medium
                        color: Design.lime
                    }
                }
                Item { Layout.fillWidth: true }
                Icon {
                    objectName: "chevron"
                    name: "chevron.forward"
                    size: 10
                    weight: Font.DemiBold
                    color: card.hovering ? Design.lime : Design.quiet
                    Behavior on color {
                        enabled: !card.reduceMotion
                        ColorAnimation { duration: 150; easing.type: Easing.OutCubic }
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    objectName: "count"
                    Layout.fillWidth: true
                    text: String(card.count)
                    textFormat: Text.PlainText
                    font: Design.headingFont(24)
                    color: "white"
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    objectName: "caption"
                    Layout.fillWidth: true
                    text: card.title + " \u00b7 " + card.unit
                    textFormat: Text.PlainText
                    font: Design.bodyFont(12.5)
                    color: Design.quiet
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                }
            }
        }

        background: Rectangle {
            radius: 16
            color: Design.panel
            border.width: 1
            border.color: card.hovering ? Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.34) : Design.rule
            Behavior on border.color {
                enabled: !card.reduceMotion
                ColorAnimation { duration: 150; easing.type: Easing.OutCubic }
            }
        }
    }
}
