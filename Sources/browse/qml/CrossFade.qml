import QtQuick

// Shows one layer per identity: a new `key` builds a new layer from `delegate` and lets the old
// one go, fading the two across each other when `fade` is set at the change, at once otherwise.
// The same key with a new `value` (a refreshed record) updates the layer in place.
Item {
    id: crossFade
    property var value: null
    property string key: ""
    property Component delegate
    // Read at each change of key; the owner sets it for the change it is about to make.
    property bool fade: false
    property int duration: 260

    property Item current: null

    onKeyChanged: rebuild()
    onValueChanged: if (current && current.key === key) current.value = value
    Component.onCompleted: rebuild()

    function rebuild() {
        if (current && current.key === key)
            return
        const animated = fade
        if (current) {
            if (animated)
                current.leave()
            else
                current.destroy()
            current = null
        }
        if (key === "" || !delegate)
            return
        current = layer.createObject(crossFade, { key: key, value: value, opacity: animated ? 0 : 1 })
        if (animated)
            current.enter()
    }

    Component {
        id: layer
        Item {
            id: holder
            property string key
            property var value
            readonly property bool leaving: leaveAnimation.running
            anchors.fill: parent
            function enter() { enterAnimation.start() }
            function leave() { leaveAnimation.start() }
            NumberAnimation {
                id: enterAnimation
                target: holder; property: "opacity"; to: 1
                duration: crossFade.duration; easing.type: Easing.InOutQuad
            }
            SequentialAnimation {
                id: leaveAnimation
                NumberAnimation {
                    target: holder; property: "opacity"; to: 0
                    duration: crossFade.duration; easing.type: Easing.InOutQuad
                }
                ScriptAction { script: holder.destroy() }
            }
            // The delegate's root declares `value` (the record) and `leaving` (true while it fades
            // out).
            Loader {
                anchors.fill: parent
                sourceComponent: crossFade.delegate
                onLoaded: {
                    item.value = Qt.binding(() => holder.value)
                    item.leaving = Qt.binding(() => holder.leaving)
                }
            }
        }
    }
}
