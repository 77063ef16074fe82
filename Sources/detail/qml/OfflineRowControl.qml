import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.DownloadsUI

// The compact offline control at the end of a version row: the offline copy's capsule, the
// download's state capsule in its colour, or the square download button (dimmed for a format the
// queue does not take).
T.AbstractButton {
    id: control
    // An OfflineControls of the page.
    property QtObject controls: null
    // The row's Variant.
    property var variant: null

    readonly property var current: {
        if (!controls)
            return null
        controls.revision
        return variant ? controls.control(variant) : null
    }
    readonly property string kind: current ? current.kind : "download"
    readonly property color tint: kind === "offline" ? Design.lime : tintColor(current ? current.tint : "")
    readonly property bool showsPercent: kind === "transfer" && current.hasFraction

    function tintColor(name) {
        switch (name) {
        case "active": return DownloadTheme.active
        case "waiting": return DownloadTheme.waiting
        case "failed": return DownloadTheme.failed
        default: return DownloadTheme.paused
        }
    }
    function faded(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }

    enabled: current !== null && current.enabled
    hoverEnabled: true
    implicitHeight: 30
    implicitWidth: kind === "download" ? 30 : capsule.implicitWidth + 18
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: current ? current.rowAccessibleLabel : ""
    ToolTip.visible: hovered && current !== null
    ToolTip.delay: 600
    ToolTip.text: current ? current.rowHelp : ""
    onClicked: controls.activate(current)
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    FocusRing {
        controlRadius: control.kind === "download" ? 7 : control.height / 2
    }

    background: Rectangle {
        radius: control.kind === "download" ? 7 : height / 2
        color: control.kind === "download" ? Qt.rgba(1, 1, 1, 0.06)
                                           : control.faded(control.tint, control.kind === "offline" ? 0.1 : 0.11)
        border.width: 1
        border.color: control.kind === "download" ? Design.rule : control.faded(control.tint, 0.28)
    }

    contentItem: Item {
        Row {
            id: capsule
            anchors.centerIn: parent
            visible: control.kind !== "download"
            spacing: 5
            Icon {
                objectName: "rowSymbol"
                anchors.verticalCenter: parent.verticalCenter
                name: control.current && control.kind !== "download" ? control.current.rowSymbol : ""
                size: control.kind === "offline" ? 12 : 10.5
                weight: Font.DemiBold
                color: control.tint
            }
            Text {
                objectName: "rowText"
                anchors.verticalCenter: parent.verticalCenter
                LayoutMirroring.enabled: control.showsPercent ? false : control.LayoutMirroring.enabled
                text: !control.current ? ""
                      : control.showsPercent ? DownloadFormat.percent(control.current.fraction)
                      : control.current.rowText
                textFormat: Text.PlainText
                font: control.kind === "offline" ? Design.headingFont(11)
                      : control.showsPercent ? Design.monospacedFont(11.5, Font.DemiBold)
                      : Design.bodyFont(11)
                color: control.tint
            }
        }
        Icon {
            objectName: "downloadSymbol"
            anchors.centerIn: parent
            visible: control.kind === "download"
            name: "arrow.down.to.line"
            size: 12.5
            weight: Font.Medium
            color: control.current && control.current.downloadable ? Qt.rgba(1, 1, 1, 0.78)
                                                                    : control.faded(Design.quiet, 0.45)
        }
    }
}
