#pragma once
// One version of a title and what the rest of the application reads from it: its edition, quality
// rank, requested picture height, technical line and the two orders.
#include "Json.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace mirvelta {

enum class ReleaseAudio { original, dubbed };
QString releaseAudioText(ReleaseAudio audio);                      // "original" / "dubbed"
std::optional<ReleaseAudio> releaseAudioFromText(const QString &text); // exact match
inline constexpr ReleaseAudio allReleaseAudios[] = {ReleaseAudio::original, ReleaseAudio::dubbed};

struct Variant {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString provider MEMBER provider)
    Q_PROPERTY(QString quality MEMBER quality)
    Q_PROPERTY(QString format MEMBER format)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(int season READ seasonValue)
    Q_PROPERTY(bool hasSeason READ hasSeason)
    Q_PROPERTY(int episode READ episodeValue)
    Q_PROPERTY(bool hasEpisode READ hasEpisode)
    Q_PROPERTY(QString edition READ editionText)
    Q_PROPERTY(bool isDubbed READ isDubbed)
    Q_PROPERTY(int qualityRank READ qualityRank)
    Q_PROPERTY(int outputHeight READ outputHeight)
    Q_PROPERTY(QString technicalLabel READ technicalLabel)
    Q_PROPERTY(bool heavy READ isHeavy)
    Q_PROPERTY(bool hardSubbed READ isHardSubbed)

public:
    QString id;
    QString provider;
    QString quality;
    QString format;
    QString label;
    std::optional<int> season;
    std::optional<int> episode;
    std::optional<bool> dubbed;

    // Strict: the five texts required; season, episode and dubbed may be missing or null.
    static Variant fromJson(const QJsonValue &json);
    bool operator==(const Variant &) const = default;

    // The service's own statement when present, else the label's dub/دوبله word.
    ReleaseAudio edition() const;
    // 0 for 1080p, 2160p, 4k or no quality; 1 for 720p; 2 otherwise (lower is better).
    int qualityRank() const;
    // 480, 720 or 1080: the "height" of a playback job.
    int outputHeight() const;
    // Source, codec, colour depth and release group tags, then the format, joined by " · ".
    QString technicalLabel() const;
    bool isHeavy() const;      // x265/HEVC, 10-bit or AV1
    bool isHardSubbed() const; // subtitles burned into the picture

    // Best picture first: rank, then light before heavy, clean before hard-subbed, quality text
    // before none.
    static bool listOrder(const Variant &a, const Variant &b);
    // Light and clean first, then rank, then quality text before none.
    static bool defaultPlaybackOrder(const Variant &a, const Variant &b);
    // Stable sorts by the two orders (ties keep the service's order).
    static QList<Variant> sortedForList(QList<Variant> variants);
    static QList<Variant> sortedForPlayback(QList<Variant> variants);

    int seasonValue() const { return season.value_or(0); }
    bool hasSeason() const { return season.has_value(); }
    int episodeValue() const { return episode.value_or(0); }
    bool hasEpisode() const { return episode.has_value(); }
    QString editionText() const { return releaseAudioText(edition()); }
    bool isDubbed() const { return edition() == ReleaseAudio::dubbed; }
};

// The release groups the technical line names, in the order they are tried.
const QStringList &releaseGroupTags();

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::Variant)
