import QtQuick
import QtQuick.Controls
import Mirvelta.Design
import Mirvelta.DownloadsUI

// The selected version's offline control in the version panel's heading: play its offline copy,
// follow its download, or save it. What it shows is worked out again whenever the offline files or
// the download queue change.
SurfaceButton {
    id: control
    // An OfflineControls of the page.
    required property QtObject controls
    // The selected Variant.
    property var variant: null

    readonly property var current: {
        controls.revision
        return variant ? controls.control(variant) : null
    }
    readonly property string kind: current ? current.kind : "download"
    readonly property color tint: tintColor(current ? current.tint : "")
    readonly property string percentText: current && current.hasFraction ? DownloadFormat.percent(current.fraction) : ""

    function tintColor(name) {
        switch (name) {
        case "active": return DownloadTheme.active
        case "waiting": return DownloadTheme.waiting
        case "failed": return DownloadTheme.failed
        default: return DownloadTheme.paused
        }
    }

    enabled: current !== null && current.enabled
    text: current ? current.headingText : ""
    hoverEnabled: true
    Accessible.name: {
        if (kind === "transfer" && percentText !== "")
            return percentText + " " + text
        if (kind === "download")
            return text + " " + Design.isolate(current ? current.name : "")
        return text
    }
    ToolTip.visible: hovered && current !== null
    ToolTip.delay: 600
    ToolTip.text: current ? current.headingHelp : ""
    onClicked: controls.activate(current)

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 7
            Icon {
                objectName: "headingSymbol"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.kind !== "transfer"
                name: control.current ? control.current.headingSymbol : ""
                size: 13
                weight: Font.DemiBold
                color: control.kind === "offline" ? Design.lime : control.foreground
            }
            Rectangle {
                objectName: "headingDot"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.kind === "transfer"
                width: 6
                height: 6
                radius: 3
                color: control.tint
            }
            Text {
                objectName: "headingPercent"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.kind === "transfer" && control.percentText !== ""
                // Numeric readouts read left to right.
                LayoutMirroring.enabled: false
                text: control.percentText
                textFormat: Text.PlainText
                font: Design.monospacedFont(12, Font.DemiBold)
                color: control.tint
            }
            Text {
                objectName: "headingText"
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                textFormat: Text.PlainText
                font: control.font
                color: control.foreground
            }
            Text {
                objectName: "headingName"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.kind === "download"
                LayoutMirroring.enabled: false
                text: control.current ? control.current.name : ""
                textFormat: Text.PlainText
                font: Design.monospacedFont(11, Font.Medium)
                color: Design.quiet
            }
        }
    }
}
