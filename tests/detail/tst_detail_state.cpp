// The title page's state against the fake catalogue service: what a versions reply offers, the
// failures, the choice of season, episode and version, the warm-up and preview tasks, the hero's
// texts, the hand-over to playback, the episode grid and the version list.
#include "DetailRows.h"
#include "DetailState.h"
#include "DetailTexts.h"

#include "Persian.h"
#include "ServiceFixture.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// One version on the wire; season and episode only when given.
QJsonObject wireVariant(const QString &id, const QString &quality, std::optional<int> season = std::nullopt,
                        std::optional<int> episode = std::nullopt, bool dubbed = false,
                        const QString &label = QStringLiteral("Show.WEB-DL.x264"))
{
    // The dubbed flag is written even when false, while an absent season or episode leaves its key
    // out, so a version without numbers differs on the wire from one numbered 0.
    QJsonObject o{{"id", id}, {"provider", "demo"}, {"quality", quality}, {"format", "mp4"}, {"label", label},
                  {"dubbed", dubbed}};
    if (season)
        o.insert("season", *season);
    if (episode)
        o.insert("episode", *episode);
    return o;
}

// Builds the body of a versions reply. Each entry of statuses becomes one provider object in the
// given order, and with no statuses the providers key is left out instead of being sent as an
// empty list.
QJsonObject reply(const QJsonArray &variants, const QJsonObject &metadata = {}, const QStringList &statuses = {})
{
    QJsonArray providers;
    for (const QString &s : statuses)
        providers.append(QJsonObject{{"status", s}});
    QJsonObject o{{"variants", variants}, {"metadata", metadata}};
    if (!statuses.isEmpty())
        o.insert("providers", providers);
    return o;
}

// Episodes 1..count of one season, one 1080p version each.
QJsonArray episodes(int season, int count, int first = 1)
{
    // The ids carry both numbers, which lets a test name a version without looking it up. The
    // third argument shifts the range: episodes(1, 3, 2) gives s1e2, s1e3 and s1e4.
    QJsonArray out;
    for (int e = first; e < first + count; ++e)
        out.append(wireVariant(QStringLiteral("s%1e%2").arg(season).arg(e), "1080p", season, e));
    return out;
}

// Flattens the parts into one array and keeps their order, so several seasons, or a season and
// some extra versions, can go into one reply.
QJsonArray join(std::initializer_list<QJsonArray> parts)
{
    QJsonArray out;
    for (const QJsonArray &p : parts)
        for (const QJsonValue &v : p)
            out.append(v);
    return out;
}

// Every title made here has the same IMDb id and source, whatever its name. A test that needs two
// unrelated titles must change the id itself, as matchingResume() does. The year shows up in the
// expected metadata labels.
Title pageTitle(Kind kind, const QString &name = QStringLiteral("Dark"))
{
    Title t = makeTitle(name, kind, std::nullopt, QStringLiteral("tt0000001"));
    t.sources = {Source{QStringLiteral("demo"), QStringLiteral("dark")}};
    t.year = QStringLiteral("2017");
    return t;
}

// Builds a version directly, for tests that ask about a season and episode without loading a reply
// first.
Variant variantAt(std::optional<int> season, std::optional<int> episode)
{
    Variant v;
    v.id = QStringLiteral("v");
    v.quality = QStringLiteral("1080p");
    v.format = QStringLiteral("mp4");
    v.season = season;
    v.episode = episode;
    return v;
}

// Reduces a list to its ids in order, so one comparison checks both which versions are there and
// how they are sorted.
QStringList ids(const QList<Variant> &list)
{
    QStringList out;
    for (const Variant &v : list)
        out << v.id;
    return out;
}

// Reads the number value of each row from top to bottom. For the episode grid this is what the
// current page shows, not the whole season.
QList<int> numbers(const DetailRows *rows)
{
    QList<int> out;
    for (int i = 0; i < rows->count(); ++i)
        out << rows->value(i, QStringLiteral("number")).toInt();
    return out;
}

using Played = std::tuple<QString, QStringList, double>;

} // namespace

// Each test function gets its own server and library from init(). Most tests then go through
// loaded(), which sets the versions route, starts a page and runs the event loop until it settles.
// Tests that must see the time before the reply, or keep the clock still, use page() and wait for
// themselves.
class DetailStateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    void init()
    {
        // cleanup() let go of the previous server, so the reset has to come before the routes
        // below are set on the new one.
        fixture.reset();
        fixture.server->route("POST", "/api/prepare", FakeService::Response::json(QJsonObject{{"ok", true}}));
        // The name is made from the query, so season 1, episode 2 answers S1E2. A test that cares
        // about timing replaces this route with its own.
        fixture.server->route("GET", "/api/episode", [](const FakeService::Request &r) {
            const QString name = QStringLiteral("S%1E%2").arg(r.query.queryItemValue("season"), r.query.queryItemValue("episode"));
            return FakeService::Response::json(QJsonObject{{"name", name}, {"minutes", 50}});
        });
        // The client runs on the fixture's clock, which moves only when a test advances it. Delays
        // can then be checked to the millisecond, but a loop that waits for a retry has to move
        // the clock itself.
        library = fixture.makeLibrary();
        library->api()->setClock(&fixture.clock);
    }
    void cleanup()
    {
        // The pages are locals of the test functions and are gone by now. The library they point
        // to goes next, and the server its client talks to goes last.
        testers.clear();
        library.reset();
        fixture.server.reset();
    }

    void rowsChangeByRow_data();
    void rowsChangeByRow();
    void offeredVersionsAndEmptyReplies_data();
    void offeredVersionsAndEmptyReplies();
    void seasonNumbersDecideThePanel_data();
    void seasonNumbersDecideThePanel();
    void requestFailures_data();
    void requestFailures();
    void failedLoadsOverTheWire_data();
    void failedLoadsOverTheWire();
    void eachRetrySendsOneRequestAndKeepsTheChoice();
    void resumeEpisodeIsPicked_data();
    void resumeEpisodeIsPicked();
    void dubbedResumeWithoutDubbedVersionTakesTheDefault();
    void matchingResume_data();
    void matchingResume();
    void trailerAddress_data();
    void trailerAddress();
    void warmUpFollowsTheLastSelection();
    void previewOfAnOldEpisodeIsDropped();
    void metadataLabel_data();
    void metadataLabel();
    void statusBadge_data();
    void statusBadge();
    void playCaptionAndHandOver();
    void episodeGridPages_data();
    void episodeGridPages();
    void currentChipOrEpisodeAgainChangesNothing();
    void versionListEditions_data();
    void versionListEditions();
    void chipsChooseTheirEditionsDefault();
    void listFilterEndsWithTheList();

private:
    // A started page over the store, its lists watched by model testers.
    std::unique_ptr<DetailState> page(const Title &title, std::optional<Resume> resume = std::nullopt)
    {
        // The testers are attached before start(), so they see every change from the first one on.
        // In QtTest mode a broken model rule, such as a wrong row count around an insert, fails
        // the running test.
        auto state = std::make_unique<DetailState>(library.get(), title, std::move(resume));
        for (QAbstractItemModel *m : {static_cast<QAbstractItemModel *>(state->seasonRows()),
                                      static_cast<QAbstractItemModel *>(state->episodeRows()),
                                      static_cast<QAbstractItemModel *>(state->versionRows())})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(m, QAbstractItemModelTester::FailureReportingMode::QtTest));
        state->start();
        return state;
    }
    // Runs the loop until the page has a reply or a failure, moving the clock over the client's
    // pauses between attempts.
    bool settle(DetailState &state, int timeoutMs = 15000)
    {
        // The limit counts real time, not the fixture's clock, so advancing that clock below does
        // not use it up.
        QElapsedTimer timer;
        timer.start();
        // A failed load ends the loop as well, so a true result means settled, not successful.
        // Callers that care check loaded() or failed() afterwards.
        while (!state.loaded() && !state.failed()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // A pause between attempts waits on the fixture's clock. A load tried three times has
            // two such pauses, and without this step it would sit in the first one until the time
            // limit. The clock is left alone while nothing sleeps on it.
            if (fixture.clock.pendingSleeps() > 0)
                fixture.clock.advance(3000);
        }
        return true;
    }
    std::unique_ptr<DetailState> loaded(const Title &title, const QJsonObject &body,
                                        std::optional<Resume> resume = std::nullopt)
    {
        // The route must be in place before page(), because that call starts the page and with it
        // the request.
        fixture.server->route("POST", "/api/versions", FakeService::Response::json(body));
        auto state = page(title, std::move(resume));
        // Null means the time ran out. A load that failed still returns its state, so the callers'
        // check for a non-null state says nothing about success.
        if (!settle(*state))
            return nullptr;
        return state;
    }

    // Declared first and so destroyed last: the library's client is handed the address of this
    // object's clock.
    ServiceFixture fixture;
    std::unique_ptr<Library> library;
    // page() returns only the state, so the testers are kept here to go on watching its three
    // lists while the test runs.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

// ---- the lists ---------------------------------------------------------------------------------

void DetailStateTest::rowsChangeByRow_data()
{
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QStringList>("to");
    // Each row expects 0: even reversing the list or replacing all of it has to be done by
    // inserting, moving, removing and updating rows. A reset would make an attached view drop its
    // items and start over.
    QTest::addColumn<int>("resets");
    QTest::newRow("grow and shrink at the ends") << QStringList{"b", "c"} << QStringList{"a", "b", "c", "d"} << 0;
    QTest::newRow("remove from the middle") << QStringList{"a", "b", "c", "d"} << QStringList{"a", "d"} << 0;
    QTest::newRow("reverse") << QStringList{"a", "b", "c"} << QStringList{"c", "b", "a"} << 0;
    QTest::newRow("replace all") << QStringList{"a", "b"} << QStringList{"x", "y", "z"} << 0;
    QTest::newRow("empty both ways") << QStringList{"a"} << QStringList{} << 0;
}

void DetailStateTest::rowsChangeByRow()
{
    QFETCH(QStringList, from);
    QFETCH(QStringList, to);
    QFETCH(int, resets);
    // The names define the roles in order from Qt::UserRole up, so name is UserRole and selected
    // is UserRole + 1. The data() calls below rely on that.
    DetailRows rows({"name", "selected"});
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Each row is its key followed by its values in role order. The name is the key in capitals,
    // so a value left behind on the wrong row shows up at once.
    const auto make = [](const QStringList &keys, const QString &selected) {
        QList<DetailRows::Row> out;
        for (const QString &k : keys)
            out.append({k, {k.toUpper(), k == selected}});
        return out;
    };
    rows.setRows(make(from, {}));
    // The spies are created after the first fill, so they count only what the change from one list
    // to the other emits.
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    // value(0) gives a null string for an empty list where to[0] would be out of range, so the
    // case that empties the list runs through the same code.
    rows.setRows(make(to, to.value(0)));
    QCOMPARE(rows.keys(), to);
    QCOMPARE(reset.count(), resets);
    // Rows that stay must be updated too. In the reverse case c moves from the last place to the
    // first and becomes selected, and the other two must read false.
    for (int i = 0; i < to.size(); ++i) {
        QCOMPARE(rows.data(rows.index(i), Qt::UserRole).toString(), to[i].toUpper());
        QCOMPARE(rows.data(rows.index(i), Qt::UserRole + 1).toBool(), i == 0);
    }
    // The same list again moves nothing.
    changed.clear();
    // Equal values must not be announced again, otherwise each refresh of the page would make its
    // views redraw rows that are the same.
    rows.setRows(make(to, to.value(0)));
    QCOMPARE(changed.count(), 0);
}

// ---- loading -----------------------------------------------------------------------------------

void DetailStateTest::offeredVersionsAndEmptyReplies_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QString>("failure");
    // The service did answer with versions, but 480p is not an offered quality, so this has its
    // own text and is not reported as having no version.
    QTest::newRow("only 480p") << reply({wireVariant("a", "480p"), wireVariant("b", "480p")}) << QStringList{}
                               << DetailTexts::kNoOfferedQuality;
    // The quality is compared without the white space around it, and a blank quality counts as
    // offered. Only b drops out, and a and c keep their order.
    QTest::newRow("4K with blanks and newline") << reply({wireVariant("a", " 4K\n"), wireVariant("b", "480p"), wireVariant("c", "")})
                                                << QStringList{"a", "c"} << QString();
    // The order of the providers does not matter: missing decides the text although
    // unsupported_media comes first in the list.
    QTest::newRow("missing wins over unsupported") << reply({}, {}, {"unsupported_media", "missing"}) << QStringList{}
                                                   << DetailTexts::kVersionsDelayed;
    // One provider that is ok but brought no version does not hide the other's unsupported_media.
    QTest::newRow("unsupported only") << reply({}, {}, {"ok", "unsupported_media"}) << QStringList{}
                                      << DetailTexts::kNoPlayableVersion;
    QTest::newRow("nothing at all") << reply({}, {}, {"ok"}) << QStringList{} << DetailTexts::kNoVersionYet;
}

void DetailStateTest::offeredVersionsAndEmptyReplies()
{
    QFETCH(QJsonObject, body);
    QFETCH(QStringList, available);
    QFETCH(QString, failure);
    auto state = loaded(pageTitle(Kind::movie), body);
    QVERIFY(state);
    // A reply with nothing to offer is still a completed load. The page is loaded and carries a
    // failure text at the same time, so neither of the two can be worked out from the other.
    QVERIFY(state->loaded());
    QCOMPARE(ids(state->available()), available);
    QCOMPARE(state->failureText(), failure);
    // There is a selection exactly when something is offered.
    QCOMPARE(state->hasSelected(), !available.isEmpty());
    // The head still has the title to show.
    QCOMPARE(state->name(), QStringLiteral("Dark"));
    QVERIFY(state->metadataLabel().startsWith(QStringLiteral("فیلم")));
}

void DetailStateTest::seasonNumbersDecideThePanel_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<QStringList>("options");
    // The numbers in the reply open the panel here, not the title's kind. A film's options are
    // still not narrowed to one episode: both versions are listed, 1080p before 720p.
    QTest::newRow("film with seasons") << int(Kind::movie)
                                       << reply({wireVariant("a", "720p", 1, 1), wireVariant("b", "1080p", 1, 2)}) << true
                                       << QStringList{"b", "a"};
    // Without season numbers a series behaves like a film: no panel, and every version is an
    // option.
    QTest::newRow("series without seasons") << int(Kind::series)
                                            << reply({wireVariant("a", "720p"), wireVariant("b", "1080p")}) << false
                                            << QStringList{"b", "a"};
    // The same versions as in the film case, but for a series the options are those of the current
    // episode. Episode 1 is picked first, so only a is left.
    QTest::newRow("series with seasons") << int(Kind::series)
                                         << reply({wireVariant("a", "720p", 1, 1), wireVariant("b", "1080p", 1, 2)}) << true
                                         << QStringList{"a"};
}

void DetailStateTest::seasonNumbersDecideThePanel()
{
    QFETCH(int, kind);
    QFETCH(QJsonObject, body);
    QFETCH(bool, panel);
    QFETCH(QStringList, options);
    auto state = loaded(pageTitle(Kind(kind)), body);
    QVERIFY(state);
    QCOMPARE(state->showsEpisodePanel(), panel);
    QCOMPARE(ids(state->options()), options);
}

void DetailStateTest::requestFailures_data()
{
    // The errors are passed as exception pointers, so each kind can be tried without causing it on
    // a connection.
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("failure"); // null: nothing is shown
    using C = URLError::Code;
    // A cancelled request is not a failure to tell the user about, whether the page's own task or
    // the transfer reports it.
    QTest::newRow("own cancellation") << std::make_exception_ptr(Cancelled()) << QString();
    QTest::newRow("cancelled transfer") << std::make_exception_ptr(URLError(C::cancelled)) << QString();
    // Network trouble keeps its specific message, so the user can tell a missing connection from a
    // slow service.
    QTest::newRow("offline") << std::make_exception_ptr(URLError(C::notConnectedToInternet))
                             << Persian::message(URLError(C::notConnectedToInternet));
    QTest::newRow("connection lost") << std::make_exception_ptr(URLError(C::networkConnectionLost))
                                     << Persian::message(URLError(C::networkConnectionLost));
    // A transfer that went idle is a time-out, so the page offers its retry.
    QTest::newRow("transfer time-out") << std::make_exception_ptr(URLError(C::timedOut)) << DetailTexts::kVersionsDelayed;
    QTest::newRow("service error") << std::make_exception_ptr(MirveltaError::api(500, QStringLiteral("boom")))
                                   << DetailTexts::kVersionsDelayed;
    QTest::newRow("undecodable reply") << std::make_exception_ptr(DecodingError("Versions"))
                                       << DetailTexts::kVersionsDelayed;
}

void DetailStateTest::requestFailures()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, failure);
    const auto text = DetailState::requestFailure(error);
    // No text at all and an empty text are different results. The null string in the table stands
    // for the first, so isNull() is used and not isEmpty().
    QCOMPARE(text.has_value(), !failure.isNull());
    if (text)
        QCOMPARE(*text, failure);
}

void DetailStateTest::failedLoadsOverTheWire_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failure");
    // The number of requests the server must have counted in the end, the first attempt included.
    QTest::addColumn<int>("attempts");
    // A 500 and a lost connection may pass, so they are tried three times. A 404 or a body that is
    // not JSON ends the load after a single request.
    QTest::newRow("500 after its retries") << "500" << DetailTexts::kVersionsDelayed << 3;
    QTest::newRow("404 at once") << "404" << DetailTexts::kVersionsDelayed << 1;
    QTest::newRow("connection lost") << "reset" << Persian::message(URLError(URLError::Code::networkConnectionLost)) << 3;
    QTest::newRow("not JSON") << "garbage" << DetailTexts::kVersionsDelayed << 1;
}

void DetailStateTest::failedLoadsOverTheWire()
{
    QFETCH(QString, kind);
    QFETCH(QString, failure);
    QFETCH(int, attempts);
    FakeService::Response response = FakeService::Response::error(500, "boom");
    if (kind == "404")
        response = FakeService::Response::error(404, "not_found");
    if (kind == "reset") {
        // The body itself is valid. The connection is cut after two bytes of it, so the failure
        // comes from the transfer and not from decoding.
        response = FakeService::Response::json(QJsonObject{{"variants", QJsonArray{}}});
        response.resetAfterBytes = 2;
    }
    if (kind == "garbage")
        response = FakeService::Response::text("<html>");
    fixture.server->route("POST", "/api/versions", response);
    auto state = page(pageTitle(Kind::series));
    QVERIFY(settle(*state));
    QVERIFY(!state->loaded());
    QCOMPARE(state->failureText(), failure);
    // Counted after settling, when the page has given up and no further attempt is due.
    QCOMPARE(fixture.server->requests("POST", "/api/versions").size(), attempts);
    // A failed load must leave no selection and no rows behind that could be clicked or played.
    QVERIFY(!state->hasSelected());
    QCOMPARE(state->versionRows()->count(), 0);
}

void DetailStateTest::eachRetrySendsOneRequestAndKeepsTheChoice()
{
    // Season 2, episode 3 is chosen because it is not the default. A retry that forgot the choice
    // would land on s1e1 and fail the checks at the end.
    const QJsonObject good = reply(join({episodes(1, 3), episodes(2, 4)}));
    auto state = loaded(pageTitle(Kind::series), good);
    QVERIFY(state);
    state->chooseSeason(2);
    state->chooseEpisode(3);
    QCOMPARE(state->selectedId(), QStringLiteral("s2e3"));

    // A load that stalls is overtaken by the retry: it applies nothing, and each click sends one
    // request.
    FakeService::Response stall = FakeService::Response::json(good);
    // This answer keeps the request open, so the first retry is still under way when the second
    // one starts.
    stall.stall = true;
    fixture.server->route("POST", "/api/versions", stall);
    fixture.server->clearRequests();
    state->retry();
    // Checked without running the event loop: retry() itself takes the page back to its loading
    // state.
    QVERIFY(!state->loaded() && !state->failed());
    QTRY_COMPARE(fixture.server->requests("POST", "/api/versions").size(), 1);
    // The good answer is put in place only after the server has the stalled request. Swapped
    // earlier, the first retry could be answered too and nothing would be overtaken.
    fixture.server->route("POST", "/api/versions", FakeService::Response::json(good));
    state->retry();
    // Both retries count, the overtaken one included. The first load does not.
    QCOMPARE(state->loadAttempt(), 2);
    QVERIFY(settle(*state));
    // Leaves time for a stray request or a late result to show itself before the count. The
    // requests were cleared before the first retry, so the 2 stands for one stalled and one
    // answered.
    QTest::qWait(100);
    QCOMPARE(fixture.server->requests("POST", "/api/versions").size(), 2);
    QVERIFY(!state->failed());
    QCOMPARE(*state->season(), 2);
    QCOMPARE(*state->episode(), 3);
    QCOMPARE(state->selectedId(), QStringLiteral("s2e3"));
}

// ---- choice ------------------------------------------------------------------------------------

void DetailStateTest::resumeEpisodeIsPicked_data()
{
    QTest::addColumn<QJsonArray>("variants");
    QTest::addColumn<int>("season");
    QTest::addColumn<int>("episode");
    QTest::addColumn<int>("page");
    // The resume entry points to season 3, episode 5, and the reply has no season 3. Season 1 is
    // taken, and since it has an episode 5 that number is kept.
    QTest::newRow("season gone, its episode number kept") << join({episodes(1, 6), episodes(2, 2)}) << 1 << 5 << 0;
    // Season 1 has only episodes 2 to 4 here, so its first one, 2, is taken. Season 2 does have an
    // episode 5, but it is not searched.
    QTest::newRow("season gone, no such episode") << join({episodes(1, 3, 2), episodes(2, 8)}) << 1 << 2 << 0;
}

void DetailStateTest::resumeEpisodeIsPicked()
{
    QFETCH(QJsonArray, variants);
    QFETCH(int, season);
    QFETCH(int, episode);
    QFETCH(int, page);
    const Title title = pageTitle(Kind::series);
    auto state = loaded(title, reply(variants), makeResume(title, 3, 5, 100, 3000));
    QVERIFY(state);
    QCOMPARE(*state->season(), season);
    QCOMPARE(*state->episode(), episode);
    // The page is counted from 0. With 20 episodes to a page, both expected episodes lie on the
    // first.
    QCOMPARE(state->episodePage(), page);
}

void DetailStateTest::dubbedResumeWithoutDubbedVersionTakesTheDefault()
{
    const Title title = pageTitle(Kind::series);
    Resume resume = makeResume(title, 1, 1, 100, 3000);
    // The entry was watched dubbed, but the only dubbed version in the reply belongs to episode 2.
    // Episode 1 has just two original ones, so neither the entry nor the stored preference can be
    // met.
    resume.dubbed = true;
    library->setPreferredEdition(ReleaseAudio::dubbed);
    // The labels matter here: x265 marks the heavy version and x264 the light one. The light one
    // wins although it is 720p against 1080p.
    auto state = loaded(title, reply({wireVariant("hevc", "1080p", 1, 1, false, "Show.1080p.x265"),
                                      wireVariant("plain", "720p", 1, 1, false, "Show.720p.x264"),
                                      wireVariant("dub2", "1080p", 1, 2, true)}),
                        resume);
    QVERIFY(state);
    // The light version before the heavy one: the default of all the options.
    QCOMPARE(state->selectedId(), QStringLiteral("plain"));
}

void DetailStateTest::matchingResume_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("pageResume"); // opened with it, or only in the history
    QTest::addColumn<int>("resumeEpisode");
    QTest::addColumn<bool>("historyMatch");
    QTest::addColumn<bool>("match");
    // The limit is strict: a position has to be above 5 seconds to be worth resuming, so 5.0 does
    // not match and 5.1 does.
    QTest::newRow("5 s exactly") << 5.0 << true << 2 << false << false;
    QTest::newRow("5.1 s") << 5.1 << true << 2 << false << true;
    QTest::newRow("from the history") << 60.0 << false << 2 << false << true;
    // The page was opened for episode 3 while the history holds episode 2 at 90 seconds. The entry
    // the page was opened with takes precedence, so asking for episode 2 finds nothing.
    QTest::newRow("page resume of another episode hides the history") << 60.0 << true << 3 << true << false;
}

void DetailStateTest::matchingResume()
{
    QFETCH(double, position);
    QFETCH(bool, pageResume);
    QFETCH(int, resumeEpisode);
    QFETCH(bool, historyMatch);
    QFETCH(bool, match);
    const Title title = pageTitle(Kind::series);
    const Resume entry = makeResume(title, 1, resumeEpisode, position, 3000);
    if (!pageResume || historyMatch) {
        // The entry is written to the store first and the library built again afterwards, because
        // the one from init() was created before the entry existed.
        LibraryFixture::store(Library::kHistoryKey, encodeList(QList<Resume>{historyMatch ? makeResume(title, 1, 2, 90, 3000) : entry}));
        library = fixture.makeLibrary();
    }
    // The page is never started. matchingResume() works from the title, the entry and the history
    // alone, so no versions route is needed.
    DetailState state(library.get(), title, pageResume ? std::optional<Resume>(entry) : std::nullopt);
    const auto found = state.matchingResume(variantAt(1, 2));
    QCOMPARE(found.has_value(), match);
    if (found)
        QCOMPARE(found->position, historyMatch ? 90.0 : position);
    // Another title never matches.
    Title otherTitle = pageTitle(Kind::series, QStringLiteral("Other"));
    // pageTitle() gives each title the same id, so a new name alone would not make this a
    // different title.
    otherTitle.imdbId = QStringLiteral("tt0000002");
    DetailState other(library.get(), otherTitle, std::nullopt);
    QVERIFY(!other.matchingResume(variantAt(1, 2)));
}

void DetailStateTest::trailerAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("valid");
    const QString good = QStringLiteral("https://cdn.example/trailer.mp4");
    QTest::newRow("https") << good << good;
    // White space around the address is removed, and the cleaned address is what the page hands
    // out.
    QTest::newRow("spaces around") << "  " + good + "\n" << good;
    // Plain http is refused, and the scheme is compared with its case: HTTPS in capitals is
    // refused as well.
    QTest::newRow("http") << "http://cdn.example/t.mp4" << QString();
    QTest::newRow("capital scheme") << "HTTPS://cdn.example/t.mp4" << QString();
    QTest::newRow("blank") << " \n " << QString();
    const QString base = QStringLiteral("https://cdn.example/");
    // Counted as a reader counts characters: a base letter with its combining mark is one.
    const QString combined = QStringLiteral("e\u0301");
    // The base has 20 characters and 2028 pairs follow, which makes 2048 as a reader counts. In
    // QString's own units it is 20 + 2 * 2028 = 4076, so a check with size() would refuse it.
    QTest::newRow("2048 characters") << base + combined.repeated(2048 - base.size()) << base + combined.repeated(2048 - base.size());
    QTest::newRow("2049 characters") << base + combined.repeated(2049 - base.size()) << QString();
}

void DetailStateTest::trailerAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, valid);
    auto state = loaded(pageTitle(Kind::movie), reply({wireVariant("a", "1080p")}, QJsonObject{{"trailer_url", address}}));
    QVERIFY(state);
    QCOMPARE(state->validTrailerURLText(), valid);
    state->showTrailer();
    // With no valid address showTrailer() does nothing, so the page never holds a trailer that
    // cannot be opened.
    QCOMPARE(state->activeTrailer().has_value(), !valid.isEmpty());
    if (!valid.isEmpty()) {
        QCOMPARE(state->activeTrailer()->url, valid);
        // Each call makes a new id even for the same address, so showing a trailer again can be
        // told apart from the one already shown.
        const QUuid first = state->activeTrailer()->id;
        state->showTrailer();
        QVERIFY(state->activeTrailer()->id != first);
    }
}

// ---- tasks -------------------------------------------------------------------------------------

void DetailStateTest::warmUpFollowsTheLastSelection()
{
    fixture.server->route("POST", "/api/versions",
                  FakeService::Response::json(reply({wireVariant("a", "1080p"), wireVariant("b", "720p"), wireVariant("c", "720p"),
                                                     wireVariant("d", "")})));
    // page() is used instead of loaded(), because settle() may advance the clock. Here the clock
    // stands still, so the first warm-up is shown to need no delay.
    auto state = page(pageTitle(Kind::movie));
    QTRY_VERIFY(state->loaded());
    // The first selection after a load is warmed up at once.
    QTRY_COMPARE(fixture.server->requests("POST", "/api/prepare").size(), 1);
    QCOMPARE(QJsonDocument::fromJson(fixture.server->requests("POST", "/api/prepare").first().body)["id"].toString(), QStringLiteral("a"));
    QVERIFY(state->didPrepareInitial());

    // Each selection starts the wait again. After b, 100 ms pass before c replaces it, and the
    // same happens to c, so neither gets through its 150 ms.
    for (const char *id : {"b", "c", "d"}) {
        state->selectVersion(QString::fromLatin1(id));
        fixture.clock.advance(100);
    }
    // Together with the 100 ms from the loop this makes 149 ms since d was selected, one short of
    // the delay.
    fixture.clock.advance(49);
    // Real time for a request sent too early to reach the server. Without it the count below could
    // pass just because nothing had arrived yet.
    QTest::qWait(150);
    QCOMPARE(fixture.server->requests("POST", "/api/prepare").size(), 1);
    // The 150th millisecond releases the warm-up, and only for d. The earlier selections are never
    // sent.
    fixture.clock.advance(1);
    QTRY_COMPARE(fixture.server->requests("POST", "/api/prepare").size(), 2);
    QCOMPARE(QJsonDocument::fromJson(fixture.server->requests("POST", "/api/prepare").last().body)["id"].toString(), QStringLiteral("d"));

    // A reload warms its first selection up at once again.
    state->retry();
    // The clock is not advanced after this retry, so the third request can only come from an
    // immediate warm-up.
    QTRY_VERIFY(state->loaded());
    QTRY_COMPARE(fixture.server->requests("POST", "/api/prepare").size(), 3);
}

void DetailStateTest::previewOfAnOldEpisodeIsDropped()
{
    // Replaces the route from init(). The delay is the server's and runs in real time, so the
    // waits below are real too.
    fixture.server->route("GET", "/api/episode", [](const FakeService::Request &r) {
        const QString episode = r.query.queryItemValue("episode");
        FakeService::Response response = FakeService::Response::json(QJsonObject{{"name", "E" + episode}});
        // The first episode's preview comes late.
        if (episode == QLatin1String("1"))
            response.delayMs = 400;
        return response;
    });
    auto state = loaded(pageTitle(Kind::series), reply(episodes(1, 3)));
    QVERIFY(state);
    QCOMPARE(*state->episode(), 1);
    QTRY_COMPARE(fixture.server->requests("GET", "/api/episode").size(), 1);
    // The request for episode 1 has reached the server by now, which makes it certain that its
    // late answer has to be dropped and not merely that it was never asked for.
    state->chooseEpisode(2);
    QVERIFY(!state->preview());
    QTRY_VERIFY(state->preview());
    QCOMPARE(*state->preview()->name, QStringLiteral("E2"));
    // 600 ms outlast the 400 ms delay, so the answer for episode 1 has had its chance to replace
    // the shown one.
    QTest::qWait(600);
    QCOMPARE(*state->preview()->name, QStringLiteral("E2"));
    // Without an IMDb id anywhere nothing is asked for.
    Title bare = pageTitle(Kind::series, QStringLiteral("Bare"));
    // The reply has no metadata either, so neither the title nor the service supplies an id.
    bare.imdbId.reset();
    fixture.server->clearRequests();
    auto other = loaded(bare, reply(episodes(1, 2)));
    QVERIFY(other);
    // The absence of a request can only be shown by giving it time to arrive.
    QTest::qWait(100);
    QCOMPARE(fixture.server->requests("GET", "/api/episode").size(), 0);
}

// ---- hero --------------------------------------------------------------------------------------

void DetailStateTest::metadataLabel_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QString>("titleRating");
    QTest::addColumn<QStringList>("parts");
    // The subtitle is the kind followed by the year from pageTitle(). It opens the label in all
    // three cases.
    const QString film = QStringLiteral("فیلم  ·  2017");
    // The reply's rating beats the title's 7.0, and its Persian digits are turned into Latin ones:
    // ۸.۲ is shown as 8.2.
    QTest::newRow("everything, in order")
        << QJsonObject{{"rating", "۸.۲"}, {"minutes", 112}, {"age_rating", "PG-13"}, {"country", "Iran"}, {"network", "HBO"}}
        << "7.0" << QStringList{film, "★ 8.2", "112 دقیقه", "PG-13", "Iran", "HBO"};
    // An empty rating in the reply counts as none, so the title's own stays. Fields that are not
    // there leave no gap or separator behind.
    QTest::newRow("no usable reply rating: the title's") << QJsonObject{{"rating", ""}, {"country", "Iran"}} << "7.0"
                                                          << QStringList{film, "★ 7.0", "Iran"};
    QTest::newRow("no rating at all") << QJsonObject{} << QString() << QStringList{film};
}

void DetailStateTest::metadataLabel()
{
    QFETCH(QJsonObject, metadata);
    QFETCH(QString, titleRating);
    QFETCH(QStringList, parts);
    Title title = pageTitle(Kind::movie);
    if (!titleRating.isEmpty())
        title.rating = titleRating;
    fixture.server->route("POST", "/api/versions", FakeService::Response::json(reply({wireVariant("a", "1080p")}, metadata)));
    // The event loop has not run yet, so no reply can have been applied when the label is compared
    // next. That is why this test does not go through loaded().
    auto state = page(title);
    // Before the reply only the subtitle and the title's rating can show.
    QCOMPARE(state->metadataLabel(), titleRating.isEmpty() ? parts.first() : parts.first() + "  ·  ★ " + titleRating);
    QVERIFY(settle(*state));
    // The reply may replace the rating shown so far: in the first case 7.0 gives way to 8.2.
    QCOMPARE(state->metadataLabel(), parts.join(QStringLiteral("  ·  ")));
}

void DetailStateTest::statusBadge_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("label");
    // The status is matched without regard to case, and the broadcast day is put after it with a
    // separating dot.
    QTest::newRow("ONGOING with a day") << "ONGOING" << "پنجشنبه" << "ongoing" << "در حال پخش · پنجشنبه";
    // Without a day the separator is left out too.
    QTest::newRow("ongoing without a day") << "ongoing" << QString() << "ongoing" << "در حال پخش";
    QTest::newRow("ended") << "ended" << QString() << "ended" << DetailTexts::kEnded;
    QTest::newRow("cancelled") << "cancelled" << QString() << "cancelled" << DetailTexts::kCancelled;
    // A status the page has no badge for gives neither a kind nor a label, and a broadcast day
    // alone does not bring one up.
    QTest::newRow("returning") << "returning" << "Friday" << QString() << QString();
}

void DetailStateTest::statusBadge()
{
    QFETCH(QString, status);
    QFETCH(QString, day);
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QJsonObject metadata{{"status", status}};
    if (!day.isEmpty())
        metadata.insert("broadcast_day", day);
    auto state = loaded(pageTitle(Kind::series), reply(episodes(1, 1), metadata));
    QVERIFY(state);
    QCOMPARE(state->statusKind(), kind);
    QCOMPARE(state->statusLabel(), label);
}

void DetailStateTest::playCaptionAndHandOver()
{
    const Title series = pageTitle(Kind::series);
    // Episode 4 also has a 480p version. It is not offered, so it must not turn up in the list
    // handed over to playback.
    const QJsonObject body = reply(join({episodes(1, 4), QJsonArray{wireVariant("low", "480p", 1, 4)}}),
                                   QJsonObject{{"trailer_url", "https://cdn.example/t.mp4"}});
    // Declared before the pages, since the recorder they keep writes into it by reference.
    QList<Played> played;
    const auto recorder = [&played](const Title &, const Variant &v, const QList<Variant> &from, double offset) {
        played.append({v.id, ids(from), offset});
    };

    // Without a resume: the episode's caption, played from the start.
    auto state = loaded(series, body);
    QVERIFY(state);
    // With a handler set, play() reports the hand-over to it, so the version, the list and the
    // offset can be checked without a player.
    state->setPlayHandler(recorder);
    state->chooseEpisode(4);
    QCOMPARE(state->playerAction(), DetailTexts::kPlayEpisode + "4");
    // A running trailer is closed by play(), so the two do not run at once.
    state->showTrailer();
    QVERIFY(state->activeTrailer());
    state->play();
    QVERIFY(!state->activeTrailer());
    QCOMPARE(played.size(), 1);
    // The list covers the whole season and not just the played episode, which lets playback move
    // on to others. The 480p version is missing from it.
    QCOMPARE(played.last(), (Played{"s1e4", {"s1e1", "s1e2", "s1e3", "s1e4"}, 0.0}));

    // From a matching resume entry: its position.
    auto resumed = loaded(series, body, makeResume(series, 1, 2, 1234.5, 3000));
    QVERIFY(resumed);
    resumed->setPlayHandler(recorder);
    // The page opened on episode 2 through its entry, and as the entry matches the selected
    // version the caption offers to resume.
    QCOMPARE(resumed->playerAction(), DetailTexts::kResumePlayback);
    resumed->play();
    QCOMPARE(played.last(), (Played{"s1e2", {"s1e1", "s1e2", "s1e3", "s1e4"}, 1234.5}));

    // A film's caption; the store builds the player for the selected version.
    auto film = loaded(pageTitle(Kind::movie, QStringLiteral("Heat")), reply({wireVariant("f", "1080p")}));
    QVERIFY(film);
    // No handler is set on this page, so play() goes to the library, which then holds a player for
    // the version.
    QCOMPARE(film->playerAction(), DetailTexts::kPlay);
    film->play();
    QVERIFY(library->player());
    QCOMPARE(library->player()->variant()->id, QStringLiteral("f"));
    QCOMPARE(library->player()->variants().size(), 1);

    // Nothing to play: nothing happens.
    auto empty = loaded(series, reply({wireVariant("x", "480p", 1, 1)}));
    // The load succeeds, but 480p is not offered, so there is no selection and play() must return
    // without calling the handler.
    QVERIFY(empty);
    empty->setPlayHandler(recorder);
    const auto before = played.size();
    empty->play();
    QCOMPARE(played.size(), before);
}

// ---- episode grid ------------------------------------------------------------------------------

void DetailStateTest::episodeGridPages_data()
{
    QTest::addColumn<QJsonArray>("variants");
    QTest::addColumn<int>("resumeEpisode"); // 0: none
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("page");
    QTest::addColumn<QList<int>>("shown");
    // A page holds 20 episodes: 20 fill exactly one and the 21st opens a second. An empty list in
    // the last column means the numbers are not compared.
    QTest::newRow("20 episodes") << episodes(1, 20) << 0 << 1 << 0 << QList<int>{};
    QTest::newRow("21 episodes") << episodes(1, 21) << 0 << 2 << 0 << QList<int>{};
    // Episode 45 is at index 44, and 44 / 20 = 2, so the page opens on its third and last part,
    // which holds 41 to 50.
    QTest::newRow("episode 45 of 50") << episodes(1, 50) << 45 << 3 << 2 << QList<int>{41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
    // The versions arrive as 10, 2, 1. Sorted as text, 10 would come before 2.
    QTest::newRow("numbers in numeric order")
        << QJsonArray{wireVariant("10", "1080p", 1, 10), wireVariant("2", "1080p", 1, 2), wireVariant("1", "1080p", 1, 1)} << 0 << 1
        << 0 << QList<int>{1, 2, 10};
    // Season numbers alone are enough for the panel. Without episodes the count is still one page,
    // never zero, so the last page is always pages - 1.
    QTest::newRow("no episode numbers") << QJsonArray{wireVariant("a", "1080p", 1), wireVariant("b", "1080p", 2)} << 0 << 1 << 0
                                        << QList<int>{};
}

void DetailStateTest::episodeGridPages()
{
    QFETCH(QJsonArray, variants);
    QFETCH(int, resumeEpisode);
    QFETCH(int, pages);
    QFETCH(int, page);
    QFETCH(QList<int>, shown);
    const Title title = pageTitle(Kind::series);
    auto state = loaded(title, reply(variants),
                        resumeEpisode ? std::optional<Resume>(makeResume(title, 1, resumeEpisode, 100, 3000)) : std::nullopt);
    QVERIFY(state);
    QCOMPARE(state->episodePageCount(), pages);
    QCOMPARE(state->episodePage(), page);
    if (!shown.isEmpty())
        QCOMPARE(numbers(state->episodeRows()), shown);
    QCOMPARE(state->showsEpisodePanel(), true);
    // The paging buttons stop at both ends.
    for (int i = 0; i < pages + 1; ++i)
        state->nextPage();
    // The loop clicked more often than there are pages. With 3 pages, four clicks from the last
    // one must still end on index 2.
    QCOMPARE(state->episodePage(), pages - 1);
    for (int i = 0; i < pages + 1; ++i)
        state->previousPage();
    QCOMPARE(state->episodePage(), 0);
    // Paging keeps the selected episode; the grid marks it wherever it is.
    if (resumeEpisode) {
        // Paging to the start and back does not choose anything. Two steps from the first page
        // lead to the third, where 45 is in row 4 after 41 to 44.
        QCOMPARE(*state->episode(), resumeEpisode);
        state->nextPage();
        state->nextPage();
        const int row = int(numbers(state->episodeRows()).indexOf(resumeEpisode));
        QVERIFY(state->episodeRows()->value(row, "selected").toBool());
    }
}

void DetailStateTest::currentChipOrEpisodeAgainChangesNothing()
{
    auto state = loaded(pageTitle(Kind::series), reply(join({episodes(1, 25), episodes(2, 3)})));
    QVERIFY(state);
    QCOMPARE(numbers(state->seasonRows()), (QList<int>{1, 2}));
    // Episode 22 is on the second page, so a needless jump back to the first would be noticed.
    state->chooseEpisode(22);
    QCOMPARE(state->episodePage(), 1);
    // Clicking the version already selected turns the automatic selection into an explicit choice.
    // Without it chosenText() would have nothing to lose below.
    state->selectVersion(QStringLiteral("s1e22"));
    // Created after the set-up, so only signals from the two repeated clicks are counted.
    QSignalSpy chosen(state.get(), &DetailState::chosenChanged);
    QSignalSpy page(state.get(), &DetailState::episodePageChanged);
    state->chooseSeason(1);
    state->chooseEpisode(22);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(page.count(), 0);
    QCOMPARE(state->chosenText(), QStringLiteral("s1e22"));
    // Another season: its first episode, the first page, the choice forgotten.
    state->chooseSeason(2);
    QCOMPARE(*state->episode(), 1);
    QCOMPARE(state->episodePage(), 0);
    QVERIFY(!state->chosen());
    QCOMPARE(state->episodeCount(), 3);
    // Row 1 is season 2, so the mark has moved along with the choice.
    QVERIFY(state->seasonRows()->value(1, "selected").toBool());
}

// ---- version list ------------------------------------------------------------------------------

void DetailStateTest::versionListEditions_data()
{
    QTest::addColumn<QJsonArray>("variants");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QStringList>("editions");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QStringList>("rows");
    // The stored preference is original, but no such version exists. The list falls back to the
    // edition that is there and offers only its chip.
    QTest::newRow("only dubbed") << QJsonArray{wireVariant("d1", "1080p", {}, {}, true), wireVariant("d2", "720p", {}, {}, true)}
                                 << "original" << QStringList{"dubbed"} << "dubbed" << QStringList{"d1", "d2"};
    // The rows are sorted by quality and not by arrival: o2 in 1080p comes before o1 in 720p.
    QTest::newRow("only original") << QJsonArray{wireVariant("o1", "720p"), wireVariant("o2", "1080p")} << "dubbed"
                                   << QStringList{"original"} << "original" << QStringList{"o2", "o1"};
    // Both chips are offered, original first, but the rows are only those of the active edition,
    // here the preferred one.
    QTest::newRow("both, dubbed selected")
        << QJsonArray{wireVariant("o1", "1080p"), wireVariant("d1", "720p", {}, {}, true), wireVariant("d2", "1080p", {}, {}, true)}
        << "dubbed" << QStringList{"original", "dubbed"} << "dubbed" << QStringList{"d2", "d1"};
}

void DetailStateTest::versionListEditions()
{
    QFETCH(QJsonArray, variants);
    QFETCH(QString, preferred);
    QFETCH(QStringList, editions);
    QFETCH(QString, active);
    QFETCH(QStringList, rows);
    // Set before the page loads, because the preference takes part in picking the first selection.
    library->setPreferredEditionText(preferred);
    auto state = loaded(pageTitle(Kind::movie), reply(variants));
    QVERIFY(state);
    QCOMPARE(state->editions(), editions);
    QCOMPARE(state->activeEditionText(), active);
    QCOMPARE(state->versionRows()->keys(), rows);
    // indexOf() gives -1 for a missing id, so the next check makes sure that the selected version
    // is among the visible rows. Exactly that row may then be marked.
    const int marked = int(rows.indexOf(state->selectedId()));
    QVERIFY(marked >= 0);
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(state->versionRows()->value(i, "selected").toBool(), i == marked);
    const Variant first = state->versionRows()->value(0, "modelData").value<Variant>();
    // U+2068 and U+2069 isolate the Latin quality and technical label. Without them the
    // bidirectional algorithm could reorder them within the right-to-left Persian text.
    QCOMPARE(state->versionRows()->value(0, "accessibleLabel").toString(),
             (first.isDubbed() ? DetailTexts::kDubbed : DetailTexts::kOriginal) + "، \u2068" + first.quality + "\u2069، \u2068"
                 + first.technicalLabel() + "\u2069");
}

void DetailStateTest::chipsChooseTheirEditionsDefault()
{
    library->setPreferredEdition(ReleaseAudio::dubbed);
    auto state = loaded(pageTitle(Kind::movie), reply({wireVariant("o720", "720p"), wireVariant("o1080", "1080p"),
                                                       wireVariant("d1080", "1080p", {}, {}, true)}));
    QVERIFY(state);
    // The stored preference decides between the two 1080p versions.
    QCOMPARE(state->selectedId(), QStringLiteral("d1080"));
    // The chip of the selected version's own edition stores the edition and keeps the choice.
    state->selectVersion(QStringLiteral("d1080"));
    state->chooseListEdition(QStringLiteral("dubbed"));
    QCOMPARE(state->chosenText(), QStringLiteral("d1080"));
    // The other chip: its edition's default version, stored as the preferred edition.
    state->chooseListEdition(QStringLiteral("original"));
    // The new preference is checked in the library and in the stored settings, so it also holds
    // for the next start.
    QCOMPARE(library->preferredEdition(), ReleaseAudio::original);
    QCOMPARE(LibraryFixture::stored(Library::kPreferredEditionKey).toString(), QStringLiteral("original"));
    // The edition's default is the better of its two versions, 1080p before 720p.
    QCOMPARE(state->chosenText(), QStringLiteral("o1080"));
    QCOMPARE(state->activeEditionText(), QStringLiteral("original"));
    QCOMPARE(state->versionRows()->keys(), (QStringList{"o1080", "o720"}));
    // A row click stores its version's edition.
    state->selectVersion(QStringLiteral("d1080"));
    // The preference follows the clicked version back to dubbed, even though that row was not in
    // the list shown at the time.
    QCOMPARE(library->preferredEdition(), ReleaseAudio::dubbed);
    QCOMPARE(state->selectedId(), QStringLiteral("d1080"));
}

void DetailStateTest::listFilterEndsWithTheList()
{
    QJsonArray variants;
    // Each episode has one version per edition with the same quality, so the edition alone decides
    // what is selected and listed.
    for (int e = 1; e <= 2; ++e) {
        variants.append(wireVariant(QStringLiteral("o%1").arg(e), "1080p", 1, e));
        variants.append(wireVariant(QStringLiteral("d%1").arg(e), "1080p", 1, e, true));
    }
    auto state = loaded(pageTitle(Kind::series), reply(variants));
    QVERIFY(state);
    QCOMPARE(state->selectedId(), QStringLiteral("o1"));
    // The filter alone shows the other edition's rows while the selection stays.
    state->chooseListEdition(QStringLiteral("dubbed"));
    QCOMPARE(state->listFilterText(), QStringLiteral("dubbed"));
    // The chip has also moved the selection to d1 and stored dubbed as the preference. Both are
    // put back here, which leaves the filter as the only thing that still says dubbed.
    library->setPreferredEdition(ReleaseAudio::original);
    state->selectVersion(QStringLiteral("o1"));
    // While a filter is set it decides the active edition, not the selected version: o1 is
    // selected, yet the list shows d1.
    QCOMPARE(state->activeEditionText(), QStringLiteral("dubbed"));
    QCOMPARE(state->versionRows()->keys(), QStringList{"d1"});

    // Another episode builds a new list: the filter is gone and the rows follow the selection.
    state->chooseEpisode(2);
    QCOMPARE(state->listFilterText(), QString());
    // The preference was set back to original above, so o2 is the default of the new episode and
    // the list follows it.
    QCOMPARE(state->activeEditionText(), QStringLiteral("original"));
    QCOMPARE(state->versionRows()->keys(), QStringList{"o2"});

    // So does a reload.
    state->chooseListEdition(QStringLiteral("dubbed"));
    library->setPreferredEdition(ReleaseAudio::original);
    state->selectVersion(QStringLiteral("o2"));
    // Confirms that the filter is set again before the reload. Otherwise the check for an empty
    // filter afterwards would prove nothing.
    QCOMPARE(state->listFilterText(), QStringLiteral("dubbed"));
    state->retry();
    QVERIFY(settle(*state));
    QCOMPARE(state->listFilterText(), QString());
    // The reload keeps the choice of o2, and without a filter the list shows that version's
    // edition again.
    QCOMPARE(state->versionRows()->keys(), QStringList{"o2"});
}

// Runs on a QCoreApplication, so the tests have an event loop but need no display. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(DetailStateTest)
#include "tst_detail_state.moc"
