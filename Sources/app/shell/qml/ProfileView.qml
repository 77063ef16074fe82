import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Mirvelta.App
import Mirvelta.Design

// The profile page: its heading, the library summary (watchlist and offline cards, and the
// continue-watching row while the history is not empty) and, when one is configured, the link to
// the service's website. It only reads the store and moves between pages through it.
Item {
    id: page
    required property QtObject library

    readonly property int savedCount: library ? library.saved.count : 0
    readonly property int offlineCount: library ? library.offline.count : 0
    readonly property int historyCount: library ? library.history.count : 0
    // The website setting, read when the page is built; empty unless it is an https address
    // with a host.
    property url website: Shell.websiteUrl()
    readonly property bool hasWebsite: website.toString() !== ""

    // The column's top padding starts under the wordmark's band, not under the wordmark.
    readonly property real topPadding: Design.wordmarkBand + 32
    readonly property real bottomPadding: 72

    function go(name) { page.library.navigateTo(name, false) }

    Flickable {
        id: scroller
        objectName: "profileScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + page.topPadding + page.bottomPadding
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.max(0, Math.min(720, scroller.width - 52))
            x: (scroller.width - width) / 2
            y: page.topPadding
            spacing: 24

            PageHeading {
                objectName: "profileHeading"
                Layout.fillWidth: true
                title: Texts.profileHeading
            }

            ColumnLayout {
                objectName: "librarySection"
                Layout.fillWidth: true
                spacing: 12

                Text {
                    Layout.fillWidth: true
                    text: Texts.librarySection
                    textFormat: Text.PlainText
                    font: Design.headingFont(20)
                    color: "white"
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    ProfileLibraryCard {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        destination: "saved"
                        count: page.savedCount
                        unit: Texts.unitTitles
                        onClicked: page.go("saved")
                    }
                    ProfileLibraryCard {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        destination: "offline"
                        count: page.offlineCount
                        unit: Texts.unitVideos
                        onClicked: page.go("offline")
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    active: page.historyCount > 0
                    visible: active
                    sourceComponent: ProfileResumeRow {
                        count: page.historyCount
                        onClicked: page.go("home")
                    }
                }
            }

            Loader {
                Layout.fillWidth: true
                active: page.hasWebsite
                visible: active
                sourceComponent: T.AbstractButton {
                    id: link
                    objectName: "profile-website"
                    focusPolicy: Qt.TabFocus
                    padding: 14
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    onClicked: Shell.openWebsite(page.website)

                    Accessible.role: Accessible.Link
                    Accessible.name: Texts.websiteLabel

                    contentItem: RowLayout {
                        spacing: 12
                        Rectangle {
                            implicitWidth: 34
                            implicitHeight: 34
                            radius: 10
                            color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.1)
                            border.width: 1
                            border.color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.24)
                            Accessible.ignored: true
                            Icon {
                                anchors.centerIn: parent
                                name: "globe"
                                size: 15
                                weight: Font.Medium
                                color: Design.lime
                            }
                        }
                        Text {
                            text: Texts.website
                            textFormat: Text.PlainText
                            font: Design.headingFont(14)
                            color: "white"
                        }
                        Text {
                            text: Texts.websiteWordmark
                            textFormat: Text.PlainText
                            font: Design.systemFont(14, Font.DemiBold)
                            color: Design.quiet
                            LayoutMirroring.enabled: false
                        }
                        Item { Layout.fillWidth: true }
                        Icon {
                            name: "arrow.up.left"
                            size: 10
                            weight: Font.DemiBold
                            color: Design.quiet
                        }
                    }
                    background: Rectangle {
                        radius: 15
                        color: Design.panel
                        border.width: 1
                        border.color: Design.rule
                    }
                }
            }
        }
    }
}
