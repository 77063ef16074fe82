/*
 * Turns a signed manifest into a checked list of the files, folders and links of an application
 * tree. Reading verifies the signature and then parses in passes: each entry alone, then the
 * parents, then the links, and last the sorting. The later passes look paths up in the index the
 * first one fills, so the document may list entries in any order. Fields that do not decode throw
 * DocumentError and unacceptable values throw invalidRelease; tryRead turns both into an empty
 * result.
 */
#include "TreeManifest.h"

#include "SignedDocument.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>

namespace mirvelta {

namespace {

using SignedDocument::exactInteger;

constexpr qint64 kMaxManifestBytes = 16 * 1024 * 1024;

UpdateError invalid() { return UpdateError(UpdateError::Code::invalidRelease); }

QString requireString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        throw DocumentError(std::string("the manifest lacks ") + key);
    return value.toString();
}

qint64 requireInteger(const QJsonObject &object, const char *key)
{
    const auto value = exactInteger(object.value(QLatin1String(key)));
    if (!value)
        throw DocumentError(std::string("the manifest lacks ") + key);
    return *value;
}

// A relative path of plain names: no empty, "." or ".." segment, no NUL.
bool isPlainRelative(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    // Splitting keeps empty parts, so "/usr", "bin/" and "a//b" each contain one and are refused,
    // which also rules out absolute paths.
    for (const QStringView segment : QStringView(path).split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return true;
}

// An empty result stands for the top of the tree: "bin/app" gives "bin", "app" gives nothing.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

TreeManifest TreeManifest::parse(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        throw DocumentError("the manifest is not a JSON object");
    const QJsonObject object = json.object();
    const qint64 schema = requireInteger(object, "schema");
    TreeManifest manifest;
    manifest.identifier = requireString(object, "identifier");
    manifest.version = requireString(object, "version");
    const QJsonValue list = object.value(QLatin1String("entries"));
    if (!list.isArray())
        throw DocumentError("the manifest lacks its entries");
    // The top-level fields have decoded by now, so an unknown schema counts as a failed check and
    // not as an unreadable document.
    if (schema != 1)
        throw invalid();

    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    for (const QJsonValue &value : list.toArray()) {
        if (!value.isObject())
            throw DocumentError("a manifest entry is not an object");
        const QJsonObject e = value.toObject();
        ManifestEntry entry;
        entry.path = requireString(e, "path");
        const QString type = requireString(e, "type");
        // The manifest cannot list itself, since its digest would have to be part of the content
        // it is computed from.
        if (!isPlainRelative(entry.path) || entry.path == QLatin1String(fileName))
            throw invalid();
        if (type == QLatin1String("file") || type == QLatin1String("directory")) {
            entry.type = type == QLatin1String("file") ? ManifestEntry::Type::file : ManifestEntry::Type::directory;
            // JSON carries the mode as a plain number: 493 is octal 0755 and passes, 2541 is octal
            // 04755 and is refused.
            const qint64 mode = requireInteger(e, "mode");
            // Permission bits only: no setuid, setgid or sticky bit is ever installed.
            if (mode < 0 || mode > 0777)
                throw invalid();
            entry.mode = int(mode);
            if (entry.type == ManifestEntry::Type::file) {
                entry.size = requireInteger(e, "size");
                entry.sha256 = requireString(e, "sha256");
                // The length test is needed beside the pattern, because `$` also matches before a
                // final line feed and would let 65 characters through.
                if (entry.size < 0 || !digest.match(entry.sha256).hasMatch() || entry.sha256.size() != 64)
                    throw invalid();
            }
        } else if (type == QLatin1String("symlink")) {
            entry.type = ManifestEntry::Type::symlink;
            entry.target = requireString(e, "target");
        } else {
            // Device nodes, fifos and sockets have no place in an application tree.
            throw invalid();
        }
        // Paths are unique; even an identical second entry is refused, as the index holds one
        // position for each path.
        if (manifest.m_index.contains(entry.path))
            throw invalid();
        // The size before the append is the position the entry is about to take.
        manifest.m_index.insert(entry.path, manifest.entries.size());
        manifest.entries.append(entry);
    }

    // Every entry's folder is the top or a listed folder.
    for (const ManifestEntry &entry : std::as_const(manifest.entries)) {
        // Checking the direct parent is enough: "a/b/c" needs the folder "a/b", whose own entry in
        // turn needs "a".
        const QString parent = parentOf(entry.path);
        if (!parent.isEmpty()) {
            const ManifestEntry *folder = manifest.find(parent);
            if (!folder || folder->type != ManifestEntry::Type::directory)
                throw invalid();
        }
    }
    // A link stays inside the tree: walked from its folder, ".." never climbs above the top, and
    // every name it passes through on the way is a listed folder (not another link).
    for (const ManifestEntry &entry : std::as_const(manifest.entries)) {
        if (entry.type != ManifestEntry::Type::symlink)
            continue;
        const QString &target = entry.target;
        if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QChar(0)))
            throw invalid();
        // The walk works on names alone and never touches the disk. For the link "lib/x" with
        // target "../share/y", `at` starts as "lib", is emptied by "..", then becomes "share",
        // which must be a listed folder, and ends at "share/y".
        QStringList at = parentOf(entry.path).isEmpty() ? QStringList() : parentOf(entry.path).split(QLatin1Char('/'));
        const QStringList steps = target.split(QLatin1Char('/'));
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString &step = steps.at(i);
            if (step.isEmpty() || step == QLatin1String("."))
                continue;
            if (step == QLatin1String("..")) {
                // From "lib/x" the target "../../y" empties the list at the first step and is
                // refused at the second.
                if (at.isEmpty())
                    throw invalid();
                at.removeLast();
                continue;
            }
            at.append(step);
            // Only a name with a further step after it is looked up, since just those are passed
            // through; the last name is where the link ends.
            if (i + 1 < steps.size()) {
                const ManifestEntry *through = manifest.find(at.join(QLatin1Char('/')));
                if (!through || through->type != ManifestEntry::Type::directory)
                    throw invalid();
            }
        }
    }

    // A folder's path is a prefix of the paths below it, so this order puts each folder before its
    // contents. Sorting moves the entries, so the positions in the index are stale and must be
    // built again.
    std::sort(manifest.entries.begin(), manifest.entries.end(),
              [](const ManifestEntry &a, const ManifestEntry &b) { return a.path < b.path; });
    manifest.m_index.clear();
    for (qsizetype i = 0; i < manifest.entries.size(); ++i)
        manifest.m_index.insert(manifest.entries.at(i).path, i);
    return manifest;
}

TreeManifest TreeManifest::read(const QString &root, const QByteArray &publicKeyPem)
{
    QFile file(root + QLatin1Char('/') + QLatin1String(fileName));
    // The size is tested before the content is read, so an oversized manifest is not loaded. A
    // file that cannot be opened counts as invalidRelease.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxManifestBytes)
        throw invalid();
    return parse(SignedDocument::verifiedPayload(file.readAll(), publicKeyPem));
}

std::optional<TreeManifest> TreeManifest::tryRead(const QString &root, const QByteArray &publicKeyPem)
{
    // Without a key nothing can verify, so the file is not even opened.
    if (publicKeyPem.isEmpty())
        return std::nullopt;
    try {
        return read(root, publicKeyPem);
    } catch (const std::exception &) {
        // A missing, unreadable or wrongly signed manifest all look the same to the caller.
        return std::nullopt;
    }
}

const ManifestEntry *TreeManifest::find(const QString &path) const
{
    // The pointer leads into `entries`, so it holds only until that list changes or the manifest
    // goes away; a path that is not listed gives null.
    const auto it = m_index.constFind(path);
    return it == m_index.constEnd() ? nullptr : &entries.at(*it);
}

} // namespace mirvelta
