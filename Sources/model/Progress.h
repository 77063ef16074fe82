#pragma once
// What the application keeps about what the user watched and holds: watch progress, the files of
// the offline library, and an episode's place in a series. Both stored records decode strictly.
#include "Json.h"
#include "Title.h"

#include <QDateTime>
#include <QMetaType>
#include <QUuid>

#include <compare>
#include <optional>

namespace mirvelta {

struct Resume {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(mirvelta::Title title MEMBER title)
    Q_PROPERTY(int season READ seasonValue)
    Q_PROPERTY(bool hasSeason READ hasSeason)
    Q_PROPERTY(int episode READ episodeValue)
    Q_PROPERTY(bool hasEpisode READ hasEpisode)
    Q_PROPERTY(double position MEMBER position)
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(QDateTime date MEMBER date)
    Q_PROPERTY(bool dubbed READ dubbedValue)
    Q_PROPERTY(bool hasDubbed READ hasDubbed)

public:
    Title title;
    std::optional<int> season;
    std::optional<int> episode;
    double position = 0; // seconds
    double duration = 0; // seconds
    QDateTime date;      // UTC
    std::optional<bool> dubbed;

    static Resume fromJson(const QJsonValue &json);
    void writeJson(JsonWriter &w) const;
    QJsonObject toJson() const;

    // "<Title.id>|<season>|<episode>", absent parts empty.
    QString id() const;

    int seasonValue() const { return season.value_or(0); }
    bool hasSeason() const { return season.has_value(); }
    int episodeValue() const { return episode.value_or(0); }
    bool hasEpisode() const { return episode.has_value(); }
    bool dubbedValue() const { return dubbed.value_or(false); }
    bool hasDubbed() const { return dubbed.has_value(); }

    bool operator==(const Resume &) const = default;
};

// An extension accepted for a file in the offline folder: 1 to 16 ASCII letters or digits.
std::optional<QString> safeExtension(const QString &extension);
// One bare file name of ASCII letters, digits, ".", "-" and "_", not "." or "..": anything else
// (a leading ":" that names a resource, a separator, a character a file system may fold) is absent.
std::optional<QString> safeSideFileName(const QString &name);
// folder + "/" + name as plain text, so that nothing in the name is ever interpreted; absent
// without a name or without a folder to join it to.
std::optional<QString> joinInFolder(const QString &folder, const std::optional<QString> &name);

// "<GenericDataLocation>/Mirvelta/Offline".
QString offlineFolderPath();

struct OfflineFile {
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString fileExtension MEMBER fileExtension)
    Q_PROPERTY(QDateTime added MEMBER added)
    Q_PROPERTY(QString title READ titleText)
    Q_PROPERTY(QString faTitle READ faTitleText)
    Q_PROPERTY(bool hasFaTitle READ hasFaTitle)
    Q_PROPERTY(int season READ seasonValue)
    Q_PROPERTY(bool hasSeason READ hasSeason)
    Q_PROPERTY(int episode READ episodeValue)
    Q_PROPERTY(bool hasEpisode READ hasEpisode)
    Q_PROPERTY(QString quality READ qualityText)
    Q_PROPERTY(bool dubbed READ dubbedValue)
    Q_PROPERTY(bool hasDubbed READ hasDubbed)
    Q_PROPERTY(QString provider READ providerText)
    Q_PROPERTY(qint64 fileSize READ fileSizeValue)
    Q_PROPERTY(QString posterFileName READ posterFileNameText)
    Q_PROPERTY(QString subtitleFileName READ subtitleFileNameText)
    Q_PROPERTY(QString titleId READ titleIdText)
    Q_PROPERTY(QString variantLabel READ variantLabelText)
    Q_PROPERTY(QString displayTitle READ displayTitle)
    Q_PROPERTY(QString episodeBadge READ episodeBadgeText)
    Q_PROPERTY(bool hasEpisodeBadge READ hasEpisodeBadge)

public:
    QUuid id;
    QString name;
    QString fileExtension; // as stored; file names come only from videoFileName()
    QDateTime added;       // UTC
    std::optional<QString> title;
    std::optional<QString> faTitle;
    std::optional<int> season;
    std::optional<int> episode;
    std::optional<QString> quality;
    std::optional<bool> dubbed;
    std::optional<QString> provider;
    std::optional<qint64> fileSize;
    std::optional<QString> posterFileName;   // as stored; see posterFile()
    std::optional<QString> subtitleFileName; // as stored; see subtitleFile()
    std::optional<QString> titleId;
    std::optional<QString> variantLabel;

    static OfflineFile fromJson(const QJsonValue &json);
    void writeJson(JsonWriter &w) const;
    QJsonObject toJson() const;
    bool operator==(const OfflineFile &) const = default;

    // The title when it has visible text, else the name.
    QString displayTitle() const;
    // "فصل N · قسمت M" when both season and episode are present.
    std::optional<QString> episodeBadge() const;
    // The recorded size when positive, else the size of the video on disk when at least 1 byte.
    std::optional<qint64> resolvedFileSize() const;
    std::optional<qint64> resolvedFileSize(const QString &folder) const;

    // The only way to turn the stored names into files of the offline folder. A file whose
    // stored name is unsafe counts as absent: never opened, played, sent or deleted.
    // The video: "<lower-case id>.<extension>".
    std::optional<QString> videoFileName() const;
    std::optional<QString> posterFile() const;
    std::optional<QString> subtitleFile() const;
    // The same joined to a folder (the offline folder by default).
    std::optional<QString> videoPath(const QString &folder = offlineFolderPath()) const;
    std::optional<QString> posterPath(const QString &folder = offlineFolderPath()) const;
    std::optional<QString> subtitlePath(const QString &folder = offlineFolderPath()) const;

    QString titleText() const { return title.value_or(QString()); }
    QString faTitleText() const { return faTitle.value_or(QString()); }
    bool hasFaTitle() const { return faTitle.has_value(); }
    int seasonValue() const { return season.value_or(0); }
    bool hasSeason() const { return season.has_value(); }
    int episodeValue() const { return episode.value_or(0); }
    bool hasEpisode() const { return episode.has_value(); }
    QString qualityText() const { return quality.value_or(QString()); }
    bool dubbedValue() const { return dubbed.value_or(false); }
    bool hasDubbed() const { return dubbed.has_value(); }
    QString providerText() const { return provider.value_or(QString()); }
    qint64 fileSizeValue() const { return fileSize.value_or(0); }
    QString posterFileNameText() const { return posterFileName.value_or(QString()); }
    QString subtitleFileNameText() const { return subtitleFileName.value_or(QString()); }
    QString titleIdText() const { return titleId.value_or(QString()); }
    QString variantLabelText() const { return variantLabel.value_or(QString()); }
    QString episodeBadgeText() const { return episodeBadge().value_or(QString()); }
    bool hasEpisodeBadge() const { return episodeBadge().has_value(); }
};
size_t qHash(const OfflineFile &file, size_t seed = 0);

struct EpisodeKey {
    int season = 0;
    int number = 0;
    auto operator<=>(const EpisodeKey &) const = default;
};
inline size_t qHash(const EpisodeKey &key, size_t seed = 0) { return qHashMulti(seed, key.season, key.number); }

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::Resume)
Q_DECLARE_METATYPE(mirvelta::OfflineFile)
