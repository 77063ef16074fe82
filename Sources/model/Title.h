#pragma once
// Catalogue entries and their details. Title and Metadata decode leniently (an unusable field
// becomes absent, false or empty); Source, EpisodePreview and CollectionShelf decode strictly.
#include "Json.h"

#include <QHash>
#include <QMetaType>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <optional>

namespace mirvelta {

class JsonWriter;

enum class Kind { movie, series };
QString kindText(Kind kind);          // "movie" / "series"
Kind kindFromText(const QString &text); // exact match, anything else is movie
inline size_t qHash(Kind kind, size_t seed = 0) { return ::qHash(int(kind), seed); }

struct Source {
    QString provider;
    QString id;

    static Source fromJson(const QJsonValue &json); // strict: both texts required
    void writeJson(JsonWriter &w) const;
    QJsonObject toJson() const;
    bool operator==(const Source &) const = default;
};
size_t qHash(const Source &source, size_t seed = 0);

// The optional-URL rule: the text as it stands when it forms a URL, else the text trimmed of
// white space; empty, missing or not text is absent. Never throws.
std::optional<QUrl> decodeOptionalURL(const QJsonObject &object, const QString &key);

struct Rating {
    std::optional<double> value;
    std::optional<QString> text; // "%.1f" of value; both present or both absent
};
// A positive finite number, or text of one (Persian/Arabic-Indic digits folded). Never throws.
Rating decodeRating(const QJsonObject &object, const QString &key);

struct Title {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString type READ typeText)
    Q_PROPERTY(bool isSeries READ isSeries)
    Q_PROPERTY(QString year READ yearText)
    Q_PROPERTY(bool hasYear READ hasYear)
    Q_PROPERTY(QString imdbId READ imdbIdText)
    Q_PROPERTY(QUrl posterUrl READ posterUrlValue)
    Q_PROPERTY(QUrl backdropUrl READ backdropUrlValue)
    Q_PROPERTY(QString updated READ updatedText)
    Q_PROPERTY(QString rating READ ratingText)
    Q_PROPERTY(bool hasRating READ hasRating)
    Q_PROPERTY(bool dubbed MEMBER dubbed)
    Q_PROPERTY(bool subbed MEMBER subbed)
    Q_PROPERTY(QStringList genres MEMBER genres)
    Q_PROPERTY(QString faTitle READ faTitleText)
    Q_PROPERTY(bool hasFaTitle READ hasFaTitle)
    Q_PROPERTY(QString subtitle READ subtitle)

public:
    QString title;
    Kind type = Kind::movie;
    std::optional<QString> year;
    std::optional<QString> imdbId;
    std::optional<QUrl> posterUrl;
    std::optional<QUrl> backdropUrl;
    std::optional<QString> updated;
    QList<Source> sources;
    std::optional<QString> rating;
    bool dubbed = false;
    bool subbed = false;
    QStringList genres;
    std::optional<QString> faTitle;

    // Lenient; throws DecodingError only when "title" is missing, null or not text (or the value
    // is not an object).
    static Title fromJson(const QJsonValue &json);
    void writeJson(JsonWriter &w) const;
    QJsonObject toJson() const;

    // The IMDb id when present, else "kind|year|folded title".
    QString id() const;
    // The kind word and the ASCII-digit year joined by "  ·  ".
    QString subtitle() const;

    bool operator==(const Title &) const = default;

    QString typeText() const { return kindText(type); }
    bool isSeries() const { return type == Kind::series; }
    QString yearText() const { return year.value_or(QString()); }
    bool hasYear() const { return year.has_value(); }
    QString imdbIdText() const { return imdbId.value_or(QString()); }
    QUrl posterUrlValue() const { return posterUrl.value_or(QUrl()); }
    QUrl backdropUrlValue() const { return backdropUrl.value_or(QUrl()); }
    QString updatedText() const { return updated.value_or(QString()); }
    QString ratingText() const { return rating.value_or(QString()); }
    bool hasRating() const { return rating.has_value(); }
    QString faTitleText() const { return faTitle.value_or(QString()); }
    bool hasFaTitle() const { return faTitle.has_value(); }
};
size_t qHash(const Title &title, size_t seed = 0);

// Case- and diacritic-insensitive folding without a locale (used by Title::id).
QString foldCaseAndDiacritics(const QString &text);

// One element of a list decoded on its own: absent when it fails.
template <class T> struct LossyDecodable {
    std::optional<T> value;
    static LossyDecodable fromJson(const QJsonValue &json)
    {
        try {
            return {T::fromJson(json)};
        } catch (const DecodingError &) {
            return {std::nullopt};
        }
    }
};

struct Metadata {
    Q_GADGET
    Q_PROPERTY(QString synopsis READ synopsisText)
    Q_PROPERTY(QStringList genres READ genreList)
    Q_PROPERTY(double rating READ ratingValue)
    Q_PROPERTY(QString ratingText READ ratingTextValue)
    Q_PROPERTY(bool hasRating READ hasRating)
    Q_PROPERTY(int minutes READ minutesValue)
    Q_PROPERTY(bool hasMinutes READ hasMinutes)
    Q_PROPERTY(QString imdbId READ imdbIdText)
    Q_PROPERTY(QString faTitle READ faTitleText)
    Q_PROPERTY(QString trailerUrl READ trailerUrlText)
    Q_PROPERTY(QString status READ statusText)
    Q_PROPERTY(QString broadcastDay READ broadcastDayText)
    Q_PROPERTY(QString ageRating READ ageRatingText)
    Q_PROPERTY(QString country READ countryText)
    Q_PROPERTY(QString network READ networkText)
    Q_PROPERTY(QStringList cast MEMBER cast)
    Q_PROPERTY(QStringList directors MEMBER directors)
    Q_PROPERTY(QVariantList related READ relatedList)

public:
    std::optional<QString> synopsis;
    std::optional<QStringList> genres; // never an empty list
    std::optional<double> rating;
    std::optional<QString> ratingText;
    std::optional<int> minutes; // at least 1
    std::optional<QString> imdbId;
    std::optional<QString> faTitle;
    std::optional<QString> trailerUrl;
    std::optional<QString> status; // lower-cased
    std::optional<QString> broadcastDay;
    std::optional<QString> ageRating;
    std::optional<QString> country;
    std::optional<QString> network;
    QStringList cast;
    QStringList directors;
    QList<Title> related;

    // Lenient; throws DecodingError only when the value is not an object.
    static Metadata fromJson(const QJsonValue &json);
    bool operator==(const Metadata &) const = default;

    QString synopsisText() const { return synopsis.value_or(QString()); }
    QStringList genreList() const { return genres.value_or(QStringList()); }
    double ratingValue() const { return rating.value_or(0.0); }
    QString ratingTextValue() const { return ratingText.value_or(QString()); }
    bool hasRating() const { return rating.has_value(); }
    int minutesValue() const { return minutes.value_or(0); }
    bool hasMinutes() const { return minutes.has_value(); }
    QString imdbIdText() const { return imdbId.value_or(QString()); }
    QString faTitleText() const { return faTitle.value_or(QString()); }
    QString trailerUrlText() const { return trailerUrl.value_or(QString()); }
    QString statusText() const { return status.value_or(QString()); }
    QString broadcastDayText() const { return broadcastDay.value_or(QString()); }
    QString ageRatingText() const { return ageRating.value_or(QString()); }
    QString countryText() const { return country.value_or(QString()); }
    QString networkText() const { return network.value_or(QString()); }
    QVariantList relatedList() const;
};

struct EpisodePreview {
    Q_GADGET
    Q_PROPERTY(QString name READ nameText)
    Q_PROPERTY(bool hasName READ hasName)
    Q_PROPERTY(int minutes READ minutesValue)
    Q_PROPERTY(bool hasMinutes READ hasMinutes)
    Q_PROPERTY(QString synopsis READ synopsisText)
    Q_PROPERTY(QUrl stillUrl READ stillUrlValue)

public:
    std::optional<QString> name;
    std::optional<int> minutes;
    std::optional<QString> synopsis;
    std::optional<QUrl> stillUrl;

    // Strict: every key may be missing or null; a present value of another type, or a
    // "stillUrl" that is not a URL, fails.
    static EpisodePreview fromJson(const QJsonValue &json);
    bool operator==(const EpisodePreview &) const = default;

    QString nameText() const { return name.value_or(QString()); }
    bool hasName() const { return name.has_value(); }
    int minutesValue() const { return minutes.value_or(0); }
    bool hasMinutes() const { return minutes.has_value(); }
    QString synopsisText() const { return synopsis.value_or(QString()); }
    QUrl stillUrlValue() const { return stillUrl.value_or(QUrl()); }
};

struct CollectionShelf {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QVariantList items READ itemList)

public:
    QString id;
    QString title;
    QList<Title> items;

    // Strict: all three keys required; an item without a usable title fails the shelf.
    static CollectionShelf fromJson(const QJsonValue &json);
    bool operator==(const CollectionShelf &) const = default;
    QVariantList itemList() const;
};
size_t qHash(const CollectionShelf &shelf, size_t seed = 0);

QVariantList toVariantList(const QList<Title> &titles);

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::Title)
Q_DECLARE_METATYPE(mirvelta::Metadata)
Q_DECLARE_METATYPE(mirvelta::EpisodePreview)
Q_DECLARE_METATYPE(mirvelta::CollectionShelf)
