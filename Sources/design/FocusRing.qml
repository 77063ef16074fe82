import QtQuick
import Mirvelta.Design

// The keyboard focus indicator every focusable control draws: a ring in the accent colour just
// outside the control's shape. It shows for focus that came by key (Tab, arrows, a shortcut), not
// for a click, as the control's `visualFocus` says.
Rectangle {
    id: ring
    objectName: "focusRing"
    // The control whose focus it shows; its parent unless set. The ring surrounds its parent, so a
    // control whose shape is one part of it (a card's artwork) puts the ring in that part.
    property Item control: parent
    // The corner radius of the control's own shape; the ring follows it at its distance.
    property real controlRadius: 9
    property real gap: 2

    readonly property bool shown: !!control && control.enabled && !!control.visualFocus
    anchors.fill: parent
    anchors.margins: -(gap + border.width)
    radius: controlRadius + gap + border.width
    color: "transparent"
    border.width: 2
    border.color: Design.lime
    visible: shown
    z: 100
}
