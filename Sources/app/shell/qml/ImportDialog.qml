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
    nameFilters: [Texts.importFilterLabel + " \u2066(" + importer.library.mediaExtensions.map(e => "*." + e).join(" ") + ")"]
}
