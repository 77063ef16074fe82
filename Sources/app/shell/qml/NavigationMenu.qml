import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Mirvelta.Design

// The floating page switcher over the main window's pages. Closed, a round toggle at the top-left
// corner with a quick-search button under it (and a count badge on the toggle while downloads are
// active); open, one capsule per destination fanned out from the toggle and a clear backdrop that
// closes the menu. It keeps no navigation state: it reads and writes the store's `navigationOpen`
// and moves between pages only through the store.
FocusScope {
    id: menu
    required property QtObject library
    // Where each capsule's top-left corner sits, from the toggle's top-left corner, while open; a
    // later entry is drawn above an earlier one.
    readonly property var fan: [
        { destination: "home", x: 57, y: 3 },
        { destination: "search", x: 173, y: 3 },
        { destination: "movies", x: 34, y: 49 },
        { destination: "series", x: 150, y: 49 },
        { destination: "saved", x: 19, y: 95 },
        { destination: "offline", x: 135, y: 95 },
        { destination: "profile", x: 7, y: 141 }
    ]
    property bool reduceMotion: Design.reduceMotion
    // The destination whose capsule has keyboard focus, or "".
    property string focused: ""
    // The download queue whose active downloads the menu counts.
    property QtObject downloads: library ? library.downloads : null

    readonly property bool open: library ? library.navigationOpen : false
    readonly property bool titleShown: library ? !!library.selection : false
    readonly property string destination: library ? library.destinationName : ""
    readonly property int activeDownloadCount: downloads ? downloads.activeCount : 0
    readonly property bool searchVisible: destination === "search" && !titleShown

    readonly property real capsuleWidth: 106
    readonly property real capsuleHeight: 36
    readonly property real toggleSize: 42

    // 0 closed, 1 open; everything that moves follows it.
    property real openness: open ? 1 : 0
    Behavior on openness {
        enabled: !menu.reduceMotion
        // A spring of 0.33 s with a damping fraction of 0.82 barely overshoots; an ease-out curve of
        // the same settling time stands in for it.
        NumberAnimation { duration: 340; easing.type: Easing.OutCubic }
    }

    function isCurrent(name) { return name === menu.destination && !menu.titleShown }
    function capsuleCount(name) { return name === "offline" ? menu.activeDownloadCount : 0 }
    function go(name) { menu.library.navigateTo(name, name === "search") }
    function capsule(name) {
        for (let i = 0; i < capsules.count; ++i) {
            const item = capsules.itemAt(i)
            if (item && item.destination === name)
                return item
        }
        return null
    }

    // Keyboard focus lands on the current page's capsule when the menu opens; its ring shows when
    // the menu opened by key (a shortcut, the View menu), not under the pointer's click.
    Connections {
        target: menu.library
        function onNavigationOpenChanged() {
            if (menu.library.navigationOpen) {
                menu.focused = menu.library.destinationName
                const item = menu.capsule(menu.focused)
                if (item)
                    item.forceActiveFocus(toggle.hovered ? Qt.OtherFocusReason : Qt.ShortcutFocusReason)
            } else {
                menu.focused = ""
            }
        }
    }

    // While open, Tab and Backtab go round the toggle and the capsules in reading order (right to
    // left, then down) and never leave the menu.
    function trapOrder() {
        const items = []
        for (let i = 0; i < capsules.count; ++i) {
            const item = capsules.itemAt(i)
            if (item)
                items.push(item)
        }
        items.sort((a, b) => a.modelData.y !== b.modelData.y ? a.modelData.y - b.modelData.y
                                                             : b.modelData.x - a.modelData.x)
        return [toggle].concat(items)
    }
    function moveFocus(event, step) {
        if (!menu.open) {
            event.accepted = false
            return
        }
        const order = menu.trapOrder()
        let at = order.findIndex(item => item.activeFocus)
        at = at < 0 ? 0 : (at + step + order.length) % order.length
        order[at].forceActiveFocus(step > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    // Escape closes the open menu and hands focus back to the toggle that opened it.
    Keys.onEscapePressed: (event) => {
        if (menu.open) {
            menu.library.navigationOpen = false
            toggle.forceActiveFocus(Qt.ShortcutFocusReason)
        } else {
            event.accepted = false
        }
    }

    // Offsets run to the right whatever the window's direction.
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    MouseArea {
        id: backdrop
        objectName: "navigation-backdrop"
        anchors.fill: parent
        visible: menu.open
        acceptedButtons: Qt.AllButtons
        onClicked: menu.library.navigationOpen = false
        Accessible.ignored: true
    }

    Item {
        id: cluster
        objectName: "navigation-cluster"
        x: 21
        y: 17
        width: menu.open ? 281 : menu.toggleSize
        height: menu.open ? 177 : 95

        Repeater {
            id: capsules
            model: menu.fan
            delegate: T.AbstractButton {
                id: capsule
                required property var modelData
                readonly property string destination: modelData.destination
                readonly property bool current: menu.isCurrent(destination)
                readonly property int count: menu.capsuleCount(destination)
                readonly property string title: Texts.destinationTitle(destination)

                objectName: "navigation-" + destination
                // Grows out of the toggle's corner as the menu opens and shrinks back into it.
                x: modelData.x * (menu.reduceMotion ? 1 : menu.openness)
                y: modelData.y * (menu.reduceMotion ? 1 : menu.openness)
                width: menu.capsuleWidth
                height: menu.capsuleHeight
                transformOrigin: Item.TopLeft
                scale: menu.reduceMotion ? 1 : 0.3 + 0.7 * menu.openness
                opacity: menu.openness
                visible: menu.openness > 0
                enabled: menu.open
                padding: 0
                focusPolicy: Qt.TabFocus
                hoverEnabled: true
                onActiveFocusChanged: {
                    if (activeFocus)
                        menu.focused = destination
                    else if (menu.focused === destination)
                        menu.focused = ""
                }
                onClicked: menu.go(destination)
                Keys.onTabPressed: (event) => menu.moveFocus(event, 1)
                Keys.onBacktabPressed: (event) => menu.moveFocus(event, -1)
                Keys.onReturnPressed: capsule.clicked()
                Keys.onEnterPressed: capsule.clicked()

                Accessible.role: Accessible.Button
                Accessible.name: count > 0 ? title + " " + count : title
                Accessible.selectable: true
                Accessible.selected: current

                background: Glass {
                    radius: height / 2
                    interactive: true
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        layoutDirection: Qt.RightToLeft
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: Texts.destinationSymbol(capsule.destination)
                            size: 13
                            weight: Font.Medium
                            color: capsule.current ? Design.lime : Qt.rgba(1, 1, 1, 0.82)
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: capsule.title
                            textFormat: Text.PlainText
                            font: Design.bodyFont(13)
                            color: "white"
                            maximumLineCount: 1
                        }
                        Rectangle {
                            objectName: "navigation-count"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: capsule.count >= 1
                            width: countRow.implicitWidth + 10
                            height: countRow.implicitHeight + 3
                            radius: height / 2
                            color: Qt.rgba(Design.lime.r, Design.lime.g, Design.lime.b, 0.12)
                            Row {
                                id: countRow
                                anchors.centerIn: parent
                                layoutDirection: Qt.LeftToRight
                                spacing: 3
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 5
                                    height: 5
                                    radius: 2.5
                                    color: Design.lime
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: String(capsule.count)
                                    textFormat: Text.PlainText
                                    font: Design.monospacedFont(10, Font.Bold)
                                    color: Design.lime
                                }
                            }
                        }
                    }
                    FocusRing {
                        control: capsule
                        controlRadius: capsule.height / 2
                    }
                    // The ring of the current page's capsule and of the focused one.
                    Rectangle {
                        objectName: "navigation-ring"
                        anchors.fill: parent
                        visible: capsule.current || menu.focused === capsule.destination
                        radius: height / 2
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.26)
                    }
                }
                containmentMask: QtObject {
                    // The capsule: a rectangle with semicircular ends.
                    function contains(point: point): bool {
                        const r = capsule.height / 2
                        const cx = Math.min(Math.max(point.x, r), capsule.width - r)
                        const dx = point.x - cx, dy = point.y - r
                        return point.y >= 0 && point.y <= capsule.height && dx * dx + dy * dy <= r * r
                    }
                }
            }
        }

        T.AbstractButton {
            id: toggle
            objectName: "navigation-toggle"
            z: 1
            width: menu.toggleSize
            height: menu.toggleSize
            padding: 0
            focusPolicy: Qt.TabFocus
            hoverEnabled: true
            onClicked: menu.library.navigationOpen = !menu.library.navigationOpen
            Keys.onTabPressed: (event) => menu.moveFocus(event, 1)
            Keys.onBacktabPressed: (event) => menu.moveFocus(event, -1)
            Keys.onReturnPressed: toggle.clicked()
            Keys.onEnterPressed: toggle.clicked()
            FocusRing {
                controlRadius: toggle.width / 2
            }

            Accessible.role: Accessible.Button
            Accessible.name: menu.open ? Texts.toggleClose : Texts.toggleOpen
            ToolTip.visible: hovered
            ToolTip.delay: 700
            ToolTip.text: Texts.toggleTooltip

            background: Glass {
                radius: width / 2
                interactive: true
            }
            contentItem: Item {
                // The two symbols cross-fade as the menu opens and closes.
                Icon {
                    anchors.centerIn: parent
                    name: "circle.grid.2x2.fill"
                    size: 15
                    weight: Font.DemiBold
                    color: "white"
                    opacity: 1 - menu.openness
                    visible: opacity > 0
                }
                Icon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: 15
                    weight: Font.DemiBold
                    color: "white"
                    opacity: menu.openness
                    visible: opacity > 0
                }
            }
            containmentMask: QtObject {
                function contains(point: point): bool {
                    const r = toggle.width / 2
                    const dx = point.x - r, dy = point.y - r
                    return dx * dx + dy * dy <= r * r
                }
            }

            // The number of active downloads, on the closed toggle's top-right corner.
            Rectangle {
                id: badge
                objectName: "navigation-badge"
                visible: !menu.open && menu.activeDownloadCount > 0
                x: toggle.width - width + 3
                y: -3
                width: Math.max(17, badgeText.implicitWidth + 9)
                height: Math.max(17, badgeText.implicitHeight)
                radius: height / 2
                color: Design.lime
                border.width: 1.5
                border.color: Design.ink
                Accessible.ignored: true
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: String(menu.activeDownloadCount)
                    textFormat: Text.PlainText
                    font: Design.monospacedFont(10, Font.Bold)
                    color: Design.ink
                }
            }
        }

        T.AbstractButton {
            id: quickSearch
            objectName: "quick-search"
            readonly property bool shown: !menu.open && !menu.searchVisible
            y: 53
            width: menu.toggleSize
            height: menu.toggleSize
            padding: 0
            opacity: shown ? 1 : 0
            Behavior on opacity {
                enabled: !menu.reduceMotion
                NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
            }
            visible: opacity > 0
            enabled: shown
            focusPolicy: Qt.TabFocus
            hoverEnabled: true
            onClicked: menu.library.navigateTo("search", true)
            Keys.onReturnPressed: quickSearch.clicked()
            Keys.onEnterPressed: quickSearch.clicked()
            FocusRing {
                controlRadius: quickSearch.width / 2
            }

            Accessible.role: Accessible.Button
            Accessible.name: Texts.quickSearchLabel
            ToolTip.visible: hovered
            ToolTip.delay: 700
            ToolTip.text: Texts.quickSearchTooltip

            background: Glass {
                radius: width / 2
                interactive: true
            }
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "magnifyingglass"
                    size: 14
                    weight: Font.Medium
                    color: "white"
                }
            }
            containmentMask: QtObject {
                function contains(point: point): bool {
                    const r = quickSearch.width / 2
                    const dx = point.x - r, dy = point.y - r
                    return dx * dx + dy * dy <= r * r
                }
            }
        }
    }
}
