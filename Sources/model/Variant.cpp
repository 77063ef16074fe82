/*
 * Decodes a variant from JSON and derives everything else on demand from its quality and label
 * texts and its optional dubbed flag, storing none of the results. The label goes through regular
 * expressions for edition, heaviness and burned-in subtitles, and through plain substring tests
 * for the technical line. Four small comparators turn those answers into -1, 0 or 1, and both sort
 * orders run the same four in different sequences, where the first that does not tie decides.
 */
#include "Variant.h"

#include <QRegularExpression>

#include <algorithm>

namespace mirvelta {

namespace {

constexpr auto patternOptions = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &editionPattern()
{
    // The look-arounds keep "dub" from matching inside a longer Latin word: "Dub" and "dubbed"
    // match, "Dublin" does not. The Persian word has no such guard.
    static const QRegularExpression re(QStringLiteral("(?i)(?<![a-z0-9])dub(?:bed)?(?![a-z0-9])|دوبله"), patternOptions);
    return re;
}

const QRegularExpression &heavyPattern()
{
    // Carries no case flag, so callers must pass lower-cased text, as isHeavy() does. Only the
    // 10-bit and av1 forms need word edges: "10-bit" matches, "110bit" does not.
    static const QRegularExpression re(
        QStringLiteral("(?:x265|h\\.?265|hevc|(?<![a-z0-9])(?:10[.\\s_-]*bit|av1)(?![a-z0-9]))"), patternOptions);
    return re;
}

const QRegularExpression &hardSubPattern()
{
    static const QRegularExpression re(QStringLiteral("(?<![a-z0-9])hard[.\\s_-]*sub(?:s|bed)?(?![a-z0-9])|چسبیده"), patternOptions);
    return re;
}

QString trimmedLowerQuality(const QString &quality) { return quality.trimmed().toLower(); }

bool hasQualityText(const Variant &v) { return !v.quality.trimmed().isEmpty(); }

// Swift-style whole-text integer: optional sign, then ASCII digits only.
std::optional<qint64> parseInteger(const QString &text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Empty text or a lone sign has no digits and is no number.
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // The digits are already checked, so this fails only when the value overflows 64 bits.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// -1 when a comes first, 1 when b comes first, 0 when the criterion ties.
int byRank(const Variant &a, const Variant &b)
{
    const int ra = a.qualityRank(), rb = b.qualityRank();
    return ra == rb ? 0 : (ra < rb ? -1 : 1);
}
int byLightness(const Variant &a, const Variant &b)
{
    const bool ha = a.isHeavy(), hb = b.isHeavy();
    return ha == hb ? 0 : (hb ? -1 : 1);
}
int byCleanPicture(const Variant &a, const Variant &b)
{
    const bool ha = a.isHardSubbed(), hb = b.isHardSubbed();
    return ha == hb ? 0 : (hb ? -1 : 1);
}
int byQualityText(const Variant &a, const Variant &b)
{
    // Separates a stated "1080p" from a blank quality, which byRank() ties because both rank 0.
    const bool qa = hasQualityText(a), qb = hasQualityText(b);
    return qa == qb ? 0 : (qa ? -1 : 1);
}

} // namespace

QString releaseAudioText(ReleaseAudio audio)
{
    return audio == ReleaseAudio::dubbed ? QStringLiteral("dubbed") : QStringLiteral("original");
}

std::optional<ReleaseAudio> releaseAudioFromText(const QString &text)
{
    if (text == QLatin1String("original"))
        return ReleaseAudio::original;
    if (text == QLatin1String("dubbed"))
        return ReleaseAudio::dubbed;
    return std::nullopt;
}

const QStringList &releaseGroupTags()
{
    static const QStringList tags = {QStringLiteral("YIFY"), QStringLiteral("RARBG"), QStringLiteral("Pahe"),
                                     QStringLiteral("Tigole"), QStringLiteral("QxR"), QStringLiteral("SPARKS")};
    return tags;
}

Variant Variant::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "Variant");
    Variant v;
    v.id = o.string(QStringLiteral("id"));
    v.provider = o.string(QStringLiteral("provider"));
    v.quality = o.string(QStringLiteral("quality"));
    v.format = o.string(QStringLiteral("format"));
    v.label = o.string(QStringLiteral("label"));
    v.season = o.optionalInteger(QStringLiteral("season"));
    v.episode = o.optionalInteger(QStringLiteral("episode"));
    v.dubbed = o.optionalBoolean(QStringLiteral("dubbed"));
    return v;
}

ReleaseAudio Variant::edition() const
{
    // Tests whether the flag is present, not whether it is true: an explicit false gives the
    // original edition even if the label says "dubbed".
    if (dubbed)
        return *dubbed ? ReleaseAudio::dubbed : ReleaseAudio::original;
    return editionPattern().match(label).hasMatch() ? ReleaseAudio::dubbed : ReleaseAudio::original;
}

int Variant::qualityRank() const
{
    const QString q = trimmedLowerQuality(quality);
    if (q.isEmpty() || q == QLatin1String("1080p") || q == QLatin1String("2160p") || q == QLatin1String("4k"))
        return 0;
    if (q == QLatin1String("720p"))
        return 1;
    return 2;
}

int Variant::outputHeight() const
{
    const QString q = trimmedLowerQuality(quality);
    if (q.isEmpty())
        return 1080;
    // Removing "p" works on a copy because q is compared again below. "1440p" becomes 1440 and
    // gives 1080, while "360p" becomes 360, matches no case here and ends at 720.
    if (auto value = parseInteger(QString(q).remove(u'p'))) {
        if (*value > 1079)
            return 1080;
        if (*value == 480)
            return 480;
        if (*value == 720)
            return 720;
    }
    // Reached by "4k", which does not parse as an integer.
    if (q == QLatin1String("1080p") || q == QLatin1String("2160p") || q == QLatin1String("4k"))
        return 1080;
    return 720;
}

bool Variant::isHeavy() const { return heavyPattern().match(label.toLower()).hasMatch(); }

bool Variant::isHardSubbed() const { return hardSubPattern().match(label.toLower()).hasMatch(); }

QString Variant::technicalLabel() const
{
    const QString l = label.toLower();
    auto has = [&l](const char *needle) { return l.contains(QLatin1String(needle)); };
    QStringList tags;
    // Each chain adds at most one tag, so the earlier test wins when a label names several sources
    // or codecs. "BluRay.x265.10bit.RARBG" with format "mkv" gives "Blu-ray · HEVC · 10-bit ·
    // RARBG · MKV".
    if (has("bluray") || has("blu-ray"))
        tags << QStringLiteral("Blu-ray");
    else if (has("web-dl"))
        tags << QStringLiteral("WEB-DL");
    else if (has("webrip"))
        tags << QStringLiteral("WEBRip");
    else if (has("hdtv"))
        tags << QStringLiteral("HDTV");

    if (has("x265") || has("h265") || has("hevc"))
        tags << QStringLiteral("HEVC");
    else if (has("x264") || has("h264") || has("avc"))
        tags << QStringLiteral("H.264");
    else if (has("av1"))
        tags << QStringLiteral("AV1");

    if (has("10bit"))
        tags << QStringLiteral("10-bit");

    // The order of releaseGroupTags(), not the position in the label, picks the group when several
    // occur.
    for (const QString &group : releaseGroupTags()) {
        if (l.contains(group.toLower())) {
            tags << group;
            break;
        }
    }
    tags << format.toUpper();
    return tags.join(QStringLiteral(" \u00B7 "));
}

bool Variant::listOrder(const Variant &a, const Variant &b)
{
    // Rank leads here, so a heavy 1080p comes before a light 720p; defaultPlaybackOrder() reverses
    // that pair.
    for (auto criterion : {byRank, byLightness, byCleanPicture, byQualityText}) {
        if (int c = criterion(a, b))
            return c < 0;
    }
    // A full tie must return false in both orders, since the sort needs a strict ordering.
    return false;
}

bool Variant::defaultPlaybackOrder(const Variant &a, const Variant &b)
{
    for (auto criterion : {byLightness, byCleanPicture, byRank, byQualityText}) {
        if (int c = criterion(a, b))
            return c < 0;
    }
    return false;
}

QList<Variant> Variant::sortedForList(QList<Variant> variants)
{
    // Sorts the by-value parameter, so the caller's list keeps its order.
    std::stable_sort(variants.begin(), variants.end(), listOrder);
    return variants;
}

QList<Variant> Variant::sortedForPlayback(QList<Variant> variants)
{
    std::stable_sort(variants.begin(), variants.end(), defaultPlaybackOrder);
    return variants;
}

} // namespace mirvelta
