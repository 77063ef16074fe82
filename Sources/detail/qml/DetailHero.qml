import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.Detail

// The head of the title page: poster, names, metadata line with the airing badge, and the play,
// trailer and watchlist buttons. It reads the page state alone, so it shows what the title
// carries before the versions arrive.
RowLayout {
    id: hero
    required property QtObject detail
    required property var title

    readonly property bool hasPoster: title && title.posterUrl.toString() !== ""
    readonly property color cancelledColor: Qt.rgba(0.95, 0.64, 0.62, 1)
    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
    readonly property var badge: {
        switch (detail.statusKind) {
        case "ongoing":
            return {fg: Design.lime, bg: withAlpha(Design.lime, 0.12), border: withAlpha(Design.lime, 0.32)}
        case "ended":
            return {fg: Design.quiet, bg: Qt.rgba(1, 1, 1, 0.06), border: Design.rule}
        case "cancelled":
            return {fg: cancelledColor, bg: withAlpha(cancelledColor, 0.12), border: withAlpha(cancelledColor, 0.28)}
        }
        return null
    }

    spacing: 20

    Artwork {
        objectName: "heroPoster"
        visible: hero.hasPoster
        Layout.preferredWidth: 92
        Layout.preferredHeight: 138
        Layout.alignment: Qt.AlignVCenter
        url: hero.hasPoster ? hero.title.posterUrl : ""
        symbol: "film"
        fullSize: true
        landscape: false
        radius: 8
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 8

        Text {
            objectName: "heroName"
            Layout.fillWidth: true
            text: hero.detail.name
            textFormat: Text.PlainText
            font.family: Design.systemFont(36, Font.DemiBold).family
            font.pixelSize: 36
            font.weight: Font.DemiBold
            font.letterSpacing: -1.1
            color: "white"
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 27
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "heroPersianName"
            visible: text !== ""
            Layout.fillWidth: true
            text: hero.detail.persianName
            textFormat: Text.PlainText
            font: Design.bodyFont(15)
            color: Qt.rgba(1, 1, 1, 0.72)
            maximumLineCount: 1
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "metadataLabel"
                Layout.maximumWidth: parent.width - (badgeBox.visible ? badgeBox.implicitWidth + 8 : 0)
                // Each part set apart, so that Latin neighbours (age rating, country, network)
                // keep their order; the leading right-to-left mark makes the line itself read right
                // to left, since isolated parts do not count towards its direction.
                text: "\u200f" + hero.detail.metadataParts.map(part => Design.isolate(part)).join("  ·  ")
                textFormat: Text.PlainText
                font: Design.systemFont(13, Font.Medium)
                color: Design.quiet
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            Rectangle {
                id: badgeBox
                objectName: "statusBadge"
                visible: hero.badge !== null
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: badgeText.implicitWidth + 16
                implicitHeight: badgeText.implicitHeight + 6
                radius: height / 2
                color: hero.badge ? hero.badge.bg : "transparent"
                border.width: 1
                border.color: hero.badge ? hero.badge.border : "transparent"
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: hero.detail.statusLabel
                    textFormat: Text.PlainText
                    font: Design.headingFont(11)
                    color: hero.badge ? hero.badge.fg : "transparent"
                }
            }
            Item { Layout.fillWidth: true }
        }
        RowLayout {
            Layout.topMargin: 4
            spacing: 10
            SurfaceButton {
                objectName: "playButton"
                filled: true
                symbol: "play.fill"
                text: hero.detail.playerAction
                enabled: hero.detail.hasSelected
                onClicked: hero.detail.play()
            }
            SurfaceButton {
                objectName: "trailerButton"
                visible: hero.detail.validTrailerURL !== ""
                symbol: "play.rectangle"
                text: DetailTexts.trailer
                onClicked: hero.detail.showTrailer()
            }
            RoundButton {
                id: watchlist
                objectName: "watchlistButton"
                size: 38
                symbol: hero.detail.saved ? "bookmark.fill" : "bookmark"
                text: hero.detail.saved ? DetailTexts.removeFromWatchlist : DetailTexts.addToWatchlist
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: text
                onClicked: hero.detail.toggleSaved()
            }
        }
    }
}
