import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mirvelta.Design
import Mirvelta.DownloadsUI

// The downloads page, given the store: the heading with its summary and the add-file button, the
// filter bar, and the unfinished downloads and offline files as cards, or a block saying there is
// nothing. It acts only through the queue's pause, resume and cancel and the store's play, reveal
// and remove; its add-file buttons ask for the import panel.
Item {
    id: page
    required property QtObject library
    signal importRequested()

    // The view state; it starts again whenever the page is made.
    readonly property alias pageState: pageState
    readonly property alias filter: pageState.filter

    DownloadsPageState {
        id: pageState
        manager: page.library ? page.library.downloads : null
        offline: page.library ? page.library.offline : null
        offlineFolder: page.library ? page.library.offlineFolder : ""
    }

    Rectangle {
        anchors.fill: parent
        color: Design.ink
    }

    Flickable {
        id: scroller
        objectName: "downloadsScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 56 + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            objectName: "downloadsScrollBar"
            policy: ScrollBar.AlwaysOn
        }

        ColumnLayout {
            id: column
            objectName: "downloadsColumn"
            // At the leading edge; at most 980 wide with its insets of 28 on either side.
            anchors.left: parent.left
            anchors.leftMargin: 28
            y: 56
            width: Math.max(0, Math.min(scroller.width, 980) - 56)
            spacing: 20

            // ---- header ----
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                ColumnLayout {
                    spacing: 4
                    PageHeading {
                        objectName: "downloadsHeading"
                        Layout.alignment: Qt.AlignLeft
                        title: DownloadsTexts.heading
                    }
                    Text {
                        objectName: "storageSummary"
                        Layout.alignment: Qt.AlignLeft
                        text: pageState.storageSummary
                        textFormat: Text.PlainText
                        font: Design.bodyFont(12.5)
                        color: Design.quiet
                    }
                }
                Item { Layout.fillWidth: true }
                SurfaceButton {
                    objectName: "headerImportButton"
                    text: DownloadsTexts.addFile
                    symbol: "plus"
                    ToolTip.visible: hovered
                    ToolTip.delay: 700
                    ToolTip.text: DownloadsTexts.addFileHelp
                    onClicked: page.importRequested()
                }
            }

            // ---- filter bar ----
            Rectangle {
                objectName: "filterBar"
                visible: pageState.hasAnyContent
                Layout.alignment: Qt.AlignLeft
                implicitWidth: chips.implicitWidth + 6
                implicitHeight: chips.implicitHeight + 6
                radius: 10
                color: Qt.rgba(1, 1, 1, 0.04)
                border.width: 1
                border.color: Design.rule
                Row {
                    id: chips
                    anchors.centerIn: parent
                    spacing: 3
                    Repeater {
                        // One chip per DownloadFilter, in its order.
                        model: 4
                        FilterChip {
                            required property int index
                            readonly property int modelData: index
                            objectName: "filterChip"
                            title: pageState.filterTitle(modelData)
                            count: {
                                // The counts the badge follows.
                                pageState.activeCount; pageState.stoppedCount; pageState.offlineCount
                                return pageState.filterCount(modelData)
                            }
                            selected: pageState.filter === modelData
                            onClicked: pageState.filter = modelData
                        }
                    }
                }
            }

            // ---- content: the first-use block ----
            Item {
                objectName: "firstUseBlock"
                visible: pageState.content === "firstUse"
                Layout.fillWidth: true
                implicitHeight: Math.max(280, firstUse.implicitHeight)
                Column {
                    id: firstUse
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 0
                    EmptyState {
                        objectName: "downloadsState"
                        width: parent.width
                        icon: "arrow.down.to.line"
                        title: DownloadsTexts.emptyTitle
                        message: DownloadsTexts.emptyMessage
                    }
                    SurfaceButton {
                        objectName: "importButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        filled: true
                        text: DownloadsTexts.addFileEllipsis
                        onClicked: page.importRequested()
                    }
                }
            }

            // ---- content: the filter's empty block ----
            Rectangle {
                objectName: "filterEmptyBlock"
                visible: pageState.content === "empty"
                Layout.fillWidth: true
                implicitHeight: Math.max(180, emptyStack.implicitHeight + 40)
                radius: 12
                color: Design.panel
                border.width: 1
                border.color: Design.rule
                Column {
                    id: emptyStack
                    anchors.centerIn: parent
                    spacing: 8
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "tray"
                        size: 22
                        weight: Font.Light
                        color: Design.quiet
                    }
                    Text {
                        objectName: "filterEmptyText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: pageState.filterEmptyText(pageState.filter)
                        textFormat: Text.PlainText
                        font: Design.bodyFont(13)
                        color: Design.quiet
                    }
                }
            }

            // ---- content: the cards ----
            ColumnLayout {
                objectName: "cardList"
                visible: pageState.content === "list"
                Layout.fillWidth: true
                spacing: 12

                Repeater {
                    model: pageState.showsActive && page.library ? page.library.downloads.activeItems : null
                    delegate: transferCard
                }
                Repeater {
                    model: pageState.showsStopped && page.library ? page.library.downloads.stoppedItems : null
                    delegate: transferCard
                }
                RowLayout {
                    objectName: "completedSection"
                    visible: pageState.showsSectionLine
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    spacing: 8
                    Text {
                        text: DownloadsTexts.completedSection
                        textFormat: Text.PlainText
                        font: Design.headingFont(13)
                        color: Design.quiet
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: Design.rule
                    }
                }
                Repeater {
                    model: pageState.showsFiles && page.library ? page.library.offline : null
                    CompletedDownloadCard {
                        required property var model
                        objectName: "completedCard"
                        Layout.fillWidth: true
                        file: model.file
                        resolvedSize: {
                            pageState.resolvedFileSizes // follows the size task
                            return pageState.resolvedSizeFor(model.file)
                        }
                        onPlay: page.library.play(file)
                        onReveal: page.library.revealInFileManager(file)
                        onRemove: pageState.pendingDeleteFile = file
                    }
                }
            }
        }
    }

    Component {
        id: transferCard
        TransferCard {
            required property var model
            objectName: "transferCard"
            Layout.fillWidth: true
            item: model.snapshot
            onPause: pageState.pause(item)
            onResume: pageState.resume(item)
            // A failed download is resumed as a paused one is.
            onRetry: pageState.resume(item)
            onCancel: pageState.requestCancel(item)
        }
    }

    // ---- the confirmations ----
    // Each opens while its pending value is set; closing it any way clears the value.
    Connections {
        target: pageState
        function onPendingCancelItemChanged() {
            if (cancelDialog.canConfirm) cancelDialog.open(); else cancelDialog.close()
        }
        function onPendingDeleteFileChanged() {
            if (deleteDialog.pending) deleteDialog.open(); else deleteDialog.close()
        }
    }
    ConfirmationDialog {
        id: cancelDialog
        objectName: "cancelDialog"
        parent: page
        title: DownloadsTexts.cancelTitle
        message: pageState.cancelMessage
        confirmText: DownloadsTexts.cancelConfirm
        canConfirm: pageState.pendingCancelItem !== undefined && pageState.pendingCancelItem !== null
        onConfirmed: pageState.confirmCancel()
        onDismissed: pageState.pendingCancelItem = null
    }
    ConfirmationDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        parent: page
        readonly property bool pending: pageState.pendingDeleteFile !== undefined && pageState.pendingDeleteFile !== null
        title: DownloadsTexts.deleteTitle
        message: pageState.deleteMessage
        confirmText: DownloadsTexts.deleteConfirm
        canConfirm: pending
        onConfirmed: {
            page.library.remove(pageState.pendingDeleteFile)
            pageState.pendingDeleteFile = null
        }
        onDismissed: pageState.pendingDeleteFile = null
    }
}
