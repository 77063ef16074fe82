import QtQuick
import Mirvelta.Design
import QtQuick.Templates as T

// The clickable card of one title: artwork with its rating, state badge, resume bar and play disc,
// a hover ring, and two caption lines.
T.AbstractButton {
    id: card
    // A Title gadget.
    property var title
    property bool landscape: false
    // A Resume gadget in the continue-watching shelf; null elsewhere.
    property var resume: null
    // Whether the badge set holds this title's identity. Only a series reads the set, so a change of
    // the set re-evaluates the cards of series alone.
    property bool newEpisode: isSeries && (Design.episodeBadges.ids, Design.episodeBadges.contains(title.id))

    readonly property bool isSeries: !!title && title.type === "series"
    readonly property bool hasNewEpisode: isSeries && newEpisode
    readonly property bool hasBackdrop: !!title && title.backdropUrl.toString() !== ""
    readonly property string ratingText: title ? Design.asciiDigits(title.rating) : ""
    readonly property string stateBadge: hasNewEpisode ? DesignTexts.newEpisode : (title && title.dubbed ? DesignTexts.dubbed : "")
    readonly property real resumeFraction: {
        if (!resume || !(resume.duration > 0))
            return 0
        return Math.min(resume.position / resume.duration, 1)
    }
    readonly property bool discShown: resume !== null || hovered

    hoverEnabled: true
    padding: 0
    implicitWidth: 160
    implicitHeight: artBlock.height + 7 + firstLine.implicitHeight + 7 + secondLine.implicitHeight
    // Enter opens, as Space does.
    Keys.onReturnPressed: card.clicked()
    Keys.onEnterPressed: card.clicked()
    Accessible.name: title ? title.title : ""

    contentItem: Item {
        Item {
            id: artBlock
            width: card.width
            height: card.landscape ? width * 9 / 16 : width * 3 / 2

            Artwork {
                anchors.fill: parent
                radius: 9
                url: card.title ? (card.landscape ? card.title.backdropUrl : card.title.posterUrl) : ""
                fallback: card.title ? card.title.posterUrl : ""
                symbol: card.isSeries ? "tv" : "film"
                fullSize: false
                landscape: card.landscape && card.hasBackdrop
            }

            // Rating badge, top leading.
            Rectangle {
                visible: card.ratingText !== ""
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 6
                width: ratingLabel.implicitWidth + 12
                height: ratingLabel.implicitHeight + 5
                radius: 6
                color: Qt.rgba(0, 0, 0, 0.72)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.12)
                Text {
                    id: ratingLabel
                    anchors.centerIn: parent
                    text: "★ " + card.ratingText
                    textFormat: Text.PlainText
                    font: Design.systemFont(10, Font.DemiBold)
                    color: Qt.rgba(1, 1, 1, 0.94)
                }
            }

            // State badge, bottom leading, clear of the resume bar.
            Rectangle {
                visible: card.stateBadge !== ""
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.leftMargin: 6
                anchors.bottomMargin: card.resume !== null ? 9 : 6
                width: stateLabel.implicitWidth + 12
                height: stateLabel.implicitHeight + 5
                radius: 6
                color: Qt.rgba(0.08, 0.12, 0.07, 0.88)
                border.width: 1
                border.color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.3)
                Text {
                    id: stateLabel
                    anchors.centerIn: parent
                    text: card.stateBadge
                    textFormat: Text.PlainText
                    font: Design.headingFont(10)
                    color: Design.lime
                }
            }

            ProgressStrip {
                visible: card.resume !== null
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 3
                cornerRadius: 9
                trackColor: Qt.rgba(0, 0, 0, 0.65)
                fillColor: Design.lime
                fraction: card.resumeFraction
                fromRight: card.LayoutMirroring.enabled
            }

            // Play disc.
            Rectangle {
                anchors.centerIn: parent
                width: 34
                height: 34
                radius: 17
                color: Qt.rgba(0, 0, 0, 0.65)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.22)
                visible: opacity > 0
                opacity: card.discShown ? 1 : 0
                Behavior on opacity {
                    enabled: !Design.reduceMotion
                    NumberAnimation { duration: 150; easing.type: Easing.BezierSpline; easing.bezierCurve: Design.easeOut }
                }
                Icon {
                    anchors.centerIn: parent
                    name: card.resume !== null ? "play.fill" : "arrow.up.right"
                    size: 13
                    weight: Font.DemiBold
                    color: "white"
                }
            }

            FocusRing {
                control: card
                controlRadius: 9
            }

            // Hover ring.
            Rectangle {
                anchors.fill: parent
                radius: 9
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, card.hovered ? 0.45 : 0.12)
                Behavior on border.color {
                    enabled: !Design.reduceMotion
                    ColorAnimation { duration: 150; easing.type: Easing.BezierSpline; easing.bezierCurve: Design.easeOut }
                }
            }
        }

        Text {
            id: firstLine
            anchors.top: artBlock.bottom
            anchors.topMargin: 7
            width: card.width
            text: card.title ? Design.asciiDigits(card.title.title) : ""
            textFormat: Text.PlainText
            font: Design.systemFont(13, Font.DemiBold)
            color: "white"
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            id: secondLine
            anchors.top: firstLine.bottom
            anchors.topMargin: 7
            width: card.width
            text: card.resume !== null ? DesignTexts.watchedPrefix + Design.isolate(Design.timeLabel(card.resume.position))
                                       : (card.title ? card.title.subtitle : "")
            textFormat: Text.PlainText
            font: Design.systemFont(11)
            color: Design.quiet
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignLeft
        }
    }
}
