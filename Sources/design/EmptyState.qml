import QtQuick
import QtQuick.Templates as T
import Mirvelta.Design
import QtQuick.Layouts

// The centred block shown where a page has nothing to show or failed to load.
Item {
    id: state
    property string icon
    property string title
    // Absent when empty.
    property string message: ""
    // Whether the block offers its retry button, which emits `retry`.
    property bool hasRetry: false
    signal retry()

    // The width the texts may take before they wrap: the block's own width less its padding. It is
    // read from the block, never from the stack, whose width follows the texts.
    readonly property real textWidth: Math.max(0, width - 60)
    // The unwrapped widths, so that a block left at its implicit width never wraps its texts.
    implicitWidth: Math.max(66, titleText.implicitWidth, message !== "" ? messageText.implicitWidth : 0,
                            hasRetry ? retryButton.implicitWidth : 0) + 60
    implicitHeight: Math.max(250, stack.implicitHeight + 60)

    ColumnLayout {
        id: stack
        anchors.centerIn: parent
        width: Math.min(implicitWidth, state.textWidth)
        spacing: 10

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 66
            implicitHeight: 66
            radius: 17
            color: Design.panel
            border.width: 1
            border.color: Design.rule
            Icon {
                anchors.centerIn: parent
                name: state.icon
                size: 28
                weight: Font.Light
                color: Design.lime
            }
        }
        Text {
            id: titleText
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: state.textWidth
            text: state.title
            textFormat: Text.PlainText
            font: Design.headingFont(18)
            color: "white"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        // A Label, not a Text: it takes the font of what surrounds it (the window's body face),
        // as the page's own sentences do.
        T.Label {
            id: messageText
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: state.textWidth
            visible: state.message !== ""
            text: state.message
            textFormat: Text.PlainText
            color: Design.quiet
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SurfaceButton {
            id: retryButton
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 7
            visible: state.hasRetry
            text: DesignTexts.retry
            onClicked: state.retry()
        }
    }
}
