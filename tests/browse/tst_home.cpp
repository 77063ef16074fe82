// The home page: what the carousel features and how it steps, as plain functions and through the
// page's view model, and the page itself rendered offscreen over a real store talking to the fake
// catalogue service (its states, shelves, links, menu and the collections request). Pictures land
// in <build>/screens/browse.
#include "ServiceFixture.h"
#include "../shell/tst_menu_scene.h"

#include "HomeFeatures.h"
#include "HomeViewModel.h"

#include "ArtworkCache.h"
#include "Fixtures.h"
#include "PersianType.h"
#include "TestWait.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;
using Response = FakeService::Response;

namespace {

// "Name+bp#id": a backdrop (b) and a poster (p) at the fake service, an IMDb id after "#".
Title spec(const QString &text, Kind kind, const QString &origin = QStringLiteral("https://127.0.0.1:9"))
{
    // Takes "Show+b#tt1" apart as name "Show", flags "b" and id "tt1". The name ends at the first
    // plus or hash, whichever the text has, so "Bare" alone gives a title with no pictures and no
    // id.
    const QString name = text.section(QLatin1Char('+'), 0, 0).section(QLatin1Char('#'), 0, 0);
    const QString flags = text.section(QLatin1Char('+'), 1).section(QLatin1Char('#'), 0, 0);
    Title t = makeTitle(name, kind);
    if (text.contains(QLatin1Char('#')))
        t.imdbId = text.section(QLatin1Char('#'), 1);
    if (flags.contains(QLatin1Char('b')))
        t.backdropUrl = QUrl(origin + QStringLiteral("/art/wide.jpg"));
    if (flags.contains(QLatin1Char('p')))
        t.posterUrl = QUrl(origin + QStringLiteral("/art/tall.jpg"));
    return t;
}

// All titles made with one origin share the same two picture addresses, so tests tell them apart
// by name or id and not by picture.
QList<Title> specs(const QStringList &texts, Kind kind, const QString &origin = QStringLiteral("https://127.0.0.1:9"))
{
    QList<Title> out;
    for (const QString &text : texts)
        out.append(spec(text, kind, origin));
    return out;
}

QStringList names(const QList<Title> &titles)
{
    QStringList out;
    for (const Title &t : titles)
        out.append(t.title);
    return out;
}

// Writes a title as the fake service sends it. Fields without a value are left out and not sent as
// null. Titles built by spec() can so be served in a reply and compared with what the store reads
// back.
QJsonObject wire(const Title &t)
{
    QJsonObject o{{"title", t.title}, {"type", t.type == Kind::series ? "series" : "movie"}};
    if (t.imdbId)
        o.insert("imdb_id", *t.imdbId);
    if (t.posterUrl)
        o.insert("poster_url", t.posterUrl->toString());
    if (t.backdropUrl)
        o.insert("backdrop_url", t.backdropUrl->toString());
    return o;
}

QJsonArray wireList(const QList<Title> &titles)
{
    QJsonArray list;
    for (const Title &t : titles)
        list.append(wire(t));
    return list;
}

} // namespace

// Tests at three levels: the plain functions in home, the view model over a store, and the page
// drawn in a Scene. Each test begins with a fresh fake server, on which it sets the replies it
// needs before it makes the store or loads the page. Replies it does not set come from init().
class HomeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void candidates_data();
    void candidates();
    void stepping_data();
    void stepping();
    void unavailableArtwork_data();
    void unavailableArtwork();
    void newCandidatesForgetOnlyTheirFailures();
    void shelfModelsFollowTheStoreByRows();

    void pageStates_data();
    void pageStates();
    void failureRetryRunsOneRefresh();
    void shelves();
    void bannerOfOneFeature();
    void carouselSteps_data();
    void carouselSteps();
    void removingFromContinueWatching();
    void collectionsAreAskedOnce();
    void shelvesFarDownBuildNoCards();

private:
    // A store over the fake service whose cached catalogue is `catalog` (none when absent).
    std::unique_ptr<Library> makeLibrary(const std::optional<Catalog> &catalog)
    {
        // Written to the settings before the store is made, which is how the store comes to have a
        // catalogue without asking the server.
        if (catalog)
            LibraryFixture::store(Library::kRecentCatalogKey, catalog->encode());
        return fixture.makeLibrary();
    }
    // Two films with posters only and three series with both pictures, so the banner has five
    // features. The addresses point at the current server, so this may be called only after
    // init().
    Catalog demoCatalog() const
    {
        const QString o = fixture.server->origin();
        return makeCatalog(specs({"Film A+p", "Film B+p"}, Kind::movie, o),
                           specs({"Series A+bp", "Series B+bp", "Series C+bp"}, Kind::series, o));
    }
    // Returns null when the QML fails to load, so callers check the result before using the page.
    // The store must outlive the scene, which the tests ensure by making the library first.
    QQuickItem *loadPage(Scene &scene, Library *library)
    {
        QQuickItem *root = scene.load("    HomeView { objectName: \"home\"; anchors.fill: parent; library: root.store }\n",
                                      library);
        return root ? scene.find(QStringLiteral("home")) : nullptr;
    }
    // The page makes its own view model, and tests that step the banner must look at that one and
    // not at another over the same store.
    static HomeViewModel *feedOf(QQuickItem *page) { return page->property("feed").value<HomeViewModel *>(); }

    ServiceFixture fixture;
};

void HomeTest::initTestCase()
{
    fixture.setUpProcess();
    // Has to be set before the first window is made. Software drawing lets the pages be rendered
    // without a graphics card.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QVERIFY(PersianType::registered().size() == 2);
}

void HomeTest::init()
{
    // Gives the test a new server after cleanup() has dropped the last one, so the routes below
    // must be set each time. A test replaces one by setting the same path again.
    fixture.reset();
    serveImage(*fixture.server, QStringLiteral("/art/wide.jpg"),
               encode(drawArtwork({1600, 900}, QColor(40, 70, 120), QColor(10, 15, 30), QStringLiteral("WIDE"))));
    serveImage(*fixture.server, QStringLiteral("/art/tall.jpg"),
               encode(drawArtwork({600, 900}, QColor(200, 120, 40), QColor(60, 20, 10), QStringLiteral("TALL"))));
    // By default the artwork lookup finds nothing and there are no collections, so a test sees
    // only the pictures its own titles name and the shelves it asks for.
    fixture.server->route("GET", "/api/artwork", Response::error(404, "not_found"));
    fixture.server->route("GET", "/api/collections", Response::json(QJsonObject{{"collections", QJsonArray{}}}));
}

void HomeTest::cleanup()
{
    // The picture cache is shared by the whole process; emptied here, it cannot hand one test's
    // pictures to the next.
    ArtworkCache::images().clear();
    fixture.server.reset();
}

// At most three series come first and then at most three films. A series needs a backdrop, while a
// film may have a backdrop or a poster; a film with neither is passed over.
void HomeTest::candidates_data()
{
    QTest::addColumn<QStringList>("series");
    QTest::addColumn<QStringList>("films");
    QTest::addColumn<QStringList>("featured");
    QTest::newRow("five of each")
        << QStringList{"S1+b", "S2+b", "S3+b", "S4+b", "S5+b"} << QStringList{"F1+p", "F2+p", "F3+p", "F4+p", "F5+p"}
        << QStringList{"S1", "S2", "S3", "F1", "F2", "F3"};
    QTest::newRow("series need a backdrop, films either")
        << QStringList{"Poster only+p", "Wide+b"} << QStringList{"Bare", "Backdrop only+b"}
        << QStringList{"Wide", "Backdrop only"};
    // The film part is cut at three before identities merge.
    QTest::newRow("a shared identity stays with the series")
        << QStringList{"Show+b#tt1"} << QStringList{"Film of show+p#tt1", "F2+p", "F3+p", "F4+p"}
        << QStringList{"Show", "F2", "F3"};
    QTest::newRow("empty catalogue") << QStringList{} << QStringList{} << QStringList{};
}

void HomeTest::candidates()
{
    QFETCH(QStringList, series);
    QFETCH(QStringList, films);
    QFETCH(QStringList, featured);
    const Catalog catalog = makeCatalog(specs(films, Kind::movie), specs(series, Kind::series));
    // In the row with the shared id, the first three films are Film of show, F2 and F3. The first
    // is dropped because Show already has tt1, and F4 does not move up to fill the gap.
    QCOMPARE(names(home::candidates(catalog)), featured);
    // Having no catalogue at all gives the same answer as an empty one.
    QVERIFY(home::candidates(std::nullopt).isEmpty());
}

// The stored index may lie past the end, because the list can shrink after it was set. It is first
// brought back to the last feature and then stepped: 5 of 3 shows 2, and from there next wraps to
// 0 while previous goes to 1.
void HomeTest::stepping_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("shownBefore");
    QTest::addColumn<int>("after"); // -1: no step
    QTest::newRow("one feature") << 1 << 0 << 1 << 0 << -1;
    QTest::newRow("none") << 0 << 0 << -1 << -1 << -1;
    QTest::newRow("previous from the first") << 3 << 0 << -1 << 0 << 2;
    QTest::newRow("next from the last") << 3 << 2 << 1 << 2 << 0;
    QTest::newRow("stored past the end") << 3 << 5 << 1 << 2 << 0;
    QTest::newRow("previous from past the end") << 3 << 5 << -1 << 2 << 1;
}

void HomeTest::stepping()
{
    QFETCH(int, count);
    QFETCH(int, stored);
    QFETCH(int, delta);
    QFETCH(int, shownBefore);
    QFETCH(int, after);
    QCOMPARE(home::shownIndex(stored, count), shownBefore);
    const auto next = home::stepped(stored, count, delta);
    // No step is an absent value, not -1; the test maps it to -1 only to fit the table.
    QCOMPARE(next.value_or(-1), after);
}

// The index stays where it is and is pulled back only if it falls off the end. When B fails at 1,
// C moves into that place and is shown. When C fails at 2, only two are left, so the index becomes
// 1 and shows B. A stored 7 shows C, so it ends the same way.
void HomeTest::unavailableArtwork_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("indexAfter");
    QTest::newRow("the last fails") << 2 << "Series B" << 1;
    QTest::newRow("the first fails") << 0 << "Series B" << 0;
    QTest::newRow("the middle fails") << 1 << "Series C" << 1;
    QTest::newRow("stored past the end") << 7 << "Series B" << 1;
}

void HomeTest::unavailableArtwork()
{
    QFETCH(int, index);
    QFETCH(QString, shown);
    QFETCH(int, indexAfter);
    auto library = makeLibrary(makeCatalog({}, specs({"Series A+b", "Series B+b", "Series C+b"}, Kind::series)));
    HomeViewModel feed(library.get());
    feed.setFeaturedIndex(index);
    // Kept before the failure is reported, since shownFeature() then answers with another title.
    const QString failed = feed.shownFeature()->id();
    // Art of another title (one fading out) changes nothing.
    feed.artworkUnavailable(feed.features().at(index == 0 ? 1 : 0).id());
    QCOMPARE(feed.featureCount(), 3);

    feed.artworkUnavailable(failed);
    QCOMPARE(feed.featureCount(), 2);
    QCOMPARE(feed.featuredIndex(), indexAfter);
    QCOMPARE(feed.shownFeature()->title, shown);
    QVERIFY(feed.unavailableArtwork().contains(failed));

    // Every candidate failing leaves no banner.
    feed.artworkUnavailable(feed.shownFeature()->id());
    // One failure above and these two use up the three series.
    feed.artworkUnavailable(feed.shownFeature()->id());
    QCOMPARE(feed.featureCount(), 0);
    QVERIFY(!feed.shownFeature());
    QCOMPARE(feed.shownIndex(), -1);
    // With nothing to show, a step must be refused and not work out an index in an empty list.
    QVERIFY(!feed.move(1));
}

void HomeTest::newCandidatesForgetOnlyTheirFailures()
{
    const QList<Title> shows = specs({"Series A+b", "Series B+b", "Series C+b"}, Kind::series, fixture.server->origin());
    auto library = makeLibrary(makeCatalog({}, shows));
    HomeViewModel feed(library.get());
    // Each report moves the next series into view, so the same call hits A and then B.
    feed.artworkUnavailable(feed.shownFeature()->id()); // Series A
    feed.artworkUnavailable(feed.shownFeature()->id()); // Series B
    QCOMPARE(feed.unavailableArtwork().size(), 2);

    // A catalogue in which A is no longer a candidate; B still is.
    fixture.server->route("GET", "/api/discover",
                  Response::json(QJsonObject{{"movies", QJsonArray{}},
                                             {"series", wireList({shows.at(1), shows.at(2),
                                                                  spec("Series D+b", Kind::series, fixture.server->origin())})}}));
    // Waits until the refresh has ended, so the new candidates are in place for the checks.
    awaitTask(library->refresh());
    QCOMPARE(names(feed.candidates()), (QStringList{"Series B", "Series C", "Series D"}));
    // B was served again from the same titles and keeps the id its failure was noted under. A is
    // no longer a candidate, so its failure is dropped, and its picture would get a new chance if
    // it came back.
    QCOMPARE(feed.unavailableArtwork(), QSet<QString>{shows.at(1).id()});
    // B is still a candidate but not a feature: the features are the candidates without those
    // whose artwork failed.
    QCOMPARE(names(feed.features()), (QStringList{"Series C", "Series D"}));
}

void HomeTest::shelfModelsFollowTheStoreByRows()
{
    auto library = makeLibrary(makeCatalog(specs({"F1", "F2"}, Kind::movie), {}));
    HomeViewModel feed(library.get());
    QAbstractItemModelTester moviesTester(feed.movies(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester shelvesTester(feed.collections(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(names(feed.movies()->titles()), (QStringList{"F1", "F2"}));

    // Builds a collection as the service sends it, with the id in capitals as its heading.
    const auto shelf = [](const QString &id, const QList<Title> &items) {
        return QJsonObject{{"id", id}, {"title", id.toUpper()}, {"items", wireList(items)}};
    };
    fixture.server->route("GET", "/api/collections",
                  Response::json(QJsonObject{{"collections", QJsonArray{shelf("a", specs({"X"}, Kind::movie)),
                                                                         shelf("empty", {}),
                                                                         shelf("b", specs({"Y", "Z"}, Kind::series))}}}));
    awaitTask(library->loadCollections(true));
    // Three collections were sent, but the one without titles gets no row, so b is at row 1 and
    // not 2.
    QCOMPARE(feed.collections()->rowCount(), 2);
    QCOMPARE(feed.collections()->rows().at(0).id, QStringLiteral("a"));
    QCOMPARE(feed.collections()->rows().at(1).id, QStringLiteral("b"));

    // A changed collection redraws its own row; the other keeps its place.
    QSignalSpy resets(feed.collections(), &QAbstractItemModel::modelReset);
    // Made after the first load, so the spies see only what the second one changes.
    QSignalSpy changed(feed.collections(), &QAbstractItemModel::dataChanged);
    fixture.server->route("GET", "/api/collections",
                  Response::json(QJsonObject{{"collections", QJsonArray{shelf("a", specs({"X"}, Kind::movie)),
                                                                         shelf("b", specs({"Y"}, Kind::series))}}}));
    awaitTask(library->loadCollections(true));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changed.count(), 1);
    // The first argument of dataChanged is the top left index. Row 1 is collection b, which went
    // from Y and Z to Y alone; a came back unchanged and is not announced.
    QCOMPARE(changed.first().first().value<QModelIndex>().row(), 1);
}

// A status of 0 stands for a refresh that gets no answer during the test. A catalogue already at
// hand wins over a failed refresh: the shelves stay and the failure view is kept for a page that
// has nothing else to show.
void HomeTest::pageStates_data()
{
    QTest::addColumn<bool>("cached");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shown");
    QTest::newRow("catalogue and a failed refresh") << true << 500 << "homeScroller";
    QTest::newRow("no catalogue, refresh running") << false << 0 << "homeLoading";
    QTest::newRow("no catalogue, refresh failed") << false << 500 << "homeFailure";
}

void HomeTest::pageStates()
{
    QFETCH(bool, cached);
    QFETCH(int, status);
    QFETCH(QString, shown);
    if (status)
        fixture.server->route("GET", "/api/discover", Response::error(status, "upstream_down"));
    else
        fixture.server->route("GET", "/api/discover", [](const FakeService::Request &) {
            Response r = Response::json(QJsonObject{{"movies", QJsonArray{}}, {"series", QJsonArray{}}});
            // A minute is far longer than the checks take, so the page is still loading when they
            // run.
            r.delayMs = 60'000;
            return r;
        });
    auto library = makeLibrary(cached ? std::optional<Catalog>(demoCatalog()) : std::nullopt);
    // The page is loaded only after the error is set or the request has reached the server. The
    // state is settled by then, and the checks below can look once without waiting.
    library->startRefresh();
    if (status)
        QTRY_VERIFY(library->catalogError());
    else
        QTRY_COMPARE(fixture.server->count("GET", "/api/discover"), 1);
    Scene scene;
    QVERIFY(loadPage(scene, library.get()));
    // Exactly one of the three parts may be visible, so the two others are checked to be hidden.
    for (const char *name : {"homeScroller", "homeLoading", "homeFailure"})
        QCOMPARE(Scene::shows(scene.find(QString::fromLatin1(name))), shown == QLatin1String(name));
    scene.save(QStringLiteral("home-") + shown);
}

void HomeTest::failureRetryRunsOneRefresh()
{
    fixture.server->route("GET", "/api/discover", Response::error(500, "upstream_down"));
    auto library = makeLibrary(std::nullopt);
    // The first of the two requests counted at the end; it fails and brings up the failure view.
    awaitTask(library->refresh());
    Scene scene;
    QQuickItem *page = loadPage(scene, library.get());
    QVERIFY(page);
    QQuickItem *failure = scene.find(QStringLiteral("homeFailure"));
    QVERIFY(Scene::shows(failure));

    Response slow = Response::json(QJsonObject{{"movies", wireList(demoCatalog().movies)},
                                               {"series", wireList(demoCatalog().series)}});
    // The delay keeps the refresh running long enough to see the loading column and to press retry
    // again meanwhile.
    slow.delayMs = 300;
    fixture.server->route("GET", "/api/discover", slow);
    QMetaObject::invokeMethod(failure, "retry");
    // The error clears as the refresh starts: the loading column shows until the reply.
    QTRY_VERIFY(Scene::shows(scene.find(QStringLiteral("homeLoading"))));
    // A second retry during the refresh must join it and not send another request.
    QMetaObject::invokeMethod(failure, "retry");
    QTRY_VERIFY(Scene::shows(scene.find(QStringLiteral("homeScroller"))));
    // One request for the failed refresh and one for both retries together.
    QCOMPARE(fixture.server->count("GET", "/api/discover"), 2);
}

// Uses a catalogue without films and two collections, one of them empty, to compare what happens
// to shelves with nothing in them: the film shelf stays, while the resume shelf and the empty
// collection are not shown.
void HomeTest::shelves()
{
    const QString o = fixture.server->origin();
    const auto shelf = [](const QString &id, const QString &title, const QList<Title> &items) {
        return QJsonObject{{"id", id}, {"title", title}, {"items", wireList(items)}};
    };
    fixture.server->route("GET", "/api/collections",
                  Response::json(QJsonObject{
                      {"collections", QJsonArray{shelf("picks", QStringLiteral("برگزیده‌های هفته"),
                                                       specs({"Pick A+p", "Pick B+p"}, Kind::movie, o)),
                                                 shelf("coming-soon", QStringLiteral("به‌زودی"), {})}}}));
    // No films at all.
    auto library = makeLibrary(makeCatalog({}, specs({"Series A+bp", "Series B+bp"}, Kind::series, o)));
    Scene scene;
    QVERIFY(loadPage(scene, library.get()));
    QVERIFY(!Scene::shows(scene.find(QStringLiteral("resumeShelf"))));
    QQuickItem *movies = scene.find(QStringLiteral("moviesShelf"));
    QVERIFY(Scene::shows(movies));
    // Collections arrive after the page has loaded, so they are awaited. Only "picks" has titles
    // and gets a shelf.
    QTRY_COMPARE(scene.findAll(QStringLiteral("collectionShelf")).size(), 1);
    QCOMPARE(scene.findAll(QStringLiteral("collectionShelf")).first()->property("heading").toString(),
             QStringLiteral("برگزیده‌های هفته"));

    // The empty film shelf keeps its heading and link, over no cards.
    QQuickItem *moviesHeading = nullptr, *moviesLink = nullptr, *seriesLink = nullptr;
    // The headings share one object name, so the wanted one is found by its text.
    for (QQuickItem *heading : scene.findAll(QStringLiteral("shelfHeading")))
        if (heading->property("text").toString() == QStringLiteral("فیلم‌های تازه"))
            moviesHeading = heading;
    for (QQuickItem *link : scene.findAll(QStringLiteral("seeAllLink"))) {
        // The links share a name too and are told apart by their shelf, two levels up. If the QML
        // nests them differently, the pointers stay null and the checks below fail.
        if (link->parentItem()->parentItem() == movies)
            moviesLink = link;
        if (link->parentItem()->parentItem() == scene.find(QStringLiteral("seriesShelf")))
            seriesLink = link;
    }
    QVERIFY(moviesHeading && Scene::shows(moviesHeading));
    QVERIFY(moviesLink && Scene::shows(moviesLink));
    QVERIFY(seriesLink && Scene::shows(seriesLink));
    // Headings start at the right edge, inside the shelves' padding.
    QCOMPARE(Scene::inWindow(moviesHeading).right(), scene.window().width() - 28.0);
    // Cards run from the right.
    QTRY_COMPARE(scene.findAll(QStringLiteral("shelfCard")).size(), 4);
    // The first card found is taken as the first of its row, which in this right-to-left page
    // stands at the right edge, in line with the headings.
    const QRectF firstCard = Scene::inWindow(scene.findAll(QStringLiteral("shelfCard")).first());
    QCOMPARE(firstCard.right(), scene.window().width() - 28.0);
    QCOMPARE(firstCard.width(), 137.0);
    scene.save(QStringLiteral("home-shelves"));

    // The series link opens the series page, without asking for the search field.
    library->setSearchFocusRequested(false);
    scene.click(seriesLink);
    QCOMPARE(library->destinationName(), QStringLiteral("series"));
    QVERIFY(!library->searchFocusRequested());
}

// With a single feature the banner is shown without its carousel buttons, and the view model
// refuses to step, since the next title would be the same one.
void HomeTest::bannerOfOneFeature()
{
    auto library = makeLibrary(makeCatalog({}, specs({"Only+b"}, Kind::series, fixture.server->origin())));
    Scene scene;
    QQuickItem *page = loadPage(scene, library.get());
    QVERIFY(page);
    QVERIFY(Scene::shows(scene.find(QStringLiteral("featuredBanner"))));
    QVERIFY(!Scene::shows(scene.find(QStringLiteral("carousel"))));
    QQuickItem *headline = scene.find(QStringLiteral("bannerHeadline"));
    QCOMPARE(headline->property("text").toString(), QStringLiteral("Only"));
    // The text column keeps to the leading (right) edge, 28 points in.
    QCOMPARE(Scene::inWindow(headline).right(), scene.window().width() - 28.0);
    QCOMPARE(Scene::inWindow(scene.find(QStringLiteral("openFeature"))).right(), scene.window().width() - 28.0);
    QVERIFY(!feedOf(page)->move(1));

    // The watchlist button follows the store, whoever changes it.
    QQuickItem *watchlist = scene.find(QStringLiteral("watchlistFeature"));
    QCOMPARE(accessibleName(watchlist), QStringLiteral("افزودن به فهرست تماشا"));
    scene.click(watchlist);
    // The click is checked in the store as well as in the button's name, so a label that changed
    // without saving would fail.
    QCOMPARE(library->saved().size(), qsizetype(1));
    QCOMPARE(accessibleName(watchlist), QStringLiteral("حذف از فهرست تماشا"));
    // Changed behind the page's back: the label has to follow the store and not its own last
    // click.
    library->toggle(library->saved().first());
    QCOMPARE(accessibleName(watchlist), QStringLiteral("افزودن به فهرست تماشا"));

    scene.click(scene.find(QStringLiteral("openFeature")));
    QVERIFY(library->selection());
    QCOMPARE(library->selection()->title, QStringLiteral("Only"));
    // Opening from the banner selects the title but does not ask to resume it.
    QVERIFY(!library->requestedResume());
}

void HomeTest::carouselSteps_data()
{
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("with motion") << false;
    QTest::newRow("reduce motion") << true;
}

// Steps the real page by its buttons in both motion settings. The end state is the same; what
// differs is whether two headlines are present for a while.
void HomeTest::carouselSteps()
{
    QFETCH(bool, reduceMotion);
    auto library = makeLibrary(demoCatalog());
    Scene scene;
    QQuickItem *page = loadPage(scene, library.get());
    QVERIFY(page);
    QQmlEngine *engine = qmlEngine(page);
    // Asks the page's own engine for the singleton, so the page must be loaded first. Another
    // engine would have its own instance, and setting that would not reach this page.
    auto *design = engine->singletonInstance<Design *>(qmlTypeId("Mirvelta.Design", 1, 0, "Design"));
    QVERIFY(design);
    const bool before = design->reduceMotion();
    design->setReduceMotion(reduceMotion);
    // A failing check leaves the function early, so the setting is put back by a guard and not by
    // a last line that might be skipped.
    const auto restore = qScopeGuard([&] { design->setReduceMotion(before); });

    QQuickItem *carousel = scene.find(QStringLiteral("carousel"));
    QVERIFY(Scene::shows(carousel));
    QQuickItem *previous = scene.find(QStringLiteral("previousFeature"));
    QQuickItem *next = scene.find(QStringLiteral("nextFeature"));
    // At the trailing (left) corner, previous to the right of next.
    QVERIFY(Scene::inWindow(carousel).left() < scene.window().width() / 2);
    QVERIFY(Scene::centre(previous).x() > Scene::centre(next).x());
    QCOMPARE(accessibleName(previous), QStringLiteral("عنوان قبلی"));
    QCOMPARE(accessibleName(next), QStringLiteral("عنوان بعدی"));

    // Previous from the first shows the last (two series, then two films).
    scene.click(previous);
    // The catalogue gives three series and then two films, indexes 0 to 4, so stepping back from 0
    // lands on 4, which is Film B.
    QCOMPARE(feedOf(page)->featuredIndex(), 4);
    // Searches the scene anew at each call, since headlines are made and removed as features
    // change.
    const auto headlines = [&] {
        QStringList shown;
        for (QQuickItem *h : scene.findAll(QStringLiteral("bannerHeadline")))
            shown.append(h->property("text").toString());
        return shown;
    };
    if (reduceMotion) {
        // Switched at once: only the new title's layers are left.
        QCOMPARE(headlines(), QStringList{"Film B"});
    } else {
        // Both cross-fading, then the old one goes.
        QCOMPARE(headlines().size(), 2);
        // The order of the two headlines during the fade is not fixed by the test, only that the
        // new one is already among them.
        QVERIFY(headlines().contains(QStringLiteral("Film B")));
        QTRY_COMPARE(headlines(), QStringList{"Film B"});
    }
    scene.click(next);
    // The index changes with the click itself, whatever the fade is doing; only the headlines need
    // waiting for.
    QCOMPARE(feedOf(page)->featuredIndex(), 0);
    QTRY_COMPARE(headlines(), QStringList{"Series A"});
    scene.save(QStringLiteral("home-banner"));
}

void HomeTest::removingFromContinueWatching()
{
    auto library = makeLibrary(demoCatalog());
    const Catalog catalog = demoCatalog();
    // The series is recorded first and the film after it, so Film A is in front and is the first
    // card. Removing it must leave Series A.
    library->record(makeResume(catalog.series.at(0), 1, 2, 600, 2400));
    library->record(makeResume(catalog.movies.at(0), std::nullopt, std::nullopt, 1200, 5400));
    Scene scene;
    QVERIFY(loadPage(scene, library.get()));
    QVERIFY(Scene::shows(scene.find(QStringLiteral("resumeShelf"))));
    QTRY_COMPARE(scene.findAll(QStringLiteral("resumeCard")).size(), 2);
    QQuickItem *card = scene.findAll(QStringLiteral("resumeCard")).first();
    QCOMPARE(card->width(), 226.0);
    QCOMPARE(card->property("title").value<Title>().title, QStringLiteral("Film A"));
    scene.save(QStringLiteral("home-history"));

    scene.click(card, Qt::RightButton);
    QObject *menu = nullptr;
    // A popup is not an item inside the card, so it is looked for among the card's QObject
    // children and not in the scene's tree.
    for (QObject *m : card->findChildren<QObject *>())
        if (m->objectName() == QLatin1String("resumeMenu"))
            menu = m;
    QVERIFY(menu);
    // The menu may take a moment to open, and its entries are looked up only after that.
    QTRY_VERIFY(menu->property("opened").toBool());
    QQuickItem *entry = nullptr;
    for (QQuickItem *item : menu->property("contentItem").value<QQuickItem *>()->findChildren<QQuickItem *>())
        if (item->objectName() == QLatin1String("removeFromHistory"))
            entry = item;
    // An entry may belong to the menu's content item or to the menu itself, so the second place is
    // tried when the first has none.
    if (!entry)
        entry = qobject_cast<QQuickItem *>(menu->findChild<QObject *>(QStringLiteral("removeFromHistory")));
    QVERIFY(entry);
    QCOMPARE(entry->property("text").toString(), QStringLiteral("حذف از ادامهٔ تماشا"));
    QTRY_VERIFY(Scene::shows(entry));
    scene.click(entry);
    // Both the stored history and the card are awaited, because the page updates from the store
    // and not from the click.
    QTRY_COMPARE(library->history().size(), qsizetype(1));
    QCOMPARE(library->history().first().title.title, QStringLiteral("Series A"));
    QCOMPARE(library->notice().value_or(QString()), QStringLiteral("از ادامهٔ تماشا حذف شد"));
    QTRY_COMPARE(scene.findAll(QStringLiteral("resumeCard")).size(), 1);
}

// Loads the page twice over one store. The first visit fetches the collections, and the second
// must use what the store already has.
void HomeTest::collectionsAreAskedOnce()
{
    const auto reply = Response::json(QJsonObject{
        {"collections", QJsonArray{QJsonObject{{"id", "picks"}, {"title", "Picks"},
                                               {"items", wireList(specs({"Pick+p"}, Kind::movie))}}}}});
    fixture.server->route("GET", "/api/collections", reply);
    auto library = makeLibrary(demoCatalog());
    {
        Scene scene;
        QVERIFY(loadPage(scene, library.get()));
        QTRY_COMPARE(library->collections().size(), qsizetype(1));
        QTRY_COMPARE(scene.findAll(QStringLiteral("collectionShelf")).size(), 1);
    }
    {
        Scene scene;
        QVERIFY(loadPage(scene, library.get()));
        // Checked without waiting: the collections are in the store before this page is made, so
        // the shelf must be there at once.
        QCOMPARE(scene.findAll(QStringLiteral("collectionShelf")).size(), 1);
        // Leaves time for an unwanted second request to reach the server before the requests are
        // counted.
        QTest::qWait(100);
    }
    QCOMPARE(fixture.server->count("GET", "/api/collections"), 1);
}

// Ten shelves of forty titles would be four hundred cards if all were built. The test holds the
// page to building cards only for rows near the view, and only as many as such a row can show.
void HomeTest::shelvesFarDownBuildNoCards()
{
    QJsonArray shelves;
    for (int s = 0; s < 10; ++s) {
        QList<Title> items;
        for (int i = 0; i < 40; ++i)
            items.append(spec(QStringLiteral("Pick %1-%2+p").arg(s).arg(i), Kind::movie, fixture.server->origin()));
        shelves.append(QJsonObject{{"id", QStringLiteral("c%1").arg(s)}, {"title", QStringLiteral("C%1").arg(s)},
                                   {"items", wireList(items)}});
    }
    fixture.server->route("GET", "/api/collections", Response::json(QJsonObject{{"collections", shelves}}));
    auto library = makeLibrary(demoCatalog());
    Scene scene;
    QVERIFY(loadPage(scene, library.get()));
    QTRY_COMPARE(scene.findAll(QStringLiteral("collectionShelf")).size(), 10);
    // Counts a shelf's cards by walking up from each card in the scene until the shelf or the top
    // is reached. It looks at cards that exist, seen or not, so unbuilt ones count as zero.
    const auto cardsOf = [&](QQuickItem *shelf) {
        int n = 0;
        for (QQuickItem *card : scene.findAll(QStringLiteral("shelfCard")))
            for (QQuickItem *p = card; p; p = p->parentItem())
                if (p == shelf) {
                    ++n;
                    break;
                }
        return n;
    };
    const QList<QQuickItem *> collections = scene.findAll(QStringLiteral("collectionShelf"));
    // A row in view builds what it shows, not its forty titles; one far down builds nothing.
    // The rows count as near once the column has laid them out, on its next polish.
    QTRY_VERIFY(cardsOf(collections.first()) > 0);
    const int first = cardsOf(collections.first());
    // The limit lies well below forty but leaves room for cards built just outside the view; the
    // message gives the real number on failure.
    QVERIFY2(first < 15, qPrintable(QString::number(first)));
    QCOMPARE(cardsOf(collections.last()), 0);

    auto *scroller = scene.find(QStringLiteral("homeScroller"));
    // Scrolls to the very end, where the last row's bottom meets the bottom of the view: the
    // content's height less the height of the view.
    scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
    QTRY_VERIFY(cardsOf(collections.last()) > 0);
    QVERIFY(cardsOf(collections.last()) < 15);
    // Rows already built keep their cards.
    QCOMPARE(cardsOf(collections.first()), first);
}

QTEST_MAIN(HomeTest)
#include "tst_home.moc"
