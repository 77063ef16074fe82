#pragma once
// The replies of the service's list endpoints, the versions reply and a ready stream. All decode
// strictly: a reply that does not fit fails as a whole (DecodingError). Titles inside are read by
// the lenient Title rules, but a title without a usable name fails the reply.
#include "Json.h"
#include "Title.h"
#include "Variant.h"

#include <QMetaType>

namespace mirvelta {

struct Catalog {
    QList<Title> movies;
    QList<Title> series;

    static Catalog fromJson(const QJsonValue &json);
    // A catalogue reply body as the service sends it (snake_case keys): the same result as
    // fromJson(convertFromSnakeCase(<the parsed body>)), read in one pass over the bytes where it
    // can, else in one walk over the parsed document.
    // Throws DecodingError, also when the body is not JSON.
    static Catalog fromReply(const QByteArray &body);
    void writeJson(JsonWriter &w) const;
    QJsonObject toJson() const;
    QByteArray encode() const; // the stored form as bytes
    static Catalog decode(const QByteArray &json);
};

struct CollectionsResponse {
    QList<CollectionShelf> collections;
    static CollectionsResponse fromJson(const QJsonValue &json);
};

struct SearchResults {
    struct Provider {
        bool hasMore = false;
        std::optional<QString> status;
        static Provider fromJson(const QJsonValue &json);
        bool operator==(const Provider &) const = default;
    };

    QList<Title> results;
    QList<Provider> providers;

    static SearchResults fromJson(const QJsonValue &json);
    // At least one provider's status is exactly "unavailable".
    bool incomplete() const;
};

struct FilterResults {
    QList<Title> results;
    std::optional<int> page;
    std::optional<bool> hasMore;
    std::optional<QList<SearchResults::Provider>> providers;

    static FilterResults fromJson(const QJsonValue &json);
    // hasMore, else any provider that has more.
    bool canLoadMore() const;
};

struct PersonResults {
    QString name;
    QString role;
    QList<Title> results;
    static PersonResults fromJson(const QJsonValue &json);
};

struct Versions {
    struct Provider {
        QString status;
        static Provider fromJson(const QJsonValue &json);
        bool operator==(const Provider &) const = default;
    };

    QList<Variant> variants;
    Metadata metadata; // must be an object; its fields decode leniently
    std::optional<QList<Provider>> providers;

    static Versions fromJson(const QJsonValue &json);
};

// A ready stream of a playback job, as the service describes it. Times in seconds.
struct Stream {
    Q_GADGET
    Q_PROPERTY(QString url MEMBER url)
    Q_PROPERTY(double offset MEMBER offset)
    Q_PROPERTY(double duration READ durationValue)
    Q_PROPERTY(bool hasDuration READ hasDuration)
    Q_PROPERTY(QStringList audio MEMBER audio)
    Q_PROPERTY(int selectedAudio MEMBER selectedAudio)
    Q_PROPERTY(QString subtitle READ subtitleText)
    Q_PROPERTY(bool hasSubtitle READ hasSubtitle)
    Q_PROPERTY(double openingEnd READ openingEndValue)
    Q_PROPERTY(bool hasOpeningEnd READ hasOpeningEnd)

public:
    QString url;
    double offset = 0;
    std::optional<double> duration;
    QStringList audio;
    int selectedAudio = 0;
    std::optional<QString> subtitle;
    std::optional<double> openingEnd;

    static Stream fromJson(const QJsonValue &json);
    bool operator==(const Stream &) const = default;

    double durationValue() const { return duration.value_or(0.0); }
    bool hasDuration() const { return duration.has_value(); }
    QString subtitleText() const { return subtitle.value_or(QString()); }
    bool hasSubtitle() const { return subtitle.has_value(); }
    double openingEndValue() const { return openingEnd.value_or(0.0); }
    bool hasOpeningEnd() const { return openingEnd.has_value(); }
};

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::Stream)
