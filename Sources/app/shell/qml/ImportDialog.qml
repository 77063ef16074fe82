import QtQuick
import QtQuick.Dialogs
import Mirvelta.App

// The file importer: several files at once, of the video types the store takes. The main view
// makes it by address when it first opens, so that a window that never imports does without the
// dialog module.
FileDialog {
    id: importer
    objectName: "importer"
    required property Library library
    title: Texts.commandImport
    fileMode: FileDialog.OpenFiles
    currentFolder: Shell.importFolder()
    // The pattern list reads left to right inside the Persian line; the isolate opens before the
    // parenthesis so the filter still ends in the "(patterns)" the panel reads its patterns from.
    // Qt's own fallback panel (used where the desktop offers none) paints its path bar white
    // whatever the palette, under folder names in the palette's white text: the bar takes the
    // palette's base colour once the panel is up. Its chosen row is tinted with the accent over the
    // dark ground, so that row's text stays white rather than the accent's dark ink. The desktop's
    // own panel never enters the overlay.
    property Item overlay: null
    onVisibleChanged: if (visible) Qt.callLater(importer.matchPanel)
    function matchPanel() {
        const queue = importer.overlay ? [importer.overlay] : []
        while (queue.length > 0) {
            const item = queue.shift()
            if (item.upButton !== undefined && item.textField !== undefined && item.background) {
                item.background.color = item.palette.base
                let panel = item
                while (panel.parent && panel.parent !== importer.overlay)
                    panel = panel.parent
                panel.palette.highlightedText = "white"
            }
            for (let i = 0; i < item.children.length; ++i)
                queue.push(item.children[i])
        }
    }
    nameFilters: [Texts.importFilterLabel + " \u2066(" + importer.library.mediaExtensions.map(e => "*." + e).join(" ") + ")"]
}
