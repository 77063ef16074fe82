import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Mirvelta.Design

// The profile page's continue-watching row: a play tile, its title and the number of titles in the
// history; a click emits `clicked`. Hovering changes only the border and the chevron's colour.
FocusScope {
    id: row
    required property int count
    signal clicked()
    property bool reduceMotion: Design.reduceMotion
    readonly property bool hovering: button.hovered
    readonly property alias button: button

    objectName: "profile-resume"
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    T.AbstractButton {
        id: button
        objectName: "button"
        anchors.fill: parent
        focus: true
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        padding: 14
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        onClicked: row.clicked()

        Accessible.role: Accessible.Button
        Accessible.name: Texts.resumeLabelPrefix + String(row.count) + Texts.resumeCountSuffix

        contentItem: RowLayout {
            spacing: 12
            Rectangle {
                implicitWidth: 34
                implicitHeight: 34
                radius: 10
                color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.1)
                border.width: 1
                border.color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.24)
                Accessible.ignored: true
                Icon {
                    anchors.centerIn: parent
                    name: "play.fill"
                    size: 13
                    weight: Font.DemiBold
                    color: Design.lime
                }
            }
            Text {
                text: Texts.resumeTitle
                textFormat: Text.PlainText
                font: Design.headingFont(14)
                color: "white"
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "count"
                text: String(row.count) + Texts.resumeCountSuffix
                textFormat: Text.PlainText
                font: Design.bodyFont(13)
                color: Design.quiet
            }
            Icon {
                objectName: "chevron"
                name: "chevron.forward"
                size: 10
                weight: Font.DemiBold
                color: row.hovering ? Design.lime : Design.quiet
                Behavior on color {
                    enabled: !row.reduceMotion
                    ColorAnimation { duration: 150; easing.type: Easing.OutCubic }
                }
            }
        }

        background: Rectangle {
            radius: 15
            color: Design.panel
            border.width: 1
            border.color: row.hovering ? Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.34) : Design.rule
            Behavior on border.color {
                enabled: !row.reduceMotion
                ColorAnimation { duration: 150; easing.type: Easing.OutCubic }
            }
        }
    }
}
