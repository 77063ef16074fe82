import QtQuick
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.DownloadsUI

// The card of one file of the offline library: poster, title with its badge, the Persian title when
// it differs, the metadata line, and play, show-in-folder and delete. The border brightens while
// the pointer is over the card, at once.
CardFrame {
    id: card
    // An OfflineFile.
    required property var file
    // The file's size in bytes when known; null otherwise.
    property var resolvedSize: null
    signal play()
    signal reveal()
    signal remove()
    readonly property alias hovering: hover.hovered
    readonly property string displayTitle: file ? file.displayTitle : ""
    readonly property string titleLabel: Design.isolate(displayTitle)

    borderColor: hovering ? Qt.rgba(1, 1, 1, 0.16) : Design.rule
    implicitHeight: layout.implicitHeight + 28

    HoverHandler { id: hover }

    RowLayout {
        id: layout
        width: parent.width
        spacing: 14

        LocalPosterView {
            objectName: "completedPoster"
            Layout.alignment: Qt.AlignVCenter
            localUrl: CardTexts.offlinePosterUrl(card.file)
            symbol: card.file && card.file.hasSeason ? "tv" : "film"
        }

        ColumnLayout {
            // Takes what the poster and the buttons leave; its texts never push the buttons out.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.alignment: Qt.AlignVCenter
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                CardTitle {
                    objectName: "cardTitle"
                    // Shrinks before anything else in the row does; never grows past its text.
                    Layout.fillWidth: true
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: 0
                    title: card.displayTitle
                }
                EpisodeBadge {
                    objectName: "episodeBadge"
                    visible: text !== ""
                    text: card.file ? card.file.episodeBadge : ""
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                objectName: "faTitle"
                Layout.fillWidth: true
                visible: card.file && card.file.faTitle !== "" && card.file.faTitle !== card.displayTitle
                text: card.file ? card.file.faTitle : ""
                font: Design.bodyFont(12)
                color: Qt.rgba(1, 1, 1, 0.68)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "metadataLine"
                Layout.fillWidth: true
                text: CardTexts.metadataLine(card.file, card.resolvedSize)
                font: Design.bodyFont(12)
                color: Design.quiet
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        Row {
            Layout.alignment: Qt.AlignVCenter
            Layout.leftMargin: 10
            spacing: 8
            CardButton {
                objectName: "playButton"
                implicitHeight: 34
                leftPadding: 14
                rightPadding: 14
                contentSpacing: 6
                symbol: "play.fill"
                symbolSize: 11
                text: "پخش"
                labelFont: Design.headingFont(12.5)
                foreground: Design.ink
                fill: Design.lime
                bordered: false
                Accessible.name: "پخش " + card.titleLabel
                onClicked: card.play()
            }
            CardButton {
                objectName: "revealButton"
                square: 34
                symbol: "folder"
                symbolSize: 13
                symbolWeight: Font.Medium
                foreground: Qt.rgba(1, 1, 1, 0.82)
                fill: Qt.rgba(1, 1, 1, 0.06)
                tip: "نمایش در پوشه"
                Accessible.name: tip
                onClicked: card.reveal()
            }
            CardButton {
                objectName: "deleteButton"
                square: 34
                symbol: "trash"
                symbolSize: 12.5
                symbolWeight: Font.Medium
                foreground: Qt.rgba(DownloadTheme.failed.r, DownloadTheme.failed.g, DownloadTheme.failed.b, 0.9)
                fill: Qt.rgba(1, 1, 1, 0.05)
                tip: "حذف"
                Accessible.name: "حذف " + card.titleLabel
                onClicked: card.remove()
            }
        }
    }
}
