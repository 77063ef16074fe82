#pragma once
// Installing a release from its squashfs image: the size and digest checks, the extraction into a
// private folder, the manifest checks, the verified tree copy beside the target and the swap.
// Everything here blocks its thread and touches no updater state.
#include "ReleaseFeed.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace mirvelta {

struct InstallPlace {
    QString home;       // the user's home folder
    QString tempFolder; // the user's temporary folder
    QByteArray manifestKey;
    // Whether new entries can be made in the folder; empty means the file system decides (a
    // read-only file system counts as unwritable).
    std::function<bool(const QString &folder)> folderWritable;
};

namespace AppInstaller {

// The tree in the image and the name of the user's own copy.
inline constexpr char treeName[] = "Mirvelta+";

// The user's own applications folder copy: `<home>/.local/opt/Mirvelta+`.
QString userTarget(const QString &home);

// Checks the image against the release, extracts it, checks its tree against its manifest (signed
// with the place's manifest key, carrying `bundleID` and the release's version), copies it beside
// the target and swaps it in. `current` is the running copy's tree, or empty when it has none (a
// development build). Returns the installed tree. Throws UpdateError, DocumentError, or
// std::runtime_error for a file-system failure; whatever it set up is removed before it returns.
QString installImage(const QString &image, const AppRelease &release, const QString &current,
                     const QString &bundleID, const InstallPlace &place);

// Runs the program with the arguments (no shell), output to the null device, to its end; a
// non-zero exit throws UpdateError::installation, a failed start std::runtime_error.
void run(const QString &program, const QStringList &arguments);

// A new folder "Mirvelta-<UUID>" of mode 0700 in `parent`; throws when it cannot be made.
QString makePrivateFolder(const QString &parent);
// Removes a file, link or folder with everything in it; errors are ignored.
void removeTree(const QString &path);
// Lower-case hexadecimal SHA-256 of a file, read in pieces of 1 MiB; throws when unreadable.
QString sha256File(const QString &path);

} // namespace AppInstaller

} // namespace mirvelta
