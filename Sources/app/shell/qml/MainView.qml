import QtQuick
import QtQuick.Controls
import Mirvelta.App
import Mirvelta.Design
import Mirvelta.Browse
import Mirvelta.DownloadsUI

// The window's content once the update gate lets it through: the page workspace with the title
// page over it, the floating navigation menu, the player, the notice toast, the floating transfer
// indicator and the wordmark; the page router; the catalogue refresh loop; and the file importer.
// Every piece of navigation state is the store's; this view reads it and writes it through the
// store's operations.
Item {
    id: view
    objectName: "mainView"
    required property Library library
    // Whether the importer is presented.
    property bool importing: false
    // Whether the window has the focus (is key); the application's state tells active from
    // inactive.
    property bool windowActive: true
    readonly property bool reduceMotion: Design.reduceMotion
    // The download queue whose unfinished downloads the indicator reads (the store's).
    property var downloads: view.library.downloads

    // Springs of 0.23 s with no bounce; no animation while reduce motion is on.
    readonly property int motion: view.reduceMotion ? 0 : 230

    readonly property bool playerShown: view.library.player !== null
    readonly property bool titleShown: view.library.selection !== null && view.library.selection !== undefined
    readonly property string selectionId: view.titleShown ? view.library.selection.id : ""
    readonly property bool workspaceInert: view.playerShown || view.library.navigationOpen

    // The floating transfer indicator: hidden under a player or an open menu, and on the
    // downloads page itself unless a title page lies over it.
    readonly property var transferItem: {
        if (view.playerShown || view.library.navigationOpen)
            return null
        if (view.library.destinationName === "offline" && !view.titleShown)
            return null
        const item = view.downloads ? view.downloads.primaryActiveItem : null
        return item === undefined ? null : item
    }
    readonly property int activeDownloadCount: view.downloads ? view.downloads.activeCount : 0

    // The refresh loop skips only while the application is in the background.
    readonly property int controlState: view.windowActive ? RefreshLoop.Key
                                        : (Qt.application.state === Qt.ApplicationActive ? RefreshLoop.Active
                                                                                       : RefreshLoop.Inactive)

    function goBack() {
        view.library.selection = null
    }

    // A title page takes the keyboard focus when it opens, so Tab and Escape act on it rather than
    // on the page under it; when it closes, the focus goes back to the card or control that had it.
    property Item focusBeforeTitle: null
    property bool focusBeforeTitleShown: false
    onTitleShownChanged: {
        if (view.titleShown) {
            const focused = view.Window.activeFocusItem
            let inPage = focused
            while (inPage && inPage !== pageLayer)
                inPage = inPage.parent
            view.focusBeforeTitle = inPage ? focused : null
            view.focusBeforeTitleShown = !!focused && !!focused.visualFocus
        } else if (view.focusBeforeTitle) {
            const back = view.focusBeforeTitle
            const shown = view.focusBeforeTitleShown
            view.focusBeforeTitle = null
            // After the page layer is enabled again.
            Qt.callLater(() => { if (back) back.forceActiveFocus(shown ? Qt.TabFocusReason : Qt.OtherFocusReason) })
        }
    }
    Connections {
        target: titleLayer
        function onItemChanged() {
            if (titleLayer.item && view.titleShown)
                titleLayer.item.forceActiveFocus(Qt.OtherFocusReason)
        }
    }
    function closePlayer() {
        if (view.library.player)
            view.library.player.close()
        view.library.player = null
    }
    function openTitle(title) {
        view.library.open(title, null)
    }
    // Hands picked files to the store; the store reports the outcome as a notice.
    function importPicked(urls) {
        if (urls && urls.length > 0)
            view.library.importFiles(urls)
    }

    Component.onDestruction: view.closePlayer()

    Rectangle {
        anchors.fill: parent
        color: Design.ink
    }

    RefreshLoop {
        id: refreshLoop
        objectName: "refreshLoop"
        library: view.library
        controlState: view.controlState
    }

    Connections {
        target: Shell
        function onImportMediaRequested() {
            view.importing = true
        }
    }

    // ---- 1: the workspace ----
    Item {
        id: workspace
        objectName: "workspace"
        anchors.fill: parent
        Accessible.ignored: view.workspaceInert

        // The page layer: a fresh page for every destination.
        Item {
            id: pageLayer
            objectName: "pageLayer"
            anchors.fill: parent
            Accessible.ignored: view.titleShown
            // Out of the focus chain too, so Tab never walks the hidden page's cards.
            enabled: !view.titleShown

            Loader {
                id: page
                objectName: "page"
                anchors.fill: parent
                property string destination: view.library.destinationName
                onDestinationChanged: view.showPage()
                Component.onCompleted: view.showPage()
                onLoaded: {
                    view.pageLoaded(page.item)
                    if (view.motion > 0)
                        pageFade.restart()
                }
                NumberAnimation {
                    id: pageFade
                    target: page
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: view.motion
                    easing.type: Easing.OutCubic
                }
            }
            // Under a title page the page takes no clicks.
            InertCover {
                active: view.titleShown
            }
        }

        // Before the title page in the focus chain (it sits first in reading order), above it in
        // the stack.
        BackButton {
            objectName: "backButton"
            z: 2
            visible: view.titleShown
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.leftMargin: 26
            // 16 below the wordmark's band, as the pages' own padding counts from under it.
            anchors.topMargin: Design.wordmarkBand + 16
            onClicked: view.goBack()
        }

        // The title page over it: a fresh page for every title, faded in and out.
        FadingLayer {
            id: titleLayer
            objectName: "titleLayer"
            z: 1
            shown: view.titleShown
            keyed: true
            duration: view.motion
            // By address, like the pages: the title page's module loads when the first title opens.
            component: Component {
                Loader {
                    id: titlePage
                    Component.onCompleted: setSource(view.moduleUrl("Detail", "DetailView.qml"), {
                        library: view.library,
                        title: titleLayer.keptValue,
                        resume: view.library.requestedResume
                    })
                    onLoaded: {
                        titlePage.item.title = Qt.binding(() => titleLayer.keptValue)
                        titlePage.item.resume = Qt.binding(() => view.library.requestedResume)
                    }
                }
            }
            value: view.library.selection
        }

        // The desktop's back keys do what the back button does, wherever it is shown.
        Shortcut {
            sequence: "Alt+Left"
            enabled: view.titleShown && !view.workspaceInert
            onActivated: view.goBack()
        }

        // Under an open menu or a player the workspace takes no clicks.
        InertCover {
            z: 3
            active: view.workspaceInert
        }
        // Under the open menu the workspace dims, so that the menu's glass buttons read over any
        // poster that lies behind them.
        Rectangle {
            objectName: "workspaceDim"
            z: 3
            anchors.fill: parent
            color: "black"
            opacity: view.library.navigationOpen && !view.playerShown ? 0.55 : 0
            visible: opacity > 0
            Behavior on opacity {
                enabled: view.motion > 0
                NumberAnimation { duration: view.motion; easing.type: Easing.OutCubic }
            }
        }
    }

    // ---- 2: the navigation menu ----
    Loader {
        id: menuLoader
        objectName: "navigationMenuLoader"
        z: 1.5
        anchors.fill: parent
        active: !view.playerShown
        sourceComponent: NavigationMenu {
            objectName: "navigationMenu"
            library: view.library
            reduceMotion: view.reduceMotion
        }
    }

    // ---- 3: the player ----
    FadingLayer {
        id: playerLayer
        objectName: "playerLayer"
        z: 2
        shown: view.playerShown
        duration: view.motion
        value: view.library.player
        // A closed player is deleted soon after: its view goes as it closes, before it is deleted,
        // since every binding of a view still fading out would read the deleted player as null.
        Connections {
            target: playerLayer.keptValue
            function onClosedChanged() {
                if (playerLayer.keptValue && playerLayer.keptValue.closed)
                    playerLayer.keptValue = null
            }
        }
        // The player's module loads with the first playback.
        component: Component {
            Loader {
                id: playerPage
                Component.onCompleted: setSource(view.moduleUrl("Player", "PlayerView.qml"),
                                                 { player: playerLayer.keptValue })
                onLoaded: {
                    playerPage.item.player = Qt.binding(() => playerLayer.keptValue)
                    playerPage.item.close.connect(view.closePlayer)
                }
            }
        }
    }

    // ---- 4: the notice toast ----
    NoticeToast {
        id: toast
        objectName: "noticeToast"
        z: 3
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        text: view.library.notice
        duration: view.motion
    }

    // The floating transfer indicator, in the bottom-leading corner.
    Item {
        id: transferOverlay
        objectName: "transferOverlay"
        z: 4
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 22
        width: pillLoader.item ? pillLoader.item.implicitWidth : 0
        height: pillLoader.item ? pillLoader.item.implicitHeight : 0
        readonly property bool shown: view.transferItem !== null
        property var keptItem: null
        onShownChanged: if (shown) keptItem = view.transferItem
        Connections {
            target: view
            function onTransferItemChanged() {
                if (view.transferItem !== null)
                    transferOverlay.keptItem = view.transferItem
            }
        }
        opacity: shown ? 1 : 0
        visible: opacity > 0
        transform: Translate { y: transferOverlay.shown ? 0 : 7
            Behavior on y { NumberAnimation { duration: view.motion; easing.type: Easing.OutCubic } } }
        Behavior on opacity { NumberAnimation { duration: view.motion; easing.type: Easing.OutCubic } }

        Loader {
            id: pillLoader
            active: transferOverlay.visible && transferOverlay.keptItem !== null
            sourceComponent: FloatingTransferPill {
                objectName: "transferPill"
                item: transferOverlay.keptItem
                activeCount: view.activeDownloadCount
                onClicked: view.library.navigateTo("offline", false)
            }
        }
    }

    // The mouse's back button, anywhere over the view; it takes no other button.
    MouseArea {
        objectName: "backMouseButton"
        z: 100
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        enabled: view.titleShown && !view.workspaceInert
        onClicked: view.goBack()
    }

    // The wordmark band at the top of the content; absent under a player.
    WordmarkHeader {
        objectName: "wordmarkHeader"
        z: 5
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        visible: !view.playerShown
        watched: view.titleShown ? titleLayer : pageLayer
    }

    // ---- the page router ----
    // A fresh page for every destination. Home, the first page shown, is part of this view; every
    // other page comes by address, so that its module loads the first time it is shown rather than
    // with this view.
    function moduleUrl(module, file) {
        return "qrc:/qt-project.org/imports/Mirvelta/" + module + "/qml/" + file
    }
    function pageUrl(destination) {
        switch (destination) {
        case "movies":
        case "series": return Qt.resolvedUrl("BrowsePage.qml")
        case "search": return view.moduleUrl("Browse", "SearchView.qml")
        case "saved": return Qt.resolvedUrl("SavedPage.qml")
        case "offline": return view.moduleUrl("DownloadsUI", "DownloadsView.qml")
        case "profile": return Qt.resolvedUrl("ProfileView.qml")
        }
        return ""
    }
    function showPage() {
        const url = view.pageUrl(page.destination)
        if (url === "") {
            page.sourceComponent = homePage
            return
        }
        const properties = { library: view.library }
        if (page.destination === "movies" || page.destination === "series")
            properties.kind = page.destination === "movies" ? "movie" : "series"
        page.source = ""
        page.setSource(url, properties)
    }
    function pageLoaded(item) {
        switch (page.destination) {
        case "movies":
        case "series":
        case "saved":
            item.open.connect(view.openTitle)
            break
        case "offline":
            item.importRequested.connect(() => { view.importing = true })
            break
        }
    }
    Component {
        id: homePage
        HomeView { library: view.library }
    }

    // ---- the file importer ----
    Loader {
        id: importerLoader
        objectName: "importerLoader"
        onLoaded: view.presentImporter()
    }
    Connections {
        target: importerLoader.item
        function onAccepted() {
            view.importing = false
            view.importPicked(importerLoader.item.selectedFiles)
        }
        function onRejected() {
            view.importing = false
        }
    }
    function presentImporter() {
        const importer = importerLoader.item
        if (!importer)
            return
        if (view.importing && !importer.visible)
            importer.open()
        else if (!view.importing && importer.visible)
            importer.close()
    }
    onImportingChanged: {
        if (view.importing && importerLoader.status === Loader.Null)
            importerLoader.setSource(Qt.resolvedUrl("ImportDialog.qml"),
                                     { library: view.library, overlay: Overlay.overlay })
        else
            view.presentImporter()
    }
}
