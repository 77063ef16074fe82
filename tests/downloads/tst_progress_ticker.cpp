// The progress ticker inside a real manager's run on its runner thread, on the manual clock, with a
// recording part-file flush and a recording journal.
#include "AdaptiveThreadController.h"
#include "DownloadFixtures.h"
#include "DownloadManager.h"
#include "ProgressTicker.h"
#include "SegmentLedger.h"
#include "TransferCoordinator.h"

#include <QMutex>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::testing;

namespace {

qint64 written(const QList<DownloadSegment> &segments)
{
    qint64 sum = 0;
    for (const DownloadSegment &s : segments)
        sum += s.current - s.start;
    return sum;
}

// The order of flushes and publishes, and what each covered.
struct Trace {
    QMutex mutex;
    QList<QPair<char, qint64>> events; // 'f' flush with the bytes written when it ran, 'p' publish with the bytes shown
    QList<DownloadRecord> journalled;
    void add(char kind, qint64 bytes)
    {
        QMutexLocker locker(&mutex);
        events.append({kind, bytes});
    }
    int count(char kind)
    {
        QMutexLocker locker(&mutex);
        return int(std::count_if(events.cbegin(), events.cend(), [kind](const auto &e) { return e.first == kind; }));
    }
    int journalCount()
    {
        QMutexLocker locker(&mutex);
        return int(journalled.size());
    }
};

} // namespace

class TestProgressTicker : public QObject {
    Q_OBJECT

    ManualClock clock;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<SegmentLedger> ledger;
    std::unique_ptr<AdaptiveThreadController> adaptive;
    std::unique_ptr<TransferCoordinator> coordinator;
    std::unique_ptr<Trace> trace;
    CancelToken tickerToken;
    std::atomic<bool> tickerEnded = false;
    QUuid id;
    QUuid runToken;

    static QCoro::Task<void> run(TestProgressTicker *self, DownloadRun run)
    {
        auto started = DownloadManager::onMain(run.manager, [self, &run] { self->runToken = run.runToken; });
        co_await started;
        ProgressTickerInputs inputs;
        inputs.manager = run.manager;
        inputs.ledger = self->ledger.get();
        inputs.coordinator = self->coordinator.get();
        inputs.adaptive = self->adaptive.get();
        inputs.id = run.initialRecord.id;
        inputs.runToken = run.runToken;
        Trace *trace = self->trace.get();
        SegmentLedger *ledger = self->ledger.get();
        inputs.flush = [trace, ledger] {
            trace->add('f', written(ledger->snapshot(engineUptime()).segments));
            // A worker goes on writing the moment the flush has read the file.
            const qint64 at = ledger->segment(0)->current;
            ledger->commitWrite(0, ledger->beginWrite(0, at, 1'000));
        };
        inputs.journal = [trace](DownloadRecord record) -> QCoro::Task<void> {
            QMutexLocker locker(&trace->mutex);
            trace->journalled.append(record);
            co_return;
        };
        co_await runProgressTicker(inputs, self->tickerToken);
        self->tickerEnded = true;
        if (run.cancel.isCancelled()) {
            auto stopped = DownloadManager::onMain(run.manager, [&run] {
                run.manager->handleRunnerStopped(run.initialRecord.id, run.runToken, run.initialRecord);
            });
            co_await stopped;
        }
    }

    DownloadItemSnapshot item() const
    {
        for (const auto &i : manager->items())
            if (i.id() == id)
                return i;
        return {};
    }

    // One tick: time moves on and the runner's tick reaches the manager.
    bool tick()
    {
        const int before = trace->count('f');
        clock.waitForSleepers(1);
        // The runner records its sleep a moment before it awaits the wake-up.
        QTest::qWait(20);
        clock.advance(kProgressTickMs);
        const bool ok = QTest::qWaitFor([&] { return trace->count('f') > before && clock.pendingSleeps() > 0; }, 5'000);
        return ok;
    }

private slots:
    void initTestCase() { isolateHome(); }

    void init()
    {
        Clock::setShared(&clock);
        trace = std::make_unique<Trace>();
        tickerToken = CancelToken();
        tickerEnded = false;
        runToken = QUuid();
        ledger = std::make_unique<SegmentLedger>(QList<DownloadSegment>{{0, 0, 499'999, 0, false}, {1, 500'000, 999'999, 500'000, false}},
                                                 true, 1'000'000);
        adaptive = std::make_unique<AdaptiveThreadController>(1, 4, 5, engineUptime());
        coordinator = std::make_unique<TransferCoordinator>(nullptr, QList<Source>{}, DownloadVariantInfo{}, QStringLiteral("clip-new"),
                                                            QStringLiteral("\"e2\""), std::nullopt, 1'000'000);
        ledger->claimNextSegment();
        manager = std::make_unique<DownloadManager>(nullptr, nullptr, std::make_unique<OnlineNetwork>());
        manager->setPipeline([this](DownloadRun r) { return run(this, std::move(r)); });
        manager->enqueue(sampleFilm(QStringLiteral("Ticker")), sampleVersion(QStringLiteral("clip-old")), {});
        id = manager->items().first().id();
        QVERIFY(QTest::qWaitFor([&] { return !runToken.isNull(); }, 5'000));
    }

    void cleanup()
    {
        tickerToken.cancel();
        QVERIFY(QTest::qWaitFor([&] { return bool(tickerEnded); }, 5'000));
        manager->cancel(id);
        QVERIFY(manager->joinRunners(5'000));
        manager.reset();
        Clock::setShared(nullptr);
    }

    // Ticks 1 to 3 publish; the fourth also journals the item's record. Every publish carries only
    // positions that the flush before it covered.
    void publishesFourTimesASecondAndJournalsOnTheFourthTick()
    {
        ledger->recordReceived(64'000, engineUptime());
        for (int i = 1; i <= 3; ++i)
            QVERIFY(tick());
        QCOMPARE(item().record.segments.size(), 2);
        QCOMPARE(trace->journalCount(), 0);
        QVERIFY(tick());
        QTRY_COMPARE(trace->journalCount(), 1);
        QVERIFY(tick());
        QVERIFY(tick());
        QVERIFY(tick());
        QVERIFY(tick());
        QTRY_COMPARE(trace->journalCount(), 2);

        const DownloadItemSnapshot shown = item();
        QCOMPARE(shown.record.variant.clipId, QStringLiteral("clip-new"));
        QCOMPARE(shown.record.etag, QStringLiteral("\"e2\""));
        QCOMPARE(shown.record.segments.size(), 2);
        QCOMPARE(shown.record.state, DownloadState::downloading);
        QCOMPARE(shown.record.updatedAt, clock.now());
        // Written after the last flush, so not yet shown.
        QVERIFY(written(shown.record.segments) < written(ledger->snapshot(engineUptime()).segments));
        for (const DownloadRecord &record : trace->journalled)
            QVERIFY(written(record.segments) <= written(ledger->snapshot(engineUptime()).segments) - 1'000);
    }

    void everyPublishFollowsAFlushThatCoversIt()
    {
        QObject::connect(manager.get(), &DownloadManager::itemsChanged, this, [this] {
            const DownloadItemSnapshot shown = item();
            if (shown.record.segments.size() == 2)
                trace->add('p', written(shown.record.segments));
        });
        for (int i = 0; i < 6; ++i)
            QVERIFY(tick());
        QTRY_VERIFY(trace->count('p') >= 6);
        QMutexLocker locker(&trace->mutex);
        std::optional<qint64> lastFlush;
        for (const auto &[kind, bytes] : trace->events) {
            if (kind == 'f') {
                lastFlush = bytes;
            } else {
                QVERIFY2(lastFlush, "a publish before any flush");
                QVERIFY(bytes <= *lastFlush);
            }
        }
    }

    // Speed 0 with a worker reconnecting shows reconnecting; bytes arriving show downloading
    // although the worker still reconnects. Planned never reads below active.
    void reconnectingAndPlanned()
    {
        ledger->claimNextSegment(); // two active segments, one planned worker
        ledger->setReconnecting(3, true);
        QVERIFY(tick());
        QTRY_COMPARE(item().record.state, DownloadState::reconnecting);
        QCOMPARE(item().telemetry.activeThreads, 2);
        QCOMPARE(item().telemetry.plannedThreads, 2);
        ledger->recordReceived(100'000, engineUptime());
        QVERIFY(tick());
        QTRY_COMPARE(item().record.state, DownloadState::downloading);
        QVERIFY(item().telemetry.speedBytesPerSec > 0);
    }

    // A pause settles the item; ticks still arriving from its run change nothing and journal
    // nothing.
    void pausedStaysPaused()
    {
        QVERIFY(tick());
        manager->pause(id);
        QCOMPARE(item().record.state, DownloadState::paused);
        const QList<DownloadSegment> before = item().record.segments;
        for (int i = 0; i < 4; ++i)
            QVERIFY(tick());
        QCOMPARE(item().record.state, DownloadState::paused);
        QCOMPARE(item().record.segments, before);
        QCOMPARE(trace->journalCount(), 0);
    }

    // A cancelled download's run token is gone: late ticks write nothing back.
    void cancelledIsNeverWrittenBack()
    {
        QVERIFY(tick());
        manager->cancel(id);
        QVERIFY(manager->items().isEmpty());
        for (int i = 0; i < 8; ++i)
            QVERIFY(tick());
        QVERIFY(manager->items().isEmpty());
        QCOMPARE(trace->journalCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProgressTicker)
#include "tst_progress_ticker.moc"
