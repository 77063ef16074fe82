import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.DownloadsUI

// The card of one unfinished download: poster, title with its tags, the segmented bar, the byte and
// speed readouts with the status, the error line of a stopped download, and its buttons. A view of
// the snapshot it is given; the page decides what the buttons do.
CardFrame {
    id: card
    // A DownloadItemSnapshot.
    required property var item
    signal pause()
    signal resume()
    signal retry()
    signal cancel()

    readonly property string downloadState: item ? item.state : ""
    readonly property var status: DownloadFormat.threadStatus(item)
    readonly property string byteReadout: CardTexts.byteReadout(item)
    readonly property string speedEtaReadout: CardTexts.speedEtaReadout(item)
    readonly property string titleLabel: Design.isolate(item ? item.title : "")
    readonly property bool showsErrorLine: item && item.errorMessage !== ""
                                           && (downloadState === "paused" || downloadState === "failed")

    borderColor: downloadState === "failed"
                 ? Qt.rgba(DownloadTheme.failed.r, DownloadTheme.failed.g, DownloadTheme.failed.b, 0.28)
                 : Design.rule
    implicitHeight: layout.implicitHeight + 28

    RowLayout {
        id: layout
        width: parent.width
        spacing: 14

        LocalPosterView {
            objectName: "transferPoster"
            Layout.alignment: Qt.AlignVCenter
            localUrl: CardTexts.transferPosterUrl(card.item)
            remoteUrl: card.item ? card.item.posterUrl : ""
            symbol: CardTexts.transferSymbol(card.item)
        }

        ColumnLayout {
            // Takes what the poster and the buttons leave; its texts never push the buttons out.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.alignment: Qt.AlignVCenter
            spacing: 9

            RowLayout {
                Layout.fillWidth: true
                spacing: 7
                CardTitle {
                    objectName: "cardTitle"
                    // Shrinks before anything else in the row does; never grows past its text.
                    Layout.fillWidth: true
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: 0
                    title: card.item ? card.item.title : ""
                }
                EpisodeBadge {
                    objectName: "episodeBadge"
                    visible: text !== ""
                    text: card.item ? card.item.episodeBadge : ""
                }
                TechTag {
                    objectName: "qualityTag"
                    monospaced: true
                    text: card.item ? (card.item.quality !== "" ? card.item.quality : card.item.format.toUpperCase()) : ""
                }
                TechTag {
                    objectName: "editionTag"
                    text: card.item && card.item.dubbed ? "دوبله" : "اصلی"
                }
                TechTag {
                    objectName: "formatTag"
                    monospaced: true
                    text: card.item ? card.item.format.toUpperCase() : ""
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 4
                }
            }

            SegmentBar {
                objectName: "transferBar"
                Layout.fillWidth: true
                slots: card.item ? card.item.slotProgress : []
                downloadState: card.downloadState
                Accessible.description: card.byteReadout
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    objectName: "byteReadout"
                    Layout.alignment: Qt.AlignBaseline
                    Layout.minimumWidth: Math.ceil(implicitWidth)
                    text: card.byteReadout
                    font: Design.monospacedFont(12, Font.Medium)
                    color: Design.quiet
                    LayoutMirroring.enabled: false
                }
                Text {
                    Layout.alignment: Qt.AlignBaseline
                    visible: card.speedEtaReadout !== ""
                    text: "·"
                    font: Design.systemFont(12)
                    color: Qt.rgba(Design.quiet.r, Design.quiet.g, Design.quiet.b, 0.6)
                }
                Text {
                    objectName: "speedReadout"
                    Layout.alignment: Qt.AlignBaseline
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: 0
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    visible: card.speedEtaReadout !== ""
                    text: card.speedEtaReadout
                    font: Design.systemFont(12, Font.Medium)
                    color: Qt.rgba(1, 1, 1, 0.76)
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                }
                Text {
                    objectName: "statusText"
                    Layout.alignment: Qt.AlignBaseline
                    // Its full width while the row has room; a long error message shortens.
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: 0
                    text: card.status.text
                    color: card.status.color
                    font: Design.bodyFont(12)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    readonly property string tip: card.item && card.item.errorMessage !== "" ? card.item.errorMessage : text
                    HoverHandler { id: statusHover }
                    ToolTip.visible: statusHover.hovered && tip !== ""
                    ToolTip.delay: 700
                    ToolTip.text: tip
                }
            }

            RowLayout {
                objectName: "errorLine"
                Layout.fillWidth: true
                visible: card.showsErrorLine
                spacing: 6
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.circle"
                    size: 12
                    color: Qt.rgba(1, 1, 1, 0.88)
                }
                Text {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    text: card.item ? card.item.errorMessage : ""
                    font: Design.bodyFont(12)
                    color: Qt.rgba(1, 1, 1, 0.88)
                    wrapMode: Text.Wrap
                }
            }
        }

        Row {
            Layout.alignment: Qt.AlignVCenter
            spacing: 7
            CardButton {
                objectName: "primaryButton"
                readonly property string kind: card.downloadState === "completed" ? ""
                                               : card.downloadState === "paused" ? "resume"
                                               : card.downloadState === "failed" ? "retry" : "pause"
                readonly property color tone: kind === "resume" ? Design.lime
                                              : kind === "retry" ? DownloadTheme.failed : Qt.rgba(1, 1, 1, 0.9)
                visible: kind !== ""
                symbol: kind === "resume" ? "play.fill" : kind === "retry" ? "arrow.clockwise" : "pause.fill"
                text: kind === "resume" ? "ادامه" : kind === "retry" ? "تلاش دوباره" : "توقف"
                tip: kind === "resume" ? "ادامهٔ دانلود"
                     : kind === "retry" ? "تلاش دوباره برای ادامهٔ دانلود" : "توقف موقت دانلود"
                foreground: tone
                fill: kind === "pause" ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(tone.r, tone.g, tone.b, 0.11)
                borderColor: kind === "pause" ? Design.rule : Qt.rgba(tone.r, tone.g, tone.b, 0.28)
                Accessible.name: tip + " " + card.titleLabel
                onClicked: {
                    if (kind === "resume")
                        card.resume()
                    else if (kind === "retry")
                        card.retry()
                    else
                        card.pause()
                }
            }
            CardButton {
                objectName: "cancelButton"
                square: 32
                symbol: "xmark"
                symbolSize: 12
                foreground: Design.quiet
                fill: Qt.rgba(1, 1, 1, 0.05)
                tip: "لغو دانلود"
                Accessible.name: tip + " " + card.titleLabel
                onClicked: card.cancel()
            }
        }
    }
}
