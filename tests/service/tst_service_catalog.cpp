// The catalogue operations of the service client against the fake catalogue service over real
// HTTPS: the exact query each one sends, how replies decode, and the trailer address it forms.
#include "CompanionProbe.h"
#include "FakeService.h"
#include "TestCertificates.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTest>

#include <functional>
#include <limits>

using namespace mirvelta;
using namespace mirvelta::test;

using CatalogCall = std::function<QCoro::Task<void>(Companion &)>;
// QTest keeps column values by meta-type, so this declaration lets a data row carry the operation
// itself and QFETCH hand it back to the test. It has to stand at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(CatalogCall)
Q_DECLARE_METATYPE(mirvelta::Source)

namespace {

// Every endpoint answers with a body its record accepts, snake_case keys included.
void routeCatalogue(FakeService &service)
{
    // These are the default replies, installed before each test row. A test that needs another
    // body calls route again for the same method and path, and relies on the later registration
    // being the one served.
    service.route("GET", "/api/discover",
                  FakeService::Response::json(R"({"movies":[{"title":"Heat","imdb_id":"tt0113277"}],"series":[]})"));
    service.route("GET", "/api/browse", FakeService::Response::json(R"({"movies":[],"series":[{"title":"Dark","type":"series"}]})"));
    service.route("GET", "/api/collections",
                  FakeService::Response::json(R"({"collections":[{"id":"c1","title":"Noir","items":[{"title":"Heat"}]}]})"));
    // The single provider entry is there for repliesReadSnakeCaseKeys, which expects both hasMore
    // and incomplete() to be true for this reply.
    service.route("GET", "/api/search",
                  FakeService::Response::json(R"({"results":[{"title":"Heat"}],"providers":[{"has_more":true,"status":"unavailable"}]})"));
    service.route("GET", "/api/suggest", FakeService::Response::json(R"({"results":[{"title":"Heat","poster_url":"https://img.example.org/p.jpg"}]})"));
    // The page in the body is fixed at 2 whatever page the query asks for, so a caller that reads
    // page back gets the reply's value and not its own argument.
    service.route("GET", "/api/filter", FakeService::Response::json(R"({"results":[],"page":2,"has_more":true})"));
    service.route("GET", "/api/person", FakeService::Response::json(R"({"name":"Al","role":"actor","results":[{"title":"Heat"}]})"));
    service.route("GET", "/api/artwork", FakeService::Response::json(R"({"backdrop_url":"https://img.example.org/b.jpg"})"));
}

Title titleWithSources(const QList<Source> &sources)
{
    // Only the name and the sources are filled in; the backdrop tests vary nothing but the
    // sources.
    Title t;
    t.title = QStringLiteral("Heat");
    t.sources = sources;
    return t;
}

// "می‌خواهم": a Persian word with a zero-width non-joiner inside.
const QString kPersianWithZwnj = QString::fromUtf8("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645");
// The percent-encoded UTF-8 form of the word above. The non-joiner is the three-byte group
// %E2%80%8C; an encoder that dropped or normalised it would fail the comparison.
const QByteArray kPersianWithZwnjEncoded = "%D9%85%DB%8C%E2%80%8C%D8%AE%D9%88%D8%A7%D9%87%D9%85";

} // namespace

// QTest pairs each test with the slot of the same name plus _data and runs the test once per row.
// The init and cleanup slots surround every row, so no row sees the requests or replaced routes of
// another.
class TestServiceCatalog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queries_data();
    void queries();
    void valuesArriveAsOneParameter_data();
    void valuesArriveAsOneParameter();
    void repliesReadSnakeCaseKeys();
    void collectionsDropEmptyShelves_data();
    void collectionsDropEmptyShelves();
    void backdropNeedsItsProvider_data();
    void backdropNeedsItsProvider();
    void artworkReply_data();
    void artworkReply();
    void decodingErrorsReachTheCaller_data();
    void decodingErrorsReachTheCaller();
    void trailerAddress_data();
    void trailerAddress();
    void trailerCookiesKeepTheirScope();

private:
    // The client is built from the service's origin, so the service must exist and be listening
    // first. Members are destroyed in reverse order, which takes the client down before the
    // service here too.
    std::unique_ptr<FakeService> service;
    std::unique_ptr<Companion> client;
};

// Runs once, ahead of every init, so that trust is in place before the first HTTPS connection is
// made.
void TestServiceCatalog::initTestCase() { TestCertificates::installTrust(); }

void TestServiceCatalog::init()
{
    // A new service for each row starts with an empty request log. The tests that count requests,
    // down to an expected zero, depend on that.
    service = std::make_unique<FakeService>();
    // Listening comes before origin() is read for the client. If it fails, QVERIFY leaves init at
    // once and QTest does not run the test function, so no test meets a null client.
    QVERIFY(service->listen());
    routeCatalogue(*service);
    client = std::make_unique<Companion>(AccountClient::loopback(QUrl(service->origin())));
}

void TestServiceCatalog::cleanup()
{
    // The client is released first so that it never outlives the server it points at.
    client.reset();
    service.reset();
}

// ---------------------------------------------------------------------------------------------
// Queries

void TestServiceCatalog::queries_data()
{
    // The call column holds a coroutine to run against the client, and target is the exact path
    // and query that must reach the service, with parameter order included.
    QTest::addColumn<CatalogCall>("call");
    QTest::addColumn<QByteArray>("target");

    // The lambdas in these rows capture nothing. A coroutine lambda's captures live in the closure
    // and not in the coroutine frame, so a capture could dangle if the closure went away while the
    // task was suspended.
    QTest::newRow("home") << CatalogCall([](Companion &c) -> QCoro::Task<void> { co_await c.catalog(false); })
                          << QByteArray("/api/discover?fresh=1");
    QTest::newRow("browse") << CatalogCall([](Companion &c) -> QCoro::Task<void> { co_await c.catalog(true); })
                            << QByteArray("/api/browse?fresh=1");
    QTest::newRow("collections") << CatalogCall([](Companion &c) -> QCoro::Task<void> { co_await c.collections(); })
                                 << QByteArray("/api/collections");
    // Search passes its page through unchanged, even 0 or a negative number, unlike filter, where
    // page 0 goes out as 1.
    QTest::newRow("search keeps page 0")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> { co_await c.search(QStringLiteral("heat"), 0); })
        << QByteArray("/api/search?q=heat&page=0");
    QTest::newRow("search keeps a negative page")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> { co_await c.search(QStringLiteral("heat"), -3); })
        << QByteArray("/api/search?q=heat&page=-3");
    // The limit is held between 1 and 20: 0 is raised to 1, 50 is lowered to 20 and 8 passes
    // unchanged. An absent kind leaves the type parameter out altogether.
    QTest::newRow("suggest limit 0 gives 1, no kind no type")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> { co_await c.suggest(QStringLiteral("he"), std::nullopt, 0); })
        << QByteArray("/api/suggest?q=he&limit=1");
    QTest::newRow("suggest limit 50 gives 20, type last")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> { co_await c.suggest(QStringLiteral("he"), Kind::series, 50); })
        << QByteArray("/api/suggest?q=he&limit=20&type=series");
    QTest::newRow("suggest limit inside the bounds")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> { co_await c.suggest(QStringLiteral("he"), Kind::movie, 8); })
        << QByteArray("/api/suggest?q=he&limit=8&type=movie");
    // Absent values and a false dubbed flag leave no trace in the query, so page is the one
    // parameter that remains.
    QTest::newRow("filter with nothing but page 0 gives page 1")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, 0);
           })
        << QByteArray("/api/filter?page=1");
    // A rating that is already whole goes out without a decimal point, so 7.0 becomes 7.
    QTest::newRow("filter rating 7.0 as a whole number")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(Kind::movie, std::nullopt, false, 7.0, std::nullopt, 1);
           })
        << QByteArray("/api/filter?type=movie&min_rating=7&page=1");
    QTest::newRow("filter rating 6.5 with one decimal")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(std::nullopt, std::nullopt, false, 6.5, std::nullopt, 3);
           })
        << QByteArray("/api/filter?min_rating=6.5&page=3");
    // Other ratings are rounded to one decimal, so 6.74 becomes 6.7.
    QTest::newRow("filter rating 6.74 with one decimal")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(std::nullopt, std::nullopt, false, 6.74, std::nullopt, 1);
           })
        << QByteArray("/api/filter?min_rating=6.7&page=1");
    // Whether a rating is whole is decided before rounding. 8.96 is not whole, so it takes the
    // one-decimal form and rounds to 9.0; testing the rounded value instead would send 9.
    QTest::newRow("filter rating 8.96 keeps its decimal")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(std::nullopt, std::nullopt, false, 8.96, std::nullopt, 1);
           })
        << QByteArray("/api/filter?min_rating=9.0&page=1");
    // Two calls share one row. The test compares every logged request with the target, so both
    // must produce the same query.
    QTest::newRow("filter rating 0 and a negative one send none")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(std::nullopt, std::nullopt, false, 0.0, std::nullopt, 1);
               co_await c.filter(std::nullopt, std::nullopt, false, -2.5, std::nullopt, 1);
           })
        << QByteArray("/api/filter?page=1");
    // Infinity is greater than zero, so a check for a positive rating alone would let it into the
    // query. NaN fails every ordered comparison, so a check written as "skip if not above zero"
    // and one written as "skip if at or below zero" would treat it differently.
    QTest::newRow("filter rating without a finite value sends none")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(std::nullopt, std::nullopt, false, std::numeric_limits<double>::infinity(), std::nullopt, 1);
               co_await c.filter(std::nullopt, std::nullopt, false, std::numeric_limits<double>::quiet_NaN(), std::nullopt, 1);
           })
        << QByteArray("/api/filter?page=1");
    // These optionals do hold a value, an empty string, which is a different input from
    // std::nullopt but must give the same result: no genre= or sort= with nothing after it.
    QTest::newRow("filter empty genre and sort send neither")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(std::nullopt, QString(), false, std::nullopt, QString(), 2);
           })
        << QByteArray("/api/filter?page=2");
    QTest::newRow("filter dubbed drama series in order")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(Kind::series, QStringLiteral("drama"), true, std::nullopt, std::nullopt, 2);
           })
        << QByteArray("/api/filter?type=series&genre=drama&dubbed=1&page=2");
    // Fixes the complete parameter order: type, genre, dubbed, min_rating, sort, page. The rows
    // with fewer values keep the same order and leave gaps out.
    QTest::newRow("filter with every item in order")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.filter(Kind::movie, QStringLiteral("crime"), true, 8.0, QStringLiteral("rating"), 4);
           })
        << QByteArray("/api/filter?type=movie&genre=crime&dubbed=1&min_rating=8&sort=rating&page=4");
    // A space is sent as %20 and not as a plus sign.
    QTest::newRow("person")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               co_await c.person(QStringLiteral("Al Pacino"), QStringLiteral("actor"));
           })
        << QByteArray("/api/person?name=Al%20Pacino&role=actor");
    // The first source is passed over because its provider differs, and the second wins over the
    // third because the list order decides. The slash in its id is escaped as %2F, so d/7 stays
    // one value.
    QTest::newRow("backdrop takes the first right source")
        << CatalogCall([](Companion &c) -> QCoro::Task<void> {
               QList<Source> sources;
               sources.append({QStringLiteral("other"), QStringLiteral("o1")});
               sources.append({QStringLiteral("digimoviez"), QStringLiteral("d/7")});
               sources.append({QStringLiteral("digimoviez"), QStringLiteral("d8")});
               co_await c.backdrop(titleWithSources(sources));
           })
        << QByteArray("/api/artwork?provider=digimoviez&id=d%2F7");
}

void TestServiceCatalog::queries()
{
    QFETCH(CatalogCall, call);
    QFETCH(QByteArray, target);
    await(call(*client));
    const auto log = service->requests();
    // Without this guard an empty log would skip the loop below and the row would pass with
    // nothing checked.
    QVERIFY(!log.isEmpty());
    // Every request is checked and not just the first, because some rows make two calls.
    for (const auto &request : log) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, target);
        // A GET without a body has no content to describe.
        QVERIFY(!request.hasHeader("Content-Type"));
    }
}

void TestServiceCatalog::valuesArriveAsOneParameter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    // A bare plus is read as a space by form-style decoders, so each one must travel as %2B.
    QTest::newRow("plus signs") << "C++" << QByteArray("C%2B%2B");
    // Left unescaped, a&b=c would split into q=a and b=c, and the search query would hold three
    // items with page instead of the two counted in the test.
    QTest::newRow("ampersand and equals") << "a&b=c" << QByteArray("a%26b%3Dc");
    // A bare hash would end the query and start a fragment, and a bare percent sign would begin an
    // escape sequence.
    QTest::newRow("hash and percent") << "50% #1" << QByteArray("50%25%20%231");
    QTest::newRow("Persian with ZWNJ") << kPersianWithZwnj << kPersianWithZwnjEncoded;
}

void TestServiceCatalog::valuesArriveAsOneParameter()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    // The order of these four calls fixes the log indexes used below. Genre and sort both receive
    // the text, as do name and role, so every free-text parameter is covered.
    await(client->search(text, 1));
    await(client->suggest(text, std::nullopt, 5));
    await(client->filter(std::nullopt, text, false, std::nullopt, text, 1));
    await(client->person(text, text));

    const auto log = service->requests();
    // Checked before the log is indexed, since QCOMPARE leaves the test on failure and a short log
    // is then never read out of range.
    QCOMPARE(log.size(), 4);
    // The raw query is compared first because a decoded view would hide which characters were
    // escaped.
    QCOMPARE(log[0].rawQuery, "q=" + encoded + "&page=1");
    QCOMPARE(log[1].rawQuery, "q=" + encoded + "&limit=5");
    QCOMPARE(log[2].rawQuery, "genre=" + encoded + "&sort=" + encoded + "&page=1");
    QCOMPARE(log[3].rawQuery, "name=" + encoded + "&role=" + encoded);
    // The service reads back exactly the caller's text, as one parameter.
    QCOMPARE(log[0].query.queryItems(QUrl::FullyDecoded).size(), 2);
    QCOMPARE(log[0].query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), text);
    QCOMPARE(log[3].query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded), text);
}

// ---------------------------------------------------------------------------------------------
// Replies

void TestServiceCatalog::repliesReadSnakeCaseKeys()
{
    // The expected values here come from the default bodies in routeCatalogue, so a change to one
    // needs a change to the other.
    const Catalog home = await(client->catalog(false));
    QCOMPARE(home.movies.size(), 1);
    // Comparing with a filled optional makes a missed imdb_id key fail as an empty value, with no
    // risk of dereferencing it.
    QCOMPARE(home.movies.first().imdbId, std::optional<QString>(QStringLiteral("tt0113277")));
    QCOMPARE(await(client->catalog(true)).series.first().type, Kind::series);

    const SearchResults found = await(client->search(QStringLiteral("heat"), 1));
    QCOMPARE(found.results.size(), 1);
    QCOMPARE(found.providers.size(), 1);
    QVERIFY(found.providers.first().hasMore);
    QVERIFY(found.incomplete());

    const QList<Title> suggested = await(client->suggest(QStringLiteral("he"), std::nullopt, 5));
    QCOMPARE(suggested.size(), 1);
    QCOMPARE(suggested.first().posterUrl, std::optional<QUrl>(QUrl(QStringLiteral("https://img.example.org/p.jpg"))));

    const FilterResults filtered = await(client->filter(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, 2));
    QCOMPARE(filtered.page, std::optional<int>(2));
    QCOMPARE(filtered.hasMore, std::optional<bool>(true));

    const PersonResults person = await(client->person(QStringLiteral("Al"), QStringLiteral("actor")));
    QCOMPARE(person.name, QStringLiteral("Al"));
    QCOMPARE(person.results.size(), 1);
}

void TestServiceCatalog::collectionsDropEmptyShelves_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("kept");
    // The body lists b, e, a and only e has no items, so b, a must remain. The ids are out of
    // alphabetical order on purpose of the check: a sorted result would give a, b and fail.
    QTest::newRow("empty shelves dropped, order kept")
        << QByteArray(R"({"collections":[{"id":"b","title":"B","items":[{"title":"X"}]},{"id":"e","title":"E","items":[]},)"
                      R"({"id":"a","title":"A","items":[{"title":"Y"},{"title":"Z"}]}]})")
        << QStringList{"b", "a"};
    // Dropping everything gives an empty list and not an error. A shelf whose items key is missing
    // is another case, covered as a decoding error further down.
    QTest::newRow("only empty shelves")
        << QByteArray(R"({"collections":[{"id":"e","title":"E","items":[]},{"id":"f","title":"F","items":[]}]})") << QStringList{};
    QTest::newRow("no shelves") << QByteArray(R"({"collections":[]})") << QStringList{};
}

void TestServiceCatalog::collectionsDropEmptyShelves()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, kept);
    // Replaces the default reply from init, so it has to happen before the call is made.
    service->route("GET", "/api/collections", FakeService::Response::json(body));
    QStringList ids;
    for (const CollectionShelf &shelf : await(client->collections()))
        ids.append(shelf.id);
    QCOMPARE(ids, kept);
}

void TestServiceCatalog::backdropNeedsItsProvider_data()
{
    QTest::addColumn<QList<Source>>("sources");
    QTest::newRow("no sources") << QList<Source>{};
    QTest::newRow("other providers") << QList<Source>{{"filmsite", "1"}, {"archive", "2"}};
    // Provider names are compared with their letter case, so neither spelling counts as
    // digimoviez.
    QTest::newRow("provider in another letter case") << QList<Source>{{"DigiMoviez", "3"}, {"DIGIMOVIEZ", "4"}};
}

void TestServiceCatalog::backdropNeedsItsProvider()
{
    QFETCH(QList<Source>, sources);
    QCOMPARE(await(client->backdrop(titleWithSources(sources))), std::optional<QUrl>());
    // An artwork reply without a URL also yields an empty optional, so the result alone cannot
    // show that no lookup took place; the empty log does.
    QCOMPARE(service->requests().size(), 0);
}

void TestServiceCatalog::artworkReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // empty: no URL
    // When this is true the expected column is not read.
    QTest::addColumn<bool>("fails");
    QTest::newRow("URL") << QByteArray(R"({"backdrop_url":"https://img.example.org/b.jpg"})") << "https://img.example.org/b.jpg" << false;
    // A missing key and an explicit null both mean that there is no backdrop, while a value that
    // is present but is not a valid URL, or not text, is a decoding error in the last two rows.
    QTest::newRow("missing") << QByteArray(R"({})") << "" << false;
    QTest::newRow("null") << QByteArray(R"({"backdrop_url":null})") << "" << false;
    QTest::newRow("not a URL") << QByteArray(R"({"backdrop_url":"not a url"})") << "" << true;
    QTest::newRow("not text") << QByteArray(R"({"backdrop_url":7})") << "" << true;
}

void TestServiceCatalog::artworkReply()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QFETCH(bool, fails);
    service->route("GET", "/api/artwork", FakeService::Response::json(body));
    // Both branches use the same call. A QCoro task can be moved but not copied, so exactly one of
    // them consumes it, and the failing branch returns before the await below.
    auto task = client->backdrop(titleWithSources({{"digimoviez", "d1"}}));
    if (fails) {
        const auto error = failureOf(std::move(task));
        QVERIFY2(errorAs<DecodingError>(error), qPrintable(describe(error)));
        return;
    }
    const std::optional<QUrl> url = await(std::move(task));
    // Presence is compared first; an expected value with no URL fails here, so the condition below
    // only skips the rows where both are empty.
    QCOMPARE(url.has_value(), !expected.isEmpty());
    if (url)
        QCOMPARE(url->toString(), expected);
}

void TestServiceCatalog::decodingErrorsReachTheCaller_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<CatalogCall>("call");
    // The calls are named so that rows breaking the same endpoint in different ways can share one.
    // Each must request the path given in its row, or the broken body would never be served.
    const CatalogCall home = [](Companion &c) -> QCoro::Task<void> { co_await c.catalog(false); };
    const CatalogCall suggest = [](Companion &c) -> QCoro::Task<void> { co_await c.suggest(QStringLiteral("x"), std::nullopt, 3); };
    const CatalogCall shelves = [](Companion &c) -> QCoro::Task<void> { co_await c.collections(); };
    const CatalogCall person = [](Companion &c) -> QCoro::Task<void> { co_await c.person(QStringLiteral("x"), QStringLiteral("y")); };
    QTest::newRow("malformed JSON") << "/api/discover" << QByteArray("{\"movies\":[") << home;
    // This body is valid JSON of the wrong shape, so it gets past the parser and has to be
    // rejected when the record is read.
    QTest::newRow("a list where an object belongs") << "/api/discover" << QByteArray("[]") << home;
    QTest::newRow("suggestions without results") << "/api/suggest" << QByteArray(R"({"titles":[]})") << suggest;
    QTest::newRow("a title without a name") << "/api/suggest" << QByteArray(R"({"results":[{"year":"1995"}]})") << suggest;
    QTest::newRow("a shelf without items") << "/api/collections" << QByteArray(R"({"collections":[{"id":"a","title":"A"}]})") << shelves;
    QTest::newRow("person without role") << "/api/person" << QByteArray(R"({"name":"x","results":[]})") << person;
}

void TestServiceCatalog::decodingErrorsReachTheCaller()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(CatalogCall, call);
    service->route("GET", path, FakeService::Response::json(body));
    const auto error = failureOf(call(*client));
    QVERIFY2(errorAs<DecodingError>(error), qPrintable(describe(error)));
    // One request shows that the reply did come from the service and that a body which cannot be
    // decoded is not asked for again.
    QCOMPARE(service->requests().size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Trailers

void TestServiceCatalog::trailerAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("query"); // empty: refused

    // White space around the address is trimmed, but the space inside it is kept and sent as %20.
    // The ? & and = of the inner address are escaped too, so x and y stay part of url and do not
    // become parameters of the trailer request.
    QTest::newRow("surrounding spaces and line breaks")
        << "  \n https://video.example.org/t/a b?x=1&y=2\t\n"
        << QByteArray("url=https%3A%2F%2Fvideo.example.org%2Ft%2Fa%20b%3Fx%3D1%26y%3D2");
    // The unreserved characters ~ _ . and - are the ones that pass through unescaped, beside
    // letters and digits.
    QTest::newRow("every slash and reserved character escaped")
        << "https://v.example.org/a/b/c.m3u8#t=5;k+v~_.-"
        << QByteArray("url=https%3A%2F%2Fv.example.org%2Fa%2Fb%2Fc.m3u8%23t%3D5%3Bk%2Bv~_.-");
    QTest::newRow("Persian path as UTF-8")
        << QStringLiteral("https://v.example.org/") + kPersianWithZwnj
        << QByteArray("url=https%3A%2F%2Fv.example.org%2F") + kPersianWithZwnjEncoded;
    QTest::newRow("http") << "http://video.example.org/t" << QByteArray();
    // The https prefix is matched in lower case only, so this spelling is refused along with plain
    // http.
    QTest::newRow("scheme in capitals") << "HTTPS://video.example.org/t" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("only white space") << " \n\t " << QByteArray();
    // The prefix must open the trimmed address; finding it further in is not enough.
    QTest::newRow("not at the start") << "see https://video.example.org/t" << QByteArray();

    // The head is 22 characters long, so 2026 letters bring the address to exactly 2048, the
    // longest that is accepted. The next row adds one letter and is refused.
    const QString head = QStringLiteral("https://v.example.org/");
    QTest::newRow("2048 characters") << head + QString(2048 - head.size(), QLatin1Char('a'))
                                     << "url=https%3A%2F%2Fv.example.org%2F" + QByteArray(2048 - head.size(), 'a');
    QTest::newRow("2049 characters") << head + QString(2049 - head.size(), QLatin1Char('a')) << QByteArray();
    // Letters with a combining mark count once each, whatever their UTF-16 length.
    QString marked;
    // Each step adds two UTF-16 units that count as one character. The finished address has 22 + 2
    // * 2026 = 4074 units yet counts as 2048, so a limit on QString::size() would wrongly refuse
    // it.
    for (int i = head.size(); i < 2048; ++i)
        marked += QStringLiteral("e\u0301");
    QByteArray markedEncoded;
    // The letter and its mark are encoded separately. Composing them into a single character first
    // would give %C3%A9 and change the address.
    for (int i = head.size(); i < 2048; ++i)
        markedEncoded += "e%CC%81";
    QTest::newRow("2048 user-perceived characters") << head + marked << "url=https%3A%2F%2Fv.example.org%2F" + markedEncoded;
    QTest::newRow("2049 user-perceived characters") << head + marked + QStringLiteral("e\u0301") << QByteArray();
}

void TestServiceCatalog::trailerAddress()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, query);
    // The task is created once and then consumed by one of the two branches, chosen by whether the
    // row expects a query.
    auto task = client->trailerStream(address);
    if (query.isEmpty()) {
        const auto error = failureOf(std::move(task));
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::response);
    } else {
        const TrailerStream trailer = await(std::move(task));
        // FullyEncoded keeps the escapes in the printed URL; the default formatting may decode
        // some of them, such as %20.
        QCOMPARE(trailer.url.toString(QUrl::FullyEncoded).toLatin1(), service->origin().toLatin1() + "/api/trailer?" + query);
    }
    // Holds for accepted and refused addresses alike: the call forms the trailer URL without
    // contacting the service.
    QCOMPARE(service->requests().size(), 0);
}

void TestServiceCatalog::trailerCookiesKeepTheirScope()
{
    // This jar is shared and not owned by the client, so cleanup does not clear it and the test
    // must take its own cookies out again.
    QNetworkCookieJar *jar = AccountClient::sharedCookieJar();
    QNetworkCookie session("session", "s1");
    session.setDomain(QStringLiteral("127.0.0.1"));
    // The trailer lives at /api/trailer, which falls under /api but not under /account. The two
    // cookies share a domain, so the path is what separates them.
    session.setPath(QStringLiteral("/api"));
    session.setSecure(true);
    session.setHttpOnly(true);
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addDays(2);
    session.setExpirationDate(expiry);
    QNetworkCookie elsewhere("other", "o1");
    elsewhere.setDomain(QStringLiteral("127.0.0.1"));
    elsewhere.setPath(QStringLiteral("/account"));
    QVERIFY(jar->insertCookie(session));
    QVERIFY(jar->insertCookie(elsewhere));

    const TrailerStream trailer = await(client->trailerStream(QStringLiteral("https://video.example.org/t.m3u8")));
    // Both cookies are removed before the first comparison, because a failing QCOMPARE returns at
    // once and would leave them in the shared jar. The final check for an empty list also needs
    // them gone.
    jar->deleteCookie(session);
    jar->deleteCookie(elsewhere);

    QCOMPARE(trailer.cookies.size(), 1);
    const QNetworkCookie &handed = trailer.cookies.first();
    QCOMPARE(handed.name(), QByteArray("session"));
    QCOMPARE(handed.value(), QByteArray("s1"));
    QCOMPARE(handed.domain(), QStringLiteral("127.0.0.1"));
    QCOMPARE(handed.path(), QStringLiteral("/api"));
    QVERIFY(handed.isSecure());
    // Compared in whole seconds, as the expiry was taken from the current time and carries
    // milliseconds that a cookie date need not keep.
    QCOMPARE(handed.expirationDate().toSecsSinceEpoch(), expiry.toSecsSinceEpoch());

    // With nothing stored the list is empty.
    QVERIFY(await(client->trailerStream(QStringLiteral("https://video.example.org/t.m3u8"))).cookies.isEmpty());
}

// Runs the tests under a QCoreApplication, which supplies the event loop that networking needs
// without requiring a display.
QTEST_GUILESS_MAIN(TestServiceCatalog)
#include "tst_service_catalog.moc"
