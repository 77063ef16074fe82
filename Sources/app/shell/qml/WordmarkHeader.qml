import QtQuick
import Mirvelta.App
import Mirvelta.Design

// The wordmark band at the top of the content: the image, when it read, in a 98 × 22 frame at
// the top centre of the band. It never takes a click. While the page under it has scrolled its
// content into the band, the band lies on the glass surface, so captions passing under the
// wordmark and the round buttons stay apart from them; at the top of a page it stays clear.
Item {
    id: header
    height: Design.wordmarkBand
    enabled: false

    // The layer whose page scrolls under the band (the title page over a page, else the page).
    property Item watched: null
    readonly property bool contentUnder: d.contentUnder

    QtObject {
        id: d
        property bool contentUnder: false
        // The watched layer's vertical scroller, found again when it goes or hides.
        property Item scroller: null

        // The first visible item, breadth first, that scrolls vertically over at least half the
        // layer's height: the page's own scroller, not a shelf's row.
        function find(root) {
            const queue = [root]
            while (queue.length > 0) {
                const item = queue.shift()
                if (!item.visible)
                    continue
                if (item !== root && item.contentY !== undefined && item.flickableDirection !== undefined
                        && item.flickableDirection !== Flickable.HorizontalFlick
                        && item.height >= root.height / 2)
                    return item
                for (let i = 0; i < item.children.length; ++i)
                    queue.push(item.children[i])
            }
            return null
        }
        function update() {
            const layer = header.watched
            if (!layer || !header.visible) {
                contentUnder = false
                return
            }
            if (!scroller || !scroller.visible || !Design.within(scroller, layer))
                scroller = find(layer)
            if (!scroller) {
                contentUnder = false
                return
            }
            // The content's top sits `topMargin` into the scroller at rest; it reaches the band
            // once it has moved up by the part of that margin that lies below the band.
            const top = scroller.mapToItem(header, 0, 0).y
            const clearance = Math.max(0, scroller.topMargin - (header.height - top))
            contentUnder = scroller.contentY > scroller.originY - scroller.topMargin + clearance + 0.5
        }
    }
    // Scrolling, a new page or a page changing state all draw a frame; an idle window draws none.
    Connections {
        target: header.Window.window
        function onAfterAnimating() { d.update() }
    }
    onWatchedChanged: d.update()

    Glass {
        objectName: "wordmarkGlass"
        anchors.fill: parent
        visible: header.contentUnder
    }

    Image {
        objectName: "wordmark"
        visible: Shell.wordmark.toString() !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        width: 98
        height: 22
        source: Shell.wordmark
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        Accessible.role: Accessible.Graphic
        Accessible.name: Texts.wordmarkLabel
    }
}
