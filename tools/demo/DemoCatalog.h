#pragma once
// The demo's catalogue: about thirty invented films and series, and the replies the catalogue
// service gives about them, in the service's own snake_case JSON.
#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <optional>

namespace mirvelta::demo {

struct DemoTitle {
    QString key; // stable slug; also the source id and the artwork file name
    QString title;
    QString faTitle;
    QString type; // "movie" or "series"
    QString year;
    QString imdbId;
    QStringList genres;
    double rating = 0;
    bool dubbed = false;
    bool subbed = false;
    int minutes = 0;
    QString country;
    QString ageRating;
    QString network;
    QString status;
    QString broadcastDay;
    QList<int> seasons; // episode count of each season, series only
    // A film offered only in qualities the title page does not show (480p).
    bool lowQualityOnly = false;
    // Also offers an old rip in a format the download queue refuses.
    bool aviCopy = false;
    QString updated;
    QColor base;
    QColor accent;
    QStringList directors;
    QStringList cast;
    QString synopsis;
    QString provider;

    bool isSeries() const { return type == QLatin1String("series"); }
};

struct DemoShelf {
    QString id;
    QString title;
    QStringList items; // title keys
};

// One version of a title as the service lists it.
struct DemoVariant {
    QString id;
    QString quality;
    QString format;
    QString label;
    int season = 0; // 0: none
    int episode = 0;
    bool dubbed = false;
    QString clip; // the media file the version plays, under /media/clips/
    QString offlineClip = {}; // the file its offline download serves, when not `clip`

    QString downloadClip() const { return offlineClip.isEmpty() ? clip : offlineClip; }
};

class DemoCatalog {
public:
    // Reads the catalogue bundled with the demo.
    static const DemoCatalog &shared();
    explicit DemoCatalog(const QByteArray &json);

    const QList<DemoTitle> &titles() const { return m_titles; }
    const QList<DemoShelf> &shelves() const { return m_shelves; }
    const DemoTitle *find(const QString &key) const;
    const DemoTitle *findByImdb(const QString &imdb) const;

    // The wire form of one title, its artwork addressed at `origin`.
    QJsonObject titleJson(const DemoTitle &title, const QString &origin) const;
    QJsonArray titlesJson(const QList<const DemoTitle *> &titles, const QString &origin) const;

    QList<const DemoTitle *> ofType(const QString &type) const;
    QList<const DemoTitle *> search(const QString &text, const QString &type = {}) const;
    QList<const DemoTitle *> filter(const QString &type, const QString &genreSlug, bool dubbedOnly,
                                    double minRating, const QString &sort) const;
    QList<const DemoTitle *> person(const QString &name, const QString &role) const;

    QList<DemoVariant> variants(const DemoTitle &title) const;
    const DemoVariant *variant(const QString &id) const;
    QList<DemoVariant> allVariants() const;

    // Replies, one per endpoint.
    QJsonObject catalogReply(bool browse, const QString &origin) const;
    QJsonObject collectionsReply(const QString &origin) const;
    QJsonObject searchReply(const QUrlQuery &query, const QString &origin) const;
    QJsonObject suggestReply(const QUrlQuery &query, const QString &origin) const;
    QJsonObject filterReply(const QUrlQuery &query, const QString &origin) const;
    std::optional<QJsonObject> personReply(const QUrlQuery &query, const QString &origin) const;
    std::optional<QJsonObject> artworkReply(const QUrlQuery &query, const QString &origin) const;
    std::optional<QJsonObject> versionsReply(const QByteArray &body, const QString &origin) const;
    std::optional<QJsonObject> episodeReply(const QUrlQuery &query, const QString &origin) const;
    // The ready stream of a playback job for `variantId` (the job id is "job-" + variant id).
    std::optional<QJsonObject> streamReply(const QString &variantId, double offset, int audio) const;

    static constexpr int pageSize = 12;
    static QString genreSlug(const QString &genre);
    static QString episodeName(int season, int episode);

private:
    QList<DemoTitle> m_titles;
    QList<DemoShelf> m_shelves;
    QList<DemoVariant> m_variants;
    QHash<QString, int> m_variantIndex;
};

} // namespace mirvelta::demo
