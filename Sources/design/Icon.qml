import QtQuick
import Mirvelta.Design

// One of our own symbols at a point size, tinted; directional symbols flip right to left.
SymbolIcon {
    id: icon
    // The point size of the symbol (as a font size).
    property real size: 13
    implicitWidth: Math.round(size * 1.25)
    implicitHeight: implicitWidth
    weight: Font.Normal
    mirror: Design.isDirectional(name) && icon.LayoutMirroring.enabled
    Accessible.ignored: true
}
