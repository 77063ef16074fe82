import QtQuick

// A layer that is present while `shown` holds, built from `component` for the last value it was
// shown with, and faded in and out. A keyed layer builds a fresh item (fresh view state) whenever
// its value's identity changes while shown.
Item {
    id: layer
    anchors.fill: parent
    property bool shown: false
    property var value: null
    // Whether a change of the value's `id` builds a fresh item.
    property bool keyed: false
    property int duration: 0
    property Component component: null
    // The value the item was built for; kept while the layer fades out.
    property var keptValue: null
    readonly property Item item: loader.item
    readonly property string key: layer.keyed && layer.value ? String(layer.value.id) : ""

    property bool resetting: false

    visible: layer.shown || fadeOut.running
    opacity: 0

    function rebuild() {
        layer.keptValue = layer.value
        layer.resetting = true
        layer.resetting = false
        fadeOut.stop()
        if (layer.duration > 0) {
            layer.opacity = 0
            fadeIn.restart()
        } else {
            layer.opacity = 1
        }
    }

    onShownChanged: {
        if (layer.shown) {
            layer.keptValue = layer.value
            fadeOut.stop()
            if (layer.duration > 0)
                fadeIn.restart()
            else
                layer.opacity = 1
        } else {
            fadeIn.stop()
            if (layer.duration > 0)
                fadeOut.restart()
            else
                layer.opacity = 0
        }
    }
    onKeyChanged: if (layer.shown && layer.keyed && layer.key !== "") layer.rebuild()
    onValueChanged: if (layer.shown && layer.value !== null && layer.value !== undefined && !layer.keyed)
                        layer.keptValue = layer.value
    Component.onCompleted: if (layer.shown) { layer.keptValue = layer.value; layer.opacity = 1 }

    NumberAnimation {
        id: fadeIn
        target: layer
        property: "opacity"
        to: 1
        duration: layer.duration
        easing.type: Easing.OutCubic
    }
    NumberAnimation {
        id: fadeOut
        target: layer
        property: "opacity"
        to: 0
        duration: layer.duration
        easing.type: Easing.OutCubic
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: layer.visible && layer.keptValue !== null && layer.keptValue !== undefined
        sourceComponent: layer.resetting ? null : layer.component
    }
}
