/*
 * Describes an application tree as a JSON manifest, signs it into the tree and packs the tree into
 * a squashfs image. signTree() wraps the output of manifestPayload() in a signed document, and
 * sha256Of() supplies the file hashes. Since the manifest is stored inside the tree, signTree()
 * has to run after the last change to the tree and before makeImage(), or the image holds a stale
 * manifest or none.
 */
#include "ReleaseImages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace mirvelta::test {

QByteArray ReleaseImages::manifestPayload(const QString &root, const QString &identifier, const QString &version)
{
    QStringList paths;
    // Hidden brings in dot files, and System brings in broken links and special files. Links to
    // directories are listed but not followed.
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Compares the relative path, so only the manifest at the top is left out;
        // "sub/manifest.signed" is listed like any other file.
        if (relative != QLatin1String("manifest.signed"))
            paths << relative;
    }
    // Directory iteration has no fixed order; sorting gives the same tree the same payload.
    std::sort(paths.begin(), paths.end());
    QJsonArray entries;
    for (const QString &relative : paths) {
        const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + relative);
        struct stat st;
        // lstat() describes a link itself, where stat() would describe its target.
        if (::lstat(path.constData(), &st) != 0)
            continue;
        QJsonObject entry{{"path", relative}};
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.constData(), target, sizeof target);
            entry.insert("type", "symlink");
            // readlink() adds no terminating null, so the length comes from n; a failure (-1) is
            // clamped to an empty target.
            entry.insert("target", QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(n, 0)))));
        } else if (S_ISDIR(st.st_mode)) {
            entry.insert("type", "directory");
            // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 040755
            // becomes 0755, written as 493 in the JSON.
            entry.insert("mode", int(st.st_mode & 07777));
        } else {
            entry.insert("type", S_ISREG(st.st_mode) ? "file" : "special");
            entry.insert("mode", int(st.st_mode & 07777));
            entry.insert("size", qint64(st.st_size));
            entry.insert("sha256", sha256Of(QFile::decodeName(path)));
        }
        entries.append(entry);
    }
    return QJsonDocument(QJsonObject{{"schema", 1}, {"identifier", identifier}, {"version", version}, {"entries", entries}})
        .toJson(QJsonDocument::Compact);
}

bool ReleaseImages::signTree(const QString &root, const SigningKey &key, const QString &identifier, const QString &version)
{
    QFile file(root + QStringLiteral("/manifest.signed"));
    const QByteArray document = key.document(manifestPayload(root, identifier, version));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(document) == document.size();
}

bool ReleaseImages::makeImage(const QString &top, const QString &image)
{
    QFile::remove(image);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("mksquashfs"), {top, image, QStringLiteral("-noappend"), QStringLiteral("-quiet"),
                                                 QStringLiteral("-no-progress"), QStringLiteral("-no-xattrs"),
                                                 QStringLiteral("-all-root")});
    // False also when mksquashfs cannot be started or takes longer than 60 seconds.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString ReleaseImages::sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads from the device in blocks, so a large image is not loaded whole.
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace mirvelta::test
