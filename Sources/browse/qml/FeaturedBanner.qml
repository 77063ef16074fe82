import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Browse

// The home page's banner of the shown feature: its art, two shades, the title's name, kind and
// year with the open and watchlist buttons, and the carousel's step buttons once there is more
// than one feature. Art and text cross-fade by title when the carousel steps.
Item {
    id: banner
    required property QtObject library
    required property HomeViewModel feed
    // Set by the page for the one change it is about to make.
    property bool fade: false

    readonly property var title: feed.shownFeature
    readonly property string titleId: title ? title.id : ""

    height: 390
    clip: true

    CrossFade {
        id: art
        objectName: "bannerArt"
        anchors.fill: parent
        value: banner.title
        key: banner.titleId
        fade: banner.fade
        delegate: FeatureArtwork {
            property var value
            property bool leaving
            objectName: "featureArtwork"
            title: value
            api: banner.library.api
            onUnavailable: if (!leaving && value) banner.feed.artworkUnavailable(value.id)
        }
    }

    // Side shade, from the leading edge.
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: banner.LayoutMirroring.enabled ? 1 : 0; color: Qt.rgba(Design.ink.r, Design.ink.g, Design.ink.b, 0.9) }
            GradientStop { position: 0.5; color: Qt.rgba(Design.ink.r, Design.ink.g, Design.ink.b, 0.4) }
            GradientStop { position: banner.LayoutMirroring.enabled ? 0 : 1; color: Qt.rgba(Design.ink.r, Design.ink.g, Design.ink.b, 0) }
        }
    }
    // Bottom shade, into the page's own colour.
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.27; color: Qt.rgba(Design.ink.r, Design.ink.g, Design.ink.b, 0) }
            GradientStop { position: 0.62; color: Qt.rgba(Design.ink.r, Design.ink.g, Design.ink.b, 0.37) }
            GradientStop { position: 1.0; color: Design.ink }
        }
    }

    CrossFade {
        id: text
        objectName: "bannerText"
        anchors.fill: parent
        value: banner.title
        key: banner.titleId
        fade: banner.fade
        delegate: Item {
            id: textLayer
            property var value
            property bool leaving
            property bool saved: false
            function updateSaved() { saved = value ? banner.library.isSaved(value) : false }
            onValueChanged: updateSaved()
            Connections {
                target: banner.library
                function onSavedChanged() { textLayer.updateSaved() }
            }

            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 28
                anchors.rightMargin: 110
                anchors.bottomMargin: 27
                spacing: 10

                // Measures the name at full size, so that it shrinks only when it would take more
                // than two lines.
                Text {
                    id: headlineProbe
                    visible: false
                    width: headline.width
                    text: headline.text
                    font: headline.font
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                // A column places its items at its left whatever the direction; each is anchored to
                // the leading edge instead.
                Text {
                    id: headline
                    objectName: "bannerHeadline"
                    anchors.left: parent.left
                    width: Math.min(510, parent.width)
                    height: Math.min(headlineProbe.implicitHeight,
                                    2 * headlineProbe.implicitHeight / Math.max(1, headlineProbe.lineCount))
                    text: textLayer.value ? Design.asciiDigits(textLayer.value.title) : ""
                    textFormat: Text.PlainText
                    font: {
                        const f = Design.systemFont(48, Font.DemiBold)
                        f.letterSpacing = -2.1
                        return f
                    }
                    color: "white"
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    fontSizeMode: Text.Fit
                    minimumPointSize: 48 * 0.67
                    minimumPixelSize: 48 * 0.67
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignBottom
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "bannerSubtitle"
                    anchors.left: parent.left
                    text: textLayer.value ? textLayer.value.subtitle : ""
                    textFormat: Text.PlainText
                    font: Design.bodyFont(14)
                    color: Qt.rgba(1, 1, 1, 0.74)
                }
                Row {
                    anchors.left: parent.left
                    topPadding: 7
                    spacing: 10
                    SurfaceButton {
                        objectName: "openFeature"
                        anchors.verticalCenter: parent.verticalCenter
                        filled: true
                        symbol: "play.fill"
                        text: BrowseTexts.openTitle
                        onClicked: banner.library.open(textLayer.value)
                    }
                    T.AbstractButton {
                        id: watchlistButton
                        objectName: "watchlistFeature"
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 36
                        implicitHeight: 36
                        readonly property string label: textLayer.saved ? BrowseTexts.removeFromWatchlist
                                                                         : BrowseTexts.addToWatchlist
                        Accessible.name: label
                        onClicked: banner.library.toggle(textLayer.value)
                        background: Glass {
                            radius: width / 2
                            interactive: true
                        }
                        contentItem: Item {
                            Icon {
                                anchors.centerIn: parent
                                name: textLayer.saved ? "bookmark.fill" : "bookmark"
                                size: 14
                                weight: Font.DemiBold
                                color: "white"
                            }
                        }
                    }
                }
            }
        }
    }

    // The step buttons, at the trailing (left) bottom corner.
    Item {
        objectName: "carousel"
        visible: banner.feed.featureCount >= 2
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 28
        anchors.bottomMargin: 29
        width: steps.implicitWidth + 6
        height: steps.implicitHeight + 6
        Glass {
            anchors.fill: parent
            radius: height / 2
        }
        Row {
            id: steps
            anchors.centerIn: parent
            spacing: 4
            CarouselButton {
                objectName: "previousFeature"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.backward"
                label: BrowseTexts.previousTitle
                onClicked: banner.step(-1)
            }
            CarouselButton {
                objectName: "nextFeature"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.forward"
                label: BrowseTexts.nextTitle
                onClicked: banner.step(1)
            }
        }
    }

    signal step(int delta)
}
