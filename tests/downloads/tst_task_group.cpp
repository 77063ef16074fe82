// The task group on the manual clock: completion order, the first error, cancellation.
#include "TaskGroup.h"
#include "TestWait.h"

#include <QScopeGuard>
#include <QTest>

using namespace mirvelta;

namespace {

// Checks the group with children that sleep on a manual clock, so a test decides when each one
// finishes by advancing time itself. A child gives its number or throws, and can append that
// number to a list as it ends, which exposes the order of the endings. The tests then drain the
// group through next() or expect its exception. The clock has to be installed before children are
// spawned, since they look up the shared one when they run.
struct Failure : std::runtime_error {
    Failure() : std::runtime_error("failure") {}
};

// A child that sleeps `ms` and returns `value`, or throws when `value` is negative.
std::function<QCoro::Task<int>(CancelToken)> sleeper(qint64 ms, int value, QList<int> *ended = nullptr)
{
    return [=](CancelToken token) -> QCoro::Task<int> {
        // Runs on return, throw and cancellation alike, so the list also shows children that never
        // got to return their value.
        auto mark = qScopeGuard([&] {
            if (ended)
                ended->append(value);
        });
        co_await Clock::shared().sleep(ms, token);
        if (value < 0)
            throw Failure();
        co_return value;
    };
}

} // namespace

class TestTaskGroup : public QObject {
    Q_OBJECT
private slots:
    void init() { Clock::setShared(&m_clock); }
    void cleanup() { Clock::setShared(nullptr); }

    void resultsInCompletionOrder()
    {
        TaskGroup<int> group(CancelToken::none());
        group.spawn(sleeper(300, 3));
        group.spawn(sleeper(100, 1));
        group.spawn(sleeper(200, 2));
        QList<int> order;
        auto collect = [&]() -> QCoro::Task<void> {
            // The loop tests the optional, not the number in it: an empty one means no child is
            // left.
            while (auto value = co_await group.next())
                order.append(*value);
        };
        auto task = collect();
        m_clock.advance(1000);
        test::awaitTask(std::move(task), 2000);
        QCOMPARE(order, (QList<int>{1, 2, 3}));
    }

    // The error reaches the caller only once the other children have ended.
    void firstErrorCancelsTheRest()
    {
        TaskGroup<int> group(CancelToken::none());
        QList<int> ended;
        group.spawn(sleeper(10'000, 7, &ended));
        group.spawn(sleeper(100, -1, &ended));
        auto task = group.next();
        m_clock.advance(100);
        QVERIFY_THROWS_EXCEPTION(Failure, test::awaitTask(std::move(task), 2000));
        QCOMPARE(ended, (QList<int>{-1, 7}));
        QCOMPARE(group.running(), 0);
    }

    void callerCancellationReachesEveryChild()
    {
        CancelToken caller;
        TaskGroup<int> group(caller);
        QList<int> ended;
        group.spawn(sleeper(10'000, 1, &ended));
        group.spawn(sleeper(10'000, 2, &ended));
        // Cancelled before next() is first called: a caller that comes late must still get the
        // cancellation.
        caller.cancel();
        QVERIFY_THROWS_EXCEPTION(Cancelled, test::awaitTask(group.next(), 2000));
        QCOMPARE(ended, (QList<int>{1, 2}));
        QCOMPARE(group.running(), 0);
    }

private:
    ManualClock m_clock;
};

QTEST_GUILESS_MAIN(TestTaskGroup)
#include "tst_task_group.moc"
