import QtQuick
import QtQuick.Controls
import Mirvelta.Design
import Mirvelta.Browse

// The capsule over the results while a person's works are listed: whose works, in which role, and
// a button that ends the listing.
Item {
    id: banner
    required property SearchViewModel search

    implicitWidth: row.implicitWidth + 24
    implicitHeight: Math.max(row.implicitHeight, 22) + 12
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Design.panel
        border.width: 1
        border.color: Design.rule
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Text {
            objectName: "personBannerText"
            anchors.verticalCenter: parent.verticalCenter
            text: banner.search.personBannerText
            textFormat: Text.PlainText
            font: Design.headingFont(13)
            color: "white"
        }
        AbstractButton {
            objectName: "removePersonButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 22
            implicitHeight: 22
            Accessible.name: BrowseTexts.removePerson
            background: Rectangle {
                radius: 11
                color: Qt.rgba(1, 1, 1, 0.08)
            }
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: 10
                    weight: Font.DemiBold
                    color: Design.quiet
                }
            }
            onClicked: banner.search.removePerson()
        }
    }
}
