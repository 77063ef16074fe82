/*
 * Decodes the service's list, versions and stream replies into records and writes a catalogue back
 * to JSON. Keys are read through StrictObject, and its DecodingError passes through uncaught, so a
 * reply is taken whole or not at all. Catalogue bytes have a second route: the scanner tries them
 * first, and when it gives nothing the same bytes are parsed and walked as a document. writeJson
 * alone sets the stored layout, which encode and toJson share and decode reads back.
 */
#include "Results.h"

#include "ReplyDocument.h"
#include "ReplyScanner.h"

#include <QJsonDocument>

#include <algorithm>

namespace mirvelta {

Catalog Catalog::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "Catalog");
    // Both members have the same type, so the compiler will not notice a swap: the order here must
    // follow the declaration, movies before series.
    return {o.list<Title>(QStringLiteral("movies")), o.list<Title>(QStringLiteral("series"))};
}

void Catalog::writeJson(JsonWriter &w) const
{
    w.beginObject();
    w.field(QLatin1StringView("movies"), movies);
    w.field(QLatin1StringView("series"), series);
    w.endObject();
}

// Goes through the encoded bytes instead of building an object separately, so the two forms cannot
// drift apart when a field is added.
QJsonObject Catalog::toJson() const { return parseObject(encode()); }

QByteArray Catalog::encode() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

namespace {
// Gives both document routes one exception type for bad bytes: a syntax error fails the first
// check, while `[]` parses well and fails the second.
QJsonObject parsedCatalog(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError("Catalog: not JSON");
    if (!doc.isObject())
        throw DecodingError("Catalog: expected an object");
    return doc.object();
}
} // namespace

Catalog Catalog::fromReply(const QByteArray &body)
{
    // An empty result says only that the scanner gave up, not that the body is bad, so nothing may
    // be thrown until parsedCatalog has looked at it.
    if (auto fast = replyScanner::catalog(body, true))
        return std::move(*fast);
    return replyDocument::catalog(parsedCatalog(body), true);
}

Catalog Catalog::decode(const QByteArray &json)
{
    // Both routes must get the same flag, and it must be false: writeJson stores keys such as
    // "imdbId" already in their final spelling.
    if (auto fast = replyScanner::catalog(json, false))
        return std::move(*fast);
    return replyDocument::catalog(parsedCatalog(json), false);
}

CollectionsResponse CollectionsResponse::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "CollectionsResponse");
    return {o.list<CollectionShelf>(QStringLiteral("collections"))};
}

SearchResults::Provider SearchResults::Provider::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "SearchResults.Provider");
    return {o.boolean(QStringLiteral("hasMore")), o.optionalString(QStringLiteral("status"))};
}

SearchResults SearchResults::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "SearchResults");
    return {o.list<Title>(QStringLiteral("results")), o.list<Provider>(QStringLiteral("providers"))};
}

bool SearchResults::incomplete() const
{
    // An absent status compares unequal to the text, so such a provider does not count; with no
    // providers the answer is false.
    return std::any_of(providers.begin(), providers.end(),
                       [](const Provider &p) { return p.status == QStringLiteral("unavailable"); });
}

FilterResults FilterResults::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "FilterResults");
    FilterResults r;
    r.results = o.list<Title>(QStringLiteral("results"));
    r.page = o.optionalInteger(QStringLiteral("page"));
    r.hasMore = o.optionalBoolean(QStringLiteral("hasMore"));
    r.providers = o.optionalList<SearchResults::Provider>(QStringLiteral("providers"));
    return r;
}

bool FilterResults::canLoadMore() const
{
    // A false here does not settle the question: hasMore false with one provider that has more
    // still gives true.
    if (hasMore.value_or(false))
        return true;
    if (!providers)
        return false;
    return std::any_of(providers->begin(), providers->end(),
                       [](const SearchResults::Provider &p) { return p.hasMore; });
}

PersonResults PersonResults::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "PersonResults");
    return {o.string(QStringLiteral("name")), o.string(QStringLiteral("role")),
            o.list<Title>(QStringLiteral("results"))};
}

Versions::Provider Versions::Provider::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "Versions.Provider");
    return {o.string(QStringLiteral("status"))};
}

Versions Versions::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "Versions");
    Versions v;
    v.variants = o.list<Variant>(QStringLiteral("variants"));
    const QJsonValue metadata = o.required(QStringLiteral("metadata"));
    // Metadata::fromJson refuses a non-object too, but checking first ties the failure to the
    // "metadata" key of this reply.
    if (!metadata.isObject())
        o.fail(QStringLiteral("metadata"), "an object");
    v.metadata = Metadata::fromJson(metadata);
    v.providers = o.optionalList<Provider>(QStringLiteral("providers"));
    return v;
}

Stream Stream::fromJson(const QJsonValue &json)
{
    StrictObject o(json, "Stream");
    Stream s;
    s.url = o.string(QStringLiteral("url"));
    s.offset = o.number(QStringLiteral("offset"));
    // Kept optional so that an unknown duration stays distinct from 0; durationValue gives 0 for
    // both, and only hasDuration tells them apart.
    s.duration = o.optionalNumber(QStringLiteral("duration"));
    s.audio = o.strings(QStringLiteral("audio"));
    // The peer's index, kept as sent: it may lie outside `audio`, so whoever indexes with it checks.
    s.selectedAudio = o.integer(QStringLiteral("selectedAudio"));
    s.subtitle = o.optionalString(QStringLiteral("subtitle"));
    s.openingEnd = o.optionalNumber(QStringLiteral("openingEnd"));
    return s;
}

} // namespace mirvelta
