import QtQuick
import QtQuick.Controls
import Mirvelta.App
import Mirvelta.Design

// The window's menu bar with the View menu of the four page commands. The keys themselves are
// the window's shortcuts; each item shows its key.
MenuBar {
    id: bar
    signal toggleNavigation()
    signal showSearch()
    signal refreshCatalog()
    signal addFiles()

    font: Design.bodyFont(13)
    // The bar lies outside the window's content, so it mirrors itself.
    LayoutMirroring.enabled: true
    LayoutMirroring.childrenInherit: true

    background: Rectangle {
        implicitHeight: 28
        color: Design.panel
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Design.rule
        }
    }
    delegate: MenuBarItem {
        id: barItem
        font: bar.font
        leftPadding: 12
        rightPadding: 12
        topPadding: 4
        bottomPadding: 4
        contentItem: Text {
            text: barItem.text
            font: barItem.font
            color: "white"
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
        }
        background: Rectangle {
            color: barItem.highlighted ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        }
    }

    component CommandItem: MenuItem {
        id: item
        property string keys: ""
        font: bar.font
        implicitWidth: 230
        implicitHeight: 32
        // A menu's items live in a popup, outside the bar's tree: they mirror themselves, so the
        // label sits on the right and its key on the left.
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        leftPadding: 14
        rightPadding: 14
        contentItem: Item {
            Text {
                objectName: "commandLabel"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                font: item.font
                color: "white"
            }
            Text {
                objectName: "commandKeys"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: item.keys
                font: Design.systemFont(12)
                color: Design.quiet
            }
        }
        background: Rectangle {
            color: item.highlighted ? Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.18) : "transparent"
            radius: 6
        }
    }

    Menu {
        id: viewMenu
        objectName: "viewMenu"
        title: Texts.viewMenu
        font: bar.font
        padding: 5
        background: Rectangle {
            implicitWidth: 240
            color: Design.panel
            border.width: 1
            border.color: Design.rule
            radius: 8
        }
        CommandItem {
            objectName: "commandNavigation"
            text: Texts.commandNavigation
            keys: "Ctrl+K"
            onTriggered: bar.toggleNavigation()
        }
        CommandItem {
            objectName: "commandSearch"
            text: Texts.commandSearch
            keys: "Ctrl+F"
            onTriggered: bar.showSearch()
        }
        CommandItem {
            objectName: "commandRefresh"
            text: Texts.commandRefresh
            keys: "Ctrl+R"
            onTriggered: bar.refreshCatalog()
        }
        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Design.rule
            }
        }
        CommandItem {
            objectName: "commandImport"
            text: Texts.commandImport
            keys: "Ctrl+O"
            onTriggered: bar.addFiles()
        }
    }
}
