import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Detail

// The season and episode panel: heading with the season's episode count, season chips, the
// selected episode's preview card, one page of the episode grid and the paging row.
ColumnLayout {
    id: panel
    required property QtObject detail

    // The grid's columns: as many of at least 53 points as fit with 6 between, none wider than 74.
    readonly property int columns: Math.max(1, Math.floor((width + 6) / (53 + 6)))
    readonly property real cellWidth: Math.min(74, (width - (columns - 1) * 6) / columns)
    readonly property var preview: detail.episodePreview

    spacing: 11

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: DetailTexts.episodesHeading
            textFormat: Text.PlainText
            font: Design.headingFont(22)
            color: "white"
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "episodeCount"
            text: panel.detail.episodeCount + DetailTexts.episodeCountSuffix
            textFormat: Text.PlainText
            font: Design.bodyFont(12)
            color: Design.quiet
        }
    }

    ListView {
        id: seasonChips
        objectName: "seasonChips"
        Layout.fillWidth: true
        implicitHeight: 34
        orientation: ListView.Horizontal
        spacing: 5
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: panel.detail.seasonRows
        delegate: T.AbstractButton {
            id: chip
            required property int number
            required property string label
            required property bool selected
            implicitWidth: chipText.implicitWidth + 24
            implicitHeight: 34
            Accessible.role: Accessible.Button
            Accessible.name: label
            Accessible.selected: selected
            onClicked: panel.detail.chooseSeason(number)
            background: Rectangle {
                radius: 8
                color: Qt.rgba(1, 1, 1, chip.selected ? 0.1 : 0)
            }
            contentItem: Item {
                Text {
                    id: chipText
                    anchors.centerIn: parent
                    text: chip.label
                    textFormat: Text.PlainText
                    font: Design.bodyFont(13)
                    color: chip.selected ? "white" : Design.quiet
                }
            }
        }
    }

    Rectangle {
        objectName: "previewCard"
        visible: !!panel.preview && panel.preview.hasName
        Layout.fillWidth: true
        implicitHeight: previewRow.implicitHeight + 18
        radius: 9
        color: Design.panel
        RowLayout {
            id: previewRow
            anchors.fill: parent
            anchors.margins: 9
            spacing: 10
            Artwork {
                visible: !!panel.preview && panel.preview.stillUrl.toString() !== ""
                Layout.preferredWidth: 82
                Layout.preferredHeight: 48
                url: visible ? panel.preview.stillUrl : ""
                symbol: "film"
                fullSize: false
                landscape: true
                radius: 6
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: panel.preview ? panel.preview.name : ""
                    textFormat: Text.PlainText
                    font: Design.systemFont(13, Font.DemiBold)
                    color: "white"
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    visible: !!panel.preview && panel.preview.hasMinutes
                    text: panel.preview ? panel.preview.minutes + DetailTexts.minutesSuffix : ""
                    textFormat: Text.PlainText
                    font: Design.bodyFont(11)
                    color: Design.quiet
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }

    Grid {
        objectName: "episodeGrid"
        Layout.alignment: Qt.AlignHCenter
        columns: panel.columns
        columnSpacing: 6
        rowSpacing: 6
        Repeater {
            model: panel.detail.episodeRows
            T.AbstractButton {
                id: cell
                required property int number
                required property bool selected
                required property string accessibleLabel
                width: panel.cellWidth
                implicitHeight: 36
                Accessible.role: Accessible.Button
                Accessible.name: accessibleLabel
                Accessible.selected: selected
                onClicked: panel.detail.chooseEpisode(number)
                background: Rectangle {
                    radius: 7
                    color: cell.selected ? Design.lime : Qt.rgba(1, 1, 1, 0.06)
                }
                contentItem: Item {
                    Text {
                        anchors.centerIn: parent
                        text: cell.number
                        textFormat: Text.PlainText
                        font: Design.monospacedFont(14, Font.DemiBold)
                        color: cell.selected ? Design.ink : "white"
                    }
                }
            }
        }
    }

    RowLayout {
        objectName: "pagingRow"
        visible: panel.detail.episodePageCount >= 2
        Layout.alignment: Qt.AlignHCenter
        spacing: 8
        Button {
            objectName: "previousPage"
            text: DetailTexts.previousPage
            font: Design.bodyFont(12)
            enabled: panel.detail.episodePage > 0
            onClicked: panel.detail.previousPage()
        }
        Text {
            objectName: "pageLabel"
            // A numeric readout: it reads left to right inside the right-to-left row.
            text: "\u2066" + (panel.detail.episodePage + 1) + " / " + panel.detail.episodePageCount + "\u2069"
            textFormat: Text.PlainText
            font: Design.bodyFont(12)
            color: Design.quiet
        }
        Button {
            objectName: "nextPage"
            text: DetailTexts.nextPage
            font: Design.bodyFont(12)
            enabled: panel.detail.episodePage + 1 < panel.detail.episodePageCount
            onClicked: panel.detail.nextPage()
        }
    }
}
