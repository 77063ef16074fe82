// Versions, episode previews, warm-ups and playback jobs of the service client, against the fake
// catalogue service over real HTTPS and the fake companion program. The versions pauses run on a
// manual clock: the tests advance it, they never wait for them.
#include "CompanionProbe.h"
#include "FakeCompanion.h"
#include "FakeService.h"
#include "TestCertificates.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

using namespace mirvelta;
using namespace mirvelta::test;

using Replies = QList<FakeService::Response>;
// Qt's meta-type registration has to stand at global scope, outside the unnamed namespace below.
// It lets the data tables hold lists of replies and of pauses in their columns and lets QFETCH
// read them back.
Q_DECLARE_METATYPE(Replies)
Q_DECLARE_METATYPE(QList<qint64>)

namespace {

// A task running on its own while the test moves the clock.
template<typename T>
struct Running {
    // Becomes true only after `value` or `error` has been filled in, so a test that sees it set
    // can read the result.
    bool done = false;
    // Null unless the task threw. The tests pass it to `describe` or `errorAs` to name the
    // failure.
    std::exception_ptr error;
    // Stays empty when the task fails, so `error` has to be checked before this is dereferenced.
    std::optional<T> value;
};

// Both parameters are taken by value because the coroutine frame must own them across suspensions;
// a reference would dangle once `startRunning` returns. Everything thrown is caught here, since
// nobody awaits the returned task and a failure would otherwise go unseen.
template<typename T>
QCoro::Task<void> driveRunning(QCoro::Task<T> task, std::shared_ptr<Running<T>> running)
{
    try {
        running->value.emplace(co_await std::move(task));
    } catch (...) {
        running->error = std::current_exception();
    }
    // Set last and on both paths, so a failed task ends the tests' pumping loops just as a
    // finished one does.
    running->done = true;
}

// Starts the task without waiting for it. A QCoro task runs eagerly up to its first suspension, so
// the work is already under way on return, and the dropped task object does not stop it. The state
// is shared between the coroutine and the test, so it lives as long as either needs it.
template<typename T>
std::shared_ptr<Running<T>> startRunning(QCoro::Task<T> &&task)
{
    auto running = std::make_shared<Running<T>>();
    driveRunning<T>(std::move(task), running);
    return running;
}

// Pumps events until `condition` holds (network progress only; no pause of the client is waited for).
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    // The condition is tested before the deadline, so one that already holds gives true whatever
    // the timeout. False means that the time ran out, and callers wrap the call in QVERIFY to turn
    // that into a test failure.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // The 20 ms cap returns control to the loop even while events keep arriving, so the
        // condition and the deadline are looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The value of a task run to its end, or its failure.
template<typename T>
std::pair<std::optional<T>, std::exception_ptr> outcomeOf(QCoro::Task<T> &&task)
{
    // Exactly one half of the pair is filled: a value with a null exception, or no value with the
    // exception. Tests can then check a failure and its side effects without a try block of their
    // own.
    try {
        return {await(std::move(task)), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

// A variant with all the fields these tests give one. The row below that sends only `{"id":"v1"}`
// shows that leaving the others out is a decoding failure.
const QByteArray kVariant = R"({"id":"v1","provider":"digimoviez","quality":"1080p","format":"mkv","label":"BluRay"})";

FakeService::Response versionsWith(const QByteArray &variants, const QByteArray &providers = {})
{
    // The `providers` key is left out altogether when the argument is empty, which differs from an
    // empty list. `versionsWith({})` gives `{"variants":[],"metadata":{"imdb_id":"tt1"}}`; the
    // closing brace is added in the return statement.
    QByteArray body = "{\"variants\":[" + variants + "],\"metadata\":{\"imdb_id\":\"tt1\"}";
    if (!providers.isEmpty())
        body += ",\"providers\":[" + providers + "]";
    return FakeService::Response::json(body + "}");
}

// A successful reply with no variants and a single provider status, which is what the retry
// decision looks at. The status is pasted in without JSON escaping, so pass plain words such as
// `expired_media`.
FakeService::Response emptyVersions(const QByteArray &status)
{
    return versionsWith({}, "{\"status\":\"" + status + "\"}");
}

// Only the id and the quality vary, because the quality is what decides the `height` in the start
// request: see the rows of `startBody_data`.
Variant variant(const QString &id, const QString &quality)
{
    Variant v;
    v.id = id;
    v.provider = QStringLiteral("digimoviez");
    v.quality = quality;
    v.format = QStringLiteral("mkv");
    v.label = QStringLiteral("WEB-DL");
    return v;
}

OfflineFile offlineFile(const QString &extension)
{
    OfflineFile f;
    // Written with braces and capitals on purpose of contrast with `kOfflineIdText`, the same id
    // in lower case without braces, which is the form expected in request paths. Change the two
    // together.
    f.id = QUuid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"));
    f.name = QStringLiteral("Heat");
    f.fileExtension = extension;
    f.added = QDateTime::currentDateTimeUtc();
    return f;
}
const QString kOfflineIdText = QStringLiteral("6f9619ff-8b86-d011-b42d-00cf4fc964ff");

// Builds a complete stream answer: id, url, offset, audio and selected audio. Rows that use it
// therefore differ only in the URL or id, and a refusal can be put down to that one value.
QByteArray streamBody(const QString &url, const QString &id = QStringLiteral("j1"))
{
    return QJsonDocument(QJsonObject{{"id", id}, {"url", url}, {"offset", 0}, {"audio", QJsonArray{"fa"}}, {"selected_audio", 0}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Each test row gets a new service, clock and client from `init`, while the companion folder lasts
// for the whole run. Tests set up replies first, then call the client, then compare the requests
// logged by the service and by the companion, so a request sent to the wrong side shows up as a
// wrong count.
class TestServicePlayback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transientVersionErrors_data();
    void transientVersionErrors();
    void versionsAttempts_data();
    void versionsAttempts();
    void versionsCancelledDuringPause_data();
    void versionsCancelledDuringPause();
    void episodePreviewQuery();
    void prepareNeverFails_data();
    void prepareNeverFails();

    void startBody_data();
    void startBody();
    void startReplies_data();
    void startReplies();
    void unusableOffsetSendsNothing_data();
    void unusableOffsetSendsNothing();
    void hostileJobIds_data();
    void hostileJobIds();
    void pollAnswers_data();
    void pollAnswers();
    void stopNeverFails_data();
    void stopNeverFails();

    void localJobsRunOnTheCompanion();
    void offlineExtensions_data();
    void offlineExtensions();
    void localStreamOnAnotherHostStopsTheJob();
    void failingLocalStopStillForgetsTheJob();

private:
    // Keys of `jobs` have the form `METHOD path`, such as `DELETE /api/play/local-1`, and each
    // value is an object with a `status` and a `body`. Calling it again inside a test replaces the
    // behaviour that `init` installed.
    void installCompanion(const QJsonObject &jobs = {});
    // Returns the logged requests without the launch request, so that counts cover job traffic
    // alone. With no method given, requests of different methods come back in one list.
    QList<QJsonObject> companionRequests(const QString &method = {}) const;

    QTemporaryDir companionFolder;
    // Members are destroyed in reverse order, so the client goes before the clock and the service
    // it works with. `cleanup` follows the same order explicitly.
    std::unique_ptr<FakeService> service;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Companion> client;
};

void TestServicePlayback::initTestCase()
{
    // The client talks real HTTPS to the fake service, so the test certificates have to be trusted
    // before the first connection.
    TestCertificates::installTrust();
    QVERIFY(companionFolder.isValid());
    // Set once before any client exists, so that every client of the run finds the fake companion
    // in this folder.
    qputenv("MIRVELTA_PROJECT_DIRECTORY", companionFolder.path().toLocal8Bit());
}

void TestServicePlayback::init()
{
    service = std::make_unique<FakeService>();
    // The service listens before its origin is read for the client two lines further down.
    QVERIFY(service->listen());
    clock = std::make_unique<ManualClock>();
    client = std::make_unique<Companion>(AccountClient::loopback(QUrl(service->origin())));
    // The client gets a plain pointer and the test keeps ownership, so the clock must outlive the
    // client. From here on a versions pause ends only when a test advances the clock or cancels
    // the operation.
    client->setClock(clock.get());
    installCompanion();
}

void TestServicePlayback::cleanup()
{
    // The client goes first because it still points at the clock and talks to the service.
    client.reset();
    clock.reset();
    service.reset();
}

void TestServicePlayback::installCompanion(const QJsonObject &jobs)
{
    // With no jobs given, the companion answers in its normal mode. The log is cleared after
    // installing, so each test counts its requests from zero.
    FakeCompanion::Behaviour behaviour(FakeCompanion::Mode::normal, jobs);
    QVERIFY(FakeCompanion::install(companionFolder.path(), behaviour));
    FakeCompanion::clearLog(companionFolder.path());
}

QList<QJsonObject> TestServicePlayback::companionRequests(const QString &method) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &entry : FakeCompanion::requests(companionFolder.path(), method)) {
        // Starting a companion session costs a request to this path. Leaving it out lets a test
        // say "one request" and mean the job request.
        if (entry.value("path").toString() != QLatin1String("/api/launch"))
            out.append(entry);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Versions

void TestServicePlayback::transientVersionErrors_data()
{
    // The error is carried as an exception pointer, so one column can hold cancellations, URL
    // errors, API errors and decoding errors alike.
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<bool>("transient");
    using C = URLError::Code;
    QTest::newRow("cancellation") << std::make_exception_ptr(Cancelled()) << false;
    // Failures to reach the service or to keep the connection count as transient.
    for (C code : {C::timedOut, C::cannotFindHost, C::cannotConnectToHost, C::networkConnectionLost, C::dnsLookupFailed,
                   C::notConnectedToInternet, C::resourceUnavailable})
        QTest::addRow("URL error %s", qPrintable(URLError::codeName(code))) << std::make_exception_ptr(URLError(code)) << true;
    // Cancellation, certificate and TLS failures are final, and so are a bad server response and
    // an unknown error: they must not be retried.
    for (C code : {C::cancelled, C::badServerResponse, C::secureConnectionFailed, C::serverCertificateUntrusted, C::unknown})
        QTest::addRow("URL error %s", qPrintable(URLError::codeName(code))) << std::make_exception_ptr(URLError(code)) << false;
    // Together with the next loop this pins the edges of the range: 408 and 500 to 599 are
    // transient, while 499 just below is not. 429 is not retried either.
    for (int status : {408, 500, 503, 599})
        QTest::addRow("status %d", status) << std::make_exception_ptr(MirveltaError::api(status, {})) << true;
    for (int status : {400, 401, 404, 410, 429, 499})
        QTest::addRow("status %d", status) << std::make_exception_ptr(MirveltaError::api(status, {})) << false;
    // An unusable reply is transient, but a `DecodingError` three rows down is not. The two kinds
    // must stay distinct, or malformed JSON would be asked for again.
    QTest::newRow("unusable reply") << std::make_exception_ptr(MirveltaError::response()) << true;
    QTest::newRow("startup") << std::make_exception_ptr(MirveltaError::startup()) << false;
    QTest::newRow("job timed out") << std::make_exception_ptr(MirveltaError::timedOut()) << false;
    QTest::newRow("decoding") << std::make_exception_ptr(DecodingError("x")) << false;
}

void TestServicePlayback::transientVersionErrors()
{
    // Checks the decision by itself; `versionsAttempts` shows the same decision at work in real
    // requests and pauses.
    QFETCH(std::exception_ptr, error);
    QFETCH(bool, transient);
    QCOMPARE(Companion::isTransientVersionError(error), transient);
}

void TestServicePlayback::versionsAttempts_data()
{
    // In each row the number of requests is one more than the number of pauses, since a pause
    // stands only between two attempts.
    QTest::addColumn<Replies>("replies"); // in order; the last one repeats
    QTest::addColumn<int>("requests");
    QTest::addColumn<QList<qint64>>("pauses");
    QTest::addColumn<int>("variants");     // -1: the operation fails
    QTest::addColumn<int>("failureStatus"); // 0: a decoding error

    const auto ok = versionsWith(kVariant);
    const QList<qint64> none;
    // The full schedule in milliseconds. It has two pauses, so an operation makes three attempts
    // at most.
    const QList<qint64> both{1'500, 2'500};
    QTest::newRow("variants at once") << Replies{ok} << 1 << none << 1 << 0;
    // When the last attempt still finds nothing, the empty list is returned as a success, hence 0
    // variants rather than -1.
    QTest::newRow("unavailable three times") << Replies{emptyVersions("unavailable")} << 3 << both << 0 << 0;
    QTest::newRow("expired media, then variants") << Replies{emptyVersions("expired_media"), ok} << 2 << QList<qint64>{1'500} << 1 << 0;
    // The status is judged afresh on each reply: the first one earns a retry, the second ends the
    // operation with one pause used.
    QTest::newRow("reconnect required, then nothing to retry")
        << Replies{emptyVersions("reconnect_required"), emptyVersions("not_found")} << 2 << QList<qint64>{1'500} << 0 << 0;
    QTest::newRow("statuses that are not retryable") << Replies{emptyVersions("not_found")} << 1 << none << 0 << 0;
    // Without any provider status there is no reason to expect more from a second attempt, so the
    // empty list is final at once.
    QTest::newRow("no providers") << Replies{versionsWith({})} << 1 << none << 0 << 0;
    QTest::newRow("503, 503, then variants")
        << Replies{FakeService::Response::error(503, "busy"), FakeService::Response::error(503, "busy"), ok} << 3 << both << 1 << 0;
    // Unlike an empty list, an error that outlasts the third attempt is passed on to the caller
    // with its status.
    QTest::newRow("503 every time") << Replies{FakeService::Response::error(503, "busy")} << 3 << both << -1 << 503;
    // A good reply stands ready behind the 404. An unwanted retry would find it and succeed, so
    // the row would fail on the count and on the result.
    QTest::newRow("404 once") << Replies{FakeService::Response::error(404, "no_such_title"), ok} << 1 << none << -1 << 404;
    QTest::newRow("408 is retried") << Replies{FakeService::Response::error(408, ""), ok} << 2 << QList<qint64>{1'500} << 1 << 0;
    // Status 200 with a broken body is a decoding error and ends the operation, although a good
    // reply would follow.
    QTest::newRow("malformed JSON") << Replies{FakeService::Response::json("{\"variants\":"), ok} << 1 << none << -1 << 0;
    QTest::newRow("a variant that does not decode")
        << Replies{versionsWith(R"({"id":"v1"})"), ok} << 1 << none << -1 << 0;
}

void TestServicePlayback::versionsAttempts()
{
    QFETCH(Replies, replies);
    QFETCH(int, requests);
    QFETCH(QList<qint64>, pauses);
    QFETCH(int, variants);
    QFETCH(int, failureStatus);

    // Queued replies are used up in order, and the route set afterwards answers from then on. For
    // `{503, 503, ok}` two are queued and `ok` is the route; with a single reply the loop does not
    // run and the route answers everything.
    for (qsizetype i = 0; i + 1 < replies.size(); ++i)
        service->enqueue("POST", "/api/versions", replies[i]);
    service->route("POST", "/api/versions", replies.last());

    const QList<Source> sources{{"digimoviez", "d1"}, {"other", "o2"}};
    // Started rather than awaited: awaiting would block this function, and nobody would be left to
    // advance the clock.
    auto running = startRunning(client->versions(sources));
    int paused = 0;
    for (;;) {
        // Stops at whichever comes first, the end of the operation or its next pause, so the loop
        // runs once per pause.
        QVERIFY(pumpUntil([&] { return running->done || clock->pendingSleeps() > 0; }));
        if (running->done)
            break;
        // The next attempt waits for the whole pause, not a moment less.
        QCOMPARE(service->count("POST", "/api/versions"), paused + 1);
        // Moves to one millisecond before the end, 1,499 of 1,500 for the first pause, and checks
        // that the sleep is still pending. The last millisecond then releases it, which proves the
        // exact length and not just that a pause took place.
        clock->advance(clock->sleeps().last() - 1);
        QCOMPARE(clock->pendingSleeps(), 1);
        clock->advance(1);
        // Counts the finished pauses. At the next stop one more request than this must have been
        // sent.
        ++paused;
    }

    QCOMPARE(service->count("POST", "/api/versions"), requests);
    QCOMPARE(clock->sleeps(), pauses);
    // Each attempt must repeat the same body, with the sources in the caller's order and
    // `provider` ahead of `id`, since the bytes are compared.
    for (const auto &request : service->requests()) {
        QCOMPARE(request.body, QByteArray(R"({"sources":[{"provider":"digimoviez","id":"d1"},{"provider":"other","id":"o2"}]})"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    }
    if (variants >= 0) {
        // The error is checked first because `value` is empty after a failure and the lines below
        // dereference it.
        QVERIFY2(!running->error, qPrintable(describe(running->error)));
        QCOMPARE(running->value->variants.size(), variants);
        // The metadata must arrive even when the list is empty, as every successful reply here
        // carries it.
        QCOMPARE(running->value->metadata.imdbId, std::optional<QString>(QStringLiteral("tt1")));
    } else if (failureStatus) {
        const auto error = errorAs<MirveltaError>(running->error);
        QVERIFY2(error && error->isApi(failureStatus), qPrintable(describe(running->error)));
    } else {
        QVERIFY2(errorAs<DecodingError>(running->error), qPrintable(describe(running->error)));
    }
}

void TestServicePlayback::versionsCancelledDuringPause_data()
{
    // Three ways into the first pause: an error status, a successful but empty answer, and a
    // broken connection. Cancelling has to work the same from each.
    QTest::addColumn<FakeService::Response>("reply");
    QTest::newRow("503") << FakeService::Response::error(503, "busy");
    QTest::newRow("empty list, provider unavailable") << emptyVersions("unavailable");
    FakeService::Response lost = FakeService::Response::json(QByteArray(200, ' '));
    // The reset strikes after 4 bytes, while the reply is on its way, so the request has reached
    // the service and is counted there.
    lost.resetAfterBytes = 4;
    QTest::newRow("connection lost") << lost;
}

void TestServicePlayback::versionsCancelledDuringPause()
{
    QFETCH(FakeService::Response, reply);
    service->route("POST", "/api/versions", reply);
    CancelToken token;
    auto running = startRunning(client->versions({{"digimoviez", "d1"}}, token));
    QVERIFY(pumpUntil([&] { return running->done || clock->pendingSleeps() > 0; }));
    // If the operation ended here, it never paused and the cancellation below would test nothing.
    QVERIFY2(!running->done, qPrintable(describe(running->error)));
    QCOMPARE(clock->sleeps(), QList<qint64>{1'500});

    // The clock is left where it is, so only the token can end the pause.
    token.cancel();
    // The cancelled pause ends the operation at once: no second attempt is in flight.
    QVERIFY(pumpUntil([&] { return running->done; }, 1000));
    QVERIFY2(errorAs<Cancelled>(running->error), qPrintable(describe(running->error)));
    QCOMPARE(service->count("POST", "/api/versions"), 1);
    // The cancelled pause is not followed by another one.
    QCOMPARE(clock->sleeps().size(), 1);
}

void TestServicePlayback::episodePreviewQuery()
{
    service->route("GET", "/api/episode",
                   FakeService::Response::json(R"({"name":"Pilot","minutes":52,"still_url":"https://img.example.org/s.jpg"})"));
    const EpisodePreview preview = await(client->episodePreview(QStringLiteral("tt0903747"), EpisodeKey{2, 10}));
    QCOMPARE(preview.name, std::optional<QString>(QStringLiteral("Pilot")));
    QCOMPARE(preview.minutes, std::optional<int>(52));
    QCOMPARE(preview.stillUrl, std::optional<QUrl>(QUrl(QStringLiteral("https://img.example.org/s.jpg"))));
    QCOMPARE(service->requests().size(), 1);
    // The whole target is compared, so the order of the parameters and the plain decimal numbers
    // are part of what is checked.
    QCOMPARE(service->requests().first().target, QByteArray("/api/episode?imdb=tt0903747&season=2&episode=10"));

    // The new route replaces the first one. A number where the name should be text is a decoding
    // failure, not a preview without a name.
    service->route("GET", "/api/episode", FakeService::Response::json(R"({"name":7})"));
    const auto error = failureOf(client->episodePreview(QStringLiteral("a&b"), EpisodeKey{1, 1}));
    QVERIFY2(errorAs<DecodingError>(error), qPrintable(describe(error)));
    // The `&` inside the id has to be sent as `%26`; unescaped it would end the `imdb` value and
    // begin another parameter.
    QCOMPARE(service->requests().last().target, QByteArray("/api/episode?imdb=a%26b&season=1&episode=1"));
}

void TestServicePlayback::prepareNeverFails_data()
{
    QTest::addColumn<FakeService::Response>("reply");
    // The reply differs from row to row, but the expected outcome does not: a warm-up ends
    // normally whatever comes back.
    QTest::newRow("accepted") << FakeService::Response::json("{}");
    QTest::newRow("refused") << FakeService::Response::error(500, "boom");
    QTest::newRow("not JSON") << FakeService::Response::text("<html>");
    FakeService::Response lost = FakeService::Response::json(QByteArray(100, ' '));
    lost.resetAfterBytes = 1;
    QTest::newRow("connection lost") << lost;
}

void TestServicePlayback::prepareNeverFails()
{
    QFETCH(FakeService::Response, reply);
    service->route("POST", "/api/prepare", reply);
    // The bare await is itself the check, because an exception from `prepare` would fail the test
    // here.
    await(client->prepare(variant(QStringLiteral("v/9"), QStringLiteral("720p"))));
    const auto log = service->requests("POST", "/api/prepare");
    // One request in each row, so a failed warm-up is not repeated. The slash in the id stays as
    // it is, since the id travels in the JSON body and not in the path.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().body, QByteArray(R"({"id":"v/9"})"));
}

// ---------------------------------------------------------------------------------------------
// Jobs on the hosted service

void TestServicePlayback::startBody_data()
{
    QTest::addColumn<std::optional<Variant>>("chosen");
    QTest::addColumn<double>("offset");
    QTest::addColumn<std::optional<int>>("audio");
    QTest::addColumn<bool>("announce");
    QTest::addColumn<QByteArray>("body");
    // An audio index that is not given is left out of the body, not sent as null.
    QTest::newRow("720p variant, no audio index")
        << std::optional<Variant>(variant("v720", "720p")) << 12.5 << std::optional<int>() << true
        << QByteArray(R"({"id":"v720","offset":12.5,"height":720,"announce":true})");
    // The height follows the variant's quality, and a whole offset is written without decimals:
    // 0.0 becomes `0`.
    QTest::newRow("480p variant with audio")
        << std::optional<Variant>(variant("v480", "480p")) << 0.0 << std::optional<int>(1) << false
        << QByteArray(R"({"id":"v480","offset":0,"height":480,"audio":1,"announce":false})");
    // The height is capped, so 2160p asks for 1080. Audio index 0 is a real choice and must be
    // sent, unlike a missing one.
    QTest::newRow("2160p variant asks for 1080")
        << std::optional<Variant>(variant("v4k", "2160p")) << 3600.0 << std::optional<int>(0) << true
        << QByteArray(R"({"id":"v4k","offset":3600,"height":1080,"audio":0,"announce":true})");
    // Without a variant the `id` key is absent and the height falls back to 1080.
    QTest::newRow("no variant") << std::optional<Variant>() << 7.0 << std::optional<int>() << false
                                << QByteArray(R"({"offset":7,"height":1080,"announce":false})");
}

void TestServicePlayback::startBody()
{
    QFETCH(std::optional<Variant>, chosen);
    QFETCH(double, offset);
    QFETCH(std::optional<int>, audio);
    QFETCH(bool, announce);
    QFETCH(QByteArray, body);
    // A 202 carrying just an id is enough for `start` to finish, which keeps this test to the
    // request alone.
    service->route("POST", "/api/play", FakeService::Response::json(R"({"id":"j1"})", 202));
    const PlaybackStart started = await(client->start(chosen, std::nullopt, offset, audio, announce));
    QCOMPARE(started.id, QStringLiteral("j1"));
    const auto log = service->requests();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().method, QByteArray("POST"));
    QCOMPARE(log.first().target, QByteArray("/api/play?wait=1"));
    QCOMPARE(log.first().body, body);
    QCOMPARE(log.first().header("Content-Type"), QByteArray("application/json"));
    // Jobs on the hosted service are not entered among the local jobs; that set decides where
    // later polls and stops are sent.
    QVERIFY(client->localJobs().isEmpty());
}

void TestServicePlayback::startReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("ready");  // the resolved URL, "-" for none, "response" / "decoding" for a failure
    QTest::addColumn<bool>("stopped");   // a DELETE followed the start

    // Status 202 means not ready, even when the body holds a complete stream.
    QTest::newRow("202 with an id") << 202 << QByteArray(R"({"id":"j1","url":"/hls/j1.m3u8","offset":0,"audio":[],"selected_audio":0})")
                                    << "-" << false;
    QTest::newRow("200 with only the id") << 200 << QByteArray(R"({"id":"j1"})") << "-" << false;
    // An incomplete stream next to a usable id counts as not ready yet. The job has been started,
    // so the caller can still poll for it.
    QTest::newRow("200 with a stream lacking a field") << 200 << QByteArray(R"({"id":"j1","url":"/hls/j1.m3u8"})") << "-" << false;
    QTest::newRow("200 with an empty stream URL") << 200 << streamBody("") << "-" << false;
    QTest::newRow("absolute path on the account origin") << 200 << streamBody("/hls/j1/index.m3u8") << "/hls/j1/index.m3u8" << false;
    QTest::newRow("relative path against the origin") << 200 << streamBody("hls/j1.m3u8") << "/hls/j1.m3u8" << false;
    // A different port on the same host is accepted, so the comparison covers scheme and host but
    // not port.
    QTest::newRow("same host on another port") << 200 << streamBody("https://127.0.0.1:1/hls/x.m3u8") << "https://127.0.0.1:1/hls/x.m3u8" << false;
    QTest::newRow("another host") << 200 << streamBody("https://cdn.example.org/x.m3u8") << "response" << true;
    QTest::newRow("localhost is another host by name") << 200 << streamBody("https://localhost/x.m3u8") << "response" << true;
    QTest::newRow("another scheme") << 200 << streamBody("http://127.0.0.1/x.m3u8") << "response" << true;
    // The scheme is compared as the answer writes it.
    QTest::newRow("scheme HTTPS") << 200 << streamBody("HTTPS://127.0.0.1/hls/x.m3u8") << "response" << true;
    QTest::newRow("scheme Https") << 200 << streamBody("Https://127.0.0.1/hls/x.m3u8") << "response" << true;
    QTest::newRow("scheme https") << 200 << streamBody("https://127.0.0.1/hls/x.m3u8") << "https://127.0.0.1/hls/x.m3u8" << false;
    // The id was read before the URL turned out unusable, so there is a job to stop. Rows that
    // fail on the id have none, and nothing is stopped.
    QTest::newRow("not a URL") << 200 << streamBody("https://[bad/x") << "response" << true;
    QTest::newRow("no id") << 200 << QByteArray(R"({"url":"/hls/j1.m3u8"})") << "decoding" << false;
    QTest::newRow("id not text") << 202 << QByteArray(R"({"id":7})") << "decoding" << false;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "decoding" << false;
}

void TestServicePlayback::startReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, ready);
    QFETCH(bool, stopped);
    service->route("POST", "/api/play", FakeService::Response::json(body, status));
    service->route("DELETE", "/api/play/j1", FakeService::Response::json("{}"));

    // The jar is shared beyond this client, so the test adds its own cookie before the start and
    // takes it out again afterwards.
    QNetworkCookieJar *jar = AccountClient::sharedCookieJar();
    QNetworkCookie account("account", "a1");
    account.setDomain(QStringLiteral("127.0.0.1"));
    // A narrower path than `/api/play`, which makes it visible that the cookie is handed over with
    // its own path.
    account.setPath(QStringLiteral("/hls"));
    account.setSecure(true);
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addDays(1);
    account.setExpirationDate(expiry);
    QVERIFY(jar->insertCookie(account));
    const auto [started, error] = outcomeOf(client->start(variant("v1", "1080p"), std::nullopt, 0, std::nullopt, true));
    // Removed before the first check, because a failing check returns from the function and would
    // leave the cookie behind for later tests.
    jar->deleteCookie(account);

    if (ready == QLatin1String("response"))
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::response);
    else if (ready == QLatin1String("decoding"))
        QVERIFY2(errorAs<DecodingError>(error), qPrintable(describe(error)));
    else
        QVERIFY2(!error, qPrintable(describe(error)));
    if (started) {
        QCOMPARE(started->id, QStringLiteral("j1"));
        if (ready == QLatin1String("-")) {
            QVERIFY(!started->ready);
        } else {
            QVERIFY(started->ready);
            // Expected values that begin with a slash are completed with the service's origin,
            // which is not fixed in the table. Full URLs are compared as they stand.
            const QString expected = ready.startsWith(u'/') ? service->origin() + ready : ready;
            QCOMPARE(started->ready->url.toString(), expected);
            // The stream keeps the URL exactly as the service wrote it, such as `hls/j1.m3u8`,
            // next to the resolved one checked above.
            QCOMPARE(started->ready->stream.url, QJsonDocument::fromJson(body).object().value("url").toString());
            QCOMPARE(started->ready->stream.audio, QStringList{"fa"});
            // The account's cookies, whole, for the player to scope to the stream's host.
            QCOMPARE(started->ready->cookies.size(), 1);
            QCOMPARE(started->ready->cookies.first().name(), QByteArray("account"));
            QCOMPARE(started->ready->cookies.first().domain(), QStringLiteral("127.0.0.1"));
            QVERIFY(started->ready->cookies.first().isSecure());
            QCOMPARE(started->ready->cookies.first().path(), QStringLiteral("/hls"));
            QCOMPARE(started->ready->cookies.first().expirationDate().toSecsSinceEpoch(), expiry.toSecsSinceEpoch());
        }
    }

    const auto log = service->requests();
    // A refused stream costs exactly one request more than the start, the DELETE that keeps the
    // job from running on unused.
    QCOMPARE(log.size(), stopped ? 2 : 1);
    QCOMPARE(log.first().method, QByteArray("POST"));
    if (stopped) {
        QCOMPARE(log.last().method, QByteArray("DELETE"));
        QCOMPARE(log.last().target, QByteArray("/api/play/j1"));
    }
    QVERIFY(client->localJobs().isEmpty());
}

void TestServicePlayback::unusableOffsetSendsNothing_data()
{
    QTest::addColumn<double>("offset");
    // JSON has no way to write NaN or infinity, so such an offset cannot be put into the request
    // body.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
}

void TestServicePlayback::unusableOffsetSendsNothing()
{
    QFETCH(double, offset);
    const auto error = failureOf(client->start(variant("v1", "720p"), std::nullopt, offset, std::nullopt, true));
    MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::response);
    // The offset has to be refused before anything goes out; otherwise a job could be started that
    // the caller knows nothing about.
    QCOMPARE(service->requests().size(), 0);
}

void TestServicePlayback::hostileJobIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("usable");
    // Punctuation that is harmless within a path segment is allowed, and so are letters outside
    // ASCII, as the third row shows.
    QTest::newRow("ordinary") << "job-7_A.b~:@" << false << true;
    QTest::newRow("ordinary, local") << "local-9" << true << true;
    QTest::newRow("Persian letters") << QString::fromUtf8("\u06A9\u0627\u0631") << false << true;
    // Each of these could change the path a request goes to or cannot stand in it plainly: nothing
    // at all, dot segments, separators, an escape, and spaces or control characters, including the
    // non-breaking space and the Unicode line separator.
    const QStringList hostile{"", ".", "..", "a/b", "../versions", "a?b", "a#b", "a%2Fb", "a b", "a\tb", "a\nb",
                              QStringLiteral("a\u0001b"), QStringLiteral("a\u007Fb"), QStringLiteral("a\u00A0b"),
                              QStringLiteral("a\u2028b")};
    for (const QString &id : hostile) {
        // Writing the id as a JSON array escapes its control characters, so the row name stays
        // printable and shows where the id begins and ends.
        const QByteArray name = QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
        QTest::addRow("hosted %s", name.constData()) << id << false << false;
    }
    for (const QString &id : {QStringLiteral(".."), QStringLiteral("x/../../versions"), QStringLiteral("a b")}) {
        const QByteArray name = QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
        QTest::addRow("local %s", name.constData()) << id << true << false;
    }
}

void TestServicePlayback::hostileJobIds()
{
    QFETCH(QString, id);
    QFETCH(bool, local);
    QFETCH(bool, usable);
    QCOMPARE(Companion::isUsableJobId(id), usable);

    // Every other field is valid, so the id alone can be the reason for a refusal.
    const QJsonObject reply{{"id", id}, {"url", "/s.m3u8"}, {"offset", 0}, {"audio", QJsonArray{}}, {"selected_audio", 0}};
    std::exception_ptr error;
    if (local) {
        installCompanion(QJsonObject{{"POST /api/offline-play/" + kOfflineIdText + ".mkv", QJsonObject{{"status", 200}, {"body", reply}}}});
        error = failureOf(client->start(std::nullopt, offlineFile("mkv"), 0, std::nullopt, false));
    } else {
        service->route("POST", "/api/play", FakeService::Response::json(QJsonValue(reply)));
        error = failureOf(client->start(variant("v1", "720p"), std::nullopt, 0, std::nullopt, false));
    }
    if (usable) {
        QVERIFY2(!error, qPrintable(describe(error)));
        // A usable id is remembered as local only if the companion gave it out.
        QCOMPARE(client->localJobs().contains(id), local);
        return;
    }
    MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::response);
    QVERIFY(client->localJobs().isEmpty());
    // The start was the only request: nothing was stopped, polled or sent elsewhere.
    QCOMPARE(service->requests().size(), local ? 0 : 1);
    QCOMPARE(companionRequests().size(), local ? 1 : 0);

    // Handed back by a caller, such an id is never put into a request path either.
    const auto polled = failureOf(client->stream(id));
    MIRVELTA_EXPECT_ERROR(polled, MirveltaError::Kind::response);
    // `stop` does not report failures, so an unusable id ends it quietly. The unchanged count
    // below shows that nothing was sent.
    await(client->stop(id));
    QCOMPARE(service->requests().size(), local ? 0 : 1);
}

void TestServicePlayback::pollAnswers_data()
{
    QTest::addColumn<Replies>("replies"); // in order; the last one repeats
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("outcome"); // "ready", "timedOut", "decoding", "api"
    // Status 202 tells the poller to ask again. The row with 201 shows that being ready is not
    // tied to 200.
    const auto notReady = FakeService::Response::json("{}", 202);
    const auto ready = FakeService::Response::json(streamBody("/hls/j1.m3u8"));
    QTest::newRow("ready at once") << Replies{ready} << 1 << "ready";
    QTest::newRow("three not ready, then ready") << Replies{notReady, notReady, notReady, ready} << 4 << "ready";
    // Nine not-ready replies and then the stream: the tenth request is the last one allowed and
    // must still count. The next row shows ten not-ready replies ending in a timeout.
    QTest::newRow("ready at the tenth request") << (Replies(9, notReady) << ready) << 10 << "ready";
    QTest::newRow("ten not ready") << Replies{notReady} << 10 << "timedOut";
    QTest::newRow("201 is ready") << Replies{FakeService::Response::json(streamBody("/hls/j1.m3u8"), 201)} << 1 << "ready";
    // Once a reply is not a 202, a body that does not decode ends the polling at once. This is
    // stricter than `start`, which takes an incomplete stream as not ready.
    QTest::newRow("a stream that does not decode") << Replies{notReady, FakeService::Response::json(R"({"url":7})")} << 2 << "decoding";
    QTest::newRow("gone") << Replies{notReady, FakeService::Response::error(410, "expired")} << 2 << "api";
    QTest::newRow("stream on another host") << Replies{FakeService::Response::json(streamBody("https://cdn.example.org/x"))} << 1 << "response";
}

void TestServicePlayback::pollAnswers()
{
    QFETCH(Replies, replies);
    QFETCH(int, requests);
    QFETCH(QString, outcome);
    // As in `versionsAttempts`, all replies but the last are queued and the last one becomes the
    // standing route.
    for (qsizetype i = 0; i + 1 < replies.size(); ++i)
        service->enqueue("GET", "/api/play/j1", replies[i]);
    service->route("GET", "/api/play/j1", replies.last());

    const auto [stream, error] = outcomeOf(client->stream(QStringLiteral("j1")));
    const auto log = service->requests();
    QCOMPARE(log.size(), requests);
    // Each poll repeats the same target, and `wait=1` goes with every one.
    for (const auto &request : log) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/play/j1?wait=1"));
    }
    QVERIFY(clock->sleeps().isEmpty()); // the next poll goes out at once
    if (outcome == QLatin1String("ready")) {
        QVERIFY2(!error, qPrintable(describe(error)));
        QCOMPARE(stream->url.toString(), service->origin() + "/hls/j1.m3u8");
    } else if (outcome == QLatin1String("timedOut")) {
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::timedOut);
    } else if (outcome == QLatin1String("decoding")) {
        QVERIFY2(errorAs<DecodingError>(error), qPrintable(describe(error)));
    } else if (outcome == QLatin1String("response")) {
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::response);
    } else {
        const auto api = errorAs<MirveltaError>(error);
        // Both the status and the reason text from the error body have to reach the caller.
        QVERIFY2(api && api->isApi(410) && api->reason() == QLatin1String("expired"), qPrintable(describe(error)));
    }

    // A cancelled poll sends nothing more.
    service->clearRequests();
    CancelToken token;
    // Cancelled before the call, so the token must be looked at ahead of the first request and not
    // just between polls.
    token.cancel();
    const auto cancelled = failureOf(client->stream(QStringLiteral("j1"), token));
    QVERIFY2(errorAs<Cancelled>(cancelled), qPrintable(describe(cancelled)));
    QCOMPARE(service->requests().size(), 0);
}

void TestServicePlayback::stopNeverFails_data()
{
    QTest::addColumn<FakeService::Response>("reply");
    QTest::newRow("accepted") << FakeService::Response::json("{}");
    QTest::newRow("unknown job") << FakeService::Response::error(404, "no_such_job");
    QTest::newRow("server error") << FakeService::Response::error(500, "");
    FakeService::Response lost = FakeService::Response::json(QByteArray(100, ' '));
    lost.resetAfterBytes = 1;
    QTest::newRow("connection lost") << lost;
}

void TestServicePlayback::stopNeverFails()
{
    QFETCH(FakeService::Response, reply);
    service->route("DELETE", "/api/play/j1", reply);
    await(client->stop(QStringLiteral("j1")));
    const auto log = service->requests();
    // At least one request is required, not exactly one. If there are more, each must be the same
    // DELETE without a body.
    QVERIFY(!log.isEmpty());
    for (const auto &request : log) {
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.target, QByteArray("/api/play/j1"));
        QVERIFY(request.body.isEmpty());
    }
}

// ---------------------------------------------------------------------------------------------
// Jobs on the companion program

void TestServicePlayback::localJobsRunOnTheCompanion()
{
    // No variant and an offline file: this combination sends the job to the companion instead of
    // the hosted service.
    const PlaybackStart started = await(client->start(std::nullopt, offlineFile("MKV"), 42.5, 1, true));
    QCOMPARE(started.id, QStringLiteral("local-1"));
    QVERIFY(!started.ready); // the companion's start answer carries only the id
    QCOMPARE(client->localJobs(), QSet<QString>{"local-1"});

    auto posts = companionRequests("POST");
    QCOMPARE(posts.size(), 1);
    // The extension keeps its capitals in the path. The file is named there, so the body below has
    // no id, and its height is the 1080 used without a variant.
    QCOMPARE(posts.first().value("target").toString(), "/api/offline-play/" + kOfflineIdText + ".MKV");
    QCOMPARE(posts.first().value("body").toString(), QStringLiteral(R"({"offset":42.5,"height":1080,"audio":1,"announce":true})"));

    const ResolvedStream stream = await(client->stream(QStringLiteral("local-1")));
    // Read after the companion has been started, because its base address belongs to the running
    // process.
    const QUrl base = CompanionProbe::process(*client)->base();
    QCOMPARE(stream.url.toString(), base.toString() + "/stream/local-1/index.m3u8");
    QCOMPARE(stream.stream.url, QStringLiteral("/stream/local-1/index.m3u8"));
    QCOMPARE(stream.stream.audio, (QStringList{"fa", "en"}));
    // The companion session's own cookie, scoped as the companion set it.
    QCOMPARE(stream.cookies.size(), 1);
    QCOMPARE(stream.cookies.first().name(), QByteArray("mirvelta_desktop"));
    QCOMPARE(stream.cookies.first().path(), QStringLiteral("/"));
    QVERIFY(stream.cookies.first().isHttpOnly());

    await(client->stop(QStringLiteral("local-1")));
    // Stopping removes the id, so later calls with it would no longer go to the companion.
    QVERIFY(client->localJobs().isEmpty());
    QCOMPARE(companionRequests("GET").size(), 1);
    QCOMPARE(companionRequests("GET").first().value("target").toString(), QStringLiteral("/api/play/local-1?wait=1"));
    QCOMPARE(companionRequests("DELETE").size(), 1);
    QCOMPARE(companionRequests("DELETE").first().value("target").toString(), QStringLiteral("/api/play/local-1"));
    QCOMPARE(service->requests().size(), 0); // nothing of a local job reached the hosted service
}

void TestServicePlayback::offlineExtensions_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("usable");
    QTest::newRow("mp4") << "mp4" << true;
    // The extension is passed on as given, not turned to lower case.
    QTest::newRow("capitals kept") << "WebM" << true;
    QTest::newRow("empty") << "" << false;
    // The extension becomes part of the request path, so separators, dots, escapes and spaces are
    // refused.
    QTest::newRow("slash") << "mk/v" << false;
    QTest::newRow("dot segments") << "../../versions" << false;
    QTest::newRow("query") << "mkv?x=1" << false;
    QTest::newRow("fragment") << "mkv#x" << false;
    QTest::newRow("escape") << "mkv%2F" << false;
    QTest::newRow("space") << "mk v" << false;
    QTest::newRow("too long") << QString(17, QLatin1Char('m')) << false;
}

void TestServicePlayback::offlineExtensions()
{
    QFETCH(QString, extension);
    QFETCH(bool, usable);
    const auto error = failureOf(client->start(std::nullopt, offlineFile(extension), 0, std::nullopt, false));
    if (!usable) {
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::response);
        QVERIFY(client->localJobs().isEmpty());
        // The check comes before any request, so neither the companion nor the hosted service
        // hears of the file.
        QCOMPARE(companionRequests().size(), 0);
        QCOMPARE(service->requests().size(), 0);
        return;
    }
    QVERIFY2(!error, qPrintable(describe(error)));
    QCOMPARE(companionRequests("POST").first().value("target").toString(), "/api/offline-play/" + kOfflineIdText + "." + extension);
    QCOMPARE(client->localJobs().size(), 1);
}

void TestServicePlayback::localStreamOnAnotherHostStopsTheJob()
{
    // This start answer already carries a stream, unlike the one the companion gives by default,
    // and its host is refused. The DELETE entry answers the stop that `start` then sends by
    // itself.
    installCompanion(QJsonObject{
        {"POST /api/offline-play/" + kOfflineIdText + ".mkv",
         QJsonObject{{"status", 200}, {"body", QString::fromLatin1(streamBody("http://localhost:%PORT%/s.m3u8", "job-x"))}}},
        {"DELETE /api/play/job-x", QJsonObject{{"status", 200}, {"body", QJsonObject{}}}},
    });
    const auto error = failureOf(client->start(std::nullopt, offlineFile("mkv"), 0, std::nullopt, false));
    MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::response);
    const auto log = companionRequests();
    // The start and its stop, in that order. The caller gets only an error and no id, so it could
    // not stop the job itself.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.last().value("method").toString(), QStringLiteral("DELETE"));
    QCOMPARE(log.last().value("target").toString(), QStringLiteral("/api/play/job-x"));
    QVERIFY(client->localJobs().isEmpty());
    QCOMPARE(service->requests().size(), 0);
}

void TestServicePlayback::failingLocalStopStillForgetsTheJob()
{
    // The companion refuses the stop with a 500, yet `stop` must return normally and drop the id
    // all the same.
    installCompanion(QJsonObject{{"DELETE /api/play/local-1", QJsonObject{{"status", 500}, {"body", QJsonObject{{"error", "boom"}}}}}});
    await(client->start(std::nullopt, offlineFile("mkv"), 0, std::nullopt, false));
    QCOMPARE(client->localJobs(), QSet<QString>{"local-1"});
    await(client->stop(QStringLiteral("local-1")));
    QVERIFY(client->localJobs().isEmpty());
    QCOMPARE(companionRequests("DELETE").size(), 1);
    // The job no longer routes to the companion.
    service->route("DELETE", "/api/play/local-1", FakeService::Response::json("{}"));
    // The id is no longer in the local set, so this second stop goes to the hosted service. The
    // companion's count stays at the one DELETE from before.
    await(client->stop(QStringLiteral("local-1")));
    QCOMPARE(service->count("DELETE", "/api/play/local-1"), 1);
    QCOMPARE(companionRequests("DELETE").size(), 1);
}

// Runs on a QCoreApplication, which gives network traffic and coroutines their event loop without
// needing a display. The moc include below is required because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestServicePlayback)
#include "tst_service_playback.moc"
