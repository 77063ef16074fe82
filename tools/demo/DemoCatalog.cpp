/*
 * Loads the demo's titles and shelves from JSON and answers the service's catalogue requests from
 * them. The constructor does all the loading: it reads the titles first, then the shelves, then
 * builds the variants of each title with an index by id. After that the methods here only read.
 * The reply methods take a query or a body, select titles as pointers into the catalogue, and turn
 * them into JSON with the caller's origin in front of the picture addresses. An empty optional
 * means that the request named nothing usable.
 */
#include "DemoCatalog.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace mirvelta::demo {

namespace {

// Brings spellings of the same Persian word together. Both sides of a comparison have to pass
// through here, or a match can be missed.
QString normalised(QString text)
{
    text = text.toLower();
    // The zero-width non-joiner becomes a space, so a word typed with either one is found.
    text.replace(QChar(0x200C), QLatin1Char(' '));
    // These three replace the Arabic yeh, kaf and teh marbuta with the letters used in Persian:
    // yeh, keheh and heh.
    text.replace(QChar(0x064A), QChar(0x06CC));
    text.replace(QChar(0x0643), QChar(0x06A9));
    text.replace(QChar(0x0629), QChar(0x0647));
    // The hamza above on a final heh is written both ways; searches should not care.
    text.remove(QChar(0x0654));
    // Comes last because the replacements above can leave double or outer spaces, which this
    // collapses and trims.
    return text.simplified();
}

// A value that is missing or not an array gives an empty list, so callers need no check of their
// own.
QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << v.toString();
    return out;
}

QJsonArray stringArray(const QStringList &list)
{
    QJsonArray out;
    for (const QString &s : list)
        out.append(s);
    return out;
}

// Writes a title the way release names do: "Hello, World" becomes "Hello.World".
QString releaseName(const DemoTitle &t)
{
    QString name = t.title;
    name.remove(QLatin1Char(','));
    name.replace(QLatin1Char(' '), QLatin1Char('.'));
    return name;
}

QJsonObject providersOk()
{
    return QJsonObject{{QStringLiteral("has_more"), false}, {QStringLiteral("status"), QStringLiteral("ok")}};
}

// Cuts one page out of the full list. Pages count from 1: with a size of 20, page 2 holds the
// entries 20 to 39. A page past the end gives empty results and no more to come, not an error.
QJsonObject page(QJsonArray all, int page, bool withProviders)
{
    const int size = DemoCatalog::pageSize;
    // Zero and negative page numbers land on the first page.
    const int first = std::max(0, (page - 1) * size);
    QJsonArray slice;
    for (int i = first; i < all.size() && i < first + size; ++i)
        slice.append(all.at(i));
    // Strictly less, so a list that ends exactly with this page does not promise another.
    const bool more = first + size < all.size();
    QJsonObject reply{{QStringLiteral("results"), slice}};
    if (withProviders) {
        QJsonObject provider = providersOk();
        // The same answer is given twice, in the provider's entry and at the top level, and
        // searchReply() later drops the second.
        provider[QStringLiteral("has_more")] = more;
        reply[QStringLiteral("providers")] = QJsonArray{provider};
    }
    reply[QStringLiteral("has_more")] = more;
    return reply;
}

} // namespace

const DemoCatalog &DemoCatalog::shared()
{
    // Built on first use and once only, even when several threads ask together. The titles then
    // stay in place for the rest of the process, so pointers to them remain valid.
    static const DemoCatalog catalog = [] {
        QFile file(QStringLiteral(":/mirvelta/demo/catalog.json"));
        file.open(QIODevice::ReadOnly);
        return DemoCatalog(file.readAll());
    }();
    return catalog;
}

// Qt's JSON getters return empty values for missing or mistyped fields, so a title lacking a field
// still loads, with an empty text, zero or false there. Input that does not parse gives an empty
// catalogue.
DemoCatalog::DemoCatalog(const QByteArray &json)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    for (const QJsonValue &v : root.value(QStringLiteral("titles")).toArray()) {
        const QJsonObject o = v.toObject();
        DemoTitle t;
        t.key = o.value(QStringLiteral("key")).toString();
        t.title = o.value(QStringLiteral("title")).toString();
        t.faTitle = o.value(QStringLiteral("fa_title")).toString();
        t.type = o.value(QStringLiteral("type")).toString();
        t.year = o.value(QStringLiteral("year")).toString();
        t.imdbId = o.value(QStringLiteral("imdb_id")).toString();
        t.genres = strings(o.value(QStringLiteral("genres")));
        t.rating = o.value(QStringLiteral("rating")).toDouble();
        t.dubbed = o.value(QStringLiteral("dubbed")).toBool();
        t.subbed = o.value(QStringLiteral("subbed")).toBool();
        t.minutes = o.value(QStringLiteral("minutes")).toInt();
        t.country = o.value(QStringLiteral("country")).toString();
        t.ageRating = o.value(QStringLiteral("age_rating")).toString();
        t.network = o.value(QStringLiteral("network")).toString();
        t.status = o.value(QStringLiteral("status")).toString();
        t.broadcastDay = o.value(QStringLiteral("broadcast_day")).toString();
        // Each number is the count of episodes in one season, in order: [8, 10] means eight in
        // season 1 and ten in season 2.
        for (const QJsonValue &n : o.value(QStringLiteral("seasons")).toArray())
            t.seasons << n.toInt();
        t.lowQualityOnly = o.value(QStringLiteral("low_quality_only")).toBool();
        t.aviCopy = o.value(QStringLiteral("avi_copy")).toBool();
        t.updated = o.value(QStringLiteral("updated")).toString();
        const QStringList colours = strings(o.value(QStringLiteral("colors")));
        // The defaults give a usable picture when a title lists fewer than two colours.
        t.base = QColor(colours.value(0, QStringLiteral("#202020")));
        t.accent = QColor(colours.value(1, QStringLiteral("#c0c0c0")));
        t.directors = strings(o.value(QStringLiteral("directors")));
        t.cast = strings(o.value(QStringLiteral("cast")));
        t.synopsis = o.value(QStringLiteral("synopsis")).toString();
        t.provider = o.value(QStringLiteral("provider")).toString();
        m_titles << t;
    }
    for (const QJsonValue &v : root.value(QStringLiteral("collections")).toArray()) {
        const QJsonObject o = v.toObject();
        m_shelves << DemoShelf{o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("title")).toString(),
                               strings(o.value(QStringLiteral("items")))};
    }
    // Runs once the titles are complete. The variants are kept so that variant() can return
    // pointers that outlive the call.
    for (const DemoTitle &t : std::as_const(m_titles)) {
        for (const DemoVariant &variant : variants(t)) {
            // The size before the append is the position the variant is about to take, so this
            // line has to stay ahead of the next one. Ids have to be unique, because a repeated
            // one would replace the earlier entry in the index.
            m_variantIndex.insert(variant.id, int(m_variants.size()));
            m_variants << variant;
        }
    }
}

// Compares the key exactly, including case, and returns null when there is none. The pointer leads
// into the catalogue, so it must not outlive it.
const DemoTitle *DemoCatalog::find(const QString &key) const
{
    for (const DemoTitle &t : m_titles)
        if (t.key == key)
            return &t;
    return nullptr;
}

const DemoTitle *DemoCatalog::findByImdb(const QString &imdb) const
{
    for (const DemoTitle &t : m_titles)
        if (t.imdbId == imdb)
            return &t;
    return nullptr;
}

// Turns "Science Fiction" into "science-fiction". filter() compares its argument with this form,
// so callers pass the slug and not the genre's name.
QString DemoCatalog::genreSlug(const QString &genre)
{
    QString slug = genre.toLower();
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    return slug;
}

QString DemoCatalog::episodeName(int season, int episode)
{
    // "Season S, episode E" in Persian, with ASCII digits as everywhere in the interface.
    return QStringLiteral("فصل %1، قسمت %2").arg(season).arg(episode);
}

// The form of a title shared by every list in the replies.
QJsonObject DemoCatalog::titleJson(const DemoTitle &t, const QString &origin) const
{
    QJsonObject o;
    o[QStringLiteral("title")] = t.title;
    o[QStringLiteral("type")] = t.type;
    o[QStringLiteral("year")] = t.year;
    o[QStringLiteral("imdb_id")] = t.imdbId;
    // The file name is the key plus ".jpg", the form that DemoArt::jpeg() takes apart again.
    o[QStringLiteral("poster_url")] = origin + QStringLiteral("/media/posters/") + t.key + QStringLiteral(".jpg");
    o[QStringLiteral("backdrop_url")] = origin + QStringLiteral("/media/backdrops/") + t.key + QStringLiteral(".jpg");
    // Left out when unknown, as is a rating of zero below, so that a client sees no value instead
    // of an empty one.
    if (!t.updated.isEmpty())
        o[QStringLiteral("updated")] = t.updated;
    // The id given here is the title's key, which versionsReply() and artworkReply() expect back.
    o[QStringLiteral("sources")] = QJsonArray{QJsonObject{{QStringLiteral("provider"), t.provider},
                                                          {QStringLiteral("id"), t.key}}};
    if (t.rating > 0)
        o[QStringLiteral("rating")] = t.rating;
    o[QStringLiteral("dubbed")] = t.dubbed;
    o[QStringLiteral("subbed")] = t.subbed;
    o[QStringLiteral("genres")] = stringArray(t.genres);
    o[QStringLiteral("fa_title")] = t.faTitle;
    return o;
}

QJsonArray DemoCatalog::titlesJson(const QList<const DemoTitle *> &titles, const QString &origin) const
{
    QJsonArray out;
    for (const DemoTitle *t : titles)
        out.append(titleJson(*t, origin));
    return out;
}

// An empty type selects everything. Titles keep the order of the catalogue, which the sorts
// elsewhere rely on for ties.
QList<const DemoTitle *> DemoCatalog::ofType(const QString &type) const
{
    QList<const DemoTitle *> out;
    for (const DemoTitle &t : m_titles)
        if (type.isEmpty() || t.type == type)
            out << &t;
    return out;
}

QList<const DemoTitle *> DemoCatalog::search(const QString &text, const QString &type) const
{
    const QString needle = normalised(text);
    QList<const DemoTitle *> out;
    // Every text contains the empty one, so without this a blank search would return the whole
    // catalogue.
    if (needle.isEmpty())
        return out;
    for (const DemoTitle *t : ofType(type)) {
        // Either title is enough, and a part of it will do, so typing can be in English or
        // Persian.
        if (normalised(t->title).contains(needle) || normalised(t->faTitle).contains(needle))
            out << t;
    }
    return out;
}

// A title has to pass every condition that is set. An empty type or genre, a false flag and a
// rating of zero each switch their condition off.
QList<const DemoTitle *> DemoCatalog::filter(const QString &type, const QString &genreSlugWanted, bool dubbedOnly,
                                             double minRating, const QString &sort) const
{
    QList<const DemoTitle *> out;
    for (const DemoTitle *t : ofType(type)) {
        if (dubbedOnly && !t->dubbed)
            continue;
        // With a minimum set, a title without a rating counts as zero and drops out.
        if (minRating > 0 && t->rating < minRating)
            continue;
        if (!genreSlugWanted.isEmpty()) {
            bool match = false;
            for (const QString &g : t->genres)
                match = match || genreSlug(g) == genreSlugWanted;
            if (!match)
                continue;
        }
        out << t;
    }
    if (sort == QLatin1String("imdb")) {
        // Stable, so titles with equal ratings keep the catalogue's order, and a title does not
        // move between pages from one request to the next.
        std::stable_sort(out.begin(), out.end(), [](auto a, auto b) { return a->rating > b->rating; });
    } else {
        // Any other sort value, including none, means newest first. The years are texts and
        // compare character by character, which gives the right order for four-digit years.
        std::stable_sort(out.begin(), out.end(), [](auto a, auto b) { return a->year > b->year; });
    }
    return out;
}

QList<const DemoTitle *> DemoCatalog::person(const QString &name, const QString &role) const
{
    QList<const DemoTitle *> out;
    const QString wanted = normalised(name);
    for (const DemoTitle &t : m_titles) {
        // Any role other than "director" searches the cast.
        const QStringList &people = role == QLatin1String("director") ? t.directors : t.cast;
        for (const QString &p : people) {
            // The whole name has to match after normalising. A part is not enough here, unlike in
            // search().
            if (normalised(p) == wanted) {
                out << &t;
                // One match settles it, so a name listed twice does not add the title twice.
                break;
            }
        }
    }
    return out;
}

// Works out the downloadable versions of a title from its flags alone. The ids are the key plus a
// suffix and have to come out the same on each call: versionsReply() sends out ids from a fresh
// call, and streamReply() looks them up in the index built at the start.
QList<DemoVariant> DemoCatalog::variants(const DemoTitle &t) const
{
    QList<DemoVariant> out;
    const QString release = releaseName(t);
    // Such a film gets two 480p versions and returns here, so neither the better qualities nor the
    // flags further down apply to it.
    if (!t.isSeries() && t.lowQualityOnly) {
        out << DemoVariant{t.key + QStringLiteral("-480"), QStringLiteral("480p"), QStringLiteral("mp4"),
                           release + QLatin1Char('.') + t.year + QStringLiteral(".480p.WEB-DL.x264"), 0, 0, false,
                           QStringLiteral("feature.mp4")};
        out << DemoVariant{t.key + QStringLiteral("-480-mkv"), QStringLiteral("480p"), QStringLiteral("mkv"),
                           release + QLatin1Char('.') + t.year + QStringLiteral(".480p.HardSub"), 0, 0, false,
                           QStringLiteral("feature.mkv")};
        return out;
    }
    if (!t.isSeries()) {
        // The only version with a ninth value, a second clip. The others leave that field at its
        // default.
        out << DemoVariant{t.key + QStringLiteral("-1080"), QStringLiteral("1080p"), QStringLiteral("mp4"),
                           release + QLatin1Char('.') + t.year + QStringLiteral(".1080p.WEB-DL.x264"), 0, 0, false,
                           QStringLiteral("feature.mp4"), QStringLiteral("feature-hd.mp4")};
        out << DemoVariant{t.key + QStringLiteral("-720"), QStringLiteral("720p"), QStringLiteral("mkv"),
                           release + QLatin1Char('.') + t.year + QStringLiteral(".720p.BluRay.x265.10bit"), 0, 0,
                           false, QStringLiteral("feature.mkv")};
        if (t.dubbed)
            out << DemoVariant{t.key + QStringLiteral("-1080-dub"), QStringLiteral("1080p"), QStringLiteral("mp4"),
                               release + QLatin1Char('.') + t.year + QStringLiteral(".1080p.Dubbed.WEB-DL"), 0, 0,
                               true, QStringLiteral("feature.mp4")};
        // Shares the "-480" suffix with the low-quality branch above. The two cannot meet in one
        // title, because that branch has already returned.
        if (t.subbed)
            out << DemoVariant{t.key + QStringLiteral("-480"), QStringLiteral("480p"), QStringLiteral("mp4"),
                               release + QLatin1Char('.') + t.year + QStringLiteral(".480p.HardSub"), 0, 0, false,
                               QStringLiteral("feature.mp4")};
        if (t.aviCopy)
            out << DemoVariant{t.key + QStringLiteral("-720-avi"), QStringLiteral("720p"), QStringLiteral("avi"),
                               release + QLatin1Char('.') + t.year + QStringLiteral(".720p.DVDRip.XviD"), 0, 0, false,
                               QStringLiteral("feature.mkv")};
        return out;
    }
    // Seasons are stored from 0 but numbered from 1. With seasons of [2, 1] this yields s1e1, s1e2
    // and s2e1, two versions each, so six in all.
    for (int s = 0; s < t.seasons.size(); ++s) {
        for (int e = 1; e <= t.seasons.at(s); ++e) {
            const QString code = QStringLiteral("s%1e%2").arg(s + 1).arg(e);
            // Lower case in the id, upper case in the label: "s1e2" becomes "S1E2".
            const QString base = release + QLatin1Char('.') + code.toUpper();
            out << DemoVariant{t.key + QLatin1Char('-') + code + QStringLiteral("-1080"), QStringLiteral("1080p"),
                               QStringLiteral("mp4"), base + QStringLiteral(".1080p.WEB-DL.x264"), s + 1, e, false,
                               QStringLiteral("episode.mp4")};
            // A dubbed series gets the dubbed 720p version in place of the plain one, not in
            // addition to it.
            if (t.dubbed)
                out << DemoVariant{t.key + QLatin1Char('-') + code + QStringLiteral("-720-dub"),
                                   QStringLiteral("720p"), QStringLiteral("mp4"),
                                   base + QStringLiteral(".720p.Dubbed"), s + 1, e, true,
                                   QStringLiteral("episode.mp4")};
            else
                out << DemoVariant{t.key + QLatin1Char('-') + code + QStringLiteral("-720"), QStringLiteral("720p"),
                                   QStringLiteral("mkv"), base + QStringLiteral(".720p.HEVC"), s + 1, e, false,
                                   QStringLiteral("episode.mkv")};
        }
    }
    return out;
}

// Returns null for an unknown id. The pointer leads into the stored list, not into a list made by
// variants().
const DemoVariant *DemoCatalog::variant(const QString &id) const
{
    const auto it = m_variantIndex.constFind(id);
    return it == m_variantIndex.cend() ? nullptr : &m_variants.at(*it);
}

QList<DemoVariant> DemoCatalog::allVariants() const
{
    return m_variants;
}

QJsonObject DemoCatalog::catalogReply(bool browse, const QString &origin) const
{
    QList<const DemoTitle *> movies = ofType(QStringLiteral("movie"));
    QList<const DemoTitle *> series = ofType(QStringLiteral("series"));
    const auto newest = [](auto a, auto b) { return a->year > b->year; };
    // Films of the same year keep the catalogue's order, so the cut below picks the same ten each
    // time.
    std::stable_sort(movies.begin(), movies.end(), newest);
    std::stable_sort(series.begin(), series.end(), newest);
    if (!browse) {
        // The home page gets the newest few; the grid pages the whole catalogue.
        movies = movies.mid(0, 10);
        series = series.mid(0, 10);
    }
    return QJsonObject{{QStringLiteral("movies"), titlesJson(movies, origin)},
                       {QStringLiteral("series"), titlesJson(series, origin)}};
}

QJsonObject DemoCatalog::collectionsReply(const QString &origin) const
{
    QJsonArray shelves;
    for (const DemoShelf &shelf : m_shelves) {
        QList<const DemoTitle *> items;
        for (const QString &key : shelf.items)
            if (const DemoTitle *t = find(key))
                items << t;
        shelves.append(QJsonObject{{QStringLiteral("id"), shelf.id},
                                   {QStringLiteral("title"), shelf.title},
                                   {QStringLiteral("items"), titlesJson(items, origin)}});
    }
    return QJsonObject{{QStringLiteral("collections"), shelves}};
}

// Searches titles of every type, because no type is passed on.
QJsonObject DemoCatalog::searchReply(const QUrlQuery &query, const QString &origin) const
{
    // Fully decoded, since the text is typed by hand and Persian letters arrive percent-encoded.
    const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    // A missing or malformed number reads as 0 and so becomes page 1.
    const int pageNumber = std::max(1, query.queryItemValue(QStringLiteral("page")).toInt());
    QJsonObject reply = page(titlesJson(search(q), origin), pageNumber, true);
    // Whether more follows is still told in the provider's entry.
    reply.remove(QStringLiteral("has_more"));
    return reply;
}

QJsonObject DemoCatalog::suggestReply(const QUrlQuery &query, const QString &origin) const
{
    const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    // Without a limit the number reads as 0 and is raised to 1, while 50 is lowered to 20.
    const int limit = std::clamp(query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 20);
    const QString type = query.queryItemValue(QStringLiteral("type"));
    return QJsonObject{{QStringLiteral("results"), titlesJson(search(q, type).mid(0, limit), origin)}};
}

QJsonObject DemoCatalog::filterReply(const QUrlQuery &query, const QString &origin) const
{
    const QString type = query.queryItemValue(QStringLiteral("type"));
    const QString genre = query.queryItemValue(QStringLiteral("genre"), QUrl::FullyDecoded);
    // Only "1" switches this on. "true" does not.
    const bool dubbed = query.queryItemValue(QStringLiteral("dubbed")) == QLatin1String("1");
    // A missing or malformed value reads as 0, which filter() takes as no minimum.
    const double minRating = query.queryItemValue(QStringLiteral("min_rating")).toDouble();
    const QString sort = query.queryItemValue(QStringLiteral("sort"));
    const int pageNumber = std::max(1, query.queryItemValue(QStringLiteral("page")).toInt());
    QJsonObject reply = page(titlesJson(filter(type, genre, dubbed, minRating, sort), origin), pageNumber, true);
    // Reports the page really served, so a request for page 0 is answered with 1.
    reply[QStringLiteral("page")] = pageNumber;
    return reply;
}

// A blank name or a missing role gives no reply at all, whereas a name that nobody in the
// catalogue has gives a reply with empty results.
std::optional<QJsonObject> DemoCatalog::personReply(const QUrlQuery &query, const QString &origin) const
{
    const QString name = query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    const QString role = query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded);
    if (name.trimmed().isEmpty() || role.isEmpty())
        return std::nullopt;
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("results"), titlesJson(person(name, role), origin)}};
}

std::optional<QJsonObject> DemoCatalog::artworkReply(const QUrlQuery &query, const QString &origin) const
{
    // Takes the key that titleJson() sent as the source's id.
    const DemoTitle *t = find(query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded));
    if (!t)
        return std::nullopt;
    return QJsonObject{{QStringLiteral("backdrop_url"),
                        origin + QStringLiteral("/media/backdrops/") + t->key + QStringLiteral(".jpg")}};
}

// Describes one title in full: its versions, its details and up to six related titles. A body that
// does not parse has no sources and ends in the same empty result as an unknown title.
std::optional<QJsonObject> DemoCatalog::versionsReply(const QByteArray &body, const QString &origin) const
{
    const QJsonArray sources = QJsonDocument::fromJson(body).object().value(QStringLiteral("sources")).toArray();
    const DemoTitle *t = nullptr;
    for (const QJsonValue &s : sources) {
        // The first source that names a known title wins. If the last one tried is unknown, t is
        // null again, which the check after the loop relies on.
        t = find(s.toObject().value(QStringLiteral("id")).toString());
        if (t)
            break;
    }
    if (!t)
        return std::nullopt;
    QJsonArray variantList;
    for (const DemoVariant &v : variants(*t)) {
        QJsonObject o{{QStringLiteral("id"), v.id},
                      {QStringLiteral("provider"), t->provider},
                      {QStringLiteral("quality"), v.quality},
                      {QStringLiteral("format"), v.format},
                      {QStringLiteral("label"), v.label},
                      {QStringLiteral("dubbed"), v.dubbed}};
        // Films carry season 0, so only episodes get these two fields.
        if (v.season > 0) {
            o[QStringLiteral("season")] = v.season;
            o[QStringLiteral("episode")] = v.episode;
        }
        variantList.append(o);
    }
    QList<const DemoTitle *> related;
    for (const DemoTitle *other : ofType(t->type)) {
        // Titles sharing the first genre come first. value(0) gives an empty text for a title
        // without genres, so two such titles count as related.
        if (other != t && other->genres.value(0) == t->genres.value(0))
            related << other;
    }
    // Fills up with other titles of the same type when the genre gave fewer than six. The
    // contains() check keeps out those already taken.
    for (const DemoTitle *other : ofType(t->type)) {
        if (related.size() >= 6)
            break;
        if (other != t && !related.contains(other))
            related << other;
    }
    QJsonObject metadata{{QStringLiteral("synopsis"), t->synopsis},
                         {QStringLiteral("genres"), stringArray(t->genres)},
                         {QStringLiteral("rating"), t->rating},
                         {QStringLiteral("minutes"), t->minutes},
                         {QStringLiteral("imdb_id"), t->imdbId},
                         {QStringLiteral("fa_title"), t->faTitle},
                         {QStringLiteral("trailer_url"), origin + QStringLiteral("/media/clips/trailer.mp4")},
                         {QStringLiteral("country"), t->country},
                         {QStringLiteral("age_rating"), t->ageRating},
                         {QStringLiteral("cast"), stringArray(t->cast)},
                         {QStringLiteral("directors"), stringArray(t->directors)},
                         {QStringLiteral("related"), titlesJson(related.mid(0, 6), origin)}};
    if (t->isSeries()) {
        metadata[QStringLiteral("status")] = t->status;
        metadata[QStringLiteral("broadcast_day")] = t->broadcastDay;
        metadata[QStringLiteral("network")] = t->network;
    }
    return QJsonObject{{QStringLiteral("variants"), variantList},
                       {QStringLiteral("metadata"), metadata},
                       {QStringLiteral("providers"), QJsonArray{QJsonObject{{QStringLiteral("status"),
                                                                             QStringLiteral("ok")}}}}};
}

std::optional<QJsonObject> DemoCatalog::episodeReply(const QUrlQuery &query, const QString &origin) const
{
    const DemoTitle *t = findByImdb(query.queryItemValue(QStringLiteral("imdb")));
    const int season = query.queryItemValue(QStringLiteral("season")).toInt();
    const int episode = query.queryItemValue(QStringLiteral("episode")).toInt();
    // The order matters: the title is checked before its seasons are read, and the season before
    // it serves as an index. With seasons of [8, 10], season 2 allows episodes 1 to 10 and season
    // 3 is refused.
    if (!t || season < 1 || season > t->seasons.size() || episode < 1 || episode > t->seasons.at(season - 1))
        return std::nullopt;
    // The length and synopsis are those of the whole title, so they are the same for each episode.
    return QJsonObject{
        {QStringLiteral("name"), episodeName(season, episode)},
        {QStringLiteral("minutes"), t->minutes},
        {QStringLiteral("synopsis"), t->synopsis},
        {QStringLiteral("still_url"),
         origin + QStringLiteral("/media/stills/%1-s%2e%3.jpg").arg(t->key).arg(season).arg(episode)}};
}

// Answers with a prepared clip. The offset is returned as it came, and the addresses have no
// origin in front, unlike those of the pictures.
std::optional<QJsonObject> DemoCatalog::streamReply(const QString &variantId, double offset, int audio) const
{
    const DemoVariant *v = variant(variantId);
    if (!v)
        return std::nullopt;
    // The part before the first dot: "feature.mp4" and "feature.mkv" both give "feature" and so
    // share one subtitle file.
    const QString stem = v->clip.section(QLatin1Char('.'), 0, 0);
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("job-") + v->id},
                       {QStringLiteral("url"), QStringLiteral("/media/clips/") + v->clip},
                       {QStringLiteral("offset"), offset},
                       {QStringLiteral("duration"), 20.0},
                       {QStringLiteral("audio"), QJsonArray{QStringLiteral("فارسی"), QStringLiteral("English")}},
                       {QStringLiteral("selected_audio"), std::clamp(audio, 0, 1)},
                       {QStringLiteral("subtitle"), QStringLiteral("/media/subs/") + stem + QStringLiteral(".vtt")},
                       {QStringLiteral("opening_end"), 4.0}};
}

} // namespace mirvelta::demo
