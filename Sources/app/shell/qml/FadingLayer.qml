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
    readonly property string key: layer.keyOf(layer.value)
    // The key of the value the present item was built for. Bindings settle in no fixed order, so a
    // layer shown for a value may see its key change only afterwards; comparing with this keeps that
    // late change from building the same page a second time.
    property string builtKey: ""

    function keyOf(value) {
        return layer.keyed && value ? String(value.id) : ""
    }
    function keep() {
        layer.builtKey = layer.keyOf(layer.value)
        layer.keptValue = layer.value
    }

    property bool resetting: false

    visible: layer.shown || fadeOut.running
    opacity: 0

    function rebuild() {
        // The page of the previous value goes before the new value is kept, so that it never sees
        // the new value (and starts its loads) on its way out; a layer with no page yet builds once.
        const replacing = loader.item !== null
        if (replacing)
            layer.resetting = true
        layer.keep()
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
            layer.keep()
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
    onKeyChanged: if (layer.shown && layer.keyed && layer.key !== "" && layer.key !== layer.builtKey) layer.rebuild()
    onValueChanged: if (layer.shown && layer.value !== null && layer.value !== undefined && !layer.keyed)
                        layer.keptValue = layer.value
    Component.onCompleted: if (layer.shown) { layer.keep(); layer.opacity = 1 }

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
        objectName: "layerLoader"
        anchors.fill: parent
        active: layer.visible && layer.keptValue !== null && layer.keptValue !== undefined
        sourceComponent: layer.resetting ? null : layer.component
    }
}
