import QtQuick
import Mirvelta.App
import Mirvelta.Design

// The store's notice as a glass capsule in the bottom-trailing corner, faded in and out with a
// short drop. It never takes a click: everything under it stays usable.
Item {
    id: toast
    // The notice, empty when none.
    property string text: ""
    property int duration: 0
    readonly property bool shown: toast.text !== ""
    // The text shown, kept while the toast fades out.
    property string shownText: ""
    onTextChanged: if (toast.text !== "") toast.shownText = toast.text
    Component.onCompleted: toast.shownText = toast.text

    implicitWidth: capsule.width + 44
    implicitHeight: capsule.height + 44
    width: implicitWidth
    height: implicitHeight
    enabled: false
    opacity: toast.shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: toast.duration; easing.type: Easing.OutCubic } }
    transform: Translate {
        y: toast.shown ? 0 : 7
        Behavior on y { NumberAnimation { duration: toast.duration; easing.type: Easing.OutCubic } }
    }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: toast.shownText

    Item {
        id: capsule
        x: 22
        y: 22
        width: row.implicitWidth + 32
        height: row.implicitHeight + 24
        Glass {
            anchors.fill: parent
            radius: height / 2
            interactive: false
        }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 7
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: Texts.noticeSymbol
                size: 13
                color: "white"
            }
            Text {
                objectName: "noticeText"
                anchors.verticalCenter: parent.verticalCenter
                text: toast.shownText
                textFormat: Text.PlainText
                font: Design.bodyFont(13)
                color: "white"
            }
        }
    }
}
