import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design
import Mirvelta.Player

// The seek bar: the track, the loaded ranges, the played part and the thumb, a time bubble while
// the pointer hovers or drags, and below them the elapsed time and the remaining or total time.
// It knows nothing of the player: a drag moves only the thumb and the labels and seeks once, at its
// end; a click is a drag of no length. Laid out left to right, so time runs that way.
Column {
    id: timeline
    property real duration: 0
    property real position: 0
    // Closed ranges of seconds, {start, end}, in the order given.
    property var buffered: []
    // `enabled` (the item's own) lets hover, drag and adjustment act.
    signal seek(real seconds)
    signal editingChanged(bool editing)

    // View state: the time under the hovering and under the dragging pointer (undefined when absent).
    property var hover: undefined
    property var scrub: undefined
    property bool showsRemaining: true

    readonly property real shownTime: scrub !== undefined ? scrub : position
    readonly property var bubbleTime: !enabled ? undefined : (scrub !== undefined ? scrub : hover)
    readonly property string elapsedText: Design.timeLabel(shownTime)
    readonly property string rightText: {
        if (!(duration > 0))
            return WindowTexts.noDuration
        if (showsRemaining)
            return "\u2212" + Design.timeLabel(Math.max(0, duration - shownTime))
        return Design.timeLabel(duration)
    }
    readonly property string accessibleValue: duration > 0
        ? "\u2068" + Design.timeLabel(shownTime) + "\u2069" + WindowTexts.of + "\u2068" + Design.timeLabel(duration) + "\u2069"
        : WindowTexts.noPosition

    function fraction(t) {
        if (!(isFinite(duration) && duration > 0) || !isFinite(t))
            return 0
        return Math.min(1, Math.max(0, t / duration))
    }
    function pointerTime(x, w) {
        const f = w >= 1 ? x / w : x
        return Math.min(1, Math.max(0, f)) * duration
    }
    function thumbX(w) {
        return Math.max(0, Math.min(w * fraction(shownTime) - 4.5, w - 9))
    }
    function bubbleCentre(w, v) {
        return Math.max(30, Math.min(w * fraction(v), w - 30))
    }
    // Drag changes, ends and cancels, in the strip's own coordinates.
    function dragTo(x) {
        if (!enabled)
            return
        if (scrub === undefined)
            timeline.editingChanged(true)
        scrub = pointerTime(x, strip.width)
    }
    function dragEnded(x, seeks) {
        if (scrub === undefined)
            return
        if (seeks && enabled)
            timeline.seek(pointerTime(x, strip.width))
        scrub = undefined
        timeline.editingChanged(false)
    }
    function increment() {
        if (enabled)
            timeline.seek(Math.min(position + 15, duration))
    }
    function decrement() {
        if (enabled)
            timeline.seek(Math.max(position - 15, 0))
    }

    onEnabledChanged: {
        if (!enabled)
            hover = undefined
    }

    Item {
        id: strip
        objectName: "timelineStrip"
        width: timeline.width
        height: 20

        Accessible.role: Accessible.Slider
        Accessible.name: WindowTexts.position
        Accessible.description: timeline.accessibleValue
        Accessible.onIncreaseAction: timeline.increment()
        Accessible.onDecreaseAction: timeline.decrement()

        Rectangle {
            objectName: "timelineTrack"
            anchors.verticalCenter: parent.verticalCenter
            width: strip.width
            height: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.16)
        }
        Repeater {
            model: timeline.buffered
            Rectangle {
                objectName: "timelineLoaded"
                required property var modelData
                anchors.verticalCenter: parent.verticalCenter
                x: strip.width * timeline.fraction(modelData.start)
                width: strip.width * (timeline.fraction(modelData.end) - timeline.fraction(modelData.start))
                height: 4
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.28)
            }
        }
        Rectangle {
            objectName: "timelinePlayed"
            anchors.verticalCenter: parent.verticalCenter
            width: strip.width * timeline.fraction(timeline.shownTime)
            height: 4
            radius: 2
            color: "white"
        }
        Rectangle {
            objectName: "timelineThumb"
            anchors.verticalCenter: parent.verticalCenter
            x: timeline.thumbX(strip.width)
            width: 9
            height: 9
            radius: 4.5
            color: "white"
        }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            preventStealing: true
            onPressed: (mouse) => timeline.dragTo(mouse.x)
            onPositionChanged: (mouse) => {
                if (pressed)
                    timeline.dragTo(mouse.x)
                else
                    timeline.hover = timeline.enabled ? timeline.pointerTime(mouse.x, strip.width) : undefined
            }
            onReleased: (mouse) => timeline.dragEnded(mouse.x, true)
            onCanceled: timeline.dragEnded(0, false)
            onExited: timeline.hover = undefined
        }
        Item {
            id: bubble
            objectName: "timelineBubble"
            visible: timeline.bubbleTime !== undefined
            width: bubbleText.implicitWidth + 18
            height: bubbleText.implicitHeight + 8
            x: (visible ? timeline.bubbleCentre(strip.width, timeline.bubbleTime) : 0) - width / 2
            y: -19 - height / 2
            Accessible.ignored: true
            Glass {
                anchors.fill: parent
                radius: height / 2
                interactive: false
            }
            Text {
                id: bubbleText
                anchors.centerIn: parent
                text: "\u200e" + (bubble.visible ? Design.timeLabel(timeline.bubbleTime) : "")
                font: Design.monospacedFont(12, Font.Medium)
                color: "white"
            }
        }
    }
    Item {
        width: timeline.width
        height: rightLabel.implicitHeight
        Text {
            objectName: "timelineElapsed"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: "\u200e" + timeline.elapsedText
            font: Design.monospacedFont(11, Font.Medium)
            color: Qt.rgba(1, 1, 1, 0.76)
        }
        T.Button {
            id: rightLabel
            objectName: "timelineRight"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            focusPolicy: Qt.TabFocus
            implicitWidth: rightText.implicitWidth
            implicitHeight: rightText.implicitHeight
            Accessible.name: timeline.showsRemaining ? WindowTexts.remaining : WindowTexts.total
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: timeline.showsRemaining ? WindowTexts.showTotal : WindowTexts.showRemaining
            onClicked: timeline.showsRemaining = !timeline.showsRemaining
            contentItem: Text {
                id: rightText
                text: "\u200e" + timeline.rightText
                font: Design.monospacedFont(11, Font.Medium)
                color: Qt.rgba(1, 1, 1, 0.76)
            }
            background: null
        }
    }
}
