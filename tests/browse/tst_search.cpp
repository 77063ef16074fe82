// The search page's state and requests, without a window, against the fake catalogue service and
// its request log; time is the store's manual clock, advanced by each test.
#include "ServiceFixture.h"

#include "SearchViewModel.h"

#include "Graphemes.h"
#include "TestWait.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;
using Response = FakeService::Response;

namespace {

// A title as the service would send it. The default rating is JSON null, so a plain wire("A")
// carries "rating": null; passing QJsonValue::Undefined is what leaves the key out. The id is
// built from the name, so two titles with equal names are the same title to the page, which the
// tests of repeated titles rely on.
QJsonObject wire(const QString &name, const QString &type = QStringLiteral("movie"), QJsonValue rating = {},
                 bool dubbed = false)
{
    QJsonObject o{{"title", name}, {"type", type}, {"imdb_id", "tt-" + name}};
    if (!rating.isUndefined())
        o.insert("rating", rating);
    if (dubbed)
        o.insert("dubbed", true);
    return o;
}

QJsonArray wireList(const QStringList &names)
{
    QJsonArray list;
    for (const QString &name : names)
        list.append(wire(name));
    return list;
}

// A text search reply reports its paging and health per provider. There is one provider here, so
// more and status stand for the whole reply; any status other than the default lets a test play a
// source that didn't answer.
Response searchReply(const QJsonArray &results, bool more = false, const QString &status = QStringLiteral("ok"))
{
    return Response::json(QJsonObject{
        {"results", results}, {"providers", QJsonArray{QJsonObject{{"has_more", more}, {"status", status}}}}});
}

// The reply says page 1 whatever page was asked. A test that expects page() to be 49 or 50
// therefore shows that the number comes from the request and not from this field.
Response filterReply(const QJsonArray &results, bool more = false)
{
    return Response::json(QJsonObject{{"results", results}, {"page", 1}, {"has_more", more}});
}

// Keeps the list's order, so comparing the result with a QStringList checks order and repeats as
// well as content.
QStringList names(const QList<Title> &titles)
{
    QStringList out;
    for (const Title &t : titles)
        out.append(t.title);
    return out;
}

} // namespace

// Two kinds of time run through these tests. The waits after typing follow fixture.clock and pass
// only when a test advances it, while replies travel over the real event loop, which the QTRY
// macros and qWait keep turning. A reply's delayMs is waited out in real time, so advancing the
// clock doesn't bring it any nearer.
class SearchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    // Every test starts with a small successful reply on all four paths, and replaces a route when
    // it needs another answer. The library is made after the server has its routes, and the page
    // model last, because it is given a raw pointer to the library.
    void init()
    {
        fixture.reset();
        fixture.server->route("GET", "/api/search", searchReply(wireList({"Found"})));
        fixture.server->route("GET", "/api/suggest", Response::json(QJsonObject{{"results", wireList({"Hint"})}}));
        fixture.server->route("GET", "/api/filter", filterReply(wireList({"Listed"})));
        fixture.server->route("GET", "/api/person",
                      Response::json(QJsonObject{{"name", "N"}, {"role", "director"}, {"results", wireList({"Work"})}}));
        library = fixture.makeLibrary();
        search = std::make_unique<SearchViewModel>(library.get());
    }
    // The reverse of init(): the model goes before the library it points to, and the server goes
    // last.
    void cleanup()
    {
        search.reset();
        library.reset();
        fixture.server.reset();
    }

    void typingWithinTheWaitStartsOneSearch();
    void oneCharacterAsksNoSuggestion();
    void blanksAtEitherEndStartNothing();
    void pastedTextKeepsTheFirst120Characters();
    void typingEndsAPersonListing();
    void textSearchFiltersAndOrdersOnTheMachine();
    void minimumRating_data();
    void minimumRating();
    void emptyTextWithoutFiltersAsksNothing();
    void pagingEndsAtTheLimits_data();
    void pagingEndsAtTheLimits();
    void repeatedTitlesAreListedOnce();
    void suggestionAfterTheFirstPageIsDropped();
    void suggestionDuringTheFirstPageIsShown();
    void incompleteReply_data();
    void incompleteReply();
    void failedSearchShowsTheFailureAndRetries();
    void leavingThePageDropsTheReply();
    void pendingIntents_data();
    void pendingIntents();
    void intentLeavingTheKeyAsItWasAsksNothing();
    void focusRequestIsTakenAfterOneTurn();
    void idleTitles();
    void noResultsTexts_data();
    void noResultsTexts();
    void loadMoreFooter();
    void repeatedSuggestionsShowOnce();
    void filterControls();

private:
    // Types text and lets the debounce and the first page run to their end.
    void typeAndAnswer(const QString &text)
    {
        // One advance of the full debounce makes both the suggestion and the search due. Checking
        // loading() alone would pass before the request has even started, so the wait also needs
        // lastSearchKey(). A failed or incomplete search satisfies it too, which lets the failure
        // tests use this helper.
        search->setQuery(text);
        fixture.clock.advance(SearchViewModel::kDebounceMs);
        QTRY_VERIFY(search->lastSearchKey() && !search->loading());
    }
    // One entry per logged request on the path, in the log's order, so the result checks both the
    // values and how many requests went out. Values are fully decoded to compare as typed text; a
    // request without the item gives an empty string.
    QStringList asked(const QString &path, const QString &item = QStringLiteral("q")) const
    {
        QStringList out;
        for (const auto &r : fixture.server->requests("GET", path))
            out.append(r.query.queryItemValue(item, QUrl::FullyDecoded));
        return out;
    }
    // Counts requests on all paths, for tests that claim nothing at all was asked.
    int requestCount() const { return int(fixture.server->requests().size()); }

    ServiceFixture fixture;
    std::unique_ptr<Library> library;
    std::unique_ptr<SearchViewModel> search;
};

// The debounce is counted from the last keystroke. "d" is typed at 0 ms and "da" at 200 ms, so the
// search is due kDebounceMs after the second one.
void SearchTest::typingWithinTheWaitStartsOneSearch()
{
    search->appear();
    search->setQuery(QStringLiteral("d"));
    fixture.clock.advance(200);
    search->setQuery(QStringLiteral("da"));
    // The one-character run was cancelled in its wait: nothing went out for it.
    fixture.clock.advance(SearchViewModel::kSuggestionDelayMs);
    QTRY_COMPARE(asked("/api/suggest"), QStringList{"da"});
    QCOMPARE(asked("/api/suggest", "limit"), QStringList{"6"});
    QCOMPARE(fixture.server->count("GET", "/api/search"), 0);
    // Brings the clock to one millisecond before the search is due, counted from "da": the
    // suggestion wait already passed is subtracted, then 1 more. The advance(1) below crosses the
    // line.
    fixture.clock.advance(SearchViewModel::kDebounceMs - SearchViewModel::kSuggestionDelayMs - 1);
    // A check that nothing was sent needs real time as well, or a request started too early might
    // not have reached the log yet.
    QTest::qWait(50);
    QCOMPARE(fixture.server->count("GET", "/api/search"), 0);
    fixture.clock.advance(1);
    QTRY_COMPARE(asked("/api/search"), QStringList{"da"});
    QCOMPARE(asked("/api/search", "page"), QStringList{"1"});
    QTRY_COMPARE(names(search->entries()), QStringList{"Found"});
    QCOMPARE(search->view(), QStringLiteral("grid"));
    // Still one in total, so the search itself didn't ask for suggestions again.
    QCOMPARE(fixture.server->count("GET", "/api/suggest"), 1);
}

// The debounce is longer than the suggestion wait, so by the time the search is answered a
// suggestion would have been asked for if one character were enough.
void SearchTest::oneCharacterAsksNoSuggestion()
{
    search->appear();
    typeAndAnswer(QStringLiteral("x"));
    QCOMPARE(asked("/api/search"), QStringList{"x"});
    QCOMPARE(fixture.server->count("GET", "/api/suggest"), 0);
}

void SearchTest::blanksAtEitherEndStartNothing()
{
    search->appear();
    typeAndAnswer(QStringLiteral("heat"));
    // The generation marks one search key's run. If it stays the same along with the request
    // count, the edits were not taken as a new search that merely happened to send nothing.
    const QUuid generation = search->generation();
    const int before = requestCount();
    for (const char *text : {" heat", "heat \n", "\theat  "}) {
        search->setQuery(QString::fromLatin1(text));
        fixture.clock.advance(500);
    }
    QTest::qWait(100);
    QCOMPARE(requestCount(), before);
    QCOMPARE(search->generation(), generation);
    QCOMPARE(names(search->entries()), QStringList{"Found"});
}

// The limit counts characters as a reader sees them, not UTF-16 units, and must not cut a joined
// sequence in half.
void SearchTest::pastedTextKeepsTheFirst120Characters()
{
    // Words joined by zero-width non-joiners and an emoji of three people joined by zero-width
    // joiners, which straddles the 120th UTF-16 unit.
    const QString family = QStringLiteral("👩\u200D👩\u200D👧");
    // Each repeat is 6 characters in 7 units, since the non-joiner belongs to the letter before
    // it. Nineteen repeats make 114 characters in 133 units, and the emoji is the 115th character,
    // 8 units long. A cut after 120 units would lose it; a cut after 120 characters keeps it and 5
    // more.
    QString pasted = QStringLiteral("می\u200Cشود ").repeated(19) + family;
    while (userPerceivedLength(pasted) < 200)
        pasted += QStringLiteral("کتاب‌ها");
    search->setQuery(pasted);
    QCOMPARE(userPerceivedLength(search->query()), 120);
    QVERIFY(pasted.startsWith(search->query()));
    QVERIFY(search->query().size() > 120);
    QVERIFY(search->query().contains(family));
    // Kept as it is the next time round.
    const QString kept = search->query();
    search->setQuery(kept);
    QCOMPARE(search->query(), kept);
}

// A person listing and a text search exclude each other. Blank text doesn't count as typing and
// leaves the person in place; the first real text drops the person and the listed titles at once,
// before the debounce has run.
void SearchTest::typingEndsAPersonListing()
{
    search->appear();
    search->setPersonFilter(SearchViewModel::PersonQuery{"N", "director"});
    // The clock isn't advanced here: a person listing starts without the typing wait.
    QTRY_COMPARE(names(search->entries()), QStringList{"Work"});
    search->setQuery(QStringLiteral("   "));
    QVERIFY(search->personFilter());
    search->setQuery(QStringLiteral("heat"));
    QVERIFY(!search->personFilter());
    QVERIFY(!search->queryKey().person);
    QVERIFY(search->entries().isEmpty());
    fixture.clock.advance(SearchViewModel::kDebounceMs);
    QTRY_COMPARE(asked("/api/search"), QStringList{"heat"});
    QCOMPARE(fixture.server->count("GET", "/api/person"), 1);
}

void SearchTest::textSearchFiltersAndOrdersOnTheMachine()
{
    // The series are chosen to cover each case of the ordering: two equal ratings, one a number
    // and one text, which must keep their arrival order; and two without a usable rating, null and
    // "n/a", which go last, also in arrival order. "Film" has the highest rating but is removed by
    // the kind filter.
    fixture.server->route("GET", "/api/search",
                  searchReply({wire("Film", "movie", 9.1), wire("Unrated A", "series"), wire("Low", "series", 7.1),
                               wire("High", "series", 8.5), wire("Unrated B", "series", "n/a"),
                               wire("Same High", "series", "8.5")}));
    search->appear();
    search->setFilterKind(Kind::series);
    search->setFilterSort(QStringLiteral("imdb"));
    typeAndAnswer(QStringLiteral("dark"));
    // The service's text search takes no filters.
    const auto sent = fixture.server->requests("GET", "/api/search");
    QCOMPARE(sent.size(), 1);
    // Two items, the text and the page number; kind and order must not be sent.
    QCOMPARE(sent.first().query.queryItems().size(), 2);
    QCOMPARE(names(search->displayedEntries()),
             (QStringList{"High", "Same High", "Low", "Unrated A", "Unrated B"}));
    QCOMPARE(names(search->results()->titles()), names(search->displayedEntries()));
    // entries() keeps all six titles as received. Filtering and ordering apply only to
    // displayedEntries() and the results() model built to match it.
    QCOMPARE(search->entries().size(), 6);
}

// The threshold is 8 and includes 8 itself. A rating sent as text counts like a number, and a
// title whose rating is missing or unreadable is hidden rather than let through.
void SearchTest::minimumRating_data()
{
    QTest::addColumn<QJsonValue>("rating");
    QTest::addColumn<bool>("shown");
    QTest::newRow("8") << QJsonValue(8) << true;
    QTest::newRow("8 as text") << QJsonValue("8.0") << true;
    QTest::newRow("7.9") << QJsonValue(7.9) << false;
    QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("not a number") << QJsonValue("great") << false;
}

void SearchTest::minimumRating()
{
    QFETCH(QJsonValue, rating);
    QFETCH(bool, shown);
    // "Top" is the control: since it must be shown in every row, the absence of "Rated" means it
    // was filtered out and not that the reply never came.
    fixture.server->route("GET", "/api/search", searchReply({wire("Rated", "movie", rating), wire("Top", "movie", 9)}));
    search->appear();
    search->toggleRating();
    QCOMPARE(search->filterMinRating(), std::optional<double>(8));
    typeAndAnswer(QStringLiteral("rated"));
    QCOMPARE(names(search->displayedEntries()).contains("Rated"), shown);
    QVERIFY(names(search->displayedEntries()).contains("Top"));
}

// Two spaces count as empty text, and with no filter set there is no key to search for, so even a
// long wait sends nothing.
void SearchTest::emptyTextWithoutFiltersAsksNothing()
{
    search->appear();
    search->setQuery(QStringLiteral("  "));
    fixture.clock.advance(1000);
    QTest::qWait(100);
    QCOMPARE(requestCount(), 0);
    QVERIFY(search->entries().isEmpty() && search->suggestions().isEmpty());
    QCOMPARE(search->view(), QStringLiteral("prompt"));
}

// Filter listings stop at page 50 and text searches at page 999. Each limit is tried on the last
// page that may still offer more and on the limit itself.
void SearchTest::pagingEndsAtTheLimits_data()
{
    QTest::addColumn<bool>("text");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("hasMore");
    QTest::newRow("filter page 49") << false << 49 << true;
    QTest::newRow("filter page 50") << false << 50 << false;
    QTest::newRow("search page 998") << true << 998 << true;
    QTest::newRow("search page 999") << true << 999 << false;
}

void SearchTest::pagingEndsAtTheLimits()
{
    QFETCH(bool, text);
    QFETCH(int, page);
    QFETCH(bool, hasMore);
    // Both routes claim more pages on every reply, so hasMore() can turn false only because of the
    // page limit.
    fixture.server->route("GET", "/api/search", searchReply(wireList({"S"}), true));
    fixture.server->route("GET", "/api/filter", filterReply(wireList({"F"}), true));
    search->appear();
    if (text) {
        typeAndAnswer(QStringLiteral("s"));
    } else {
        // With no text, a filter alone starts a listing, and does so without the debounce; hence
        // no clock advance in this branch.
        search->toggleDubbed();
        QTRY_VERIFY(search->lastSearchKey() && !search->loading());
    }
    QVERIFY(search->hasMore());
    // What the load-more footer would ask after page - 1 pages.
    const auto key = search->queryKey();
    const QPointer<SearchViewModel> self(search.get());
    if (text)
        awaitTask(SearchViewModel::fetch(self, key.text, key, page, search->generation()));
    else
        awaitTask(SearchViewModel::fetchFilter(self, key, page, search->generation()));
    QCOMPARE(search->page(), page);
    QCOMPARE(search->hasMore(), hasMore);
    QCOMPARE(search->footerShown(), hasMore);
}

// Repeats are removed both within one reply and against the pages already listed, and the first
// appearance keeps its place.
void SearchTest::repeatedTitlesAreListedOnce()
{
    fixture.server->route("GET", "/api/person",
                  Response::json(QJsonObject{{"name", "N"}, {"role", "actor"},
                                             {"results", wireList({"One", "Two", "One"})}}));
    search->appear();
    search->setPersonFilter(SearchViewModel::PersonQuery{"N", "actor"});
    QTRY_COMPARE(names(search->entries()), (QStringList{"One", "Two"}));
    QVERIFY(!search->hasMore());

    search->setPersonFilter(std::nullopt);
    fixture.server->route("GET", "/api/search", searchReply(wireList({"A", "B"}), true));
    typeAndAnswer(QStringLiteral("ab"));
    // Page 1 has been answered, so this route serves page 2. With A and B listed, the incoming B,
    // C, C, A, D adds only C and D.
    fixture.server->route("GET", "/api/search", searchReply(wireList({"B", "C", "C", "A", "D"}), true));
    search->loadMore();
    QTRY_COMPARE(search->page(), 2);
    QCOMPARE(names(search->entries()), (QStringList{"A", "B", "C", "D"}));
    QCOMPARE(asked("/api/search", "page"), (QStringList{"1", "2"}));
}

void SearchTest::suggestionAfterTheFirstPageIsDropped()
{
    // Even an empty late reply would blank the grid if it were applied; one with titles is used
    // here so that applying it would show.
    Response late = Response::json(QJsonObject{{"results", wireList({"Hint"})}});
    // Long enough for the first page of results to arrive before it, since the search reply has no
    // delay.
    late.delayMs = 700;
    fixture.server->route("GET", "/api/suggest", late);
    search->appear();
    search->setQuery(QStringLiteral("ab"));
    fixture.clock.advance(SearchViewModel::kSuggestionDelayMs);
    // The suggestion must have reached the server before the search starts. Otherwise the test
    // might pass because it was never sent, and not because its reply was dropped.
    QTRY_COMPARE(fixture.server->count("GET", "/api/suggest"), 1);
    fixture.clock.advance(SearchViewModel::kDebounceMs - SearchViewModel::kSuggestionDelayMs);
    QTRY_VERIFY(!search->entries().isEmpty());
    QVERIFY(!search->loading());
    // Outlasts the 700 ms delay, so the late reply has had its chance to be applied.
    QTest::qWait(1000);
    QVERIFY(search->suggestions().isEmpty());
    QCOMPARE(search->view(), QStringLiteral("grid"));
}

// The counterpart of the test above: here the search is the slow one. The view goes from pending
// to suggestions while the first page loads, then to grid, and the arrival of that page clears the
// suggestions.
void SearchTest::suggestionDuringTheFirstPageIsShown()
{
    Response slow = searchReply(wireList({"Found"}));
    slow.delayMs = 800;
    fixture.server->route("GET", "/api/search", slow);
    search->appear();
    search->setQuery(QStringLiteral("ab"));
    QCOMPARE(search->view(), QStringLiteral("pending"));
    fixture.clock.advance(SearchViewModel::kDebounceMs);
    QTRY_COMPARE(names(search->suggestions()), QStringList{"Hint"});
    QVERIFY(search->loading());
    QCOMPARE(search->view(), QStringLiteral("suggestions"));
    QTRY_VERIFY(!search->loading());
    QVERIFY(search->suggestions().isEmpty());
    QCOMPARE(search->view(), QStringLiteral("grid"));
}

// A source that didn't answer matters only when there is nothing to show. One title is enough for
// the grid, and then failure() stays empty.
void SearchTest::incompleteReply_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("view");
    QTest::newRow("nothing received") << QStringList() << "failure";
    QTest::newRow("titles received") << QStringList{"Partial"} << "grid";
}

void SearchTest::incompleteReply()
{
    QFETCH(QStringList, titles);
    QFETCH(QString, view);
    fixture.server->route("GET", "/api/search", searchReply(wireList(titles), false, "unavailable"));
    search->appear();
    typeAndAnswer(QStringLiteral("dune"));
    QCOMPARE(search->view(), view);
    QCOMPARE(search->failure().has_value(), titles.isEmpty());
    if (titles.isEmpty())
        QCOMPARE(*search->failure(), QStringLiteral("بعضی منابع پاسخ ندادند."));
}

void SearchTest::failedSearchShowsTheFailureAndRetries()
{
    fixture.server->route("GET", "/api/search", Response::error(500, "upstream_down"));
    search->appear();
    typeAndAnswer(QStringLiteral("dune"));
    QCOMPARE(search->view(), QStringLiteral("failure"));
    QVERIFY(search->failure() && !search->failure()->isEmpty());
    const QUuid generation = search->generation();

    fixture.server->route("GET", "/api/search", searchReply(wireList({"Dune"})));
    search->retry();
    QVERIFY(!search->failure()); // cleared as the request starts
    QTRY_COMPARE(names(search->entries()), QStringList{"Dune"});
    // A retry repeats the same key, so it keeps its generation, and it goes out without waiting
    // for the clock.
    QCOMPARE(search->generation(), generation);
    QCOMPARE(search->view(), QStringLiteral("grid"));
}

void SearchTest::leavingThePageDropsTheReply()
{
    Response slow = searchReply(wireList({"Late"}));
    slow.delayMs = 400;
    fixture.server->route("GET", "/api/search", slow);
    search->appear();
    search->setQuery(QStringLiteral("late"));
    fixture.clock.advance(SearchViewModel::kDebounceMs);
    QTRY_COMPARE(fixture.server->count("GET", "/api/search"), 0);
    QTest::qWait(50);
    // QPointer turns null when the model is destroyed, so the check after the reset shows that the
    // model goes at once, even with a request in hand.
    QPointer<SearchViewModel> gone(search.get());
    search.reset();
    QVERIFY(!gone);
    // Longer than the reply's 400 ms, so the reply comes due while no model exists to receive it.
    QTest::qWait(700);
    // A new page starts from nothing and asks nothing until it has a key.
    search = std::make_unique<SearchViewModel>(library.get());
    search->appear();
    QVERIFY(search->entries().isEmpty());
    QCOMPARE(search->query(), QString());
}

// A genre the app knows becomes a filter with its key, so "درام" is sent as "drama". An unknown
// one falls back to a text search for its name, and a person opens that person's listing.
void SearchTest::pendingIntents_data()
{
    QTest::addColumn<QVariant>("intent");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("value");
    QTest::newRow("known genre")
        << QVariant::fromValue(SearchFilterIntent::forGenre("درام")) << "/api/filter" << "genre" << "drama";
    QTest::newRow("unknown genre")
        << QVariant::fromValue(SearchFilterIntent::forGenre("Space Opera")) << "/api/search" << "q" << "Space Opera";
    QTest::newRow("person")
        << QVariant::fromValue(SearchFilterIntent::forPerson("Ana Lily", "actor")) << "/api/person" << "name"
        << "Ana Lily";
}

void SearchTest::pendingIntents()
{
    QFETCH(QVariant, intent);
    QFETCH(QString, path);
    QFETCH(QString, item);
    QFETCH(QString, value);
    search->appear();
    // Filters set before the request are cleared by it.
    search->toggleDubbed();
    // Waits for the dubbed listing to be logged before the log is cleared; sent any later, it
    // would be counted among the intent's own requests.
    QTRY_COMPARE(fixture.server->count("GET", "/api/filter"), 1);
    fixture.server->clearRequests();

    library->setPendingSearchIntent(intent.value<SearchFilterIntent>());
    // The page has already appeared, so it takes the intent within the call itself and clears it
    // from the library.
    QVERIFY(!library->pendingSearchIntent());
    QVERIFY(!search->filterDubbed());
    // Needed for the unknown genre only, whose text search goes through the debounce.
    fixture.clock.advance(SearchViewModel::kDebounceMs);
    QTRY_COMPARE(asked(path, item), QStringList{value});
    QCOMPARE(requestCount(), path == "/api/search" ? 2 : 1); // a text search also asks for suggestions
}

void SearchTest::intentLeavingTheKeyAsItWasAsksNothing()
{
    // Set before appear(), so this covers the other way in: the page picks up an intent that was
    // already waiting.
    library->setPendingSearchIntent(SearchFilterIntent::forPerson("N", "director"));
    search->appear();
    QTRY_COMPARE(names(search->entries()), QStringList{"Work"});
    const QUuid generation = search->generation();
    library->setPendingSearchIntent(SearchFilterIntent::forPerson("N", "director"));
    // The second, identical intent is still taken, or it would stay pending, but it changes
    // nothing and so starts no run.
    QVERIFY(!library->pendingSearchIntent());
    QTest::qWait(100);
    QCOMPARE(fixture.server->count("GET", "/api/person"), 1);
    QCOMPARE(search->generation(), generation);
}

// appear() doesn't focus the field directly. Until the event loop turns, the request stays in the
// library; then the field gets focus and the request is cleared together with it.
void SearchTest::focusRequestIsTakenAfterOneTurn()
{
    library->navigate(Destination::search, true);
    search->appear();
    QVERIFY(!search->searchFocused());
    QVERIFY(library->searchFocusRequested());
    QTRY_VERIFY(search->searchFocused());
    QVERIFY(!library->searchFocusRequested());
}

void SearchTest::idleTitles()
{
    QCOMPARE(search->view(), QStringLiteral("prompt"));
    QList<Title> films, shows;
    for (int i = 0; i < 3; ++i)
        films.append(film(QStringLiteral("F%1").arg(i)));
    for (int i = 0; i < 20; ++i)
        shows.append(series(QStringLiteral("S%1").arg(i)));
    // Stored before the new library is made, because the library from init() started without this
    // catalogue and its page shows the prompt.
    LibraryFixture::store(Library::kRecentCatalogKey, makeCatalog(films, shows).encode());
    library = fixture.makeLibrary();
    search = std::make_unique<SearchViewModel>(library.get());
    QCOMPARE(search->view(), QStringLiteral("idle"));
    // Films come first, then series: all 3 films and the first 8 of the 20 series, 11 titles in
    // all.
    QCOMPARE(names(search->idleTitles()->titles()),
             (QStringList{"F0", "F1", "F2", "S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7"}));
}

void SearchTest::noResultsTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    // The searched text is shown trimmed and wrapped in Unicode isolates, U+2068 and U+2069, which
    // keep its direction from disturbing the text around it.
    QTest::newRow("text") << "text" << QStringLiteral("\u2068zzz\u2069");
    QTest::newRow("filter") << "filter" << QStringLiteral("فیلتر دیگری امتحان کنید.");
    QTest::newRow("person") << "person" << QStringLiteral("فیلتر دیگری امتحان کنید.");
}

void SearchTest::noResultsTexts()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    // Empty results with the status "ok" mean that nothing matched, so the view is noResults. The
    // same empty list with "unavailable" gives the failure view in incompleteReply().
    fixture.server->route("GET", "/api/search", searchReply({}));
    fixture.server->route("GET", "/api/filter", filterReply({}));
    fixture.server->route("GET", "/api/person", Response::json(QJsonObject{{"name", "N"}, {"role", "actor"}, {"results", QJsonArray()}}));
    search->appear();
    if (kind == "text")
        typeAndAnswer(QStringLiteral("  zzz "));
    else if (kind == "filter")
        search->chooseGenre(QStringLiteral("drama"));
    else
        search->setPersonFilter(SearchViewModel::PersonQuery{"N", "actor"});
    QTRY_VERIFY(search->lastSearchKey() && !search->loading());
    QCOMPARE(search->view(), QStringLiteral("noResults"));
    QCOMPARE(search->noResultsText(), text);
}

// Follows the footer through its three titles: more, loading and retry. A failed further page must
// leave the titles already listed and the grid in place, and affects only the footer.
void SearchTest::loadMoreFooter()
{
    fixture.server->route("GET", "/api/filter", filterReply(wireList({"A"}), true));
    search->appear();
    search->setFilterKind(Kind::movie);
    QTRY_VERIFY(search->footerShown());
    QCOMPARE(search->footerTitle(), QStringLiteral("نمایش بیشتر"));

    Response slowFailure = Response::error(500, "busy");
    // The delay leaves time to see the loading title and to press again while the request runs.
    slowFailure.delayMs = 300;
    fixture.server->route("GET", "/api/filter", slowFailure);
    search->loadMore();
    QVERIFY(search->loading());
    QCOMPARE(search->footerTitle(), QStringLiteral("در حال دریافت…"));
    // A second press while one runs asks nothing.
    search->loadMore();
    QTRY_VERIFY(!search->loading());
    QCOMPARE(search->footerTitle(), QStringLiteral("تلاش دوباره"));
    QCOMPARE(names(search->entries()), QStringList{"A"});
    QCOMPARE(search->view(), QStringLiteral("grid"));

    fixture.server->route("GET", "/api/filter", filterReply(wireList({"B"}), false));
    search->loadMore();
    QTRY_COMPARE(names(search->entries()), (QStringList{"A", "B"}));
    QVERIFY(!search->footerShown());
    // Page 2 appears twice: once for the failed request and once for the retry, so a failure
    // doesn't move the page number on. The press made during loading would have added a fourth
    // entry.
    QCOMPARE(asked("/api/filter", "page"), (QStringList{"1", "2", "2"}));
}

void SearchTest::repeatedSuggestionsShowOnce()
{
    fixture.server->route("GET", "/api/suggest",
                  Response::json(QJsonObject{{"results", wireList({"A", "B", "C", "B", "D", "E"})}}));
    Response slow = searchReply(wireList({"Found"}));
    slow.delayMs = 800;
    fixture.server->route("GET", "/api/search", slow);
    search->appear();
    search->setQuery(QStringLiteral("ab"));
    // The clock stops at the suggestion wait, so the search isn't due yet and can't clear the list
    // being checked.
    fixture.clock.advance(SearchViewModel::kSuggestionDelayMs);
    QTRY_COMPARE(names(search->suggestions()), (QStringList{"A", "B", "C", "D", "E"}));
}

// These checks never turn the event loop: the setters change the state at once, and replies play
// no part.
void SearchTest::filterControls()
{
    search->appear();
    QVERIFY(!search->clearAllShown());
    // Only a person: clear-all shows and removes it, and leaves the text alone.
    search->setPersonFilter(SearchViewModel::PersonQuery{"N", "director"});
    QVERIFY(search->clearAllShown());
    QCOMPARE(search->personBannerText(), QStringLiteral("آثار \u2068N\u2069 · کارگردان"));
    search->clearAll();
    QVERIFY(!search->personFilter());
    QVERIFY(!search->hasActiveFilter());
    QCOMPARE(search->query(), QString());

    // "All" with no kind set still removes a person.
    search->setPersonFilter(SearchViewModel::PersonQuery{"M", "writer"});
    // Of the two roles tried here, director has its own word, while writer is shown with the word
    // for actor.
    QCOMPARE(search->personBannerText(), QStringLiteral("آثار \u2068M\u2069 · بازیگر"));
    search->chooseKind(QString());
    QVERIFY(!search->personFilter());
    QVERIFY(!search->filterKind());

    // Kind pills never toggle off.
    search->chooseKind(QStringLiteral("movie"));
    search->chooseKind(QStringLiteral("movie"));
    QCOMPARE(search->filterKind(), std::optional<Kind>(Kind::movie));

    // Rating, dubbing and order alternate.
    for (bool on : {true, false}) {
        search->toggleRating();
        QCOMPARE(search->filterMinRating().has_value(), on);
        search->toggleDubbed();
        QCOMPARE(search->filterDubbed(), on);
        search->toggleSort();
        QCOMPARE(search->sortPillText(), on ? QStringLiteral("مرتب‌سازی: امتیاز") : QStringLiteral("مرتب‌سازی: تازه‌ترین"));
    }
    // A rating other than 8 turns into 8.
    search->setFilterMinRating(7);
    search->toggleRating();
    QCOMPARE(search->filterMinRating(), std::optional<double>(8));

    QCOMPARE(search->genreMenuText(), QStringLiteral("ژانر"));
    search->chooseGenre(QStringLiteral("drama"));
    QCOMPARE(search->genreMenuText(), QStringLiteral("ژانر: درام"));
    QVERIFY(search->isGenreChosen("drama"));
    // An empty key means all genres: the menu goes back to its plain title and the empty choice
    // counts as the chosen one.
    search->chooseGenre(QString());
    QCOMPARE(search->genreMenuText(), QStringLiteral("ژانر"));
    QVERIFY(search->isGenreChosen(QString()));
    // A key without a known genre name is not shown to the user; the menu keeps its plain title.
    search->setFilterGenre(QStringLiteral("not-a-genre"));
    QCOMPARE(search->genreMenuText(), QStringLiteral("ژانر"));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SearchTest)
#include "tst_search.moc"
