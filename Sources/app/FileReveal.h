#pragma once
// Showing a file in the desktop's file manager.
#include <QString>

#include <functional>

namespace mirvelta {

struct FileReveal {
    // Asks the file manager to show `file` selected; calls `failed` when it could not be asked.
    std::function<void(const QString &file, std::function<void()> failed)> showItem;
    // Opens a folder in the file manager.
    std::function<void(const QString &folder)> openFolder;

    // Shows `file`, falling back to opening its folder.
    void reveal(const QString &file) const;

    // The freedesktop file manager over the session bus (org.freedesktop.FileManager1.ShowItems),
    // else the folder through the desktop's opener ("xdg-open"). Views that link the GUI may
    // install a folder opener of their own.
    static FileReveal desktop();
};

} // namespace mirvelta
