/*
 * Builds catalogue records by walking parsed JSON objects. catalog() locates the two lists and
 * passes each element to title(), which has readKey() map every key into one reused buffer and
 * then picks the field by the mapped name. Bad values in optional fields become absent, empty or a
 * default, while a missing list, an element that is no object or a title without text throws
 * DecodingError and ends the whole read.
 */
#include "ReplyDocument.h"

#include "ReplyFields.h"
#include "TitleRules.h"

namespace mirvelta::replyDocument {

namespace {

using namespace replyFields;

// A parsed object keeps its keys in their sorted order, and the mapped document is built by
// walking them in that order, a later key overwriting an earlier one it maps onto. Walking the
// members in the same order and letting each field take the last value it meets gives the same
// records without building that document.
void readKey(const QString &text, bool snakeCase, Key &key)
{
    const qsizetype n = text.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < n; ++i) {
        // The paths below narrow each unit to one byte, which is right for ASCII alone: U+0174
        // would shrink to 0x74, the letter "t", and could forge a field name.
        if (units[i] >= 0x80)
            return keyFromText(text, snakeCase, key);
    }
    if (snakeCase)
        return mapSnakeCase(units, n, key);
    // The caller reuses the key, so the size is reset first; otherwise a key too long for the
    // buffer would still carry the previous member's name.
    key.size = -1;
    if (n > qsizetype(sizeof key.buffer))
        return;
    for (qsizetype i = 0; i < n; ++i)
        key.buffer[i] = char(units[i]);
    // The pointer refers to this key's own buffer, so it holds until the next read, and a copied
    // Key would still point into the original.
    key.data = key.buffer;
    key.size = n;
}

// Strict: both texts required.
std::optional<Source> source(const QJsonValueConstRef &value, bool snakeCase)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    std::optional<QString> provider, id;
    Key key;
    for (auto it = o.constBegin(), end = o.constEnd(); it != end; ++it) {
        readKey(it.key(), snakeCase, key);
        const bool isProvider = key.is("provider");
        if (!isProvider && !key.is("id"))
            continue;
        const QJsonValueConstRef v = it.value();
        (isProvider ? provider : id) = v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    }
    // Presence is what counts: empty text is accepted for either part.
    if (!provider || !id)
        return std::nullopt;
    return Source{std::move(*provider), std::move(*id)};
}

// Every element a valid Source, else none at all.
QList<Source> sources(const QJsonValueConstRef &value, bool snakeCase)
{
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QList<Source> out;
    out.reserve(array.size());
    for (const QJsonValueConstRef element : array) {
        auto s = source(element, snakeCase);
        if (!s)
            return {};
        out.append(std::move(*s));
    }
    return out;
}

// A list of text only, each trimmed and the empty ones dropped; anything else is none.
QStringList genres(const QJsonValueConstRef &value)
{
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QStringList out;
    out.reserve(array.size());
    for (const QJsonValueConstRef element : array) {
        if (!element.isString())
            return {};
        // A blank element is merely left out, while one of another type discards the list:
        // ["Drama", " "] gives one genre, ["Drama", 5] gives none.
        if (auto g = titleRules::clean(element.toString()))
            out.append(std::move(*g));
    }
    return out;
}

std::optional<QString> textBy(const QJsonValueConstRef &value, std::optional<QString> (*rule)(const QString &))
{
    return value.isString() ? rule(value.toString()) : std::nullopt;
}

// Gives titleRules::nonEmpty the signature that textBy() takes.
std::optional<QString> nonEmptyRule(const QString &text) { return titleRules::nonEmpty(text); }

} // namespace

Title title(const QJsonObject &o, bool snakeCase)
{
    Title t;
    bool named = false;
    Key key;
    // With mapping on, "imdbId" is met before "imdb_id", since "I" (0x49) sorts before "_" (0x5F),
    // so the latter decides. If its value is a number, the field ends up absent even though the
    // former held text.
    for (auto it = o.constBegin(), end = o.constEnd(); it != end; ++it) {
        readKey(it.key(), snakeCase, key);
        const TitleField field = titleField(key);
        if (field == fNone)
            continue;
        const QJsonValueConstRef v = it.value();
        switch (field) {
        case fTitle:
            // Tracked apart from the text itself, because an empty title is still a title; only a
            // missing or non-text one fails below.
            named = v.isString();
            t.title = named ? v.toString() : QString();
            break;
        case fType: t.type = v.isString() ? kindFromText(v.toString()) : Kind::movie; break;
        case fYear: t.year = textBy(v, nonEmptyRule); break;
        case fImdbId: t.imdbId = textBy(v, nonEmptyRule); break;
        case fUpdated: t.updated = textBy(v, nonEmptyRule); break;
        case fPosterUrl:
        case fBackdropUrl:
            (field == fPosterUrl ? t.posterUrl : t.backdropUrl) =
                v.isString() ? titleRules::url(v.toString()) : std::nullopt;
            break;
        case fSources: t.sources = sources(v, snakeCase); break;
        case fRating:
            t.rating = v.isDouble()   ? titleRules::rating(v.toDouble()).text
                       : v.isString() ? titleRules::rating(v.toString()).text
                                      : std::nullopt;
            break;
        case fDubbed:
        // Nothing but a JSON true sets the flag; 1 and "true" leave it false.
        case fSubbed: (field == fDubbed ? t.dubbed : t.subbed) = v.isBool() && v.toBool(); break;
        case fGenres: t.genres = genres(v); break;
        case fFaTitle: t.faTitle = textBy(v, titleRules::clean); break;
        case fNone: break;
        }
    }
    if (!named)
        throw DecodingError("Title.title: expected text");
    return t;
}

namespace {

Title titleElement(const QJsonValueConstRef &value, bool snakeCase)
{
    if (!value.isObject())
        throw DecodingError("Title: expected an object");
    return title(value.toObject(), snakeCase);
}

} // namespace

Catalog catalog(const QJsonObject &root, bool snakeCase)
{
    // The lists are found first and read after, so that a list the mapping replaces is not read.
    qsizetype movies = -1, series = -1;
    Key key;
    for (auto it = root.constBegin(), end = root.constEnd(); it != end; ++it) {
        readKey(it.key(), snakeCase, key);
        if (key.is("movies"))
            movies = it - root.constBegin();
        else if (key.is("series"))
            series = it - root.constBegin();
    }
    const auto list = [&](qsizetype at, const char *name) {
        // The index test comes first, so a list that was not found is never looked up at -1. An
        // empty array is valid and gives an empty list.
        if (at < 0 || !(root.constBegin() + at).value().isArray())
            throw DecodingError(std::string("Catalog.") + name + ": expected an array");
        const QJsonArray array = (root.constBegin() + at).value().toArray();
        QList<Title> out;
        out.reserve(array.size());
        for (const QJsonValueConstRef element : array)
            out.append(titleElement(element, snakeCase));
        return out;
    };
    Catalog c;
    c.movies = list(movies, "movies");
    c.series = list(series, "series");
    return c;
}

} // namespace mirvelta::replyDocument
