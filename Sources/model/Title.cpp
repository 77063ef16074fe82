/*
 * Reads titles, their metadata, shelves and episode previews from JSON, and derives the identity,
 * hash and display text of a title. Two styles of decoding meet here: Source, EpisodePreview and
 * CollectionShelf use StrictObject, while Title and Metadata go through the small helpers below,
 * which turn an unusable value into an absent or empty one. The titleRules functions hold the
 * rules for text, URLs and ratings that those helpers apply. Stored titles come back through the
 * same Title::fromJson as service replies, so whatever writeJson puts out has to be readable by
 * it.
 */
#include "Title.h"

#include "Persian.h"
#include "TitleRules.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace mirvelta {

namespace {

// Title::writeJson spells these keys again as its own literals; the two spellings must stay equal,
// or stored titles lose the field when read back.
const QString kTitle = QStringLiteral("title");
const QString kType = QStringLiteral("type");
const QString kYear = QStringLiteral("year");
const QString kImdbId = QStringLiteral("imdbId");
const QString kPosterUrl = QStringLiteral("posterUrl");
const QString kBackdropUrl = QStringLiteral("backdropUrl");
const QString kUpdated = QStringLiteral("updated");
const QString kSources = QStringLiteral("sources");
const QString kRating = QStringLiteral("rating");
const QString kDubbed = QStringLiteral("dubbed");
const QString kSubbed = QStringLiteral("subbed");
const QString kGenres = QStringLiteral("genres");
const QString kFaTitle = QStringLiteral("faTitle");

// Text that is not empty; anything else is absent. Not trimmed.
std::optional<QString> nonEmptyText(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return titleRules::nonEmpty(v.toString());
}

// Trimmed text, absent when nothing is left. A value of two spaces is absent here, whereas
// nonEmptyText would keep it.
std::optional<QString> cleanString(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return titleRules::clean(v.toString());
}

// A blank entry is dropped, but one that is not text discards the whole list: ["a", " ", "b"]
// gives a and b, while ["a", 1] gives nothing.
QStringList cleanList(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isArray())
        return {};
    const QJsonArray a = v.toArray();
    QStringList out;
    out.reserve(a.size());
    for (const QJsonValue &e : a) {
        if (!e.isString())
            return {};
        QString t = e.toString().trimmed();
        if (!t.isEmpty())
            out.append(std::move(t));
    }
    return out;
}

// Just a JSON true counts; 1 and "true" read as false.
bool flag(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isBool() && v.toBool();
}

// A single entry that fails to decode costs the title all its sources, but the exception stops
// here, so the title itself survives.
QList<Source> lenientSources(const QJsonObject &o)
{
    const QJsonValue v = o.value(kSources);
    if (!v.isArray())
        return {};
    try {
        return StrictObject::listOf<Source>(v.toArray());
    } catch (const DecodingError &) {
        return {};
    }
}

// The whole text as a decimal number: sign, digits with an optional point, optional exponent.
std::optional<double> parseWholeDouble(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern has left only ASCII characters, so the Latin-1 conversion loses nothing. A
    // number too large for a double, such as "1e999", clears ok and gives no value.
    const double d = text.toLatin1().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

} // namespace

QString kindText(Kind kind) { return kind == Kind::series ? QStringLiteral("series") : QStringLiteral("movie"); }

// The match is exact and case-sensitive; any other text, "Series" included, means a movie, so an
// unknown kind never fails a title.
Kind kindFromText(const QString &text) { return text == QLatin1String("series") ? Kind::series : Kind::movie; }

Source Source::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "Source");
    return {o.string(QStringLiteral("provider")), o.string(QStringLiteral("id"))};
}

void Source::writeJson(JsonWriter &w) const
{
    w.beginObject();
    w.field(QLatin1StringView("provider"), provider);
    w.field(QLatin1StringView("id"), id);
    w.endObject();
}

QJsonObject Source::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return parseObject(w.bytes());
}

size_t qHash(const Source &source, size_t seed) { return qHashMulti(seed, source.provider, source.id); }

namespace titleRules {

std::optional<QString> nonEmpty(QString text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> clean(const QString &text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

std::optional<QUrl> url(const QString &text)
{
    // Artwork loads only a scheme written exactly "https"; the parsed URL would hold "HTTPS" as
    // "https", so a scheme not written in lower case gives no URL that could later be loaded.
    const auto asWritten = [](const QString &t) -> std::optional<QUrl> {
        if (const auto scheme = writtenScheme(t); scheme && *scheme != scheme->toLower())
            return std::nullopt;
        return urlFromText(t);
    };
    // The text as given comes first, and trimming is only a second try. Both pass the scheme
    // check, so a text refused for writing "HTTPS" is not let in after trimming.
    if (auto url = asWritten(text))
        return url;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return asWritten(trimmed);
}

// Keeps the number as given and rounds only the text: 7.46 gives the value 7.46 with the text
// "7.5". Zero, negative and non-finite numbers mean no rating, and there is no upper limit.
Rating rating(double number)
{
    if (!std::isfinite(number) || number <= 0)
        return {};
    // A rating below 0.05 would read "0.0", which this rule itself reads as no rating: kept, it
    // would be a badge of nothing that turns into none once stored.
    QString text = QString::asprintf("%.1f", number);
    if (text == QLatin1String("0.0"))
        return {};
    return {number, std::move(text)};
}

Rating rating(const QString &text)
{
    // Digits are folded before parsing because the pattern in parseWholeDouble accepts 0-9 only.
    const QString folded = Persian::asciiDigits(text.trimmed());
    if (folded.isEmpty())
        return {};
    auto d = parseWholeDouble(folded);
    return d ? rating(*d) : Rating{};
}

} // namespace titleRules

std::optional<QUrl> decodeOptionalURL(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return std::nullopt;
    return titleRules::url(v.toString());
}

// A number and its text form follow one rule, so 8 and "8" both give "8.0". Title stores its
// rating as text, which the second branch reads back unchanged: "7.5" gives "7.5" again.
Rating decodeRating(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (v.isDouble())
        return titleRules::rating(v.toDouble());
    if (!v.isString())
        return {};
    return titleRules::rating(v.toString());
}

// Throws in two cases only, a value that is not an object and a name that is not text. The name is
// kept as received, without trimming; every other field falls back to an absent, empty or default
// value.
Title Title::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        throw DecodingError("Title: expected an object");
    const QJsonObject o = json.toObject();
    const QJsonValue name = o.value(kTitle);
    if (!name.isString())
        throw DecodingError("Title.title: expected text");
    Title t;
    t.title = name.toString();
    const QJsonValue type = o.value(kType);
    t.type = type.isString() ? kindFromText(type.toString()) : Kind::movie;
    t.year = nonEmptyText(o, kYear);
    t.imdbId = nonEmptyText(o, kImdbId);
    t.posterUrl = decodeOptionalURL(o, kPosterUrl);
    t.backdropUrl = decodeOptionalURL(o, kBackdropUrl);
    t.updated = nonEmptyText(o, kUpdated);
    t.sources = lenientSources(o);
    t.rating = decodeRating(o, kRating).text;
    t.dubbed = flag(o, kDubbed);
    t.subbed = flag(o, kSubbed);
    t.genres = cleanList(o, kGenres);
    t.faTitle = cleanString(o, kFaTitle);
    return t;
}

void Title::writeJson(JsonWriter &w) const
{
    w.beginObject();
    w.field(QLatin1StringView("title"), title);
    w.field(QLatin1StringView("type"), kindText(type));
    w.field(QLatin1StringView("year"), year);
    w.field(QLatin1StringView("imdbId"), imdbId);
    w.field(QLatin1StringView("posterUrl"), posterUrl);
    w.field(QLatin1StringView("backdropUrl"), backdropUrl);
    w.field(QLatin1StringView("updated"), updated);
    w.field(QLatin1StringView("sources"), sources);
    w.field(QLatin1StringView("rating"), rating);
    // Flags and genres are written only when set. The reader takes a missing key as false or as an
    // empty list, so a stored title still comes back the same.
    if (dubbed)
        w.field(QLatin1StringView("dubbed"), true);
    if (subbed)
        w.field(QLatin1StringView("subbed"), true);
    if (!genres.isEmpty())
        w.field(QLatin1StringView("genres"), genres);
    w.field(QLatin1StringView("faTitle"), faTitle);
    w.endObject();
}

QJsonObject Title::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return parseObject(w.bytes());
}

// Makes spellings that differ in case or accents equal: "Amélie" becomes "amelie", and "آ" becomes
// "ا". Decomposing must come first, since only then is an accent a separate mark that can be
// dropped; the last step recomposes what was split but not stripped. Marks are tested one UTF-16
// unit at a time, so surrogate pairs pass through unchanged.
QString foldCaseAndDiacritics(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            stripped.append(c);
    }
    return stripped.toCaseFolded().normalized(QString::NormalizationForm_C);
}

QString Title::id() const
{
    // Without an imdbId the identity is built from kind, year and folded name, as in
    // "movie|2001|amelie", or "movie||amelie" with no year. Two such titles that agree in all
    // three share an id, and a change to the folding changes these ids.
    if (imdbId)
        return *imdbId;
    return kindText(type) + u'|' + year.value_or(QString()) + u'|' + foldCaseAndDiacritics(title);
}

QString Title::subtitle() const
{
    QString kindWord = type == Kind::series ? QStringLiteral("سریال") : QStringLiteral("فیلم");
    if (!year)
        return kindWord;
    // The year is stored as received; its digits are folded only here, for display.
    return kindWord + QStringLiteral("  \u00B7  ") + Persian::asciiDigits(*year);
}

size_t qHash(const Title &t, size_t seed)
{
    // Absent and empty text hash alike, which costs at most a collision, since equal titles still
    // get equal hashes.
    seed = qHashMulti(seed, t.title, int(t.type), t.year.value_or(QString()), t.imdbId.value_or(QString()),
                      t.posterUrl.value_or(QUrl()), t.backdropUrl.value_or(QUrl()), t.updated.value_or(QString()));
    for (const Source &s : t.sources)
        seed = qHash(s, seed);
    return qHashMulti(seed, t.rating.value_or(QString()), t.dubbed, t.subbed, t.genres, t.faTitle.value_or(QString()));
}

QVariantList toVariantList(const QList<Title> &titles)
{
    QVariantList out;
    out.reserve(titles.size());
    for (const Title &t : titles)
        out.append(QVariant::fromValue(t));
    return out;
}

Metadata Metadata::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        throw DecodingError("Metadata: expected an object");
    const QJsonObject o = json.toObject();
    Metadata m;
    m.synopsis = cleanString(o, QStringLiteral("synopsis"));
    // An empty list leaves genres unset, so a missing key, a malformed list and one with only
    // blank entries all look the same to the reader of this record.
    QStringList genres = cleanList(o, kGenres);
    if (!genres.isEmpty())
        m.genres = std::move(genres);
    const Rating rating = decodeRating(o, kRating);
    m.rating = rating.value;
    m.ratingText = rating.text;
    // The upper bound makes the narrowing to int lossless, and the lower one leaves minutes unset
    // for 0 or a negative number.
    if (auto minutes = integralValue(o.value(QStringLiteral("minutes")), 1, std::numeric_limits<int>::max()))
        m.minutes = int(*minutes);
    m.imdbId = cleanString(o, kImdbId);
    m.faTitle = cleanString(o, kFaTitle);
    m.trailerUrl = cleanString(o, QStringLiteral("trailerUrl"));
    // Lower-cased on the way in, so comparisons must use lower-case words.
    if (auto status = cleanString(o, QStringLiteral("status")))
        m.status = status->toLower();
    m.broadcastDay = cleanString(o, QStringLiteral("broadcastDay"));
    m.ageRating = cleanString(o, QStringLiteral("ageRating"));
    m.country = cleanString(o, QStringLiteral("country"));
    m.network = cleanString(o, QStringLiteral("network"));
    m.cast = cleanList(o, QStringLiteral("cast"));
    m.directors = cleanList(o, QStringLiteral("directors"));
    const QJsonValue related = o.value(QStringLiteral("related"));
    if (related.isArray()) {
        for (const QJsonValue &e : related.toArray()) {
            // A related title that fails to decode is skipped and the others keep their order,
            // unlike lenientSources, where one bad entry empties the list.
            if (auto t = LossyDecodable<Title>::fromJson(e).value)
                m.related.append(std::move(*t));
        }
    }
    return m;
}

QVariantList Metadata::relatedList() const { return toVariantList(related); }

// All four keys are optional, so an empty object is a valid preview with nothing set.
EpisodePreview EpisodePreview::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "EpisodePreview");
    EpisodePreview p;
    p.name = o.optionalString(QStringLiteral("name"));
    p.minutes = o.optionalInteger(QStringLiteral("minutes"));
    p.synopsis = o.optionalString(QStringLiteral("synopsis"));
    p.stillUrl = o.optionalUrl(QStringLiteral("stillUrl"));
    return p;
}

CollectionShelf CollectionShelf::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "CollectionShelf");
    CollectionShelf s;
    s.id = o.string(QStringLiteral("id"));
    s.title = o.string(kTitle);
    // The list is strict: one item without a text name fails the shelf, and with it the whole
    // CollectionsResponse.
    s.items = o.list<Title>(QStringLiteral("items"));
    return s;
}

QVariantList CollectionShelf::itemList() const { return toVariantList(items); }

size_t qHash(const CollectionShelf &shelf, size_t seed)
{
    seed = qHashMulti(seed, shelf.id, shelf.title);
    // Each title's hash seeds the next, so the order of the items counts.
    for (const Title &t : shelf.items)
        seed = qHash(t, seed);
    return seed;
}

} // namespace mirvelta
