import QtQuick
import Mirvelta.Design

// The downloads page, given the store and the action that opens the import panel. Its lists, cards
// and filters come with the downloads-page subsystem; until then it shows its heading and the
// block it shows when there is nothing yet, whose button opens the import panel.
Item {
    id: page
    required property QtObject library
    property var onImport: null
    // The view state the page starts with.
    property string filter: "all"
    property var pendingCancelItem: null
    property var pendingDeleteFile: null
    property real completedBytesTotal: 0
    property var resolvedFileSizes: ({})

    function requestImport() {
        if (typeof page.onImport === "function")
            page.onImport()
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 56
        spacing: 20

        PageHeading {
            title: "دانلودها"
        }
        EmptyState {
            width: parent.width
            height: Math.max(280, implicitHeight)
            icon: "arrow.down.to.line"
            title: "هنوز دانلودی ندارید"
            message: "نسخهای را از صفحهٔ فیلم یا سریال دانلود کنید یا فایل ویدیویی از رایانه اضافه کنید."
        }
        SurfaceButton {
            objectName: "importButton"
            anchors.horizontalCenter: parent.horizontalCenter
            filled: true
            text: "افزودن فایل…"
            onClicked: page.requestImport()
        }
    }
}
