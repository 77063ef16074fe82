import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.DownloadsUI

// The floating transfer indicator: one download's state dot, short title, the number of other
// active downloads, and its percent with its speed or state word; a click emits `clicked`. The
// main window places it and decides when it shows; it has no timers of its own.
Item {
    id: pill
    // A DownloadItemSnapshot.
    required property var item
    property int activeCount: 1
    signal clicked()
    readonly property alias hovered: button.hovered
    readonly property bool hovering: button.hovered
    readonly property string compactTitle: TransferIndicator.compactTitle(item)
    readonly property color dotColor: TransferIndicator.dotColor(item)
    readonly property var status: TransferIndicator.status(item)

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    T.AbstractButton {
        id: button
        objectName: "pillButton"
        anchors.fill: parent
        hoverEnabled: true
        padding: 0
        implicitWidth: row.implicitWidth + 28
        implicitHeight: 38
        onClicked: pill.clicked()
        Keys.onReturnPressed: button.clicked()
        Keys.onEnterPressed: button.clicked()

        ToolTip.visible: hovered
        ToolTip.delay: 700
        ToolTip.text: DownloadsTexts.showDownloads
        Accessible.role: Accessible.Button
        Accessible.name: DownloadsTexts.activeDownloadLabel + pill.compactTitle

        background: Rectangle {
            objectName: "pillCapsule"
            radius: height / 2
            color: Qt.rgba(Design.panel.r, Design.panel.g, Design.panel.b, 0.96)
            border.width: 1
            border.color: button.hovered ? Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.35) : Design.rule
        }
        contentItem: Item {
            Row {
                id: row
                anchors.centerIn: parent
                spacing: 10
                Rectangle {
                    objectName: "pillDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 3.5
                    color: pill.dotColor
                    Accessible.ignored: true
                }
                Text {
                    objectName: "pillTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 320)
                    text: pill.compactTitle
                    textFormat: Text.PlainText
                    font: Design.systemFont(12.5, Font.DemiBold)
                    color: Qt.rgba(1, 1, 1, 0.94)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Rectangle {
                    objectName: "pillOthers"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: pill.activeCount >= 2
                    width: others.implicitWidth + 10
                    height: others.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.06)
                    Text {
                        id: others
                        anchors.centerIn: parent
                        // Left to right: the sign before the number.
                        text: Design.isolate("+" + (pill.activeCount - 1))
                        textFormat: Text.PlainText
                        font: Design.monospacedFont(10.5, Font.DemiBold)
                        color: Design.quiet
                    }
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 14
                    color: Design.rule
                }
                Row {
                    id: readout
                    objectName: "pillReadout"
                    anchors.verticalCenter: parent.verticalCenter
                    // The percent and the speed read left to right.
                    LayoutMirroring.enabled: false
                    spacing: 6
                    Text {
                        objectName: "pillPercent"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !!pill.item && pill.item.hasFraction
                        text: pill.item ? DownloadFormat.percent(pill.item.fraction) : ""
                        textFormat: Text.PlainText
                        font: Design.monospacedFont(12, Font.DemiBold)
                        color: pill.dotColor
                    }
                    Text {
                        objectName: "pillStatus"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: text !== ""
                        text: pill.status.text
                        textFormat: Text.PlainText
                        font: pill.status.word ? Design.bodyFont(11.5) : Design.monospacedFont(11.5, Font.Medium)
                        color: pill.status.color
                    }
                }
            }
        }
    }
}
