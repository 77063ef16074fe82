import QtQuick
import QtQuick.Controls
import Mirvelta.App
import Mirvelta.Design
import Mirvelta.Updates

// The one main window: dark, Persian, right to left, in the body face at 14 points. Its content is
// gated on the updater (the update prompt while a release is required, a checking indicator until
// the first check has ended, then the main view), and its four commands exist only while no update
// is required, by key and from the View menu alike. The window manager keeps its own frame.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    required property MirveltaApp app
    required property Library library
    required property AppUpdates updates

    readonly property bool updateRequired: window.updates.required !== null
                                           && window.updates.required !== undefined
    // Which of the three the gate shows: "update", "checking" or "main".
    readonly property string gate: updateRequired ? "update"
                                                  : (window.updates.initialCheckComplete ? "main" : "checking")
    readonly property bool commandsPresent: !updateRequired
    readonly property Item mainView: mainLoader.item && window.gate === "main" ? mainLoader.item : null

    title: Texts.windowTitle
    width: 1200
    height: 800
    minimumWidth: 820
    minimumHeight: 590
    color: Design.ink
    font: Design.bodyFont(14)
    locale: Qt.locale()
    palette.window: Design.ink
    palette.windowText: "white"
    palette.base: Design.panel
    palette.alternateBase: Design.panel
    palette.text: "white"
    palette.button: Design.panel
    palette.buttonText: "white"
    palette.highlight: Design.lime
    palette.highlightedText: Design.ink
    palette.placeholderText: Design.quiet
    palette.toolTipBase: Design.panel
    palette.toolTipText: "white"
    // The shades Qt's own panels draw with (the fallback file panel's header, rows and frame), a
    // step apart on the dark ground, so their white texts stay readable.
    palette.light: Qt.lighter(Design.panel, 1.45)
    palette.midlight: Qt.lighter(Design.panel, 1.8)
    palette.mid: Qt.lighter(Design.panel, 2.4)
    palette.dark: Qt.lighter(Design.panel, 3.0)
    palette.shadow: "black"
    palette.brightText: "white"
    palette.link: Design.lime

    // ---- the four commands ----
    function toggleNavigation() {
        if (!window.library.player)
            window.library.navigationOpen = !window.library.navigationOpen
    }
    function closePlayer() {
        if (window.library.player)
            window.library.player.close()
        window.library.player = null
    }
    function showSearch() {
        closePlayer()
        window.library.navigateTo("search", true)
    }
    function refreshCatalog() {
        window.library.startRefresh()
    }
    function addFiles() {
        closePlayer()
        window.library.navigateTo("offline", false)
        Shell.requestImportMedia()
    }

    // Quitting is there whatever the gate shows.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.app.quit()
    }
    Shortcut {
        sequence: "Ctrl+K"
        enabled: window.commandsPresent
        onActivated: window.toggleNavigation()
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: window.commandsPresent
        onActivated: window.showSearch()
    }
    Shortcut {
        sequence: "Ctrl+R"
        enabled: window.commandsPresent
        onActivated: window.refreshCatalog()
    }
    Shortcut {
        sequence: "Ctrl+O"
        enabled: window.commandsPresent
        onActivated: window.addFiles()
    }

    // The View menu. Its shortcuts are the Shortcut items above (a closed menu's own shortcuts are
    // not reliable), so the items only show the keys.
    menuBar: ShellMenuBar {
        visible: window.commandsPresent
        onToggleNavigation: window.toggleNavigation()
        onShowSearch: window.showSearch()
        onRefreshCatalog: window.refreshCatalog()
        onAddFiles: window.addFiles()
    }

    // Popups, menus, tooltips and Qt's own panels live in the window's overlay, outside the
    // content item: they read right to left only if the overlay does.
    Binding {
        target: window.Overlay.overlay
        property: "LayoutMirroring.enabled"
        value: true
    }
    Binding {
        target: window.Overlay.overlay
        property: "LayoutMirroring.childrenInherit"
        value: true
    }
    // The one tooltip every control's attached tooltip shows goes above its control where there is
    // room under the menu bar, else beside it on the side toward the window's middle: never over
    // the control itself or the menu bar.
    readonly property bool tipAbove: {
        const tip = content.ToolTip.toolTip
        const control = tip.parent
        tip.visible
        return !control || control.mapToItem(content, 0, 0).y - tip.implicitHeight - 6 >= 0
    }
    Binding {
        target: content.ToolTip.toolTip
        property: "y"
        value: {
            const tip = content.ToolTip.toolTip
            const control = tip.parent
            if (!control)
                return 0
            return window.tipAbove ? -tip.implicitHeight - 6 : (control.height - tip.implicitHeight) / 2
        }
    }
    Binding {
        target: content.ToolTip.toolTip
        property: "x"
        value: {
            const tip = content.ToolTip.toolTip
            const control = tip.parent
            if (!control)
                return 0
            if (window.tipAbove)
                return (control.width - tip.implicitWidth) / 2
            const middle = control.mapToItem(content, control.width / 2, 0).x
            return middle < content.width / 2 ? control.width + 6 : -tip.implicitWidth - 6
        }
    }

    Item {
        id: content
        anchors.fill: parent
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true

        Loader {
            id: gateLoader
            anchors.fill: parent
            active: window.gate !== "main"
            sourceComponent: window.gate === "update" ? updatePrompt : checking
        }
        // The main view comes by address, so that loading this window does not load its document
        // and everything it shows: those load after the first frame, while the first check runs
        // (below), and the view is built only once the gate lets it in.
        Loader {
            id: mainLoader
            objectName: "mainViewLoader"
            anchors.fill: parent
        }
        Binding {
            target: mainLoader.item
            property: "windowActive"
            value: window.active
            when: mainLoader.item !== null
        }
    }

    readonly property url mainViewUrl: Qt.resolvedUrl("MainView.qml")
    // The main view's document, loaded ahead and held so that it stays loaded; nothing is built
    // from it here.
    property Component mainViewDocument: null
    Connections {
        target: window
        enabled: window.gate === "checking" && !window.mainViewDocument
        function onFrameSwapped() {
            window.mainViewDocument = Qt.createComponent(window.mainViewUrl)
        }
    }
    function placeMainView() {
        if (window.gate === "main" && !mainLoader.item)
            mainLoader.setSource(window.mainViewUrl, { library: window.library, windowActive: window.active })
        else if (window.gate !== "main" && mainLoader.item)
            mainLoader.source = ""
    }
    onGateChanged: window.placeMainView()
    Component.onCompleted: window.placeMainView()

    Component {
        id: updatePrompt
        UpdateView {
            objectName: "updatePrompt"
            updates: window.updates
            release: window.updates.required
        }
    }
    Component {
        id: checking
        Rectangle {
            objectName: "checkingView"
            color: Design.ink
            Column {
                anchors.centerIn: parent
                spacing: 14
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: true
                    implicitWidth: 32
                    implicitHeight: 32
                }
                Text {
                    objectName: "checkingLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.checking
                    textFormat: Text.PlainText
                    font: Design.bodyFont(14)
                    color: Design.quiet
                }
            }
        }
    }
}
