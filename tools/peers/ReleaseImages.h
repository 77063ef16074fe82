#pragma once
// What the release service does with an application tree, for tests and the demo: its signed file
// manifest and its squashfs image.
#include "ReleaseSigning.h"

#include <QByteArray>
#include <QString>

namespace mirvelta::test::ReleaseImages {

// The manifest's payload for the tree at `root`: every entry below it but its own
// "manifest.signed", as the tree holds it (modes with every bit the file has).
QByteArray manifestPayload(const QString &root, const QString &identifier, const QString &version);
// Writes `<root>/manifest.signed` for the tree as it is now; false when it cannot.
bool signTree(const QString &root, const SigningKey &key, const QString &identifier, const QString &version);
// Makes a squashfs image of the folder `top` (its contents become the image's top); false when
// mksquashfs fails.
bool makeImage(const QString &top, const QString &image);
// Lower-case hexadecimal SHA-256 of a file; empty when unreadable.
QString sha256Of(const QString &path);

} // namespace mirvelta::test::ReleaseImages
