import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design

// The floating transfer indicator for one download and the number of active downloads; a click
// emits `clicked`. Its title, percent and speed come with the downloads-page subsystem; until then
// it shows the state dot, the state word and the count of the others.
Item {
    id: pill
    required property var item
    property int activeCount: 1
    signal clicked()
    readonly property alias hovered: button.hovered
    readonly property string word: item && DownloadsTexts.stateWords[item.state] !== undefined
                                   ? DownloadsTexts.stateWords[item.state] : ""

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    T.AbstractButton {
        id: button
        anchors.fill: parent
        hoverEnabled: true
        padding: 0
        implicitWidth: row.implicitWidth + 28
        implicitHeight: 38
        onClicked: pill.clicked()

        background: Glass {
            radius: height / 2
            interactive: true
        }
        contentItem: Item {
            Row {
                id: row
                anchors.centerIn: parent
                spacing: 10
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 3.5
                    color: Design.lime
                    Accessible.ignored: true
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: pill.word !== ""
                    text: pill.word
                    textFormat: Text.PlainText
                    font: Design.bodyFont(11.5)
                    color: Design.quiet
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: pill.activeCount >= 2
                    width: others.implicitWidth + 10
                    height: others.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.06)
                    Text {
                        id: others
                        anchors.centerIn: parent
                        text: "+" + (pill.activeCount - 1)
                        textFormat: Text.PlainText
                        font: Design.monospacedFont(10.5, Font.DemiBold)
                        color: Design.quiet
                    }
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.down.to.line"
                    size: 12
                    color: "white"
                }
            }
        }
    }
}
