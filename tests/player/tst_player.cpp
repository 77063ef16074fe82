// The player model with a real engine (no video or audio output) against the fake catalogue service
// over HTTPS on loopback: sessions and their stream jobs, the item's readiness and media selection,
// and the commands. Checked on the player's properties and the service's request log; the
// readiness watchdog sleeps on a manual clock the tests advance.
#include "PlayerPeers.h"
#include "PlayerTexts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;
using Response = FakeService::Response;

namespace {

// Every playback request in these tests goes through this path: a POST to it starts a job, and the
// paths below it, such as "/api/play/job-1", take the GET polls for that job and the DELETE that
// stops it.
const QString kStart = QStringLiteral("/api/play");

// The defaults describe one ordinary version, so a test spells out just the fields its outcome
// depends on.
Variant version(const QString &id, const QString &quality = QStringLiteral("1080p"),
                const QString &label = QStringLiteral("Film.1080p.WEB-DL"), const QString &provider = QStringLiteral("p1"))
{
    Variant v;
    v.id = id;
    v.provider = provider;
    v.quality = quality;
    v.format = QStringLiteral("mkv");
    v.label = label;
    return v;
}

// A file that cannot be opened gives empty bytes instead of a failure, which is why callers verify
// the clip's path before they serve it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stream description as the service sends it.
QJsonObject stream(const QString &job, const QString &url, double offset = 0, double duration = 6)
{
    // "offset" places the stream inside the title: offset 600 with duration 3000 covers 600 to
    // 3600 s, whatever the length of the clip behind the url. The default duration of 6 matches
    // the clip from initTestCase. With "selected_audio" 0, a later setAudio(0) asks for what is
    // already chosen.
    return QJsonObject{{QStringLiteral("id"), job},
                       {QStringLiteral("url"), url},
                       {QStringLiteral("offset"), offset},
                       {QStringLiteral("duration"), duration},
                       {QStringLiteral("audio"), QJsonArray{QStringLiteral("فارسی"), QStringLiteral("English")}},
                       {QStringLiteral("selected_audio"), 0}};
}

// A start answered in one round trip: the url is there at once, unlike the 202 replies with only
// an id that make the player poll for it.
Response started(const QString &job, const QString &url = QStringLiteral("/media/clip.mp4"), double offset = 0,
                 double duration = 6)
{
    return Response::json(QJsonValue(stream(job, url, offset, duration)));
}

// A body that is not a JSON object, or lacks the field, reads as 0, false or an empty string
// through the toX() calls in the tests.
QJsonObject body(const FakeService::Request &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

// One fake service and one clip serve all the tests. Each test overrides the routes it cares
// about, and init() puts the start and job routes back before the next one, so a test can rely on
// those defaults but not on anything an earlier test set up.
class TestPlayer : public QObject {
    Q_OBJECT

    PlayerPeers peers;
    // Used in two ways: its bytes are served at /media/clip.mp4 for streams, and the path itself
    // is the source of the offline files.
    QString m_clip;

    // Builds either a catalogue player or an offline one. The engine is real but has no outputs,
    // so positions, tracks and readiness come from actual decoding.
    std::unique_ptr<Player> makePlayer(QList<Variant> variants = {version(QStringLiteral("v1"))},
                                       std::optional<OfflineFile> file = std::nullopt)
    {
        PlaybackEngine::Options options;
        options.video = false;
        options.audio = false;
        std::optional<Title> title;
        std::optional<Variant> current;
        // An offline player gets neither a title nor a current version, so the file is all it has
        // to go by; vanishedOfflineFileShowsItsText depends on that.
        if (!file) {
            Title t;
            t.title = QStringLiteral("Heat");
            t.type = Kind::movie;
            t.sources = {Source{QStringLiteral("digimoviez"), QStringLiteral("42")}};
            title = t;
            // value(0) gives a default-made version for an empty list, where indexing would be out
            // of range.
            current = variants.value(0);
        }
        return std::make_unique<Player>(peers.api.get(), title, current, variants, file, Player::ProgressCallback(),
                                        Player::EditionCallback(), new PlaybackEngine(options));
    }

    // The wait ends on an error as well, so a failed session returns false at once instead of
    // using up the whole timeout; the second check is what tells the two endings apart.
    static bool ready(Player &p, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return !p.loading() || p.hasError(); }, ms) && !p.hasError();
    }

    // Counts the stops the service received for one job. A stop goes out asynchronously, so an
    // expected one is awaited with QTRY_COMPARE and an unwanted one is looked for after a pause.
    int deletes(const QString &job) const { return peers.service->count("DELETE", kStart + QLatin1Char('/') + job); }

    // The extension decides the path taken, not the bytes: the same clip named "mov" or "mp4"
    // plays from disk without a job, while "mkv" goes through a start request to the service.
    static OfflineFile offline(const QString &extension, const QString &source)
    {
        return offlineCopy(source, QStringLiteral("Here"), extension);
    }

private slots:
    void initTestCase()
    {
        // A skip raised here skips every test of the class, as the shared clip could not be made.
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        // A home of its own: tests that run beside this one keep their offline folders apart.
        QVERIFY(peers.setUpPeers());
        // The length has to agree with the default duration in stream(), since tests compare the
        // player's duration and positions with 6 s.
        ClipSpec spec;
        spec.seconds = 6;
        m_clip = TestMedia::make(peers.dir.path(), spec);
        QVERIFY(!m_clip.isEmpty());
        // Registered once for the whole run; init() leaves the media routes alone.
        peers.service->serveBytes(QStringLiteral("/media/clip.mp4"), readAll(m_clip), "video/mp4");
    }

    // Runs before every test and every data row. The log is emptied so that counts start from
    // zero, and the start route is set again because many tests replace it. The 204 for any method
    // answers the stops of both job ids.
    void init()
    {
        peers.service->clearRequests();
        peers.service->route("POST", kStart, started(QStringLiteral("job-1")));
        peers.service->route("*", QStringLiteral("/api/play/job-1"), Response::empty(204));
        peers.service->route("*", QStringLiteral("/api/play/job-2"), Response::empty(204));
    }

    void nonFiniteStartsChangeNothing()
    {
        auto player = makePlayer();
        // The first argument is the position in the title, the second is autoplay, and the fourth
        // asks for the opening and is sent as "announce" in the start request.
        player->startSession(qQNaN(), true, true, false, true);
        player->startSession(qInf(), true, true, false, true);
        // A start sent by mistake would arrive asynchronously; the pause gives it time to reach
        // the log before zero is checked.
        QTest::qWait(100);
        QCOMPARE(peers.service->count("POST", kStart), 0);
        QCOMPARE(player->position(), 0.0);
        // A negative start is finite and so is accepted, but clamped: -4 goes out as offset 0.
        player->startSession(-4, true, true, false, true);
        QVERIFY(ready(*player));
        const auto starts = peers.service->requests("POST", kStart);
        QCOMPARE(starts.size(), 1);
        QCOMPARE(body(starts.first()).value(QStringLiteral("offset")).toDouble(), 0.0);
        QCOMPARE(body(starts.first()).value(QStringLiteral("announce")).toBool(), false);
        QCOMPARE(player->job(), std::optional<QString>(QStringLiteral("job-1")));
        // The stream's own description gives the duration and the audio labels.
        QCOMPARE(player->duration(), 6.0);
        QCOMPARE(player->audio(), QStringList({QStringLiteral("فارسی"), QStringLiteral("English")}));
        QTRY_VERIFY(player->playing());
        QTRY_VERIFY(player->position() > 0.3);
        player->close();
        QTRY_COMPARE(deletes(QStringLiteral("job-1")), 1);
        // The job is forgotten on the player's side too, so a further close has nothing left to
        // stop.
        QVERIFY(!player->job());
    }

    void aStreamStartingLaterInTheTitle()
    {
        // This stream covers 600 to 3600 s of the title, though the clip behind it holds only 6 s.
        peers.service->route("POST", kStart, started(QStringLiteral("job-1"), QStringLiteral("/media/clip.mp4"), 600, 3000));
        auto player = makePlayer();
        player->startSession(600, true, true, false, true);
        QVERIFY(ready(*player));
        // The position is title time, the stream's offset plus the clip's own time: 0.2 s into the
        // clip reads 600.2. The upper bound below would catch the offset being added twice, which
        // would read about 1200.
        QTRY_VERIFY(player->position() > 600.2);
        QVERIFY(player->position() < 610);
        // Outside what the stream holds: a new job at the target; inside: the same job.
        player->seek(602);
        // 602 lies within 600 to 3600, so the seek moves 2 s into the clip already open and the
        // start count stays at one.
        QCOMPARE(player->position(), 602.0);
        QCOMPARE(peers.service->count("POST", kStart), 1);
        player->seek(100);
        // 100 lies before the stream's first second, so the player goes back to loading and needs
        // a new job, started at offset 100, while the old one is stopped.
        QVERIFY(player->loading());
        QTRY_COMPARE(peers.service->count("POST", kStart), 2);
        QCOMPARE(body(peers.service->requests("POST", kStart).last()).value(QStringLiteral("offset")).toDouble(), 100.0);
        QTRY_COMPARE(deletes(QStringLiteral("job-1")), 1);
        player->close();
    }

    // The first session's start answers only after the second began: whatever it brings, the
    // second session's job is the one kept.
    void backToBackSessionsKeepTheSecondJob()
    {
        // The fake tells the two starts apart by "announce", which only the first session asks
        // for. The 400 ms delay makes the first answer arrive after the second one.
        peers.service->route("POST", kStart, [](const FakeService::Request &r) {
            const bool first = body(r).value(QStringLiteral("announce")).toBool();
            Response reply = started(first ? QStringLiteral("job-1") : QStringLiteral("job-2"));
            reply.delayMs = first ? 400 : 0;
            return reply;
        });
        auto player = makePlayer();
        player->startSession(0, true, true, true, true);
        // The second session may begin only once the first start has reached the service;
        // otherwise there might be no late answer to test.
        QTRY_COMPARE(peers.service->count("POST", kStart), 1);
        player->startSession(0, true, true, false, true);
        QVERIFY(ready(*player));
        // Outlasts the 400 ms delay, so the late answer has had its chance to replace job-2 before
        // the job is checked.
        QTest::qWait(500);
        QCOMPARE(player->job(), std::optional<QString>(QStringLiteral("job-2")));
        QCOMPARE(deletes(QStringLiteral("job-2")), 0);
        // Zero or one stop both pass: what matters is that job-1 is not kept and is not stopped
        // twice.
        QVERIFY(deletes(QStringLiteral("job-1")) <= 1);
        player->close();
        QTRY_COMPARE(deletes(QStringLiteral("job-2")), 1);
    }

    // The service still holds the previous job: one more start once its stop is through.
    void busyAfterChangingTheAudio_data()
    {
        QTest::addColumn<bool>("busyTwice");
        QTest::newRow("second start plays") << false;
        QTest::newRow("second start busy too") << true;
    }
    void busyAfterChangingTheAudio()
    {
        QFETCH(bool, busyTwice);
        auto player = makePlayer();
        player->startSession(0, true, true, true, true);
        QVERIFY(ready(*player));
        // The slow answer leaves the old job's stop pending while the first new start is refused,
        // which is the situation the refusal describes.
        Response slowStop = Response::empty(204);
        slowStop.delayMs = 300;
        peers.service->route("DELETE", QStringLiteral("/api/play/job-1"), slowStop);
        // Queued answers are used up first, one per request, and the route answers after them.
        // With one queued, the starts get 429 and then job-2; with two, both get 429 and job-2 is
        // never handed out.
        peers.service->enqueue("POST", kStart, Response::error(429, "previous_playback_closing"));
        if (busyTwice)
            peers.service->enqueue("POST", kStart, Response::error(429, "previous_playback_closing"));
        peers.service->route("POST", kStart, started(QStringLiteral("job-2")));
        // Drops the session's first start from the log, so the counts and the order below cover
        // the audio change alone. The queued answers stay.
        peers.service->clearRequests();

        player->setAudio(0); // the current choice: nothing
        QTest::qWait(100);
        QCOMPARE(peers.service->count("POST", kStart), 0);
        player->setAudio(1);
        QTRY_VERIFY(!player->loading() || player->hasError());
        // Leaves time for a third start to show up, which the exact order below would then reject.
        QTest::qWait(200);
        const QList<FakeService::Request> log = peers.service->requests();
        // Only starts and stops are compared; the engine's own GETs for the clip fall in between
        // at no fixed place.
        QList<QByteArray> order;
        for (const FakeService::Request &r : log)
            if (r.method == "POST" || r.method == "DELETE")
                order << r.method;
        // The old job's stop goes out with the new start; the retry follows once it was answered.
        QCOMPARE(order, (QList<QByteArray>{"DELETE", "POST", "POST"}));
        const auto starts = peers.service->requests("POST", kStart);
        QCOMPARE(body(starts.first()).value(QStringLiteral("audio")).toInt(), 1);
        // The session began with the opening asked for, yet the start that follows the busy answer
        // leaves it out.
        QCOMPARE(body(starts.last()).value(QStringLiteral("announce")).toBool(), false);
        // A second refusal ends the attempt: its text is shown and no third start is made.
        if (busyTwice) {
            QCOMPARE(player->errorText(), QStringLiteral("پخش قبلی در حال بسته شدن است. چند ثانیهٔ دیگر دوباره امتحان کنید."));
        } else {
            QVERIFY(!player->hasError());
            QCOMPARE(player->job(), std::optional<QString>(QStringLiteral("job-2")));
        }
        player->close();
    }

    void refusals_data()
    {
        // The first two rows share status 429 and differ in the error code alone, so the text has
        // to be chosen by the code.
        QTest::addColumn<Response>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("download limit, no retry")
            << Response::error(429, "download_limit") << QStringLiteral("تعداد دانلودهای همزمان به سقف رسید. کمی بعد دوباره امتحان کنید.");
        QTest::newRow("busy without a previous job")
            << Response::error(429, "busy") << QStringLiteral("پخش قبلی در حال بسته شدن است. چند ثانیهٔ دیگر دوباره امتحان کنید.");
        QTest::newRow("playback failed")
            << Response::error(500, "playback_failed") << QStringLiteral("پخش این نسخه شروع نشد. کیفیت یا نسخهٔ دیگری را امتحان کنید.");
    }
    void refusals()
    {
        QFETCH(Response, reply);
        QFETCH(QString, text);
        // Set as the route and not queued, so a retry would be refused as well and would show in
        // the count of starts.
        peers.service->route("POST", kStart, reply);
        auto player = makePlayer();
        player->startSession(0, true, true, false, true);
        QTRY_VERIFY(player->hasError());
        QCOMPARE(player->errorText(), text);
        QVERIFY(!player->loading());
        // Even "busy" gets no second start here: this player has no earlier job whose stop it
        // could wait for.
        QCOMPARE(peers.service->count("POST", kStart), 1);
        QVERIFY(!player->job());
    }

    // Ten answers of "not ready yet": the job is stopped and the start reported as too slow.
    void aStreamThatNeverComes()
    {
        // A 202 with an id but no url: the job exists, so it can be polled and must later be
        // stopped, but there is nothing to play yet.
        peers.service->route("POST", kStart, Response::json(QJsonValue(QJsonObject{{QStringLiteral("id"), QStringLiteral("job-1")}}), 202));
        peers.service->route("GET", QStringLiteral("/api/play/job-1"), Response::json(QJsonValue(QJsonObject{}), 202));
        auto player = makePlayer();
        player->startSession(0, true, true, false, true);
        // The start and all ten polls have to fit in, hence a limit well above the 5 s that
        // QTRY_VERIFY allows by default.
        QTRY_VERIFY_WITH_TIMEOUT(player->hasError(), 15000);
        QCOMPARE(peers.service->count("GET", QStringLiteral("/api/play/job-1")), 10);
        QTRY_COMPARE(deletes(QStringLiteral("job-1")), 1);
        QCOMPARE(player->errorText(), QStringLiteral("شروع پخش طول کشید. نسخهٔ دیگری را امتحان کنید."));
    }

    // The opening could not be mixed in: once more from the same point, without it.
    void openingMixFailedRestartsWithoutIt()
    {
        // Only the first start fails; the second falls through to the route from init() and gets
        // job-1.
        peers.service->enqueue("POST", kStart, Response::error(502, "opening_mix_failed"));
        auto player = makePlayer();
        player->startSession(0, true, true, true, true);
        QVERIFY(ready(*player));
        const auto starts = peers.service->requests("POST", kStart);
        QCOMPARE(starts.size(), 2);
        // The two starts differ in "announce", true and then false; without that change the
        // restart would ask for the same failing mix again.
        QCOMPARE(body(starts.at(0)).value(QStringLiteral("announce")).toBool(), true);
        QCOMPARE(body(starts.at(1)).value(QStringLiteral("announce")).toBool(), false);
        player->close();
    }

    // The service no longer knows the version: the same one is found in a fresh list, by label and
    // provider before playback order.
    void vanishedVersionIsFoundAgain()
    {
        // Quality, label and provider all matter for the match below, so each is given a value of
        // its own.
        const Variant gone = version(QStringLiteral("old"), QStringLiteral("1080p"), QStringLiteral("Heat.1080p.x265"), QStringLiteral("p2"));
        peers.service->enqueue("POST", kStart, Response::error(410, "gone"));
        // Each wrong choice tests one rule: "first" leads the list but has another label and
        // provider, and "other" has the right label and provider but is 720p. Only "same" agrees
        // with the vanished version in all three.
        const QByteArray variants =
            R"({"variants":[)"
            R"({"id":"first","provider":"p1","quality":"1080p","format":"mkv","label":"Heat.1080p.WEB-DL"},)"
            R"({"id":"same","provider":"p2","quality":"1080p","format":"mkv","label":"Heat.1080p.x265"},)"
            R"({"id":"other","provider":"p2","quality":"720p","format":"mkv","label":"Heat.1080p.x265"}],)"
            R"("metadata":{"imdb_id":"tt1"}})";
        peers.service->route("POST", QStringLiteral("/api/versions"), Response::json(variants));
        auto player = makePlayer({gone});
        player->startSession(0, true, true, false, true);
        QVERIFY2(ready(*player), qPrintable(player->errorText()));
        QCOMPARE(peers.service->count("POST", QStringLiteral("/api/versions")), 1);
        const auto starts = peers.service->requests("POST", kStart);
        QCOMPARE(starts.size(), 2);
        QCOMPARE(body(starts.last()).value(QStringLiteral("id")).toString(), QStringLiteral("same"));
        // The replacement becomes the player's current version, not just the id of one request.
        QCOMPARE(player->variant()->id, QStringLiteral("same"));
        player->close();
    }

    // An offline file that the service's job refuses as gone has no version to look for.
    void vanishedOfflineFileShowsItsText()
    {
        // Every start is refused, and the "mkv" extension is what sends this offline file to the
        // service at all.
        peers.service->route("POST", kStart, Response::error(410, "gone"));
        auto player = makePlayer({}, offline(QStringLiteral("mkv"), m_clip));
        player->startSession(0, true, true, false, true);
        QTRY_VERIFY(player->hasError());
        QCOMPARE(peers.service->count("POST", QStringLiteral("/api/versions")), 0);
    }

    void qualityFilter()
    {
        // The odd spellings are deliberate input: "1080P " has a capital and a trailing space and
        // still counts as 1080p. Only 480p is dropped; an empty quality and 4K stay, and the order
        // is kept.
        auto player = makePlayer({version("a", "1080P "), version("b", "720p"), version("c", "480p"), version("d", ""),
                                  version("e", "4K")});
        QStringList ids;
        for (const Variant &v : player->variants())
            ids << v.id;
        QCOMPARE(ids, QStringList({"a", "b", "d", "e"}));
    }

    void directPlay_data()
    {
        // "at" is the start position in seconds; "sought" tells whether the engine should already
        // stand near it when the item becomes ready.
        QTest::addColumn<double>("at");
        QTest::addColumn<bool>("sought");
        QTest::newRow("from the start") << 0.0 << false;
        QTest::newRow("from a resume point") << 3.5 << true;
    }
    void directPlay()
    {
        QFETCH(double, at);
        QFETCH(bool, sought);
        auto player = makePlayer({}, offline(QStringLiteral("mov"), m_clip));
        player->startSession(at, true, true, false, true);
        QVERIFY(ready(*player));
        // A "mov" on disk needs no job, so nothing may be asked of the service, neither here nor
        // for the resume point.
        QCOMPARE(peers.service->count("POST", kStart), 0);
        QVERIFY(!player->job());
        // Sought before it plays.
        QCOMPARE(player->av()->time() >= 3.0, sought);
        QTRY_VERIFY(player->playing());
        // Played from disk, the item's own duration stands.
        QTRY_VERIFY(std::abs(player->duration() - 6.0) < 0.5);
        player->close();
    }

    // An item that is not ready in 18 s fails; one that is ready sooner plays on.
    void readinessWatchdog()
    {
        // The job starts normally but its media never answers, so the item gets neither data nor
        // an error and only the watchdog can end the wait.
        Response stalled;
        stalled.stall = true;
        peers.service->route("GET", QStringLiteral("/media/stalled.mp4"), stalled);
        peers.service->route("POST", kStart, started(QStringLiteral("job-1"), QStringLiteral("/media/stalled.mp4")));
        auto player = makePlayer();
        player->startSession(0, true, true, false, true);
        QTRY_COMPARE(player->job(), std::optional<QString>(QStringLiteral("job-1")));
        // The watchdog must already be asleep on the manual clock, or the advance would pass
        // before its wait began and not count towards the 18 s.
        QVERIFY(peers.clock->waitForSleepers());
        peers.clock->advance(17'000);
        // One second short of the limit, still waiting; the next advance makes it exactly 18 s.
        QVERIFY(player->loading() && !player->hasError());
        peers.clock->advance(1'000);
        // The session recovers once, with the same source; the recovered one fails for good.
        QTRY_COMPARE(peers.service->count("POST", kStart), 2);
        QVERIFY(player->loading() && !player->hasError());
        // The recovered session has a watchdog of its own, counting from zero, so it needs the
        // full 18 s again.
        QVERIFY(peers.clock->waitForSleepers());
        peers.clock->advance(18'000);
        QTRY_VERIFY(player->hasError());
        QCOMPARE(player->errorText(), QStringLiteral("این ویدیو باز نشد. نسخهٔ دیگری را امتحان کنید."));
        QVERIFY(!player->playing());
        // The route hands out the same id both times, so the two sessions' stops add up under
        // job-1.
        QTRY_COMPARE(deletes(QStringLiteral("job-1")), 2);

        peers.service->route("POST", kStart, started(QStringLiteral("job-2")));
        player->retry();
        QVERIFY(ready(*player));
        // The full limit passes again after readiness; a watchdog left running would now fail an
        // item that plays.
        peers.clock->advance(18'000);
        QTest::qWait(100);
        QVERIFY(!player->hasError());
        player->close();
    }

    // Autoplay off: the item fills its buffer muted, reads as not playing, and stops at readiness.
    void primingWithoutAutoplay()
    {
        auto player = makePlayer();
        player->startSession(0, false, true, false, true);
        // Having the job means the session is under way but not yet ready, which is when the
        // priming mute applies.
        QTRY_VERIFY(player->job().has_value());
        QVERIFY(player->av()->isMuted());
        // The listener's wish is taken but not passed to the engine during priming, as the
        // buffering would otherwise be heard. It takes effect once the item is ready.
        player->setMuted(false);
        QVERIFY(player->av()->isMuted());
        QVERIFY(!player->playing());
        QVERIFY(ready(*player));
        QVERIFY(!player->playing());
        QTRY_VERIFY(!player->av()->isMuted());
        // Time for a late start of playback to show itself; the engine must really be paused, not
        // just reported so.
        QTest::qWait(300);
        QVERIFY(!player->playing());
        QCOMPARE(player->av()->timeControl(), PlaybackEngine::TimeControl::paused);
        player->toggle();
        QTRY_VERIFY(player->playing());
        player->toggle();
        QTRY_VERIFY(!player->playing());
        QVERIFY(!player->requestedAutoplay());
        player->close();
    }

    void subtitles_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<int>("defaultTrack");
        QTest::addColumn<int>("chosen"); // track id; 0 none
        // "defaultTrack" counts from 0 and track ids from 1. Here the default is "eng" (index 0,
        // id 1), yet "per" (index 1, id 2) is chosen: Persian goes before the default, and "fas"
        // loses only by coming later.
        QTest::newRow("the first Persian") << QStringList{"eng", "per", "fas"} << 0 << 2;
        // Without Persian the default decides: index 1 is "ger", which has id 2.
        QTest::newRow("no Persian: the default") << QStringList{"eng", "ger"} << 1 << 2;
        QTest::newRow("no Persian, no default") << QStringList{"eng"} << -1 << 0;
    }
    void subtitles()
    {
        QFETCH(QStringList, languages);
        QFETCH(int, defaultTrack);
        QFETCH(int, chosen);
        ClipSpec spec;
        spec.form = ClipSpec::Form::mkv;
        spec.seconds = 4;
        spec.subtitles = languages;
        spec.defaultSubtitle = defaultTrack;
        // "defaultTrack" is 0, 1 and -1 across the rows, so it also gives each row a folder and a
        // route of its own.
        const QString clip = TestMedia::make(peers.dir.path() + QStringLiteral("/subs-") + QString::number(defaultTrack), spec);
        QVERIFY(!clip.isEmpty());
        const QString path = QStringLiteral("/media/subs%1.mkv").arg(defaultTrack);
        peers.service->serveBytes(path, readAll(clip), "video/x-matroska");
        peers.service->route("POST", kStart, started(QStringLiteral("job-1"), path));
        auto player = makePlayer();
        // Autoplay is off so that the 4 s clip does not run to its end while the tracks are
        // checked.
        player->startSession(0, false, true, false, true);
        QVERIFY(ready(*player));
        QTRY_VERIFY2(player->hasCaptions(), qPrintable(QString::number(player->av()->subtitleTracks().size())));
        QCOMPARE(player->captions()->size(), languages.size());
        // No selection is read as 0, the same value selectCaption() takes for "off".
        QCOMPARE(player->selectedCaption() ? player->selectedCaption()->id : 0, chosen);
        QCOMPARE(player->captionsOff(), chosen == 0);
        // The player's choice reaches the engine a little later, so the engine's side is awaited.
        QTRY_COMPARE(player->av()->selectedSubtitle(), chosen);
        QVERIFY(player->nativeAudio() && player->nativeAudio()->size() == 2);

        // Turned off, they stay off in the next session.
        player->selectCaption(0);
        player->startSession(0, false, true, false, true);
        QVERIFY(ready(*player));
        QTRY_VERIFY(player->hasCaptions());
        // In the first two rows the choice by language or default would select track 2 again; the
        // listener's "off" has to win over it.
        QVERIFY(!player->selectedCaption());
        QVERIFY(player->captionsOff());
        player->close();
    }

    // A downloaded file carries its subtitles beside it: played from disk, they join its own
    // tracks and show by default.
    void offlineSideSubtitles()
    {
        ClipSpec spec;
        spec.seconds = 6;
        // With no tracks inside the clip, the single caption found below can only come from the
        // side file.
        spec.subtitles.clear();
        const QString clip = TestMedia::make(peers.dir.path() + QStringLiteral("/bare"), spec);
        QVERIFY(!clip.isEmpty());
        OfflineFile file = offline(QStringLiteral("mp4"), clip);
        // The name must be set before subtitlePath() is asked for, as the path is dereferenced on
        // the next line.
        file.subtitleFileName = file.id.toString(QUuid::WithoutBraces) + QStringLiteral(".vtt");
        QFile side(*file.subtitlePath());
        QVERIFY(side.open(QIODevice::WriteOnly));
        side.write(TestMedia::subtitleText(QStringLiteral("per"), 6, true));
        // Closing flushes the text to disk before the player opens it.
        side.close();
        auto player = makePlayer({}, file);
        player->startSession(0, false, true, false, true);
        QVERIFY(ready(*player));
        QTRY_VERIFY(player->hasCaptions());
        QCOMPARE(player->captions()->size(), 1);
        QVERIFY(player->selectedCaption());
        QVERIFY(!player->captionsOff());
        // The side track is shown under the plain word for "subtitle", not under a language.
        QCOMPARE(PlayerTexts::subtitleName(*player->selectedCaption()), QStringLiteral("زیرنویس"));
        QTRY_COMPARE(player->av()->selectedSubtitle(), player->selectedCaption()->id);

        // Only a recorded side file joins: one lying there unrecorded stays out.
        file.subtitleFileName.reset();
        // The side file is still on disk; only the record of it is gone from this second player's
        // copy.
        auto bare = makePlayer({}, file);
        bare->startSession(0, false, true, false, true);
        QVERIFY(ready(*bare));
        QTest::qWait(300);
        QVERIFY(!bare->hasCaptions());
        bare->close();
        player->close();
    }

    void seeksAndTheEnd()
    {
        auto player = makePlayer({}, offline(QStringLiteral("mp4"), m_clip));
        player->startSession(0, true, true, false, true);
        QVERIFY(ready(*player));
        // The duration comes from the item itself when played from disk, so it is awaited before
        // the limits are worked out from it.
        QTRY_VERIFY(player->duration() > 5.5);
        const double d = player->duration();
        player->seek(-3);
        QCOMPARE(player->position(), 0.0);
        player->seek(5000);
        // A seek past the end stops a quarter second short: with a duration of 6.0, 5000 becomes
        // 5.75. Playback then runs out by itself, which the next step waits for.
        QCOMPARE(player->position(), d - 0.25);
        QTRY_VERIFY(!player->playing());
        // At the end, play starts over from the beginning.
        QTRY_VERIFY(player->av()->ended());
        // The engine must have reported the end first; the start-over depends on it. A position
        // below 2 shows that playback did not resume near 5.75.
        player->toggle();
        QTRY_VERIFY(player->playing());
        QTRY_VERIFY(player->position() < 2);
        player->seek(qQNaN());
        // A NaN target must not reach the position, where it would spoil every later comparison.
        QVERIFY(std::isfinite(player->position()));
        // Closing twice, and closing with no job, asks the service for nothing.
        QTest::qWait(200);
        // Counts stops for any job, since this player should never have had one.
        const auto stops = [this] {
            int n = 0;
            for (const FakeService::Request &r : peers.service->requests())
                n += r.method == "DELETE";
            return n;
        };
        const int before = stops();
        player->close();
        player->close();
        QTest::qWait(200);
        QCOMPARE(stops(), before);
    }

    void closingWhileLoadingStopsTheJobOnce()
    {
        // The id alone puts the player in the middle of loading with a job to stop, and the 2 s
        // poll answer below keeps it there while it is closed.
        Response slow = Response::json(QJsonValue(QJsonObject{{QStringLiteral("id"), QStringLiteral("job-1")}}), 202);
        peers.service->route("POST", kStart, slow);
        Response waitLong = Response::json(QJsonValue(QJsonObject{}), 202);
        waitLong.delayMs = 2000;
        peers.service->route("GET", QStringLiteral("/api/play/job-1"), waitLong);
        auto player = makePlayer();
        player->startSession(0, true, true, false, true);
        QTRY_VERIFY(player->job().has_value());
        player->close();
        QTRY_COMPARE(deletes(QStringLiteral("job-1")), 1);
        // A second stop, sent by the abandoned loading as well as by close(), would arrive within
        // this pause.
        QTest::qWait(300);
        QCOMPARE(deletes(QStringLiteral("job-1")), 1);
        // Closing during loading is not a failure, so no error may be left behind.
        QVERIFY(!player->hasError());
    }
};

// Runs on a QCoreApplication without a GUI, which is enough as nothing here opens a window.
QTEST_GUILESS_MAIN(TestPlayer)
#include "tst_player.moc"
