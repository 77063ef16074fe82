/*
 * Asks the service for catalogue data and decodes each answer into a typed result. A request
 * method builds a path, through pathWithQuery when it carries caller values, awaits response() and
 * decodes the body; all but catalog() parse it with replyJson first. Optional criteria are left
 * out of the query instead of being sent empty. trailerStream() stands apart: it sends nothing and
 * only prepares an address with its cookies for a player.
 */
#include "Companion.h"
#include "Graphemes.h"

#include <QJsonDocument>
#include <QNetworkCookieJar>

#include <cmath>

namespace mirvelta {

namespace {

constexpr int kSuggestMinimum = 1;
constexpr int kSuggestMaximum = 20;
// Measured with userPerceivedLength, not QString::size(); a length of exactly 2048 still passes.
constexpr int kTrailerAddressLimit = 2048;
const QString kBackdropProvider = QStringLiteral("digimoviez");

// Everything but the unreserved characters is escaped, so a value can never split into two
// parameters or turn "+" into a space on the service's side.
QByteArray queryComponent(const QString &text) { return QUrl::toPercentEncoding(text); }

// Whole ratings lose the decimal: 7.0 becomes "7", 7.5 stays "7.5" and 7.46 rounds to "7.5". The
// value must be finite, which filter() checks before calling.
QString ratingText(double rating)
{
    if (std::trunc(rating) != rating)
        return QString::number(rating, 'f', 1);
    return QString::number(rating, 'f', 0);
}

} // namespace

// Keeps the order of the items and writes empty values too, so {q: "a&b"}, {page: "2"} gives
// "?q=a%26b&page=2".
QString Companion::pathWithQuery(const QString &path, const QList<std::pair<QString, QString>> &items)
{
    QByteArray query;
    for (const auto &[name, value] : items) {
        // An item adds at least "=", so the query is non-empty from the second item on, even after
        // an empty name.
        if (!query.isEmpty())
            query += '&';
        query += queryComponent(name) + '=' + queryComponent(value);
    }
    if (query.isEmpty())
        return path;
    return path + QLatin1Char('?') + QString::fromLatin1(query);
}

// Keys come back converted from snake case, so decoders look them up in camel case, as backdrop()
// does with "backdropUrl". Failures to parse surface as DecodingError.
QJsonValue Companion::replyJson(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = parseJsonDocument(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError("reply: not JSON: " + error.errorString().toStdString());
    if (document.isObject())
        return convertFromSnakeCase(document.object());
    if (document.isArray())
        return convertFromSnakeCase(document.array());
    throw DecodingError("reply: expected an object or a list");
}

// Both paths already carry their query, and Catalog::fromReply gets the raw bytes, without the key
// conversion of replyJson.
QCoro::Task<Catalog> Companion::catalog(bool browse, CancelToken token)
{
    const QString path = browse ? QStringLiteral("/api/browse?fresh=1") : QStringLiteral("/api/discover?fresh=1");
    const HttpReply reply = co_await response(path, "GET", std::nullopt, true, token);
    co_return Catalog::fromReply(reply.body);
}

QCoro::Task<QList<CollectionShelf>> Companion::collections(CancelToken token)
{
    const HttpReply reply = co_await response(QStringLiteral("/api/collections"), "GET", std::nullopt, true, token);
    QList<CollectionShelf> shelves = CollectionsResponse::fromJson(replyJson(reply.body)).collections;
    // Shelves without items are dropped here, so the list can be empty although the reply named
    // some.
    shelves.removeIf([](const CollectionShelf &shelf) { return shelf.items.isEmpty(); });
    co_return shelves;
}

// The page is sent as given; only filter() raises it to 1.
QCoro::Task<SearchResults> Companion::search(QString text, int page, CancelToken token)
{
    const QString path = pathWithQuery(QStringLiteral("/api/search"),
                                       {{QStringLiteral("q"), text}, {QStringLiteral("page"), QString::number(page)}});
    const HttpReply reply = co_await response(path, "GET", std::nullopt, true, token);
    co_return SearchResults::fromJson(replyJson(reply.body));
}

// The limit is clamped to 1 through 20 before sending: 0 goes out as 1 and 50 as 20.
QCoro::Task<QList<Title>> Companion::suggest(QString text, std::optional<Kind> kind, int limit, CancelToken token)
{
    QList<std::pair<QString, QString>> items{
        {QStringLiteral("q"), text},
        {QStringLiteral("limit"), QString::number(std::clamp(limit, kSuggestMinimum, kSuggestMaximum))},
    };
    if (kind)
        items.append({QStringLiteral("type"), kindText(*kind)});
    const HttpReply reply = co_await response(pathWithQuery(QStringLiteral("/api/suggest"), items), "GET",
                                              std::nullopt, true, token);
    StrictObject object(replyJson(reply.body), "Suggestions");
    co_return object.list<Title>(QStringLiteral("results"));
}

// A criterion is sent only when it narrows the result: no kind, an empty genre, dubbed false, a
// rating of 0 and page 0 together give just "?page=1".
QCoro::Task<FilterResults> Companion::filter(std::optional<Kind> kind, std::optional<QString> genre, bool dubbed,
                                             std::optional<double> minRating, std::optional<QString> sort, int page,
                                             CancelToken token)
{
    QList<std::pair<QString, QString>> items;
    if (kind)
        items.append({QStringLiteral("type"), kindText(*kind)});
    if (genre && !genre->isEmpty())
        items.append({QStringLiteral("genre"), *genre});
    if (dubbed)
        items.append({QStringLiteral("dubbed"), QStringLiteral("1")});
    // A rating with no finite value has no decimal form; it filters nothing.
    if (minRating && *minRating > 0 && std::isfinite(*minRating))
        items.append({QStringLiteral("min_rating"), ratingText(*minRating)});
    if (sort && !sort->isEmpty())
        items.append({QStringLiteral("sort"), *sort});
    // Sent in any case, so the query is never empty here.
    items.append({QStringLiteral("page"), QString::number(std::max(page, 1))});
    const HttpReply reply = co_await response(pathWithQuery(QStringLiteral("/api/filter"), items), "GET",
                                              std::nullopt, true, token);
    co_return FilterResults::fromJson(replyJson(reply.body));
}

QCoro::Task<PersonResults> Companion::person(QString name, QString role, CancelToken token)
{
    const QString path = pathWithQuery(QStringLiteral("/api/person"),
                                       {{QStringLiteral("name"), name}, {QStringLiteral("role"), role}});
    const HttpReply reply = co_await response(path, "GET", std::nullopt, true, token);
    co_return PersonResults::fromJson(replyJson(reply.body));
}

// No source from the backdrop provider means no request at all. The caller can't tell that from an
// answer without a URL: both give nullopt.
QCoro::Task<std::optional<QUrl>> Companion::backdrop(Title title, CancelToken token)
{
    const auto source = std::find_if(title.sources.cbegin(), title.sources.cend(),
                                     [](const Source &s) { return s.provider == kBackdropProvider; });
    if (source == title.sources.cend())
        co_return std::nullopt;
    const QString path = pathWithQuery(QStringLiteral("/api/artwork"),
                                       {{QStringLiteral("provider"), source->provider}, {QStringLiteral("id"), source->id}});
    const HttpReply reply = co_await response(path, "GET", std::nullopt, true, token);
    StrictObject object(replyJson(reply.body), "Artwork");
    co_return object.optionalUrl(QStringLiteral("backdropUrl"));
}

std::optional<QString> Companion::playableTrailerAddress(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty() || userPerceivedLength(trimmed) > kTrailerAddressLimit
        || !trimmed.startsWith(QLatin1String("https://")))
        return std::nullopt;
    return trimmed;
}

QCoro::Task<TrailerStream> Companion::trailerStream(QString address)
{
    const std::optional<QString> playable = playableTrailerAddress(address);
    if (!playable)
        throw MirveltaError::response();
    const QString &trimmed = *playable;

    // Keeps the account's scheme, host and port but replaces the base path, where
    // offlineEndpointURL appends to it.
    QUrl url = m_account.base();
    url.setPath(QStringLiteral("/api/trailer"));
    // The address is escaped as a whole so that its own "&" and "=" stay inside the one url
    // parameter: "?b=1&c=2" becomes "%3Fb%3D1%26c%3D2". StrictMode takes the text as already
    // encoded.
    url.setQuery(QStringLiteral("url=") + QString::fromLatin1(QUrl::toPercentEncoding(trimmed)), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw MirveltaError::response();

    TrailerStream trailer;
    trailer.url = url;
    // Cookies are picked for the account address built above, not for the host the trailer itself
    // lives on. Without a jar they keep their default.
    if (QNetworkCookieJar *jar = m_account.session()->cookieJar())
        trailer.cookies = jar->cookiesForUrl(url);
    co_return trailer;
}

} // namespace mirvelta
