import QtQuick
import Mirvelta.DownloadsUI

// The progress bar of one unfinished download: one slot per equal byte range of the file, each
// filling from its left edge; without a size yet, a short fixed block at the left end while the
// download is being prepared or running. Always left to right; no animation.
Item {
    id: bar
    // The fill of each slot, left to right (the snapshot's slotProgress); empty while sizeless.
    property var slots: []
    // The download's state as stored ("downloading", "waiting_network", …).
    property string downloadState: "queued"

    readonly property int count: slots ? slots.length : 0
    readonly property real gap: 2
    readonly property real slotRadius: count > 1 ? 2 : 3
    readonly property real slotWidth: count > 0 ? (width - gap * (count - 1)) / count : 0
    // The bar's own colour table (the status text and the indicator's dot have tables of their own).
    readonly property color fillColor: {
        switch (downloadState) {
        case "downloading":
        case "completed":
            return DownloadTheme.active
        case "waiting_network":
        case "reconnecting":
            return DownloadTheme.waiting
        case "failed":
            return DownloadTheme.failed
        default:
            return DownloadTheme.paused
        }
    }

    // A fraction within 0 … 1; negative and not-a-number leave the slot empty.
    function clamped(x) {
        const v = Number(x)
        return v >= 0 ? Math.min(v, 1) : 0
    }

    implicitHeight: 6
    height: 6
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Accessible.role: Accessible.ProgressBar
    Accessible.name: "پیشرفت دانلود"

    // The sizeless layout: the bare track, with the block only while probing or downloading.
    Rectangle {
        objectName: "sizelessTrack"
        visible: bar.count === 0
        anchors.fill: parent
        radius: 3
        color: DownloadTheme.track
        Accessible.ignored: true
        Rectangle {
            objectName: "sizelessBlock"
            visible: bar.downloadState === "probing" || bar.downloadState === "downloading"
            width: 44
            height: parent.height
            radius: 3
            color: bar.downloadState === "downloading" ? DownloadTheme.active : DownloadTheme.paused
            opacity: 0.42
            Accessible.ignored: true
        }
    }

    Repeater {
        model: bar.count
        delegate: Rectangle {
            required property int index
            readonly property real fraction: bar.clamped(bar.slots[index])
            objectName: "segmentSlot"
            x: index * (bar.slotWidth + bar.gap)
            width: bar.slotWidth
            height: bar.height
            radius: bar.slotRadius
            color: DownloadTheme.track
            Accessible.ignored: true
            Rectangle {
                objectName: "segmentFill"
                visible: parent.fraction > 0
                width: Math.max(parent.fraction * parent.width, 2)
                height: parent.height
                radius: parent.radius
                color: bar.fillColor
                Accessible.ignored: true
            }
        }
    }
}
