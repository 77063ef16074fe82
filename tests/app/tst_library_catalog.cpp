// Catalogue loading against the fake catalogue service: the home catalogue, the collection
// shelves and the browse catalogue with its shared request and its quiet window.
#include "ServiceFixture.h"

#include "TestWait.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// An empty marker leaves the "updated" field out of the JSON altogether, so a title without a
// marker is sent as a missing field and not as an empty string.
QJsonObject wireTitle(const QString &name, const QString &type, const QString &updated = {})
{
    QJsonObject o{{"title", name}, {"type", type}, {"poster_url", "https://img.invalid/" + name + ".jpg"}};
    if (!updated.isEmpty())
        o.insert("updated", updated);
    return o;
}

// Takes the series first and the films second, the opposite of makeCatalog(). Both keys are sent
// even when a list is empty.
FakeService::Response catalogueReply(const QJsonArray &series, const QJsonArray &movies = {})
{
    return FakeService::Response::json(QJsonObject{{"movies", movies}, {"series", series}});
}

// One shelf holding one film; the tests rely on its id c1 and on there being exactly one.
FakeService::Response shelvesReply()
{
    const QJsonObject shelf{{"id", "c1"}, {"title", "Picks"}, {"items", QJsonArray{wireTitle("Heat", "movie")}}};
    return FakeService::Response::json(QJsonObject{{"collections", QJsonArray{shelf}}});
}

} // namespace

// Each test scripts the fake service, then creates a library and counts the requests that arrive.
// route() sets the standing reply for a path, while a reply given to enqueue() is used up first,
// which is how a failure followed by a success is staged.
class TestLibraryCatalog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    // The reset has to come first, because cleanup() dropped the server that the route is set on.
    // The shelves get a default reply since a successful refresh also starts a collections load.
    void init()
    {
        fixture.reset();
        fixture.server->route("GET", "/api/collections", shelvesReply());
    }
    // Runs after the test function has returned, when its local library is already destroyed, so
    // the library goes before the server it talks to.
    void cleanup() { fixture.server.reset(); }

    void refreshStoresCatalogueAndRecomputesBadges();
    void failedRefreshKeepsTheCatalogue();
    void refreshWhileOneRunsReturnsAtOnce();
    void failedCollectionsLoadIsRetriedByTheNextRefresh();
    void browseCallersShareOneRequest_data();
    void browseCallersShareOneRequest();
    void browseQuietWindowFollowsTheClock();
    void homeMarkerWinsOverBrowse();

private:
    std::unique_ptr<Library> makeLibrary() { return fixture.makeLibrary(); }

    ServiceFixture fixture;
};

// The watched copy says v1 and the service answers v2, so the badge can come only from the
// refreshed catalogue; nothing was cached before.
void TestLibraryCatalog::refreshStoresCatalogueAndRecomputesBadges()
{
    LibraryFixture::store(Library::kHistoryKey,
                          encodeList(QList<Resume>{makeResume(series("Dark", "v1"), 1, 1, 100, 3000)}));
    fixture.server->route("GET", "/api/discover", catalogueReply({wireTitle("Dark", "series", "v2")}, {wireTitle("Heat", "movie")}));
    auto library = makeLibrary();
    QVERIFY(!library->catalog());
    QSignalSpy catalog(library.get(), &Library::catalogChanged);
    QSignalSpy shelves(library.get(), &Library::collectionsChanged);

    awaitTask(library->refresh());
    // Requests are looked up by path alone, while target keeps the query, which shows that the
    // refresh asked for a fresh copy.
    QCOMPARE(fixture.server->requests("GET", "/api/discover").value(0).target, QByteArray("/api/discover?fresh=1"));
    QCOMPARE(catalog.count(), 1);
    QVERIFY(library->catalogRefreshed());
    QVERIFY(!library->catalogError());
    QCOMPARE(library->catalog()->series.first().title, QStringLiteral("Dark"));
    QVERIFY(EpisodeBadgeStore::shared().contains(series("Dark").id()));
    const Catalog stored = Catalog::decode(LibraryFixture::stored(Library::kRecentCatalogKey).toByteArray());
    QCOMPARE(stored.series, library->catalog()->series);
    QCOMPARE(stored.movies, library->catalog()->movies);

    // The first success starts one collections load; later ones start none.
    QTRY_COMPARE(shelves.count(), 1);
    QCOMPARE(library->collections().first().id, QStringLiteral("c1"));
    awaitTask(library->refresh());
    QCOMPARE(catalog.count(), 2); // every assignment notifies
    // The collections load runs apart from refresh(), so a stray second request would arrive late.
    // The pause gives it time to show up before the count is checked.
    QTest::qWait(50);
    QCOMPARE(fixture.server->count("GET", "/api/collections"), 1);

    // The stored catalogue is what the next start shows.
    auto next = makeLibrary();
    QCOMPARE(next->catalog()->series, library->catalog()->series);
    // A catalogue read from storage is available at once but does not count as refreshed.
    QVERIFY(!next->catalogRefreshed());
}

void TestLibraryCatalog::failedRefreshKeepsTheCatalogue()
{
    LibraryFixture::store(Library::kRecentCatalogKey, makeCatalog({}, {series("Cached")}).encode());
    fixture.server->route("GET", "/api/discover", FakeService::Response::error(500, "broken"));
    auto library = makeLibrary();
    // Expected to fire twice in this test: once when the failure sets the message and once when
    // the next refresh clears it. The success that follows adds no third signal.
    QSignalSpy error(library.get(), &Library::catalogErrorChanged);

    awaitTask(library->refresh());
    QCOMPARE(library->catalogError(), std::optional<QString>(Persian::message(MirveltaError::api(500, "broken"))));
    QCOMPARE(library->catalog()->series.first().title, QStringLiteral("Cached"));
    QVERIFY(!library->catalogRefreshed());
    QCOMPARE(error.count(), 1);
    QCOMPARE(fixture.server->count("GET", "/api/collections"), 0);

    // The next refresh clears the message as it starts.
    auto reply = catalogueReply({wireTitle("Fresh", "series")});
    // The delay keeps the request open, so the check right after refresh() sees the message
    // cleared while the reply is still pending.
    reply.delayMs = 200;
    fixture.server->route("GET", "/api/discover", reply);
    auto running = library->refresh();
    QVERIFY(!library->catalogError());
    awaitTask(std::move(running));
    QVERIFY(!library->catalogError());
    QCOMPARE(error.count(), 2);
    QCOMPARE(library->catalog()->series.first().title, QStringLiteral("Fresh"));
}

void TestLibraryCatalog::refreshWhileOneRunsReturnsAtOnce()
{
    auto reply = catalogueReply({});
    reply.delayMs = 300;
    fixture.server->route("GET", "/api/discover", reply);
    auto library = makeLibrary();
    auto first = library->refresh();
    auto second = library->refresh();
    // The delayed reply is still on its way here, so a ready second task means it neither waited
    // for the first nor sent a request of its own.
    QVERIFY(second.isReady());
    awaitTask(std::move(first));
    QCOMPARE(fixture.server->count("GET", "/api/discover"), 1);
}

void TestLibraryCatalog::failedCollectionsLoadIsRetriedByTheNextRefresh()
{
    fixture.server->route("GET", "/api/discover", catalogueReply({}));
    // Answers the first collections request; the next one falls back to the reply set in init().
    fixture.server->enqueue("GET", "/api/collections", FakeService::Response::error(503, "later"));
    auto library = makeLibrary();
    awaitTask(library->refresh());
    QTRY_COMPARE(fixture.server->count("GET", "/api/collections"), 1);
    // The count reaches 1 when the request arrives, before the library need have handled the 503,
    // so the emptiness check waits a little.
    QTest::qWait(50);
    QVERIFY(library->collections().isEmpty()); // silently

    awaitTask(library->refresh());
    QTRY_COMPARE(library->collections().size(), 1);
    awaitTask(library->refresh());
    QTest::qWait(50);
    // Two requests for three refreshes: the first failed, the second succeeded, and the third
    // found the shelves loaded and sent none.
    QCOMPARE(fixture.server->count("GET", "/api/collections"), 2);

    // A forced load asks again.
    awaitTask(library->loadCollections(true));
    QCOMPARE(fixture.server->count("GET", "/api/collections"), 3);
}

// Both outcomes run through the same body, because callers that joined a load must be released
// when it fails as well as when it succeeds.
void TestLibraryCatalog::browseCallersShareOneRequest_data()
{
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("success") << true;
    QTest::newRow("failure") << false;
}

void TestLibraryCatalog::browseCallersShareOneRequest()
{
    QFETCH(bool, succeeds);
    auto reply = succeeds ? catalogueReply({wireTitle("S", "series")}, {wireTitle("M", "movie")})
                          : FakeService::Response::error(502, "down");
    // Holds the first request open long enough for the other two calls to join it; with an instant
    // reply the sharing would hardly be tested.
    reply.delayMs = 200;
    fixture.server->route("GET", "/api/browse", reply);
    auto library = makeLibrary();
    QSignalSpy browse(library.get(), &Library::browseChanged);
    QSignalSpy error(library.get(), &Library::browseErrorChanged);

    auto first = library->loadBrowse();
    auto second = library->loadBrowse();
    auto third = library->loadBrowse();
    // The joined callers are awaited before the one that started the load, so they must complete
    // without anyone having awaited the starter.
    awaitTask(std::move(second));
    awaitTask(std::move(third));
    awaitTask(std::move(first));
    QCOMPARE(fixture.server->count("GET", "/api/browse"), 1);
    QCOMPARE(fixture.server->requests("GET", "/api/browse").value(0).target, QByteArray("/api/browse?fresh=1"));
    // The outcome is applied once, by the caller that started the load.
    if (succeeds) {
        QCOMPARE(browse.count(), 1);
        QCOMPARE(library->browse()->movies.first().title, QStringLiteral("M"));
        QCOMPARE(error.count(), 0);
    } else {
        QCOMPARE(browse.count(), 0);
        QCOMPARE(error.count(), 1);
        QCOMPARE(library->browseError(), std::optional<QString>(Persian::message(MirveltaError::api(502, "down"))));
    }
    // The browse catalogue is not saved under the home catalogue's key; otherwise the next start
    // would show it as the home catalogue.
    QVERIFY(!LibraryFixture::stored(Library::kRecentCatalogKey).isValid());
}

// The window is 120,000 on the fixture's clock, so the test moves time itself and does not sleep.
// The enqueued 502 answers the first load and the standing reply the later ones.
void TestLibraryCatalog::browseQuietWindowFollowsTheClock()
{
    fixture.server->enqueue("GET", "/api/browse", FakeService::Response::error(502, "down"));
    fixture.server->route("GET", "/api/browse", catalogueReply({}));
    auto library = makeLibrary();

    // A failure leaves no quiet window: the retry asks at once.
    awaitTask(library->loadBrowse());
    QCOMPARE(library->browseError(), std::optional<QString>(Persian::message(MirveltaError::api(502, "down"))));
    QVERIFY(!library->browse());
    awaitTask(library->loadBrowse());
    QCOMPARE(fixture.server->count("GET", "/api/browse"), 2);
    QVERIFY(!library->browseError());
    QVERIFY(library->browse());

    QSignalSpy browse(library.get(), &Library::browseChanged);
    // One short of the window, so the load returns without a request and the count stays at 2. The
    // further step of 1 completes 120,000 and the third request goes out.
    fixture.clock.advance(119'999);
    awaitTask(library->loadBrowse());
    QCOMPARE(fixture.server->count("GET", "/api/browse"), 2);
    fixture.clock.advance(1);
    awaitTask(library->loadBrowse());
    QCOMPARE(fixture.server->count("GET", "/api/browse"), 3);
    // An equal catalogue is still a new assignment, and the window starts again from it.
    QCOMPARE(browse.count(), 1);
    // Measured from the third request this is again one short. Had the window still run from the
    // second, 239,999 would have passed and a fourth request would appear.
    fixture.clock.advance(119'999);
    awaitTask(library->loadBrowse());
    QCOMPARE(fixture.server->count("GET", "/api/browse"), 3);
}

// The refresh finds the saved copy in agreement and records "home". The browse catalogue then
// lists the same series as "browse"; if that marker were used, it would differ from the record and
// raise a badge.
void TestLibraryCatalog::homeMarkerWinsOverBrowse()
{
    LibraryFixture::store(Library::kWatchlistKey, encodeList(QList<Title>{series("Dark", "home")}));
    fixture.server->route("GET", "/api/discover", catalogueReply({wireTitle("Dark", "series", "home")}));
    fixture.server->route("GET", "/api/browse", catalogueReply({wireTitle("Dark", "series", "browse")}));
    auto library = makeLibrary();
    awaitTask(library->refresh());
    awaitTask(library->loadBrowse());
    QVERIFY(!EpisodeBadgeStore::shared().contains(series("Dark").id()));
    QCOMPARE(library->seenUpdates().value(series("Dark").id()), QStringLiteral("home"));
}

// Runs on a core application without a GUI; its event loop is what delivers the service replies
// and the awaited tasks.
QTEST_GUILESS_MAIN(TestLibraryCatalog)
#include "tst_library_catalog.moc"
