import QtQuick
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.Detail

// The version panel: heading (with the selected episode and the selected version's offline
// control), the notice when the episode has no version to play, and the version list, whose rows
// and edition filter the page state keeps, each row ending in its own offline control.
ColumnLayout {
    id: panel
    required property QtObject detail

    spacing: 11

    // The offline and download controls of the heading and of every row.
    OfflineControls {
        id: offlineControls
        library: panel.detail.library
        title: panel.detail.title
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Text {
            Layout.alignment: Qt.AlignBaseline
            text: DetailTexts.versionsHeading
            textFormat: Text.PlainText
            font: Design.headingFont(22)
            color: "white"
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "versionEpisode"
            visible: panel.detail.hasEpisode
            Layout.alignment: Qt.AlignBaseline
            text: DetailTexts.episodePrefix + panel.detail.episode
            textFormat: Text.PlainText
            font: Design.systemFont(12)
            color: Design.quiet
        }
        Item { Layout.fillWidth: true }
        OfflineHeadingControl {
            objectName: "selectedVersionControl"
            visible: panel.detail.hasSelected
            Layout.alignment: Qt.AlignVCenter
            controls: offlineControls
            variant: panel.detail.selectedVersion
        }
    }

    Rectangle {
        objectName: "noVersionNotice"
        visible: panel.detail.optionCount === 0
        Layout.fillWidth: true
        implicitHeight: noticeRow.implicitHeight + 34
        radius: 10
        color: Design.panel
        Row {
            id: noticeRow
            anchors.left: parent.left
            anchors.leftMargin: 17
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "play.slash"
                size: 14
                color: Design.quiet
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: DetailTexts.noVersionForEpisode
                textFormat: Text.PlainText
                font: Design.bodyFont(13)
                color: Design.quiet
            }
        }
    }

    VersionList {
        objectName: "versionList"
        Layout.fillWidth: true
        source: panel.detail
        selectedID: panel.detail.selectedId
        onSelect: variant => panel.detail.selectVersion(variant.id)
        rowEnd: Component {
            Item {
                id: rowEnd
                // The row's Loader carries the row's Variant.
                readonly property var variant: parent ? parent.variant : null
                implicitWidth: rowControl.implicitWidth
                implicitHeight: rowControl.implicitHeight
                // The control sits inside the row's select button: a click on it while disabled
                // must not reach the row and select the version.
                MouseArea {
                    anchors.fill: parent
                }
                OfflineRowControl {
                    id: rowControl
                    objectName: "rowControl"
                    anchors.fill: parent
                    controls: offlineControls
                    variant: rowEnd.variant
                }
            }
        }
    }
}
