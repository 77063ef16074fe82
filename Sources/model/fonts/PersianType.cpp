/*
 * Registers the font files of a fixed list of faces with Qt and remembers which succeeded. The
 * folder is read under a mutex, each face's file is loaded from it, and a face counts only if Qt
 * reports the expected family. The first call to registered() fixes the result, so a folder
 * override must come before it.
 */
#include "PersianType.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QMutex>

namespace mirvelta::PersianType {

namespace {
QMutex folderLock;
// Hands out a reference to shared state, so callers must hold folderLock while using it.
QString &folderOverride()
{
    static QString folder;
    return folder;
}
} // namespace

const QStringList &faces()
{
    static const QStringList list = {QString::fromLatin1(vazirmatnRegular), QString::fromLatin1(estedadSemiBold)};
    return list;
}

QString family(const QString &face)
{
    if (face == QLatin1String(vazirmatnRegular))
        return QStringLiteral("Vazirmatn");
    if (face == QLatin1String(estedadSemiBold))
        return QStringLiteral("Estedad");
    return {};
}

int weight(const QString &face)
{
    return face == QLatin1String(estedadSemiBold) ? int(QFont::DemiBold) : int(QFont::Normal);
}

QString resourceFolder()
{
    QMutexLocker lock(&folderLock);
    const QString folder = folderOverride();
    // An empty override means the default, so setting an empty folder restores the embedded fonts.
    return folder.isEmpty() ? QStringLiteral(":/Fonts") : folder;
}

void setResourceFolder(const QString &folder)
{
    QMutexLocker lock(&folderLock);
    folderOverride() = folder;
}

QStringList registerFaces(const QString &folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QString &face : faces()) {
        const QString path = dir.filePath(face + QStringLiteral(".ttf"));
        if (!QFile::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        // Qt returns -1 for a font it cannot load.
        if (id < 0)
            continue;
        // A file that loads under another family name would not be found by name later.
        if (QFontDatabase::applicationFontFamilies(id).contains(family(face)))
            out.append(face);
        else
            QFontDatabase::removeApplicationFont(id);
    }
    return out;
}

const QStringList &registered()
{
    // A later setResourceFolder() changes resourceFolder() but not this list.
    static const QStringList faces = registerFaces(resourceFolder());
    return faces;
}

bool isRegistered(const QString &face) { return registered().contains(face); }

} // namespace mirvelta::PersianType
