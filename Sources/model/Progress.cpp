/*
 * Stored records go both ways here: fromJson() builds a Resume or an OfflineFile from a JSON
 * value, writeJson() writes it under the same keys, and toJson() is that written text parsed
 * again. An offline record keeps its names exactly as stored, and paths are made late: a name
 * first passes safeExtension() or safeSideFileName(), then joinInFolder() puts the folder before
 * it. A rejected name travels on as an absent value, so callers see no path rather than an error.
 */
#include "Progress.h"

#include "Persian.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace mirvelta {

Resume Resume::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "Resume");
    Resume r;
    r.title = Title::fromJson(o.required(QStringLiteral("title")));
    r.season = o.optionalInteger(QStringLiteral("season"));
    r.episode = o.optionalInteger(QStringLiteral("episode"));
    r.position = o.number(QStringLiteral("position"));
    r.duration = o.number(QStringLiteral("duration"));
    r.date = o.date(QStringLiteral("date"));
    r.dubbed = o.optionalBoolean(QStringLiteral("dubbed"));
    return r;
}

void Resume::writeJson(JsonWriter &w) const
{
    w.beginObject();
    w.record(QLatin1StringView("title"), title);
    w.field(QLatin1StringView("season"), season);
    w.field(QLatin1StringView("episode"), episode);
    w.field(QLatin1StringView("position"), position);
    w.field(QLatin1StringView("duration"), duration);
    w.field(QLatin1StringView("date"), date);
    w.field(QLatin1StringView("dubbed"), dubbed);
    w.endObject();
}

QJsonObject Resume::toJson() const
{
    // Going through writeJson() leaves one list of fields to maintain: a field added there appears
    // here too.
    JsonWriter w;
    writeJson(w);
    return parseObject(w.bytes());
}

QString Resume::id() const
{
    // Both bars stay when a part is absent, so a record with neither ends in "||", while season 2,
    // episode 5 ends in "|2|5" and season 0 stays distinct from no season.
    const QString s = season ? QString::number(*season) : QString();
    const QString e = episode ? QString::number(*episode) : QString();
    return title.id() + u'|' + s + u'|' + e;
}

std::optional<QString> safeExtension(const QString &extension)
{
    if (extension.isEmpty() || extension.size() > 16)
        return std::nullopt;
    for (QChar c : extension) {
        const char16_t u = c.unicode();
        // The ranges are spelled out because QChar::isLetterOrNumber() would also accept Persian
        // letters and digits. A dot fails too: "mp4" passes, ".mp4" and "tar.gz" do not.
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')))
            return std::nullopt;
    }
    return extension;
}

std::optional<QString> safeSideFileName(const QString &name)
{
    // These three need their own test, since the loop below would let them through: it finds
    // nothing wrong in an empty name, and dots are allowed characters.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
              || u == u'-' || u == u'_'))
            return std::nullopt;
    }
    return name;
}

std::optional<QString> joinInFolder(const QString &folder, const std::optional<QString> &name)
{
    // With an empty folder the join would give "/name", a path at the root of the file system.
    if (!name || folder.isEmpty())
        return std::nullopt;
    // A folder that already ends in a slash gets no second one: "/" and "a.srt" give "/a.srt".
    return folder.endsWith(u'/') ? folder + *name : folder + u'/' + *name;
}

QString offlineFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Mirvelta/Offline");
}

OfflineFile OfflineFile::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "OfflineFile");
    OfflineFile f;
    f.id = o.uuid(QStringLiteral("id"));
    f.name = o.string(QStringLiteral("name"));
    f.fileExtension = o.string(QStringLiteral("fileExtension"));
    f.added = o.date(QStringLiteral("added"));
    f.title = o.optionalString(QStringLiteral("title"));
    f.faTitle = o.optionalString(QStringLiteral("faTitle"));
    f.season = o.optionalInteger(QStringLiteral("season"));
    f.episode = o.optionalInteger(QStringLiteral("episode"));
    f.quality = o.optionalString(QStringLiteral("quality"));
    f.dubbed = o.optionalBoolean(QStringLiteral("dubbed"));
    f.provider = o.optionalString(QStringLiteral("provider"));
    f.fileSize = o.optionalInteger64(QStringLiteral("fileSize"));
    // Side file names are not checked on load; posterFile() and subtitleFile() do that when a name
    // is asked for, so a record with a rejected name still loads and is written back unchanged.
    f.posterFileName = o.optionalString(QStringLiteral("posterFileName"));
    f.subtitleFileName = o.optionalString(QStringLiteral("subtitleFileName"));
    f.titleId = o.optionalString(QStringLiteral("titleId"));
    f.variantLabel = o.optionalString(QStringLiteral("variantLabel"));
    return f;
}

void OfflineFile::writeJson(JsonWriter &w) const
{
    w.beginObject();
    w.field(QLatin1StringView("id"), id);
    w.field(QLatin1StringView("name"), name);
    w.field(QLatin1StringView("fileExtension"), fileExtension);
    w.field(QLatin1StringView("added"), added);
    w.field(QLatin1StringView("title"), title);
    w.field(QLatin1StringView("faTitle"), faTitle);
    w.field(QLatin1StringView("season"), season);
    w.field(QLatin1StringView("episode"), episode);
    w.field(QLatin1StringView("quality"), quality);
    w.field(QLatin1StringView("dubbed"), dubbed);
    w.field(QLatin1StringView("provider"), provider);
    w.field(QLatin1StringView("fileSize"), fileSize);
    w.field(QLatin1StringView("posterFileName"), posterFileName);
    w.field(QLatin1StringView("subtitleFileName"), subtitleFileName);
    w.field(QLatin1StringView("titleId"), titleId);
    w.field(QLatin1StringView("variantLabel"), variantLabel);
    w.endObject();
}

QJsonObject OfflineFile::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return parseObject(w.bytes());
}

QString OfflineFile::displayTitle() const
{
    // Trimming serves the test alone; a title that passes is returned with its outer spaces.
    if (title && !title->trimmed().isEmpty())
        return *title;
    return name;
}

std::optional<QString> OfflineFile::episodeBadge() const
{
    // Presence counts, not value: season 0 still gives a badge.
    if (!season || !episode)
        return std::nullopt;
    return Persian::asciiDigits(QStringLiteral("فصل ") + QString::number(*season)
                                + QStringLiteral(" · قسمت ") + QString::number(*episode));
}

std::optional<qint64> OfflineFile::resolvedFileSize() const { return resolvedFileSize(offlineFolderPath()); }

std::optional<qint64> OfflineFile::resolvedFileSize(const QString &folder) const
{
    // A recorded size of zero or less counts as unknown. A positive one is returned without
    // looking at the disk, so it says nothing about whether the video is there.
    if (fileSize && *fileSize > 0)
        return fileSize;
    const auto path = videoPath(folder);
    if (!path)
        return std::nullopt;
    const QFileInfo info(*path);
    // A folder that happens to bear the video's name is not taken for the video.
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    const qint64 size = info.size();
    if (size < 1)
        return std::nullopt;
    return size;
}

std::optional<QString> OfflineFile::videoFileName() const
{
    const auto extension = safeExtension(fileExtension);
    if (!extension)
        return std::nullopt;
    // The name is built from the id, not from the record's name, so changing the latter does not
    // detach the file. The extension keeps its case: "MP4" stays "MP4".
    return id.toString(QUuid::WithoutBraces).toLower() + u'.' + *extension;
}

std::optional<QString> OfflineFile::posterFile() const
{
    return posterFileName ? safeSideFileName(*posterFileName) : std::nullopt;
}

std::optional<QString> OfflineFile::subtitleFile() const
{
    return subtitleFileName ? safeSideFileName(*subtitleFileName) : std::nullopt;
}

std::optional<QString> OfflineFile::videoPath(const QString &folder) const { return joinInFolder(folder, videoFileName()); }

std::optional<QString> OfflineFile::posterPath(const QString &folder) const { return joinInFolder(folder, posterFile()); }

std::optional<QString> OfflineFile::subtitlePath(const QString &folder) const
{
    return joinInFolder(folder, subtitleFile());
}

size_t qHash(const OfflineFile &f, size_t seed)
{
    seed = qHashMulti(seed, f.id, f.name, f.fileExtension, f.added, f.title.value_or(QString()),
                      f.faTitle.value_or(QString()), f.season.value_or(0), f.episode.value_or(0));
    // The first result seeds this call, so all fields count. An absent value hashes like its
    // default, for example no season like season 0. Such records share a hash but still compare
    // unequal, and equal records hash alike, which is what a hash container needs.
    return qHashMulti(seed, f.quality.value_or(QString()), f.dubbed.value_or(false), f.provider.value_or(QString()),
                      f.fileSize.value_or(0), f.posterFileName.value_or(QString()),
                      f.subtitleFileName.value_or(QString()), f.titleId.value_or(QString()),
                      f.variantLabel.value_or(QString()));
}

} // namespace mirvelta
