// The probe with its refresh and backoff ladders, and the transfer coordinator's shared clip
// refresh, against the fake service over HTTPS. Both run on a thread of their own, as in a run,
// and reach the service client on the main thread; every backoff sleeps on the manual clock.
#include "Companion.h"
#include "DownloadFixtures.h"
#include "DownloadManager.h"
#include "FakeService.h"
#include "HttpHeaders.h"
#include "TestCertificates.h"
#include "TransferCoordinator.h"
#include "WorkerControlError.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace mirvelta;
using mirvelta::test::FakeService;

namespace {

// In these cases clip-1 is the clip the stored record names and clip-2 the one a refresh leads to,
// so request counts per path tell which of the two was asked.
const QString clip1 = QStringLiteral("/api/offline-download/clip-1");
const QString clip2 = QStringLiteral("/api/offline-download/clip-2");
// The quotes are part of the tag's value. A weak tag would carry W/ in front of them, as one row
// of refreshOutcomes_data does.
const QByteArray strongTag = "\"v1\"";
const QByteArray modified = "Tue, 04 Mar 2025 10:00:00 GMT";

// A network source whose state the test sets by hand. report needs start to have run first,
// because the callback is empty until then.
class ScriptedNetwork final : public NetworkSource {
public:
    void start(std::function<void(bool)> onChange) override
    {
        // The callback is stored and then called at once with true, so whoever starts this source
        // begins online without a report from the test.
        m_onChange = std::move(onChange);
        m_onChange(true);
    }
    // From a thread of its own, as the system reports.
    void report(bool online)
    {
        // The join means the callback has returned before report does. Whatever it queues to the
        // main thread is still waiting then, so callers must let the event loop run before they
        // rely on the new state.
        std::thread([this, online] { m_onChange(online); }).join();
    }

private:
    std::function<void(bool)> m_onChange;
};

// A coroutine started on another thread's event loop, its end read on the main thread.
template<typename T>
struct ThreadRun {
    // Set last, after value or error has been written. A main-thread reader that sees true may
    // read both without a lock; before that it must touch neither.
    std::atomic<bool> done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // make is called on the context's thread, not the caller's, so that thread needs a running
    // event loop. The caller and the coroutine share the result, which therefore outlives
    // whichever lets go first.
    static std::shared_ptr<ThreadRun> start(QObject *context, std::function<QCoro::Task<T>()> make)
    {
        auto run = std::make_shared<ThreadRun>();
        QMetaObject::invokeMethod(context, [make, run] { drive(make, run); }, Qt::QueuedConnection);
        return run;
    }

private:
    // Both parameters are taken by value so that the coroutine's frame owns them. Some callers
    // pass a lambda that is itself a coroutine, and its captures live in the lambda object. If
    // make were a reference, those captures would be gone after the first suspension, when the
    // queued call has already returned.
    static QCoro::Task<void> drive(std::function<QCoro::Task<T>()> make, std::shared_ptr<ThreadRun> run)
    {
        try {
            auto task = make();
            run->value.emplace(co_await task);
        } catch (...) {
            // The exception is kept rather than let out, since nobody awaits this coroutine. The
            // main thread later names it through describe.
            run->error = std::current_exception();
        }
        run->done = true;
    }
};

// One line for however a probe ended, so a table can name it.
QString describe(const std::optional<std::pair<DownloadProbe, QString>> &value, const std::exception_ptr &error)
{
    // A value wins over an error, and a run with neither reads as "nothing". Absent fields print
    // as "-", so they can't be confused with a zero or an empty tag.
    if (value)
        return QStringLiteral("probe %1 total=%2 etag=%3")
            .arg(value->second)
            .arg(value->first.totalBytes ? QString::number(*value->first.totalBytes) : QStringLiteral("-"))
            .arg(value->first.etag.value_or(QStringLiteral("-")));
    if (!error)
        return QStringLiteral("nothing");
    // Rethrowing is the way to get at the type inside an exception_ptr. Handlers are tried from
    // top to bottom, so the general ones must stay below the specific ones.
    try {
        std::rethrow_exception(error);
    } catch (const MirveltaError &e) {
        return QStringLiteral("api %1 %2").arg(e.status()).arg(e.reason());
    } catch (const WorkerControlError &e) {
        return e.kind() == WorkerControlError::Kind::authPaused       ? QStringLiteral("authPaused")
               : e.kind() == WorkerControlError::Kind::offlineWaiting ? QStringLiteral("offlineWaiting")
                                                                      : QStringLiteral("control %1").arg(int(e.kind()));
    } catch (const URLError &e) {
        return QStringLiteral("url %1").arg(int(e.code()));
    } catch (const Cancelled &) {
        return QStringLiteral("cancelled");
    } catch (const DownloadHTTPError &e) {
        return QStringLiteral("retryable %1").arg(e.status());
    } catch (const std::exception &e) {
        return QStringLiteral("other %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("other");
    }
}

// Failures go to the probe overload with an empty value, so both kinds of run name the same error
// in the same words.
QString describe(const std::optional<ClipRefreshOutcome> &value, const std::exception_ptr &error)
{
    if (value)
        return QStringLiteral("%1 %2").arg(value->kind == ClipRefreshOutcome::Kind::updated ? "updated" : "needsReset",
                                           value->clipId);
    return describe(std::optional<std::pair<DownloadProbe, QString>>(), error);
}

// The record's size and validators match the file that ladders serves for clip-1. Clearing the
// sources leaves a refresh with nothing to ask the service about.
DownloadRecord recordOf(bool withSources)
{
    DownloadRecord r = testing::fullRecord();
    r.variant.clipId = QStringLiteral("clip-1");
    r.totalBytes = 100'000'000;
    r.etag = QString::fromLatin1(strongTag);
    r.lastModified = QString::fromLatin1(modified);
    if (!withSources)
        r.sources.clear();
    return r;
}

// The service's versions of the title: the download's own version (as clip-2) among others.
QJsonObject versionsWith(const DownloadRecord &r, bool includeOwn)
{
    // Season and episode are dereferenced unchecked, so the record passed in must have both.
    auto variant = [&r](const QString &id, const QString &label) {
        return QJsonObject{{"id", id},           {"provider", r.variant.provider}, {"quality", r.variant.quality},
                           {"format", r.variant.format.toUpper()}, {"label", label}, {"season", *r.variant.season},
                           {"episode", *r.variant.episode}, {"dubbed", r.variant.dubbed}};
    };
    // The decoy comes first and differs from the wanted version in label and id alone. A match
    // that ignored the label, or took the first entry, would end at clip-9 and fail the cases that
    // expect clip-2.
    QJsonArray variants{variant(QStringLiteral("clip-9"), QStringLiteral("Other.Label"))};
    if (includeOwn)
        variants.append(variant(QStringLiteral("clip-2"), r.variant.label));
    return QJsonObject{{"variants", variants}, {"metadata", QJsonObject{}}};
}

FakeService::FileSpec fileOf(qint64 size, const QByteArray &etag, bool ranges = true,
                             const QByteArray &lastModified = modified)
{
    FakeService::FileSpec spec;
    spec.size = size;
    spec.etag = etag;
    spec.acceptRanges = ranges;
    spec.lastModified = lastModified;
    return spec;
}

// Empty bytes become an absent value instead of a present but empty string.
std::optional<QString> text(const QByteArray &bytes)
{
    return bytes.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromLatin1(bytes));
}

} // namespace

// Each case calls makePeers, starts a coroutine on runThread and then pumps the main thread's loop
// in settle, which also moves the manual clock. The main thread has to keep pumping, because the
// service client is reached there; a plain wait for the run would leave both threads waiting on
// each other.
class TestDownloadProbe : public QObject {
    Q_OBJECT

    ManualClock clock;
    QThread runThread;
    // Lives on runThread and serves as the target of queued calls, which is what puts a coroutine
    // on that thread.
    QObject *runContext = nullptr;

    // One service, client and manager per case, so nothing queued leaks into the next.
    struct Peers {
        // Members are destroyed in reverse order: the manager goes before the client it holds a
        // plain pointer to, and the server goes last. Keep this order when adding members.
        FakeService server;
        std::unique_ptr<Companion> client;
        // Not owned here. The source belongs to the manager, so this pointer is valid only as long
        // as the manager is.
        ScriptedNetwork *network = nullptr;
        std::unique_ptr<DownloadManager> manager;
    };
    std::unique_ptr<Peers> peers;

    // How many sleeps the clock had recorded when the current case began. The clock is shared by
    // the whole run, so with 20 earlier entries this case's first sleep has index 20.
    int sleepBase = 0;

    void makePeers()
    {
        // Taken before the new peers exist, so a sleep begun while they are being set up already
        // counts for this case.
        sleepBase = int(clock.sleeps().size());
        peers = std::make_unique<Peers>();
        QVERIFY(peers->server.listen());
        peers->client = std::make_unique<Companion>(AccountClient::loopback(QUrl(peers->server.origin())));
        auto network = std::make_unique<ScriptedNetwork>();
        // The plain pointer must be taken before the move below, which leaves the unique_ptr
        // empty.
        peers->network = network.get();
        peers->manager = std::make_unique<DownloadManager>(peers->client.get(), nullptr, std::move(network));
    }

    // The clock's sleeps from `from` on that are backoffs: the request limits of the client's own
    // exchanges (90 s for versions) sleep on the same clock, and no backoff is longer than 60 s.
    QList<qint64> backoffs(int from) const
    {
        // Recorded sleeps of 1000, 90000 and 2000 ms give 1000 and 2000. The bound is inclusive,
        // because a long Retry-After can be capped at exactly 60 s.
        QList<qint64> out;
        for (qint64 ms : clock.sleeps().mid(from))
            if (ms <= 60'000)
                out.append(ms);
        return out;
    }

    // Runs the loop until `run` ends, moving the clock over each backoff once `beforeWake` (given
    // the backoff's index in this case) has had its say; false from it leaves the sleep pending.
    template<typename T>
    bool settle(ThreadRun<T> &run, const std::function<bool(int)> &beforeWake = {}, int timeoutMs = 30'000)
    {
        // This measures real time, not the manual clock, so a run that never ends makes settle
        // return false instead of hanging the test.
        QElapsedTimer timer;
        timer.start();
        // seen is the index of the next recorded sleep to deal with, limits included, while woken
        // counts backoffs alone. The two drift apart as soon as a request limit is skipped, and
        // beforeWake is given woken.
        int seen = sleepBase;
        int woken = 0;
        while (!run.done) {
            if (timer.elapsed() > timeoutMs)
                return false;
            // The exchanges and the manager's queued calls move forward here, on the main thread.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const QList<qint64> sleeps = clock.sleeps();
            if (sleeps.size() <= seen)
                continue;
            // Advancing over a limit would make the request time out, so it is stepped past
            // without touching the clock.
            if (sleeps[seen] > 60'000) {
                ++seen; // a request limit: left to run out on its own
                continue;
            }
            // seen stays where it is, so the same sleep is offered again on the next turn. A
            // beforeWake that returns false is therefore called repeatedly with the same index and
            // must tolerate that.
            if (beforeWake && !beforeWake(woken))
                continue;
            QCoreApplication::processEvents(); // a network report reaches the manager first
            // The clock moves by exactly the recorded length, which is enough to wake this sleep.
            // One backoff is handled per turn, so beforeWake sees each of them separately.
            clock.advance(sleeps[seen]);
            ++seen;
            ++woken;
        }
        return true;
    }

    auto probe(const DownloadRecord &record, CancelToken token = CancelToken::none())
    {
        // Everything is read from peers here, on the main thread, and the lambda takes copies. The
        // coroutine's thread never touches the fixture itself.
        QPointer<DownloadManager> manager = peers->manager.get();
        Companion *api = peers->client.get();
        return ThreadRun<std::pair<DownloadProbe, QString>>::start(runContext, [=] {
            return DownloadManager::probeWithRefreshAndBackoff(manager, record, api, token);
        });
    }

private slots:
    void initTestCase()
    {
        testing::isolateHome();
        test::TestCertificates::installTrust();
        // Installed before any peers or runs exist, so their sleeps are recorded from the start.
        Clock::setShared(&clock);
        runContext = new QObject;
        // An object can be moved to another thread only if it has no parent, which is why it is
        // created without one.
        runContext->moveToThread(&runThread);
        // The context belongs to runThread and so is deleted there. Qt still carries out deferred
        // deletions as a thread finishes, after its event loop has stopped.
        connect(&runThread, &QThread::finished, runContext, &QObject::deleteLater);
        runThread.start();
    }

    void cleanupTestCase()
    {
        // The peers go first, while the manual clock is still installed. The clock is taken out
        // only after the thread has ended, so no coroutine can lose it in mid-sleep.
        peers.reset();
        runThread.quit();
        runThread.wait();
        Clock::setShared(nullptr);
    }

    void ladders_data();
    void ladders();
    void offlineBeforeTheFirstPassSendsNothing();
    void offlineDuringTheLadderEndsAtTheNextPass();
    void cancelDuringAWaitSendsNothingMore();
    void threeConcurrentRefreshesShareOne();
    void refreshOutcomes_data();
    void refreshOutcomes();
    void needsResetKeepsAStoredCollapse();
    void vanishedVersionClearsTheRefresh();
};

// Each row: the HEAD answers for clip-1 in order (status; -1 a reset before the head), where a
// Retry-After of 50 s goes, whether the record has sources, and how the probe ends, with the
// requests it sent and the base of each backoff it slept (before the jitter).
void TestDownloadProbe::ladders_data()
{
    QTest::addColumn<QList<int>>("answers");
    // An index into answers, counted from zero: 4 puts the header on the fifth answer.
    QTest::addColumn<int>("retryAfterAt"); // -1: none
    QTest::addColumn<bool>("sources");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("heads");
    QTest::addColumn<int>("versionRequests");
    QTest::addColumn<QList<double>>("bases");

    // Eight waits, doubling from 1 s and held at 30 s. Nine requests have eight gaps between them,
    // so the ninth failure is the one that ends the probe.
    const QList<double> ordinary{1, 2, 4, 8, 16, 30, 30, 30};
    // Lost connections follow the same steps but get twelve waits, so they end at the thirteenth
    // failure.
    QList<double> network{1, 2, 4, 8, 16};
    while (network.size() < 12)
        network.append(30);
    const QString file = QStringLiteral("probe clip-1 total=100000000 etag=\"v1\"");

    // The last 503 is not reported as such: a used-up ladder ends as the download limit. The 404
    // row below takes the same waits but keeps its own status.
    QTest::newRow("503 nine times") << QList<int>(9, 503) << -1 << true << "api 429 download_limit" << 9 << 0
                                    << ordinary;
    // One failure fewer than the limit: all eight waits are used and the ninth request finds the
    // file.
    QTest::newRow("429 eight times, then the file") << QList<int>(8, 429) << -1 << true << file << 9 << 0 << ordinary;
    // The header's 50 s takes the place of the fifth step, which would have been 16 s. Five
    // failures and one success make six requests.
    QTest::newRow("Retry-After 50 at the fifth") << QList<int>(5, 503) << 4 << true << file << 6 << 0
                                                 << QList<double>{1, 2, 4, 8, 50};
    QTest::newRow("404 nine times") << QList<int>(9, 404) << -1 << true << "api 404 download_failed" << 9 << 0
                                    << ordinary;
    QTest::newRow("thirteen resets") << QList<int>(13, -1) << -1 << true
                                     << QStringLiteral("url %1").arg(int(URLError::Code::networkConnectionLost)) << 13
                                     << 0 << network;
    QTest::newRow("twelve resets, then the file") << QList<int>(12, -1) << -1 << true << file << 13 << 0 << network;
    // Twelve resets and eight 503s each use up their own ladder without passing its end. That
    // gives 20 waits and 21 requests, and the first 503 starts again at 1 s instead of going on at
    // 30 s.
    QTest::newRow("resets and 503s count apart") << (QList<int>(12, -1) << QList<int>(8, 503)) << -1 << true << file
                                                 << 21 << 0 << (network + ordinary);
    // The 503 costs one wait of 1 s; the 401 then ends the probe with no wait and no further
    // request.
    QTest::newRow("401 at once") << QList<int>{503, 401} << -1 << true << "authPaused" << 2 << 0 << QList<double>{1};
    // One HEAD for clip-1, one versions request, then one HEAD for clip-2, with no sleep between
    // them.
    QTest::newRow("410, same file") << QList<int>{410} << -1 << true << "probe clip-2 total=100000000 etag=\"v1\"" << 2
                                    << 1 << QList<double>{};
    // A different size and tag are no error at this level. The probe returns what the new clip
    // serves and leaves the comparison to its caller.
    QTest::newRow("410, another file") << QList<int>{410} << -1 << true << "probe clip-2 total=5000 etag=\"v2\"" << 2
                                       << 1 << QList<double>{};
    QTest::newRow("410 after backoffs") << QList<int>{503, 503, 410} << -1 << true
                                        << "probe clip-2 total=100000000 etag=\"v1\"" << 4 << 1 << QList<double>{1, 2};
    // With no sources there is nothing to refresh from, so the 410 reaches the caller and no
    // versions request is sent.
    QTest::newRow("410 without sources") << QList<int>{410} << -1 << false << "api 410 refresh_versions" << 1 << 0
                                         << QList<double>{};
}

void TestDownloadProbe::ladders()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, retryAfterAt);
    QFETCH(bool, sources);
    QFETCH(QString, outcome);
    QFETCH(int, heads);
    QFETCH(int, versionRequests);
    QFETCH(QList<double>, bases);

    makePeers();
    FakeService &server = peers->server;
    for (int i = 0; i < answers.size(); ++i) {
        // The 500 is a placeholder for a reset: the connection drops before the head, so the
        // status is never sent.
        FakeService::Response r = FakeService::Response::error(answers[i] < 0 ? 500 : answers[i], "x");
        r.dropBeforeHead = answers[i] < 0;
        if (i == retryAfterAt)
            r.header("Retry-After", "50");
        server.enqueue("HEAD", clip1, r);
    }
    // The queued answers are used up first; the file answers whatever HEAD comes after them.
    server.serveFile(clip1, fileOf(100'000'000, strongTag));
    const DownloadRecord record = recordOf(sources);
    server.route("POST", "/api/versions", FakeService::Response::json(versionsWith(record, true)));
    // The expected outcome decides which file clip-2 serves, so a row expecting another file must
    // have v2 in its text.
    const bool another = outcome.contains(QLatin1String("v2"));
    server.serveFile(clip2, another ? fileOf(5000, "\"v2\"") : fileOf(100'000'000, strongTag));

    auto run = probe(record);
    QVERIFY(settle(*run));
    QCOMPARE(describe(run->value, run->error), outcome);
    QCOMPARE(server.count("HEAD", clip1) + server.count("HEAD", clip2), heads);
    QCOMPARE(server.count("POST", "/api/versions"), versionRequests);
    const QList<qint64> slept = backoffs(sleepBase);
    QCOMPARE(slept.size(), bases.size());
    for (int i = 0; i < bases.size(); ++i) {
        // The jitter is a quarter either way. A base of 1 s allows 749 to 1250 ms and a base of 30
        // s allows 22499 to 37500 ms. For 50 s the upper end would be 62.5 s, but the cap holds it
        // at 60000 ms.
        const double low = std::max(0.75, bases[i] * 0.75) * 1000 - 1; // truncated to whole milliseconds
        const double high = std::min(60.0, bases[i] * 1.25) * 1000;
        QVERIFY2(slept[i] >= low && slept[i] <= high,
                 qPrintable(QStringLiteral("sleep %1: %2 ms, base %3 s").arg(i).arg(slept[i]).arg(bases[i])));
    }
}

void TestDownloadProbe::offlineBeforeTheFirstPassSendsNothing()
{
    makePeers();
    peers->network->report(false);
    // report has returned, but the manager takes the change on the main thread. Without this wait
    // the probe could start while it still counts as online.
    QTRY_VERIFY(!peers->manager->isOnline());
    auto run = probe(recordOf(true));
    QVERIFY(settle(*run));
    QCOMPARE(describe(run->value, run->error), QStringLiteral("offlineWaiting"));
    QCOMPARE(peers->server.count("*", clip1), 0);
}

void TestDownloadProbe::offlineDuringTheLadderEndsAtTheNextPass()
{
    makePeers();
    for (int i = 0; i < 9; ++i)
        peers->server.enqueue("HEAD", clip1, FakeService::Response::error(503, "busy"));
    auto run = probe(recordOf(true));
    // Indexes 0, 1 and 2 follow the first three requests. The third sleep is still woken, and the
    // pass after it finds the network gone before it sends, which leaves three requests although
    // more answers are queued.
    QVERIFY(settle(*run, [this](int index) {
        if (index == 2)
            peers->network->report(false); // during the third backoff
        return true;
    }));
    QCOMPARE(describe(run->value, run->error), QStringLiteral("offlineWaiting"));
    QCOMPARE(peers->server.count("HEAD", clip1), 3);
}

void TestDownloadProbe::cancelDuringAWaitSendsNothingMore()
{
    makePeers();
    for (int i = 0; i < 9; ++i)
        peers->server.enqueue("HEAD", clip1, FakeService::Response::error(503, "busy"));
    // The probe gets a copy of this token, and cancelling the local one reaches it.
    CancelToken token;
    auto run = probe(recordOf(true), token);
    QVERIFY(settle(*run, [&](int index) {
        if (index == 0)
            return true;
        // The sleep is left pending, so the cancel itself has to end the wait. If it did not,
        // settle would time out and return false.
        token.cancel(); // during the second backoff, which is never woken
        return false;
    }));
    QCOMPARE(describe(run->value, run->error), QStringLiteral("cancelled"));
    // Real time, during which a request sent by mistake would arrive and be counted. Two are
    // expected: the first, and the one after the woken backoff.
    QTest::qWait(200);
    QCOMPARE(peers->server.count("HEAD", clip1), 2);
    // The cancelled wait must also have left the clock, or a later advance would still find it
    // there.
    QCOMPARE(clock.pendingSleeps(), 0);
}

void TestDownloadProbe::threeConcurrentRefreshesShareOne()
{
    makePeers();
    const DownloadRecord record = recordOf(true);
    FakeService::Response versions = FakeService::Response::json(versionsWith(record, true));
    versions.delayMs = 150; // the refresh is still in flight when the others ask
    peers->server.route("POST", "/api/versions", versions);
    // Size and tag match the record but the date is later, so the new date in the results shows
    // that they come from the refreshed probe and not from the old state.
    peers->server.serveFile(clip2, fileOf(100'000'000, strongTag, true, "Wed, 05 Mar 2025 10:00:00 GMT"));

    struct Result {
        QStringList outcomes;
        QString clipAfter;
        std::optional<QString> lastModifiedAfter;
        QString late;
    };
    Companion *api = peers->client.get();
    auto run = ThreadRun<Result>::start(runContext, [=]() -> QCoro::Task<Result> {
        // The coordinator is a local of the coroutine, so it is built, used and destroyed on
        // runThread. Results leave it as plain values.
        TransferCoordinator coordinator(api, record.sources, record.variant, QStringLiteral("clip-1"), record.etag,
                                        record.lastModified, record.totalBytes);
        // QCoro tasks start when they are called, so all three refreshes are under way before the
        // first co_await. Awaiting them one after another below does not run them one after
        // another.
        auto a = coordinator.refreshClip(QStringLiteral("clip-1"));
        auto b = coordinator.refreshClip(QStringLiteral("clip-1"));
        auto c = coordinator.refreshClip(QStringLiteral("clip-1"));
        Result result;
        for (auto *task : {&a, &b, &c}) {
            const ClipRefreshOutcome outcome = co_await *task;
            result.outcomes << describe(outcome, {}) + QStringLiteral(" ") + outcome.probe.lastModified.value_or("-");
        }
        result.clipAfter = coordinator.currentValidators().clipId;
        result.lastModifiedAfter = coordinator.currentValidators().lastModified;
        // A worker that saw the old clip expire only now is answered from the state.
        auto late = coordinator.refreshClip(QStringLiteral("clip-1"));
        const ClipRefreshOutcome answer = co_await late;
        // Range support, tag and size are printed to show that the answer made from the state
        // carries a full probe and not just the new clip id.
        result.late = describe(answer, {}) + (answer.probe.acceptRanges ? " ranges " : " ")
                      + answer.probe.etag.value_or("-") + " " + QString::number(answer.probe.totalBytes.value_or(-1));
        co_return result;
    });
    QVERIFY(settle(*run));
    QVERIFY2(run->value, qPrintable(describe(std::optional<ClipRefreshOutcome>(), run->error)));
    const QString updated = QStringLiteral("updated clip-2 Wed, 05 Mar 2025 10:00:00 GMT");
    QCOMPARE(run->value->outcomes, (QStringList{updated, updated, updated}));
    QCOMPARE(run->value->clipAfter, QStringLiteral("clip-2"));
    QCOMPARE(run->value->lastModifiedAfter, std::optional<QString>(QStringLiteral("Wed, 05 Mar 2025 10:00:00 GMT")));
    QCOMPARE(run->value->late, QStringLiteral("updated clip-2 ranges \"v1\" 100000000"));
    // One versions request and one HEAD serve all four calls, the late one included.
    QCOMPARE(peers->server.count("POST", "/api/versions"), 1);
    QCOMPARE(peers->server.count("HEAD", clip2), 1);
    QCOMPARE(peers->server.count("*", clip1), 0);
}

// The old file: 100,000,000 bytes with the strong tag "v1" (or the tag a row gives) and a
// Last-Modified; the refreshed clip's file as each row serves it.
void TestDownloadProbe::refreshOutcomes_data()
{
    QTest::addColumn<QString>("oldTag"); // empty: none
    QTest::addColumn<qint64>("newSize");
    QTest::addColumn<bool>("newRanges");
    QTest::addColumn<QByteArray>("newTag");
    QTest::addColumn<QByteArray>("newModified");
    QTest::addColumn<QString>("outcome");
    // The coordinator afterwards: etag, Last-Modified, size; and whether a reprobe is stored.
    QTest::addColumn<QString>("state");

    const QString v1 = QString::fromLatin1(strongTag);
    const QByteArray later = "Wed, 05 Mar 2025 10:00:00 GMT";
    QTest::newRow("same size, ranges and tag") << v1 << qint64(100'000'000) << true << strongTag << later
                                               << "updated clip-2"
                                               << QStringLiteral("\"v1\" | %1 | 100000000 | -").arg(QString(later));
    // When the file is accepted as the same, a missing Last-Modified does not erase the one
    // already held.
    QTest::newRow("same, without Last-Modified keeps the old one")
        << v1 << qint64(100'000'000) << true << strongTag << QByteArray() << "updated clip-2"
        << QStringLiteral("\"v1\" | %1 | 100000000 | -").arg(QString(modified));
    // One byte less is enough for a reset, even though the tag is the same. The state takes the
    // new size at once, before anyone acts on the reset.
    QTest::newRow("another size") << v1 << qint64(99'999'999) << true << strongTag << later << "needsReset clip-2"
                                  << QStringLiteral("\"v1\" | %1 | 99999999 | reprobe clip-2").arg(QString(later));
    QTest::newRow("no ranges") << v1 << qint64(100'000'000) << false << strongTag << later << "needsReset clip-2"
                               << QStringLiteral("\"v1\" | %1 | 100000000 | reprobe clip-2").arg(QString(later));
    QTest::newRow("another tag") << v1 << qint64(100'000'000) << true << QByteArray("\"v2\"") << later
                                 << "needsReset clip-2"
                                 << QStringLiteral("\"v2\" | %1 | 100000000 | reprobe clip-2").arg(QString(later));
    // On a reset the new probe replaces the old validators whole, so both become absent here. That
    // is the opposite of the row above that keeps the old date.
    QTest::newRow("new probe without a tag") << v1 << qint64(100'000'000) << true << QByteArray() << QByteArray()
                                             << "needsReset clip-2" << "- | - | 100000000 | reprobe clip-2";
    // The two tags are equal, but a weak tag does not promise identical bytes, so parts already
    // downloaded can't be continued from it.
    QTest::newRow("weak old tag") << "W/\"v1\"" << qint64(100'000'000) << true << QByteArray("W/\"v1\"") << later
                                  << "needsReset clip-2"
                                  << QStringLiteral("W/\"v1\" | %1 | 100000000 | reprobe clip-2").arg(QString(later));
    // Size and date both match, yet without a strong tag that does not count as proof of the same
    // file.
    QTest::newRow("no old tag, Last-Modified alone") << QString() << qint64(100'000'000) << true << QByteArray()
                                                     << modified << "needsReset clip-2"
                                                     << QStringLiteral("- | %1 | 100000000 | reprobe clip-2")
                                                            .arg(QString(modified));
}

namespace {

// Puts validators, size and pending reset on one line, so a row can state the whole aftermath as a
// single string.
QString stateOf(const TransferCoordinator &c)
{
    const CurrentValidators v = c.currentValidators();
    const auto context = c.rangeRequestContext();
    QString reset = QStringLiteral("-");
    if (const auto &r = c.resetInstruction()) {
        reset = r->kind == ResetInstruction::Kind::reprobe
                    ? QStringLiteral("reprobe ") + r->newClipId.value_or("-")
                    : QStringLiteral("collapse ") + QString::number(r->totalBytes.value_or(-1));
        // A stored probe must carry the same tag as the current validators. If it doesn't, the
        // added text makes the comparison fail, so no separate column is needed for this.
        if (r->kind == ResetInstruction::Kind::reprobe && (!r->probe || r->probe->etag != v.etag))
            reset += QStringLiteral(" (its probe differs)");
    }
    return QStringLiteral("%1 | %2 | %3 | %4")
        .arg(v.etag.value_or("-"), v.lastModified.value_or("-"))
        .arg(context.totalBytes ? QString::number(*context.totalBytes) : QStringLiteral("-"), reset);
}

} // namespace

void TestDownloadProbe::refreshOutcomes()
{
    QFETCH(QString, oldTag);
    QFETCH(qint64, newSize);
    QFETCH(bool, newRanges);
    QFETCH(QByteArray, newTag);
    QFETCH(QByteArray, newModified);
    QFETCH(QString, outcome);
    QFETCH(QString, state);

    makePeers();
    const DownloadRecord record = recordOf(true);
    peers->server.route("POST", "/api/versions", FakeService::Response::json(versionsWith(record, true)));
    peers->server.serveFile(clip2, fileOf(newSize, newTag, newRanges, newModified));
    Companion *api = peers->client.get();
    const std::optional<QString> old = oldTag.isEmpty() ? std::nullopt : std::optional<QString>(oldTag);
    auto run = ThreadRun<QString>::start(runContext, [=]() -> QCoro::Task<QString> {
        TransferCoordinator coordinator(api, record.sources, record.variant, QStringLiteral("clip-1"), old,
                                        text(modified), qint64(100'000'000));
        auto refresh = coordinator.refreshClip(QStringLiteral("clip-1"));
        const ClipRefreshOutcome result = co_await refresh;
        // The state is read before the coroutine ends, because the coordinator is destroyed with
        // it.
        co_return describe(result, {}) + QStringLiteral(" / ") + coordinator.currentValidators().clipId
            + QStringLiteral(" / ") + stateOf(coordinator);
    });
    QVERIFY(settle(*run));
    QVERIFY2(run->value, qPrintable(describe(std::optional<ClipRefreshOutcome>(), run->error)));
    // clip-2 is expected in every row: a refresh that calls for a reset still switches to the new
    // clip.
    QCOMPARE(*run->value, outcome + QStringLiteral(" / clip-2 / ") + state);
}

void TestDownloadProbe::needsResetKeepsAStoredCollapse()
{
    makePeers();
    const DownloadRecord record = recordOf(true);
    peers->server.route("POST", "/api/versions", FakeService::Response::json(versionsWith(record, true)));
    // Both size and tag differ from the record, which without a stored instruction would leave a
    // reprobe behind.
    peers->server.serveFile(clip2, fileOf(5000, "\"v2\"", true, "Wed, 05 Mar 2025 10:00:00 GMT"));
    Companion *api = peers->client.get();
    auto run = ThreadRun<QString>::start(runContext, [=]() -> QCoro::Task<QString> {
        TransferCoordinator coordinator(api, record.sources, record.variant, QStringLiteral("clip-1"), record.etag,
                                        record.lastModified, record.totalBytes);
        // The collapse is stored before the refresh begins, and the refresh must not overwrite it.
        coordinator.requestReset(ResetInstruction::collapseToSingle(qint64(100'000'000)));
        auto refresh = coordinator.refreshClip(QStringLiteral("clip-1"));
        const ClipRefreshOutcome result = co_await refresh;
        co_return describe(result, {}) + QStringLiteral(" / ") + coordinator.currentValidators().clipId
            + QStringLiteral(" / ") + stateOf(coordinator);
    });
    QVERIFY(settle(*run));
    QVERIFY2(run->value, qPrintable(describe(std::optional<ClipRefreshOutcome>(), run->error)));
    // The two sizes differ on purpose: 5000 is the refreshed file's, while 100000000 is what the
    // collapse was given and still holds.
    QCOMPARE(*run->value,
             QStringLiteral("needsReset clip-2 / clip-2 / \"v2\" | Wed, 05 Mar 2025 10:00:00 GMT | 5000 | collapse 100000000"));
}

void TestDownloadProbe::vanishedVersionClearsTheRefresh()
{
    makePeers();
    const DownloadRecord record = recordOf(true);
    // Leaves clip-9 as the sole version on offer, and its label does not match the record's.
    peers->server.route("POST", "/api/versions", FakeService::Response::json(versionsWith(record, false)));
    // clip-2 is served although nothing should ask for it, so a stray request would succeed and
    // show up in the count below.
    peers->server.serveFile(clip2, fileOf(100'000'000, strongTag));
    Companion *api = peers->client.get();
    auto run = ThreadRun<QString>::start(runContext, [=]() -> QCoro::Task<QString> {
        TransferCoordinator coordinator(api, record.sources, record.variant, QStringLiteral("clip-1"), record.etag,
                                        record.lastModified, record.totalBytes);
        QStringList ends;
        // The second round shows that a failed refresh is not remembered: it sends a request of
        // its own instead of getting the first one's error back.
        for (int i = 0; i < 2; ++i) {
            std::exception_ptr error;
            try {
                auto refresh = coordinator.refreshClip(QStringLiteral("clip-1"));
                co_await refresh;
            } catch (...) {
                error = std::current_exception();
            }
            // A refresh still marked as running after its failure would add a word here and fail
            // the comparison.
            ends << describe(std::optional<ClipRefreshOutcome>(), error) + (coordinator.isRefreshing() ? " running" : "")
                        + QStringLiteral(" ") + coordinator.currentValidators().clipId;
        }
        co_return ends.join(QStringLiteral(", "));
    });
    QVERIFY(settle(*run));
    QVERIFY(run->value);
    // Each failure reaches its caller, keeps the old clip and lets the next call ask again.
    QCOMPARE(*run->value, QStringLiteral("api 410 refresh_versions clip-1, api 410 refresh_versions clip-1"));
    QCOMPARE(peers->server.count("POST", "/api/versions"), 2);
    QCOMPARE(peers->server.count("*", clip2), 0);
}

// Supplies a QCoreApplication without any GUI, which is enough for the event loop that settle and
// the queued calls depend on.
QTEST_GUILESS_MAIN(TestDownloadProbe)
#include "tst_download_probe.moc"
