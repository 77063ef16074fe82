// The range worker group over scripted workers on the manual clock: when workers start, when the
// group ends, and how the first error ends it.
#include "AdaptiveThreadController.h"
#include "RangeWorkerGroup.h"
#include "SegmentLedger.h"
#include "TestWait.h"
#include "WorkerControlError.h"

#include <QDeadlineTimer>
#include <QTest>

using namespace mirvelta;
using mirvelta::test::Background;

namespace {

DownloadSegment segment(qint64 start, qint64 end, qint64 current = -1)
{
    DownloadSegment s;
    s.start = start;
    s.end = end;
    s.current = current < 0 ? start : current;
    return s;
}

// Writes `bytes` into the claimed segment as a worker would.
void write(SegmentLedger &ledger, int index, qint64 bytes)
{
    const qint64 at = ledger.segment(index)->current;
    const qint64 granted = ledger.beginWrite(index, at, bytes);
    ledger.commitWrite(index, granted);
}

void finish(SegmentLedger &ledger, int index)
{
    const DownloadSegment s = *ledger.segment(index);
    write(ledger, index, s.end - s.current + 1);
}

struct Call {
    int workerId;
    int slot;
    int segment;
};

// One attempt's shared state, with a worker scripted by the test: `body` runs for each claimed
// segment and the call releases the segment afterwards, as the real worker's exit steps do.
struct Fixture {
    std::unique_ptr<SegmentLedger> ledger;
    std::unique_ptr<AdaptiveThreadController> adaptive;
    QList<Call> calls;
    std::function<QCoro::Task<void>(Fixture &, Call, CancelToken)> body;
    CancelToken token;

    Fixture(QList<DownloadSegment> segments, std::optional<qint64> size, bool ranges, int initial, int planned)
    {
        ledger = std::make_unique<SegmentLedger>(segments, ranges, size);
        adaptive = std::make_unique<AdaptiveThreadController>(initial, planned, 5, engineUptime());
    }

    RangeWorkerGroupInputs inputs(int planned)
    {
        RangeWorkerGroupInputs in;
        in.adaptive = adaptive.get();
        in.ledger = ledger.get();
        in.plannedCount = planned;
        return in;
    }

    WorkerSegmentFunction worker()
    {
        return [this](int id, int slot, int index, CancelToken t) { return run(this, {id, slot, index}, t); };
    }

    static QCoro::Task<void> run(Fixture *self, Call call, CancelToken token)
    {
        self->calls.append(call);
        std::exception_ptr error;
        try {
            co_await self->body(*self, call, token);
        } catch (...) {
            error = std::current_exception();
        }
        self->ledger->releaseSegment(call.segment);
        if (error)
            std::rethrow_exception(error);
    }

    void yieldWorker(int id)
    {
        QMutexLocker locker(&adaptive->lock);
        adaptive->yieldedWorkers.insert(id);
    }
};

QCoro::Task<bool> group(Fixture &f, int planned)
{
    co_await runRangeWorkerGroup(f.inputs(planned), f.token, f.worker());
    co_return true;
}

// Moves time on in 100 ms steps until the call ends.
void drive(ManualClock &clock, Background<bool> &call, qint64 limitMs = 30'000)
{
    const qint64 until = clock.monotonicMs() + limitMs;
    while (!call.done && clock.monotonicMs() < until) {
        clock.advance(100);
        QCoreApplication::processEvents();
    }
}

int ticksAsked(const ManualClock &clock, qsizetype from)
{
    const QList<qint64> all = clock.sleeps();
    return int(std::count(all.begin() + from, all.end(), kAdaptiveTickMs));
}

bool isCancelled(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

class TestWorkerGroup : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Clock::setShared(&m_clock);
        m_base = m_clock.sleeps().size();
    }
    void cleanup() { Clock::setShared(nullptr); }

    // One planned connection: one worker, no tick; when it leaves its open-ended segment unfinished
    // a replacement worker takes it, and the group ends once the body has ended.
    void oneConnectionGetsAReplacement()
    {
        Fixture f({segment(0, -1)}, std::nullopt, false, 1, 1);
        f.body = [](Fixture &fx, Call call, CancelToken) -> QCoro::Task<void> {
            write(*fx.ledger, call.segment, 1'000);
            if (fx.calls.size() == 1)
                fx.yieldWorker(call.workerId); // leaves with the body not ended
            else
                fx.ledger->markUnknownLengthEOF(call.segment);
            co_return;
        };
        Background<bool> call;
        call.run(group(f, 1));
        drive(m_clock, call);
        QVERIFY(call.done);
        QVERIFY(!call.error);
        QCOMPARE(f.calls.size(), 2);
        QVERIFY(f.calls[0].workerId != f.calls[1].workerId);
        QCOMPARE(f.calls[1].segment, 0);
        QCOMPARE(ticksAsked(m_clock, m_base), 0);
        QVERIFY(f.ledger->allComplete());
    }

    // The last worker finishing the file cancels the pending tick: the group ends with that
    // cancellation, and the file is complete.
    void lastWorkerCompletingCancelsThePendingTick()
    {
        Fixture f({segment(0, 99), segment(100, 199)}, 200, true, 2, 3);
        f.body = [](Fixture &fx, Call call, CancelToken) -> QCoro::Task<void> {
            finish(*fx.ledger, call.segment);
            co_return;
        };
        Background<bool> call;
        call.run(group(f, 3));
        drive(m_clock, call);
        QVERIFY(call.done);
        QVERIFY(isCancelled(call.error));
        QVERIFY(f.ledger->allComplete());
        QCOMPARE(f.calls.size(), 2);
        QCOMPARE(m_clock.pendingSleeps(), 0);
    }

    // A worker asked to yield ends quietly; the other worker and the ticks go on.
    void yieldedWorkerEndsQuietly()
    {
        Fixture f({segment(0, 99), segment(100, 199)}, 200, true, 2, 2);
        f.body = [](Fixture &fx, Call call, CancelToken token) -> QCoro::Task<void> {
            if (call.segment == 0) {
                finish(*fx.ledger, 0);
                fx.yieldWorker(call.workerId);
                co_return;
            }
            co_await Clock::shared().sleep(3'000, token);
            finish(*fx.ledger, 1);
        };
        Background<bool> call;
        call.run(group(f, 2));
        drive(m_clock, call);
        QVERIFY(call.done);
        QCOMPARE(f.calls.size(), 2); // the yielded worker claimed nothing more
        QVERIFY(ticksAsked(m_clock, m_base) >= 6); // ticks every 0.5 s while the second worker ran
        QVERIFY(f.ledger->allComplete());
        QVERIFY(!call.error || isCancelled(call.error));
    }

    // A worker's error cancels its siblings and the tick; the group gives it back only after the
    // others have ended.
    void errorWaitsForEveryTask()
    {
        Fixture f({segment(0, 99), segment(100, 199)}, 200, true, 2, 2);
        bool siblingEnded = false;
        f.body = [&siblingEnded](Fixture &, Call call, CancelToken token) -> QCoro::Task<void> {
            if (call.segment == 0) {
                co_await Clock::shared().sleep(1'000, token);
                throw WorkerControlError::fatal(QStringLiteral("x"));
            }
            std::exception_ptr stop;
            try {
                co_await Clock::shared().sleep(60'000, token);
            } catch (...) {
                stop = std::current_exception();
            }
            // Ending takes a while after the cancellation.
            co_await Clock::shared().sleep(2'000);
            siblingEnded = true;
            if (stop)
                std::rethrow_exception(stop);
        };
        Background<bool> call;
        call.run(group(f, 2));
        m_clock.advance(1'500); // the first worker has failed; its sibling is still winding down
        QCoreApplication::processEvents();
        QVERIFY(!call.done);
        QVERIFY(!siblingEnded);
        drive(m_clock, call);
        QVERIFY(call.done);
        QVERIFY(siblingEnded);
        try {
            std::rethrow_exception(call.error);
        } catch (const WorkerControlError &e) {
            QCOMPARE(e.kind(), WorkerControlError::Kind::fatal);
        } catch (...) {
            QFAIL("not the worker's error");
        }
        QCOMPARE(m_clock.pendingSleeps(), 0);
    }

    // A tick that arrives once everything is complete adds neither a worker nor another tick; the
    // group ends normally when the worker leaves.
    void tickAfterCompletionAddsNothing()
    {
        Fixture f({segment(0, 99)}, 100, true, 1, 2);
        f.body = [](Fixture &fx, Call call, CancelToken) -> QCoro::Task<void> {
            finish(*fx.ledger, call.segment);
            co_await Clock::shared().sleep(1'200); // a slow exit: the tick at 0.5 s comes first
        };
        Background<bool> call;
        call.run(group(f, 2));
        drive(m_clock, call);
        QVERIFY(call.done);
        QVERIFY(!call.error);
        QCOMPARE(ticksAsked(m_clock, m_base), 1);
        QCOMPARE(f.calls.size(), 1);
        QMutexLocker locker(&f.adaptive->lock);
        QCOMPARE(f.adaptive->nextWorkerId, 1);
    }

private:
    ManualClock m_clock;
    qsizetype m_base = 0;
};

QTEST_GUILESS_MAIN(TestWorkerGroup)
#include "tst_worker_group.moc"
