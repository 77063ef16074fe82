#pragma once
// The signed file manifest an application tree carries at its top as "manifest.signed": a document
// in the feed's signed form whose payload names the tree's identifier and version and lists every
// other entry of the tree. It stands for the code signature: only what it lists, with its hashes
// and modes, is ever installed.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace mirvelta {

struct ManifestEntry {
    enum class Type { file, directory, symlink };
    QString path; // relative, '/'-separated, without "." or ".." segments
    Type type = Type::file;
    int mode = 0;   // permission bits only (0 to 0777); files and folders
    qint64 size = 0; // files
    QString sha256;  // files, lower-case hexadecimal
    QString target;  // links: a relative target that stays inside the tree
};

struct TreeManifest {
    static constexpr char fileName[] = "manifest.signed";

    QString identifier;
    QString version;
    // Sorted by path, so that every folder comes before what it holds.
    QList<ManifestEntry> entries;

    // Reads a payload strictly. Throws UpdateError::invalidRelease for an entry the installer
    // refuses (a path leaving the tree, a special mode bit, a link out of the tree) and
    // DocumentError for a payload that does not decode.
    static TreeManifest parse(const QByteArray &payload);
    // Verifies `<root>/manifest.signed` with the PEM key and parses its payload.
    static TreeManifest read(const QString &root, const QByteArray &publicKeyPem);
    // The same, or nothing when the manifest is missing, unreadable or does not verify.
    static std::optional<TreeManifest> tryRead(const QString &root, const QByteArray &publicKeyPem);

    const ManifestEntry *find(const QString &path) const;

private:
    QHash<QString, qsizetype> m_index;
};

} // namespace mirvelta
