import QtQuick
import Mirvelta.Design

// The downloads page, given the store; its add-file button asks for the import panel. Its lists, cards
// and filters come with the downloads-page subsystem; until then it shows its heading, a block that
// says whether the offline library holds anything yet, and the add-file button that opens the
// import panel.
Item {
    id: page
    required property QtObject library
    signal importRequested()
    // The view state the page starts with.
    property string filter: "all"
    property var pendingCancelItem: null
    property var pendingDeleteFile: null
    property real completedBytesTotal: 0
    property var resolvedFileSizes: ({})

    readonly property int offlineCount: library ? library.offline.count : 0
    readonly property int downloadCount: library && library.downloads ? library.downloads.items.count : 0
    readonly property bool empty: offlineCount === 0 && downloadCount === 0

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 56
        spacing: 20

        PageHeading {
            width: parent.width
            title: DownloadsTexts.heading
        }
        EmptyState {
            objectName: "downloadsState"
            width: parent.width
            height: Math.max(280, implicitHeight)
            icon: page.empty ? "arrow.down.to.line" : "tray"
            title: page.empty ? DownloadsTexts.emptyTitle : DownloadsTexts.comingSoon
            message: page.empty
                     ? DownloadsTexts.emptyMessage
                     : page.offlineCount > 0 ? page.offlineCount + DownloadsTexts.offlineCountSuffix : ""
        }
        SurfaceButton {
            objectName: "importButton"
            anchors.horizontalCenter: parent.horizontalCenter
            filled: true
            symbol: "plus"
            text: DownloadsTexts.addFile
            onClicked: page.importRequested()
        }
    }
}
