import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Detail

// The synopsis: two lines while folded, all of it once opened; the toggle shows only for a long
// text. Folding and opening follow the page's `showSynopsis`, at once while motion is reduced.
ColumnLayout {
    id: section
    required property QtObject detail
    readonly property bool open: detail.showSynopsis
    // Only the toggle's own change moves; the page's first layout and width changes do not.
    property bool folding: false

    spacing: 7

    FontMetrics {
        id: metrics
        font: Design.systemFont(14)
    }

    Item {
        id: frame
        objectName: "synopsisFrame"
        Layout.fillWidth: true
        Layout.bottomMargin: 2
        clip: true
        implicitHeight: section.open ? fullProbe.implicitHeight : foldedProbe.implicitHeight
        Behavior on implicitHeight {
            enabled: section.folding && !Design.reduceMotion
            // A critically damped spring of 0.22 s, as near as an easing curve comes.
            NumberAnimation {
                id: fold
                objectName: "synopsisFold"
                duration: 220
                easing.type: Easing.OutCubic
                onRunningChanged: if (!running) section.folding = false
            }
        }

        Text {
            id: fullText
            objectName: "synopsisText"
            width: frame.width
            text: section.detail.synopsis
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            // Folded to two lines with an ellipsis once a folding movement has ended.
            maximumLineCount: section.open || fold.running ? 100000 : 2
            elide: Text.ElideRight
            font: Design.systemFont(14)
            color: Qt.rgba(1, 1, 1, 0.74)
            lineHeightMode: Text.FixedHeight
            lineHeight: metrics.height + 5
            horizontalAlignment: Text.AlignLeft
        }
        // The heights of all of this text and of two lines of it at this width.
        Text {
            id: fullProbe
            visible: false
            width: frame.width
            text: section.detail.synopsis
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Design.systemFont(14)
            lineHeightMode: Text.FixedHeight
            lineHeight: metrics.height + 5
        }
        Text {
            id: foldedProbe
            visible: false
            width: frame.width
            text: section.detail.synopsis
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Design.systemFont(14)
            lineHeightMode: Text.FixedHeight
            lineHeight: metrics.height + 5
        }
    }

    T.AbstractButton {
        id: toggle
        objectName: "synopsisToggle"
        visible: section.detail.synopsisToggles
        Layout.alignment: Qt.AlignLeft
        implicitWidth: toggleText.implicitWidth
        implicitHeight: toggleText.implicitHeight + 4
        Accessible.role: Accessible.Button
        Accessible.name: toggleText.text
        onClicked: {
            section.folding = !Design.reduceMotion
            section.detail.showSynopsis = !section.detail.showSynopsis
        }
        Keys.onReturnPressed: toggle.clicked()
        Keys.onEnterPressed: toggle.clicked()
        FocusRing {
            controlRadius: 4
        }
        contentItem: Text {
            id: toggleText
            objectName: "synopsisToggleText"
            text: section.open ? DetailTexts.showLess : DetailTexts.showMore
            textFormat: Text.PlainText
            font: Design.systemFont(12, Font.DemiBold)
            color: Design.lime
        }
    }
}
