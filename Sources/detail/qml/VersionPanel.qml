import QtQuick
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.Detail

// The version panel: heading (with the selected episode and a place for the selected version's
// control), the notice when the episode has no version to play, and the version list, whose rows
// and edition filter the page state keeps.
ColumnLayout {
    id: panel
    required property QtObject detail

    spacing: 11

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
        // The selected version's offline or download control takes this place.
        Item {
            objectName: "selectedVersionControl"
            visible: panel.detail.hasSelected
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
    }
}
