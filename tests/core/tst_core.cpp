/*
 * Tests the coroutine tools: clocks whose sleeps can be cancelled, an operation shared by
 * concurrent callers, and a task slot that a new key takes over. Most tests start coroutines
 * without awaiting them, let them run to their first suspension, then move a ManualClock by hand
 * and look at what was logged. Those that use SystemClock wait in real time under QTRY_COMPARE
 * instead.
 */
#include "Async.h"
#include "Errors.h"

#include <QTest>

#include <time.h>

using namespace mirvelta;

class TestCore : public QObject {
    Q_OBJECT
private slots:
    void manualClockWakesInDeadlineOrder();
    void cancelledSleepThrows();
    void systemClockCountsThroughSuspend();
    void sharedOperationRunsOnce();
    void keyedTaskCancelsPreviousKey();
};

namespace {
// Callers drop the returned task and the body runs on from the call itself, so clock and log,
// taken by reference, must outlive the sleep. The name and the token are taken by value and live
// in the coroutine's frame.
QCoro::Task<void> sleeper(Clock &clock, qint64 ms, QStringList &log, QString name, CancelToken token = CancelToken::none())
{
    try {
        co_await clock.sleep(ms, token);
        log << name;
    } catch (const Cancelled &) {
        log << name + QStringLiteral(":cancelled");
    }
}
} // namespace

void TestCore::manualClockWakesInDeadlineOrder()
{
    ManualClock clock;
    QStringList log;
    sleeper(clock, 300, log, "c");
    sleeper(clock, 100, log, "a");
    sleeper(clock, 200, log, "b");
    QCOMPARE(clock.pendingSleeps(), 3);
    clock.advance(150);
    QCOMPARE(log, QStringList{"a"});
    QCOMPARE(clock.monotonicMs(), 150);
    // One jump from 150 to 1150 passes the deadlines at 200 and 300 together, so b must still be
    // logged before c, although c was started first.
    clock.advance(1000);
    QCOMPARE(log, (QStringList{"a", "b", "c"}));
    QCOMPARE(clock.sleeps(), (QList<qint64>{300, 100, 200}));
}

void TestCore::cancelledSleepThrows()
{
    ManualClock clock;
    QStringList log;
    CancelToken token;
    // The sleep holds a child token, so cancelling the parent has to reach it.
    sleeper(clock, 1000, log, "x", token.child());
    token.cancel();
    QCoreApplication::processEvents();
    QCOMPARE(log, QStringList{"x:cancelled"});
    QCOMPARE(clock.pendingSleeps(), 0);

    SystemClock system;
    CancelToken t2;
    QStringList log2;
    // At 60 s the sleep far outlasts the wait of QTRY_COMPARE, so just the cancellation can fill
    // the log in time.
    sleeper(system, 60000, log2, "y", t2);
    t2.cancel();
    QTRY_COMPARE(log2, QStringList{"y:cancelled"});
}

namespace {
qint64 bootTimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Drops the part below a millisecond: 12 s and 345,678,901 ns give 12345.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}
} // namespace

void TestCore::systemClockCountsThroughSuspend()
{
    // The clock is the boot-time one, which keeps counting while the machine sleeps.
    SystemClock system;
    const qint64 before = bootTimeMs();
    const qint64 reading = system.monotonicMs();
    const qint64 after = bootTimeMs();
    QVERIFY2(reading >= before && reading <= after, qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(reading).arg(before).arg(after)));

    // A sleep ends on that clock's deadline, not before it.
    QStringList log;
    const qint64 start = bootTimeMs();
    sleeper(system, 40, log, "z");
    QTRY_COMPARE(log, QStringList{"z"});
    QVERIFY(bootTimeMs() - start >= 40);
}

void TestCore::sharedOperationRunsOnce()
{
    ManualClock clock;
    SharedOperation<int> op;
    int starts = 0;
    auto make = [&]() -> QCoro::Task<int> {
        ++starts;
        co_await clock.sleep(10);
        co_return 42;
    };
    QList<int> results;
    // A coroutine lambda reaches its captures through the closure object, so the closure is kept
    // in a variable that outlives the suspended calls.
    auto caller = [&]() -> QCoro::Task<void> { results << co_await op.run(make); };
    caller();
    caller();
    caller();
    QCOMPARE(starts, 1);
    clock.advance(10);
    QTRY_COMPARE(results, (QList<int>{42, 42, 42}));
    QVERIFY(!op.isRunning());
    // The finished result is not kept for later callers: a call after the end runs make again.
    caller();
    QCOMPARE(starts, 2);
}

void TestCore::keyedTaskCancelsPreviousKey()
{
    ManualClock clock;
    KeyedTask task;
    QStringList applied;
    auto body = [&](QString name) {
        return [&, name](CancelToken token) -> QCoro::Task<void> {
            co_await clock.sleep(100, token);
            applied << name;
        };
    };
    task.start("a", body("a"));
    task.start("a", body("a-again")); // same key: keeps the running one
    task.start("b", body("b"));
    clock.advance(100);
    QCOMPARE(applied, QStringList{"b"});
}

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
