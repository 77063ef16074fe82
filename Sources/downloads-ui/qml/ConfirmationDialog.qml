import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design

// A modal confirmation of a destructive step: its title, its message, the destructive button
// (present only while `canConfirm`) and the cancel button. Closing it any way but the destructive
// button emits `dismissed`; the destructive button emits `confirmed` and then closes it.
Dialog {
    id: dialog
    property string message
    property string confirmText
    property bool canConfirm: true
    signal confirmed()
    signal dismissed()
    property bool confirming: false

    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    padding: 22
    topPadding: 20
    bottomPadding: 18
    onOpened: cancelButton.forceActiveFocus()
    onClosed: {
        if (!dialog.confirming)
            dialog.dismissed()
        dialog.confirming = false
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    background: Rectangle {
        radius: 14
        color: Design.panel
        border.width: 1
        border.color: Design.rule
    }
    header: null
    footer: null

    contentItem: Column {
        spacing: 16
        Text {
            objectName: "dialogTitle"
            width: parent.width
            text: dialog.title
            textFormat: Text.PlainText
            font: Design.headingFont(16)
            color: "white"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        T.Label {
            objectName: "dialogMessage"
            width: parent.width
            text: dialog.message
            textFormat: Text.PlainText
            font: Design.bodyFont(13.5)
            color: Design.quiet
            wrapMode: Text.Wrap
            lineHeight: 1.15
            horizontalAlignment: Text.AlignLeft
        }
        Row {
            anchors.left: parent.left
            spacing: 10
            topPadding: 4
            DialogButton {
                objectName: "dialogConfirm"
                visible: dialog.canConfirm
                text: dialog.confirmText
                destructive: true
                onClicked: {
                    dialog.confirming = true
                    dialog.confirmed()
                    dialog.close()
                }
            }
            DialogButton {
                id: cancelButton
                objectName: "dialogDismiss"
                text: DownloadsTexts.dismiss
                onClicked: dialog.close()
            }
        }
    }

    component DialogButton: T.Button {
        id: button
        property bool destructive: false
        readonly property color foreground: destructive ? "#ff6961" : Qt.rgba(1, 1, 1, 0.92)
        font: Design.headingFont(13)
        leftPadding: 16
        rightPadding: 16
        implicitWidth: label.implicitWidth + leftPadding + rightPadding
        implicitHeight: 36
        opacity: down ? 0.62 : 1
        Keys.onReturnPressed: button.clicked()
        Keys.onEnterPressed: button.clicked()
        Accessible.name: text
        contentItem: Text {
            id: label
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: button.foreground
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 9
            color: button.destructive ? Qt.rgba(1, 0.41, 0.38, 0.14) : Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
            border.color: button.destructive ? Qt.rgba(1, 0.41, 0.38, 0.35) : Qt.rgba(1, 1, 1, 0.12)
        }
        FocusRing {
            controlRadius: 9
        }
    }
}
