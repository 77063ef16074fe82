import QtQuick
import Mirvelta.Design
import Qt5Compat.GraphicalEffects

// The translucent surface behind floating controls, in the shape given by `radius` (a capsule with
// radius = height / 2, a circle with a square item). Put it behind the content; it neither clips
// nor pads. Where the scene graph has shaders and a backdrop is known, what lies behind is blurred.
Item {
    id: glass
    property real radius: 0
    // Set by surfaces that are themselves buttons; the regular material looks the same either way.
    property bool interactive: false
    property Item backdrop: Design.glassBackdrop

    readonly property bool blurs: GraphicsInfo.api !== GraphicsInfo.Software && backdrop !== null
                                  && !insideBackdrop() && width > 0 && height > 0

    function insideBackdrop() {
        for (let p = glass.parent; p; p = p.parent)
            if (p === backdrop)
                return true
        return false
    }

    Accessible.ignored: true

    Loader {
        anchors.fill: parent
        active: glass.blurs
        sourceComponent: Item {
            ShaderEffectSource {
                id: behind
                anchors.fill: parent
                visible: false
                sourceItem: glass.backdrop
                live: true
                sourceRect: {
                    glass.x; glass.y; glass.width; glass.height
                    return glass.mapToItem(glass.backdrop, 0, 0, glass.width, glass.height)
                }
            }
            FastBlur {
                id: blurred
                anchors.fill: parent
                source: behind
                radius: 48
                visible: false
            }
            Rectangle {
                id: shape
                anchors.fill: parent
                radius: glass.radius
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: blurred
                maskSource: shape
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: glass.radius
        color: glass.blurs ? Qt.rgba(0.13, 0.145, 0.14, 0.55) : Qt.rgba(0.125, 0.14, 0.135, 0.86)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
    }
    // The faint light along the upper edge that material surfaces catch.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        radius: Math.max(0, glass.radius - 1)
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.07) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.0) }
        }
    }
}
