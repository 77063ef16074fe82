// The range worker's retry policy: over a scripted stream on the manual clock (every outcome and
// error, the counts, the waits, the ends), the link refresh and a few whole cycles against the fake
// service over HTTPS, and a disk that refuses writes in a child process.
#include "AdaptiveThreadController.h"
#include "Companion.h"
#include "DownloadManager.h"
#include "FakeService.h"
#include "Net.h"
#include "PartFileHandle.h"
#include "RangeStream.h"
#include "SegmentLedger.h"
#include "TestCertificates.h"
#include "TestWait.h"
#include "TransferCoordinator.h"
#include "WorkerControlError.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cmath>

#include <csignal>
#include <sys/resource.h>

using namespace mirvelta;
using mirvelta::test::Background;
using mirvelta::test::FakeService;
using OutcomeKind = RangeStreamOutcome::Kind;

namespace {

constexpr int kWorker = 7;

const QString stalledText = QStringLiteral("دریافت داده متوقف شد. دوباره تلاش کنید.");
const QString earlyEndText = QStringLiteral("ارتباط با سرور پیش از تکمیل دانلود قطع شد.");
const QString networkText = QStringLiteral("اتصال اینترنت قطع شد. دوباره تلاش کنید.");
const QString expiredText = QStringLiteral("لینک دانلود منقضی شد. دوباره تلاش کنید.");
const QString busyText = QStringLiteral("سرور موقتاً شلوغ است. کمی بعد دوباره تلاش کنید.");
const QString hardText = QStringLiteral("دانلود این نسخه انجام نشد.");
const QString diskText = QStringLiteral("خطای نوشتن روی دیسک. فضای آزاد را بررسی کنید.");

// One answer of the scripted stream.
struct Step {
    enum class Throw { none, stalled, yielded, cancelled, urlCancelled, offline, connectionLost, badResponse, disk, apiError };
    RangeStreamOutcome outcome = RangeStreamOutcome::of(OutcomeKind::segmentCompleted);
    Throw error = Throw::none;
    qint64 progress = 0;  // bytes written into the segment before it answers
    bool yieldFirst = false; // the controller yields the worker before the answer
};

Step answer(OutcomeKind kind) { return {RangeStreamOutcome::of(kind)}; }
Step answer(RangeStreamOutcome outcome) { return {outcome}; }
Step thrown(Step::Throw error) { return {RangeStreamOutcome::of(OutcomeKind::segmentCompleted), error}; }
Step withProgress(Step step, qint64 bytes)
{
    step.progress = bytes;
    return step;
}
Step yielding(Step step)
{
    step.yieldFirst = true;
    return step;
}
QList<Step> times(int n, const Step &step) { return QList<Step>(n, step); }

std::exception_ptr errorOf(Step::Throw kind)
{
    switch (kind) {
    case Step::Throw::none: return {};
    case Step::Throw::stalled: return std::make_exception_ptr(WorkerControlError::stalled());
    case Step::Throw::yielded: return std::make_exception_ptr(WorkerControlError::yielded());
    case Step::Throw::cancelled: return std::make_exception_ptr(Cancelled());
    case Step::Throw::urlCancelled: return std::make_exception_ptr(URLError(URLError::Code::cancelled));
    case Step::Throw::offline: return std::make_exception_ptr(URLError(URLError::Code::notConnectedToInternet));
    case Step::Throw::connectionLost: return std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost));
    case Step::Throw::badResponse: return std::make_exception_ptr(URLError(URLError::Code::badServerResponse));
    case Step::Throw::disk: return std::make_exception_ptr(PosixError(ENOSPC));
    case Step::Throw::apiError: return std::make_exception_ptr(MirveltaError::api(500, QStringLiteral("boom")));
    }
    return {};
}

// How a worker call ended, in one line a table can name.
QString endOf(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("returned");
    try {
        std::rethrow_exception(error);
    } catch (const WorkerControlError &e) {
        switch (e.kind()) {
        case WorkerControlError::Kind::fatal: return QStringLiteral("fatal ") + e.message();
        case WorkerControlError::Kind::resetRequired: return QStringLiteral("resetRequired");
        case WorkerControlError::Kind::authPaused: return QStringLiteral("authPaused");
        case WorkerControlError::Kind::offlineWaiting: return QStringLiteral("offlineWaiting");
        case WorkerControlError::Kind::stalled: return QStringLiteral("stalled");
        case WorkerControlError::Kind::yielded: return QStringLiteral("yielded");
        }
    } catch (const Cancelled &) {
        return QStringLiteral("cancelled");
    } catch (const test::TaskTimedOut &) {
        return QStringLiteral("never ended");
    } catch (...) {
    }
    return QStringLiteral("other error");
}

QString fatal(const QString &message) { return QStringLiteral("fatal ") + message; }

// The backoff window of an attempt, in whole milliseconds.
std::pair<qint64, qint64> window(int attempt, double retryAfter = 0)
{
    double base = std::min(std::pow(2.0, std::min(attempt, 6)), 30.0);
    base = std::max(base, retryAfter);
    return {qint64(std::max(0.75, base * 0.75) * 1000) - 1, qint64(std::min(60.0, base * 1.25) * 1000)};
}

DownloadSegment segment(qint64 start, qint64 end, qint64 current)
{
    DownloadSegment s;
    s.start = start;
    s.end = end;
    s.current = current;
    return s;
}

DownloadVariantInfo variantInfo(const QString &clipId)
{
    DownloadVariantInfo v;
    v.clipId = clipId;
    v.provider = QStringLiteral("demo");
    v.quality = QStringLiteral("1080p");
    v.format = QStringLiteral("mp4");
    v.label = QStringLiteral("Film.WEB-DL.x264");
    return v;
}

QJsonObject versionsReply(const QString &clipId)
{
    const DownloadVariantInfo v = variantInfo(clipId);
    return QJsonObject{{"metadata", QJsonObject{}},
                       {"variants", QJsonArray{QJsonObject{{"id", clipId},
                                                           {"provider", v.provider},
                                                           {"quality", v.quality},
                                                           {"format", v.format},
                                                           {"label", v.label},
                                                           {"dubbed", false}}}}};
}

// The run's shared state for one worker, in a temporary folder.
struct Rig {
    std::unique_ptr<PartFileHandle> file;
    std::unique_ptr<SegmentLedger> ledger;
    std::unique_ptr<AdaptiveThreadController> adaptive;
    std::unique_ptr<TransferCoordinator> coordinator;
    QString path;
    CancelToken token;

    Rig(const QString &partPath, Companion *api, QList<DownloadSegment> segments, std::optional<qint64> size,
        bool ranges, const QString &clipId = QStringLiteral("clip-1"),
        std::optional<QString> etag = QStringLiteral("\"v1\""), std::optional<QString> lastModified = std::nullopt)
        : path(partPath)
    {
        file = std::make_unique<PartFileHandle>(partPath, size, true);
        ledger = std::make_unique<SegmentLedger>(segments, ranges, size);
        adaptive = std::make_unique<AdaptiveThreadController>(2, 5, 5, engineUptime() - 10);
        coordinator = std::make_unique<TransferCoordinator>(api, QList<Source>{Source{QStringLiteral("demo"), QStringLiteral("t1")}},
                                                            variantInfo(clipId), clipId, etag, lastModified, size, token);
        ledger->claimNextSegment();
    }
    void yieldWorker()
    {
        QMutexLocker locker(&adaptive->lock);
        adaptive->yieldedWorkers.insert(kWorker);
    }
};

// A stream that answers from a script and records what it was asked; once the script is spent it
// finishes the segment.
struct ScriptedStream {
    QList<Step> script;
    QList<RangeStreamRequest> calls;
    Rig *rig = nullptr;

    RangeStreamFunction function()
    {
        return [this](RangeStreamRequest request, SegmentLedger &ledger, PartFileHandle &, AdaptiveThreadController &,
                      CancelToken) { return answer(this, std::move(request), &ledger); };
    }

    static QCoro::Task<RangeStreamOutcome> answer(ScriptedStream *self, RangeStreamRequest request, SegmentLedger *ledger)
    {
        self->calls.append(request);
        co_await Clock::shared().sleep(0); // an answer never comes back in the same turn
        if (self->script.isEmpty())
            co_return RangeStreamOutcome::of(OutcomeKind::segmentCompleted);
        const Step step = self->script.takeFirst();
        if (step.progress > 0) {
            const qint64 at = ledger->segment(request.segmentIndex)->current;
            const qint64 granted = ledger->beginWrite(request.segmentIndex, at, step.progress);
            ledger->commitWrite(request.segmentIndex, granted);
        }
        if (step.yieldFirst)
            self->rig->yieldWorker();
        if (step.error != Step::Throw::none)
            std::rethrow_exception(errorOf(step.error));
        co_return step.outcome;
    }
};

QCoro::Task<bool> worker(Rig &rig, Companion *api, bool acceptRanges, RangeStreamFunction stream = {}, int segmentIndex = 0)
{
    co_await DownloadManager::runWorkerSegment(kWorker, 1, segmentIndex, acceptRanges, *rig.ledger, *rig.file,
                                               *rig.coordinator, *rig.adaptive, api, rig.token, std::move(stream));
    co_return true;
}

// Runs the call to its end, waking the worker's waits the moment they start: the last sleep asked
// for is the worker's when it is one of the engine's (60 s at most); the service's request time-outs
// are longer and are left to run out in their own time, so they never fire.
bool driveUntil(ManualClock &clock, const std::function<bool()> &done, int timeoutMs)
{
    qint64 last = -1;
    const auto connection = QObject::connect(&clock, &ManualClock::sleepRequested, &clock, [&last](qint64 ms) { last = ms; });
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        if (clock.pendingSleeps() > 0 && last >= 0 && last <= 60'000) {
            const qint64 step = std::exchange(last, -1);
            clock.advance(step);
        } else {
            QTest::qWait(2);
        }
    }
    QObject::disconnect(connection);
    return done();
}

std::exception_ptr drive(ManualClock &clock, Background<bool> &call, int timeoutMs = 20'000)
{
    if (!driveUntil(clock, [&call] { return call.done; }, timeoutMs))
        return std::make_exception_ptr(test::TaskTimedOut());
    return call.error;
}

// The real waits among the clock's sleeps since `from` (the scripted stream's own zero-length turns
// left out).
QList<qint64> waitsSince(const ManualClock &clock, qsizetype from)
{
    QList<qint64> out;
    const QList<qint64> all = clock.sleeps();
    for (qsizetype i = from; i < all.size(); ++i)
        if (all[i] > 0 && all[i] <= 60'000) // the service's request time-outs are longer
            out.append(all[i]);
    return out;
}

bool waitsMatch(const QList<qint64> &got, const QList<int> &attempts, double retryAfter)
{
    if (got.size() != attempts.size())
        return false;
    for (int i = 0; i < got.size(); ++i) {
        const auto [low, high] = window(attempts[i], retryAfter);
        if (got[i] < low || got[i] > high)
            return false;
    }
    return true;
}

QString describe(const QList<qint64> &waits)
{
    QStringList parts;
    for (qint64 ms : waits)
        parts << QString::number(ms);
    return parts.join(QLatin1Char(','));
}

QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i < to; ++i)
        out << i;
    return out;
}

const char *kDiskChildVariable = "RANGE_WORKER_DISK_CHILD";

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestRangeWorker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::TestCertificates::installTrust();
        QVERIFY(m_server.listen());
        QVERIFY(m_dir.isValid());
        m_api = std::make_unique<Companion>(AccountClient::loopback(QUrl(m_server.origin())));
    }
    void init()
    {
        m_server.clearRequests();
        Clock::setShared(&m_clock);
        m_sleepBase = m_clock.sleeps().size();
    }
    void cleanup() { Clock::setShared(nullptr); }

    void policy_data();
    void policy();
    void requestForms_data();
    void requestForms();
    void nothingToDoReturnsWithoutARequest_data();
    void nothingToDoReturnsWithoutARequest();
    void unexpectedWholeFile_data();
    void unexpectedWholeFile();
    void cancellationDuringWaits_data();
    void cancellationDuringWaits();
    void linkRefresh_data();
    void linkRefresh();
    void cancelledRefreshIsNoFailure();
    void rangedResumeAgainstTheService();
    void plainRestartAgainstTheService();
    void diskFailureInAChildProcess();

private:
    // The waits of the current test function's row.
    QList<qint64> waits() const { return waitsSince(m_clock, m_sleepBase); }
    QString partPath() { return m_dir.filePath(QStringLiteral("w%1.part").arg(++m_files)); }

    FakeService m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<Companion> m_api;
    ManualClock m_clock;
    int m_files = 0;
    qsizetype m_sleepBase = 0;
};

// One row per row of the outcome and error tables: how many requests, which waits (by attempt),
// how the call ends and what the coordinator keeps.
void TestRangeWorker::policy_data()
{
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QList<int>>("attempts");
    QTest::addColumn<double>("retryAfter");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("recorded"); // the coordinator's fatal message, empty for none
    using T = Step::Throw;
    const auto none = QList<int>();

    QTest::newRow("completed") << QList<Step>{answer(OutcomeKind::segmentCompleted)} << 1 << none << 0.0 << "returned" << "";
    QTest::newRow("early end, then done") << QList<Step>{answer(OutcomeKind::earlyEOF)} << 2 << QList<int>{0} << 0.0 << "returned" << "";
    QTest::newRow("thirteen early ends") << times(13, answer(OutcomeKind::earlyEOF)) << 13 << range(0, 12) << 0.0
                                         << fatal(earlyEndText) << earlyEndText;
    QTest::newRow("yielded while ending early") << QList<Step>{yielding(answer(OutcomeKind::earlyEOF))} << 1 << none << 0.0 << "returned" << "";
    QTest::newRow("416") << QList<Step>{answer(OutcomeKind::http416)} << 1 << none << 0.0 << "resetRequired" << "";
    QTest::newRow("503 without a delay") << QList<Step>{answer(RangeStreamOutcome::retryableHTTP(503, std::nullopt))} << 2
                                         << QList<int>{0} << 0.0 << "returned" << "";
    QTest::newRow("429 asking 60 s") << QList<Step>{answer(RangeStreamOutcome::retryableHTTP(429, 60.0))} << 2 << QList<int>{0}
                                     << 60.0 << "returned" << "";
    QTest::newRow("nine throttled answers") << times(9, answer(RangeStreamOutcome::retryableHTTP(503, std::nullopt))) << 9
                                            << range(0, 8) << 0.0 << fatal(busyText) << busyText;
    QTest::newRow("yielded while throttled") << QList<Step>{yielding(answer(RangeStreamOutcome::retryableHTTP(429, 5.0)))} << 1
                                             << none << 0.0 << "returned" << "";
    QTest::newRow("nine hard statuses") << times(9, answer(RangeStreamOutcome::hardHTTP(404))) << 9 << range(0, 8) << 0.0
                                        << fatal(hardText) << hardText;
    // A hard status neither penalises nor looks at the yield: it waits and asks again.
    QTest::newRow("hard status while yielded") << QList<Step>{yielding(answer(RangeStreamOutcome::hardHTTP(500)))} << 1
                                               << QList<int>{0} << 0.0 << "returned" << "";
    QTest::newRow("401") << QList<Step>{answer(RangeStreamOutcome::http401(true))} << 1 << none << 0.0 << "authPaused" << "";

    QTest::newRow("stall, then done") << QList<Step>{thrown(T::stalled)} << 2 << QList<int>{0} << 0.0 << "returned" << "";
    QTest::newRow("thirteen stalls") << times(13, thrown(T::stalled)) << 13 << range(0, 12) << 0.0 << fatal(stalledText) << stalledText;
    QTest::newRow("yielded during a stall") << QList<Step>{yielding(thrown(T::stalled))} << 1 << none << 0.0 << "returned" << "";
    QTest::newRow("yielded") << QList<Step>{thrown(T::yielded)} << 1 << none << 0.0 << "returned" << "";
    QTest::newRow("cancelled") << QList<Step>{thrown(T::cancelled)} << 1 << none << 0.0 << "cancelled" << "";
    QTest::newRow("cancelled while yielded") << QList<Step>{yielding(thrown(T::cancelled))} << 1 << none << 0.0 << "returned" << "";
    QTest::newRow("transfer cancelled") << QList<Step>{thrown(T::urlCancelled)} << 1 << none << 0.0 << "cancelled" << "";
    QTest::newRow("not connected") << QList<Step>{thrown(T::offline)} << 1 << none << 0.0 << "offlineWaiting" << "";
    QTest::newRow("thirteen lost connections") << times(13, thrown(T::connectionLost)) << 13 << range(0, 12) << 0.0
                                               << fatal(networkText) << networkText;
    QTest::newRow("disk full") << QList<Step>{thrown(T::disk)} << 1 << none << 0.0 << fatal(diskText)
                               << QStringLiteral("خطای نوشتن روی دیسک (28). فضای آزاد را بررسی کنید.");
    const QString badResponse = DownloadManager::friendlyErrorMessage(errorOf(T::badResponse));
    QTest::newRow("nine other URL errors") << times(9, thrown(T::badResponse)) << 9 << range(0, 8) << 0.0 << fatal(badResponse)
                                           << badResponse;
    const QString apiError = DownloadManager::friendlyErrorMessage(errorOf(T::apiError));
    QTest::newRow("nine other errors") << times(9, thrown(T::apiError)) << 9 << range(0, 8) << 0.0 << fatal(apiError) << apiError;

    // The counts are shared across kinds, and the last failure names the end.
    QTest::newRow("seven stalls and five early ends, then a lost connection")
        << times(7, thrown(T::stalled)) + times(5, answer(OutcomeKind::earlyEOF)) + QList<Step>{thrown(T::connectionLost)} << 13
        << range(0, 12) << 0.0 << fatal(networkText) << networkText;
    QTest::newRow("four 503s and four 404s, then another error")
        << times(4, answer(RangeStreamOutcome::retryableHTTP(503, std::nullopt))) + times(4, answer(RangeStreamOutcome::hardHTTP(404)))
               + QList<Step>{thrown(T::apiError)}
        << 9 << range(0, 8) << 0.0 << fatal(apiError) << apiError;
    // Bytes written in a cycle that ends with a thrown error never clear a count.
    QTest::newRow("stalls with bytes between them") << times(13, withProgress(thrown(T::stalled), 10)) << 13 << range(0, 12) << 0.0
                                                    << fatal(stalledText) << stalledText;
    // An outcome after progress clears the counts before its own failure is counted.
    QTest::newRow("twelve early ends, then one after progress")
        << times(12, answer(OutcomeKind::earlyEOF)) + QList<Step>{withProgress(answer(OutcomeKind::earlyEOF), 10)} << 14
        << range(0, 12) + QList<int>{0} << 0.0 << "returned" << "";
    QTest::newRow("eight 404s, then progress, then 404s again")
        << times(8, answer(RangeStreamOutcome::hardHTTP(404))) + QList<Step>{withProgress(answer(OutcomeKind::earlyEOF), 10)}
               + times(8, answer(RangeStreamOutcome::hardHTTP(404)))
        << 18 << range(0, 8) + QList<int>{0} + range(0, 8) << 0.0 << "returned" << "";
}

void TestRangeWorker::policy()
{
    QFETCH(QList<Step>, script);
    QFETCH(int, requests);
    QFETCH(QList<int>, attempts);
    QFETCH(double, retryAfter);
    QFETCH(QString, end);
    QFETCH(QString, recorded);

    Rig rig(partPath(), m_api.get(), {segment(0, 99'999, 0)}, 100'000, true);
    ScriptedStream stream{script, {}, &rig};
    Background<bool> call;
    call.run(worker(rig, m_api.get(), true, stream.function()));
    const std::exception_ptr error = drive(m_clock, call);

    QCOMPARE(endOf(error), end);
    QCOMPARE(stream.calls.size(), requests);
    QVERIFY2(waitsMatch(waits(), attempts, retryAfter), qPrintable(describe(waits())));
    QCOMPARE(rig.coordinator->fatalMessage().value_or(QString()), recorded);
    QCOMPARE(rig.coordinator->authPaused(), end == QLatin1String("authPaused"));
    QCOMPARE(rig.coordinator->offlineRequested(), end == QLatin1String("offlineWaiting"));
    if (end == QLatin1String("resetRequired")) {
        QVERIFY(rig.coordinator->resetInstruction());
        QCOMPARE(rig.coordinator->resetInstruction()->kind, ResetInstruction::Kind::reprobe);
        QVERIFY(!rig.coordinator->resetInstruction()->newClipId);
        QVERIFY(!rig.coordinator->resetInstruction()->probe);
    } else {
        QVERIFY(!rig.coordinator->resetInstruction());
    }
    // The exit steps: the segment is free again and the worker is nobody's reconnecting worker.
    QVERIFY(!rig.ledger->segment(0)->active);
    QVERIFY(!rig.ledger->snapshot(engineUptime()).anyReconnecting);
    QVERIFY(!rig.adaptive->abortHandles.contains(kWorker));
}

// What each cycle asks for: the range and validator of a ranged segment, the whole file from byte
// 0 otherwise (a segment with bytes is emptied first).
void TestRangeWorker::requestForms_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<QString>("etag");         // "-": none
    QTest::addColumn<QString>("lastModified"); // "-": none
    QTest::addColumn<QByteArray>("range");     // expected; empty: no header
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<qint64>("expectedStart");
    const QString lm = QStringLiteral("Wed, 01 Jan 2025 00:00:00 GMT");
    QTest::newRow("ranged, strong tag") << true << 199'999LL << 100LL << "\"v1\"" << lm << QByteArray("bytes=100-199999")
                                        << QByteArray("\"v1\"") << 100LL;
    QTest::newRow("weak tag: Last-Modified") << true << 199'999LL << 0LL << "W/\"v1\"" << lm << QByteArray("bytes=0-199999") << lm.toLatin1() << 0LL;
    QTest::newRow("unquoted tag, no Last-Modified") << true << 199'999LL << 0LL << "v1" << "-" << QByteArray("bytes=0-199999") << QByteArray() << 0LL;
    QTest::newRow("one-character tag") << true << 199'999LL << 0LL << "\"" << "-" << QByteArray("bytes=0-199999") << QByteArray() << 0LL;
    QTest::newRow("unknown length, with bytes") << true << -1LL << 500LL << "\"v1\"" << lm << QByteArray() << QByteArray() << 0LL;
    QTest::newRow("no ranges, with bytes") << false << 199'999LL << 500LL << "\"v1\"" << lm << QByteArray() << QByteArray() << 0LL;
}

void TestRangeWorker::requestForms()
{
    QFETCH(bool, ranges);
    QFETCH(qint64, end);
    QFETCH(qint64, current);
    QFETCH(QString, etag);
    QFETCH(QString, lastModified);
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, ifRange);
    QFETCH(qint64, expectedStart);
    auto optional = [](const QString &v) { return v == QLatin1String("-") ? std::nullopt : std::optional<QString>(v); };
    const std::optional<qint64> size = end >= 0 ? std::optional<qint64>(end + 1) : std::nullopt;
    Rig rig(partPath(), m_api.get(), {segment(0, end, current)}, size, ranges, QStringLiteral("clip-1"), optional(etag),
            optional(lastModified));
    if (current > 0)
        rig.file->writeAll(QByteArray(int(current), 'x').constData(), current, 0);
    ScriptedStream stream{{answer(OutcomeKind::segmentCompleted)}, {}, &rig};
    Background<bool> call;
    call.run(worker(rig, m_api.get(), ranges, stream.function()));
    QCOMPARE(endOf(drive(m_clock, call)), QStringLiteral("returned"));
    QCOMPARE(stream.calls.size(), 1);
    const RangeStreamRequest &sent = stream.calls.first();
    QCOMPARE(sent.request.url().path(), QStringLiteral("/api/offline-download/clip-1"));
    QCOMPARE(sent.request.rawHeader("Range"), range);
    QCOMPARE(sent.request.rawHeader("If-Range"), ifRange);
    QCOMPARE(sent.expectedStart, expectedStart);
    QCOMPARE(sent.expectedEnd.has_value(), !range.isEmpty());
    QCOMPARE(sent.workerId, kWorker);
    QCOMPARE(sent.slot, 1);
    if (range.isEmpty() && current > 0) {
        // Emptied before the request: the segment from 0 and the file cut to nothing.
        QCOMPARE(rig.ledger->segment(0)->current, 0);
        QCOMPARE(QFileInfo(rig.path).size(), 0);
    }
}

void TestRangeWorker::nothingToDoReturnsWithoutARequest_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("yielded");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("finished segment") << 1 << false << false;
    QTest::newRow("index past the end") << 2 << false << false;
    QTest::newRow("negative index") << -1 << false << false;
    QTest::newRow("yielded") << 0 << true << false;
    QTest::newRow("cancelled") << 0 << false << true;
}

void TestRangeWorker::nothingToDoReturnsWithoutARequest()
{
    QFETCH(int, index);
    QFETCH(bool, yielded);
    QFETCH(bool, cancelled);
    Rig rig(partPath(), m_api.get(), {segment(0, 99, 0), segment(100, 199, 200)}, 200, true);
    rig.ledger->claimNextSegment(); // holds the finished one too, if it can be held
    if (yielded)
        rig.yieldWorker();
    if (cancelled)
        rig.token.cancel();
    ScriptedStream stream{{}, {}, &rig};
    Background<bool> call;
    call.run(worker(rig, m_api.get(), true, stream.function(), index));
    QCOMPARE(endOf(drive(m_clock, call)), QStringLiteral("returned"));
    QCOMPARE(stream.calls.size(), 0);
    if (index >= 0 && index < 2)
        QVERIFY(!rig.ledger->segment(index)->active);
}

// A ranged request answered with the whole file: the run collapses to one stream only when nothing
// was received anywhere and this segment starts at 0; otherwise it probes again.
void TestRangeWorker::unexpectedWholeFile_data()
{
    QTest::addColumn<qint64>("current");
    QTest::addColumn<qint64>("otherCurrent");
    QTest::addColumn<bool>("collapses");
    QTest::newRow("nothing received") << 0LL << 100LL << true;
    QTest::newRow("this segment has bytes") << 10LL << 100LL << false;
    QTest::newRow("another segment has bytes") << 0LL << 150LL << false;
}

void TestRangeWorker::unexpectedWholeFile()
{
    QFETCH(qint64, current);
    QFETCH(qint64, otherCurrent);
    QFETCH(bool, collapses);
    Rig rig(partPath(), m_api.get(), {segment(0, 99, current), segment(100, 199, otherCurrent)}, 200, true);
    ScriptedStream stream{{answer(RangeStreamOutcome::http200Unexpected(4'000))}, {}, &rig};
    Background<bool> call;
    call.run(worker(rig, m_api.get(), true, stream.function()));
    QCOMPARE(endOf(drive(m_clock, call)), QStringLiteral("resetRequired"));
    QVERIFY(rig.coordinator->resetInstruction());
    const ResetInstruction &reset = *rig.coordinator->resetInstruction();
    if (collapses) {
        QCOMPARE(reset.kind, ResetInstruction::Kind::collapseToSingle);
        QCOMPARE(reset.totalBytes, 4'000);
    } else {
        QCOMPARE(reset.kind, ResetInstruction::Kind::reprobe);
        QVERIFY(!reset.newClipId && !reset.probe);
    }
    // A second worker's instruction does not replace the first; it still throws.
    ScriptedStream second{{answer(OutcomeKind::http416)}, {}, &rig};
    rig.ledger->releaseSegment(0);
    rig.ledger->claimNextSegment();
    Background<bool> again;
    again.run(worker(rig, m_api.get(), true, second.function()));
    QCOMPARE(endOf(drive(m_clock, again)), QStringLiteral("resetRequired"));
    QCOMPARE(rig.coordinator->resetInstruction()->kind, reset.kind);
}

// Cancelling the run during a wait: an error-table wait ends the worker with the cancellation even
// when it was yielded meanwhile; an outcome-table wait returns when the worker was also yielded.
void TestRangeWorker::cancellationDuringWaits_data()
{
    QTest::addColumn<bool>("outcomeWait");
    QTest::addColumn<bool>("yielded");
    QTest::addColumn<QString>("end");
    QTest::newRow("error table") << false << false << "cancelled";
    QTest::newRow("error table, yielded") << false << true << "cancelled";
    QTest::newRow("outcome table") << true << false << "cancelled";
    QTest::newRow("outcome table, yielded") << true << true << "returned";
}

void TestRangeWorker::cancellationDuringWaits()
{
    QFETCH(bool, outcomeWait);
    QFETCH(bool, yielded);
    QFETCH(QString, end);
    Rig rig(partPath(), m_api.get(), {segment(0, 99'999, 0)}, 100'000, true);
    const Step step = outcomeWait ? answer(OutcomeKind::earlyEOF) : thrown(Step::Throw::connectionLost);
    ScriptedStream stream{{step}, {}, &rig};
    Background<bool> call;
    call.run(worker(rig, m_api.get(), true, stream.function()));
    QTRY_VERIFY((m_clock.advance(0), !waits().isEmpty()));
    QCOMPARE(m_clock.pendingSleeps(), 1);
    QVERIFY(rig.ledger->snapshot(engineUptime()).anyReconnecting);
    if (yielded)
        rig.yieldWorker();
    rig.token.cancel();
    QTRY_VERIFY(call.done);
    QCOMPARE(endOf(call.error), end);
    QCOMPARE(stream.calls.size(), 1);
    QVERIFY(!rig.ledger->snapshot(engineUptime()).anyReconnecting);
}

// Expired links against the fake service: each 410 refreshes the clip through the versions and a
// new probe, the second refresh waits 1.5 to 2.5 s, a third 410 without progress is the end; a
// refresh that finds another file asks for a reset; failed refreshes end at the fourth error.
void TestRangeWorker::linkRefresh_data()
{
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<bool>("sameFile");
    QTest::addColumn<bool>("versionMatches");
    QTest::addColumn<int>("versionRequests");
    QTest::addColumn<QList<int>>("attempts");
    QTest::addColumn<QString>("end");
    const Step expired = answer(OutcomeKind::http410);
    const Step hard = answer(RangeStreamOutcome::hardHTTP(404));
    QTest::newRow("two refreshes, then a third 410") << times(3, expired) << true << true << 2 << QList<int>{1} << fatal(expiredText);
    QTest::newRow("refresh, then done") << QList<Step>{expired} << true << true << 1 << QList<int>() << "returned";
    QTest::newRow("progress between expiries") << QList<Step>{expired, expired, withProgress(answer(OutcomeKind::earlyEOF), 10), expired, expired}
                                               << true << true << 4 << QList<int>{1, 0, 1} << "returned";
    QTest::newRow("another file") << QList<Step>{expired} << false << true << 1 << QList<int>() << "resetRequired";
    // Two hard statuses bring the error count to 2; two failed refreshes bring it to 4.
    QTest::newRow("failed refreshes") << QList<Step>{hard, hard, expired, expired} << true << false << 2 << QList<int>{0, 1, 2}
                                      << fatal(expiredText);
}

void TestRangeWorker::linkRefresh()
{
    QFETCH(QList<Step>, script);
    QFETCH(bool, sameFile);
    QFETCH(bool, versionMatches);
    QFETCH(int, versionRequests);
    QFETCH(QList<int>, attempts);
    QFETCH(QString, end);
    const QString clip = QStringLiteral("fresh-%1").arg(++m_files);
    QJsonObject reply = versionsReply(clip);
    if (!versionMatches) // only another version is listed now
        reply["variants"] = QJsonArray{QJsonObject{{"id", clip}, {"provider", "demo"}, {"quality", "720p"}, {"format", "mp4"}, {"label", "x"}}};
    m_server.route("POST", "/api/versions", FakeService::Response::json(reply));
    FakeService::FileSpec spec;
    spec.size = sameFile ? 100'000 : 100'001;
    spec.etag = "\"v1\"";
    m_server.serveFile("/api/offline-download/" + clip, spec);

    Rig rig(partPath(), m_api.get(), {segment(0, 99'999, 0)}, 100'000, true);
    ScriptedStream stream{script, {}, &rig};
    Background<bool> call;
    call.run(worker(rig, m_api.get(), true, stream.function()));
    QCOMPARE(endOf(drive(m_clock, call, 30'000)), end);
    QCOMPARE(m_server.count("POST", "/api/versions"), versionRequests);
    QVERIFY2(waitsMatch(waits(), attempts, 0), qPrintable(describe(waits())));
    if (versionMatches && stream.calls.size() > 1) // later cycles ask for the refreshed clip
        QCOMPARE(stream.calls.last().request.url().path(), "/api/offline-download/" + clip);
    if (end == QLatin1String("resetRequired")) {
        QCOMPARE(rig.coordinator->resetInstruction()->kind, ResetInstruction::Kind::reprobe);
        QCOMPARE(rig.coordinator->resetInstruction()->newClipId, clip);
        QCOMPARE(rig.coordinator->resetInstruction()->probe->totalBytes, 100'001);
    }
    if (end.startsWith(QLatin1String("fatal")))
        QCOMPARE(rig.coordinator->fatalMessage(), expiredText);
    QVERIFY(!rig.ledger->snapshot(engineUptime()).anyReconnecting);
}

// A run cancelled while a refresh is under way ends cancelled; the cancellation is not counted as a
// failed refresh, which here would have been the fourth error and a fatal end.
void TestRangeWorker::cancelledRefreshIsNoFailure()
{
    FakeService::Response slow = FakeService::Response::json(versionsReply(QStringLiteral("clip-slow")));
    slow.stall = true;
    m_server.route("POST", "/api/versions", slow);
    Rig rig(partPath(), m_api.get(), {segment(0, 99'999, 0)}, 100'000, true);
    ScriptedStream stream{times(3, answer(RangeStreamOutcome::hardHTTP(500))) + QList<Step>{answer(OutcomeKind::http410)}, {}, &rig};
    Background<bool> call;
    call.run(worker(rig, m_api.get(), true, stream.function()));
    QVERIFY(driveUntil(m_clock, [this] { return m_server.count("POST", "/api/versions") > 0; }, 20'000));
    QCOMPARE(m_server.count("POST", "/api/versions"), 1);
    rig.token.cancel();
    QTRY_VERIFY(call.done);
    QCOMPARE(endOf(call.error), QStringLiteral("cancelled"));
    QVERIFY(!rig.coordinator->fatalMessage());
}

// Whole cycles through the slots: a body reset half-way is asked again from where it stopped,
// with the validator, and the file comes out whole.
void TestRangeWorker::rangedResumeAgainstTheService()
{
    Clock::setShared(nullptr); // real slots, real time; the one wait is about a second
    constexpr qint64 size = 300'000;
    FakeService::FileSpec spec;
    spec.size = size;
    spec.seed = 11;
    spec.etag = "\"v7\"";
    spec.resetAfterBytes = 200'000;
    spec.rateBytesPerSecond = 400'000; // slow enough that the stream writes part of the first answer
    m_server.serveFile("/api/offline-download/clip-r", spec);
    Rig rig(partPath(), m_api.get(), {segment(0, size - 1, 0)}, size, true, QStringLiteral("clip-r"), QStringLiteral("\"v7\""));
    const auto done = test::awaitTask(worker(rig, m_api.get(), true), 30'000);
    QVERIFY(done);
    const auto logged = m_server.requests("GET", "/api/offline-download/clip-r");
    QVERIFY(logged.size() >= 2);
    QCOMPARE(logged[0].header("Range"), QByteArray("bytes=0-299999"));
    QCOMPARE(logged[0].header("If-Range"), QByteArray("\"v7\""));
    const QByteArray second = logged[1].header("Range");
    QVERIFY2(second.startsWith("bytes=") && second != "bytes=0-299999", second.constData());
    QCOMPARE(logged[1].header("If-Range"), QByteArray("\"v7\""));
    QVERIFY(rig.ledger->allComplete());
    rig.file->close();
    QFile f(rig.path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), FakeService::contentRange(11, 0, size));
}

// Without ranges a broken body starts again at byte 0, without Range or If-Range.
void TestRangeWorker::plainRestartAgainstTheService()
{
    Clock::setShared(nullptr);
    constexpr qint64 size = 120'000;
    FakeService::FileSpec spec;
    spec.size = size;
    spec.seed = 12;
    spec.acceptRanges = false;
    m_server.serveFile("/api/offline-download/clip-p", spec);
    // The first answer breaks after 50,000 bytes, slowly enough that some of them were written.
    FakeService::Response broken = FakeService::Response::text(FakeService::contentRange(12, 0, size));
    broken.resetAfterBytes = 50'000;
    broken.rateBytesPerSecond = 100'000;
    m_server.enqueue("GET", "/api/offline-download/clip-p", broken);
    Rig rig(partPath(), m_api.get(), {segment(0, size - 1, 0)}, size, false, QStringLiteral("clip-p"));
    const auto done = test::awaitTask(worker(rig, m_api.get(), false), 30'000);
    QVERIFY(done);
    QCOMPARE(m_server.count("GET", "/api/offline-download/clip-p"), 2);
    for (const auto &request : m_server.requests("GET", "/api/offline-download/clip-p")) {
        QVERIFY(!request.hasHeader("Range"));
        QVERIFY(!request.hasHeader("If-Range"));
    }
    QVERIFY(rig.ledger->allComplete());
    rig.file->close();
    QFile f(rig.path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), FakeService::contentRange(12, 0, size));
}

// A file size limit set after the part file is open makes the disk refuse the write with EFBIG
// (27): the worker ends at once with the disk sentence and records the code.
void TestRangeWorker::diskFailureInAChildProcess()
{
    FakeService::FileSpec spec;
    spec.size = 400'000;
    spec.seed = 13;
    m_server.serveFile("/api/offline-download/clip-d", spec);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kDiskChildVariable), m_dir.filePath(QStringLiteral("disk.part")));
    env.insert(QStringLiteral("RANGE_WORKER_ORIGIN"), m_server.origin());
    env.insert(QStringLiteral("RANGE_WORKER_CERTS"), test::TestCertificates::shared().directory());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 30'000);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(out.trimmed(), QStringLiteral("خطای نوشتن روی دیسک (27). فضای آزاد را بررسی کنید.|") + fatal(diskText));
    QCOMPARE(m_server.count("GET", "/api/offline-download/clip-d"), 1);
}

// The child: the part file opened, then the limit set, then one worker over the parent's service.
static int runDiskChild()
{
    if (!test::TestCertificates::loadSharedFrom(qEnvironmentVariable("RANGE_WORKER_CERTS")))
        return 2;
    test::TestCertificates::installTrust();
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead of ending us
    Companion api(AccountClient::loopback(QUrl(qEnvironmentVariable("RANGE_WORKER_ORIGIN"))));
    constexpr qint64 size = 400'000;
    Rig rig(qEnvironmentVariable(kDiskChildVariable), &api, {segment(0, size - 1, 0)}, size, true, QStringLiteral("clip-d"),
            std::nullopt);
    rlimit limit{64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    std::exception_ptr error;
    try {
        test::awaitTask(worker(rig, &api, true), 20'000);
    } catch (...) {
        error = std::current_exception();
    }
    QTextStream(stdout) << rig.coordinator->fatalMessage().value_or(QString()) << '|' << endOf(error) << Qt::endl;
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kDiskChildVariable))
        return runDiskChild();
    TestRangeWorker test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_range_worker.moc"
