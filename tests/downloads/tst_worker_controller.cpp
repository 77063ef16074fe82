// The adaptive worker controller with exact instants.
#include "AdaptiveThreadController.h"

#include <QTest>

using namespace mirvelta;

namespace {

// Drives the controller with plain numbers for time, so a threshold can be hit exactly or missed
// by a fraction of a second. A test feeds bytes with addWindowBytes and then asks evaluate at a
// chosen instant; the answer is a worker to add or nothing, while the effects on target, cap,
// average and cooldown are read from the fields. A new controller first settles for 2 s and then
// measures in windows of 5 s. Instants have to rise within a test, because each decision sets
// where the next window starts.
QList<WorkerAssignment> assignments(std::initializer_list<std::pair<int, int>> pairs)
{
    QList<WorkerAssignment> out;
    for (auto [id, slot] : pairs)
        out.append({id, slot});
    return out;
}

// A controller of `workers` live workers measuring from `at` with the given average.
void primeWindow(AdaptiveThreadController &c, double at, double average)
{
    QMutexLocker locker(&c.lock);
    // Equal instants leave no settling phase, so bytes count from `at` and the first window ends 5
    // s later.
    c.settleUntilUptime = c.windowStartedUptime = at;
    c.emaSpeed = average;
}

} // namespace

class TestWorkerController : public QObject {
    Q_OBJECT
private slots:
    void initialAssignments_data()
    {
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("target");
        QTest::addColumn<QList<WorkerAssignment>>("expected");
        QTest::newRow("none asked gives one") << 0 << 5 << 1 << assignments({{0, 0}});
        QTest::newRow("capped by the maximum") << 4 << 3 << 3 << assignments({{0, 0}, {1, 1}, {2, 2}});
        QTest::newRow("maximum raised to one") << 3 << 0 << 1 << assignments({{0, 0}});
    }
    void initialAssignments()
    {
        QFETCH(int, initial);
        QFETCH(int, max);
        QFETCH(int, target);
        QFETCH(QList<WorkerAssignment>, expected);
        // The initial count is held between 1 and the maximum, which is itself at least 1: 4 asked
        // with 3 allowed gives 3, and 3 asked with 0 allowed gives 1.
        AdaptiveThreadController c(initial, max, 5, 100);
        QCOMPARE(c.targetWorkers, target);
        QCOMPARE(c.initialWorkerAssignments, expected);
    }

    void settlesBeforeDeciding()
    {
        AdaptiveThreadController c(0, 5, 5, 100);
        c.addWindowBytes(10'000'000, 101.9); // settling: not counted
        QCOMPARE(c.windowBytes, 0);
        QVERIFY(!c.evaluate(101.9, true));
        c.addWindowBytes(1'000'000, 102.0);
        QVERIFY(!c.evaluate(106.9, true)); // window not over
        // Settling ended at 100 + 2 = 102, so the window ends at 107. With no average to compare
        // against, 1,000,000 bytes in 5 s is enough to add a worker.
        const auto more = c.evaluate(107.0, true);
        QVERIFY(more);
        QCOMPARE(*more, (WorkerAssignment{1, 1}));
        QCOMPARE(c.targetWorkers, 2);
        QCOMPARE(c.emaSpeed, 0.0); // measurement restarts after the step up
        QCOMPARE(c.settleUntilUptime, 109.0);
        // The new settling phase runs to 109 and the next window to 114, so 113.9 is too early.
        QVERIFY(!c.evaluate(113.9, true));
    }

    void slotAllocation()
    {
        AdaptiveThreadController c(3, 8, 5, 0);
        // Slots are reused but ids are not: worker 1 frees slot 1, and the next worker is number 3
        // on that slot, ahead of the unused slots 3 and 4.
        c.markWorkerExited(1);
        {
            QMutexLocker locker(&c.lock);
            QCOMPARE(c.allocateWorkerLocked(), (WorkerAssignment{3, 1}));
        }
        // All five slots are taken, so further workers share them, starting again from slot 0.
        AdaptiveThreadController full(5, 8, 5, 0);
        QMutexLocker locker(&full.lock);
        QCOMPARE(full.allocateWorkerLocked(), (WorkerAssignment{5, 0}));
        QCOMPARE(full.allocateWorkerLocked(), (WorkerAssignment{6, 1}));
        QCOMPARE(full.allocateWorkerLocked(), (WorkerAssignment{7, 2}));
    }

    void singleWorkerNeverChanges()
    {
        AdaptiveThreadController c(1, 1, 5, 0);
        c.addWindowBytes(50'000'000, 3);
        QVERIFY(!c.evaluate(30, true));
        // With a maximum of one there is nothing to step down to, so the penalty starts no
        // cooldown either.
        c.penalize(30);
        QCOMPARE(c.targetWorkers, 1);
        QCOMPARE(c.cooldownUntilUptime, 0.0);
    }

    void penaltySpacing()
    {
        AdaptiveThreadController c(3, 5, 5, 0);
        c.lastStepDownUptime = 99.0;
        // One second after the last step down is too soon and changes nothing, while 1.5 s is
        // enough. The cooldown then lasts 15 s: 100.5 + 15 = 115.5.
        c.penalize(100.0);
        QCOMPARE(c.targetWorkers, 3);
        c.penalize(100.5);
        QCOMPARE(c.targetWorkers, 2);
        QCOMPARE(c.maxAllowedWorkers, 2);
        QCOMPARE(c.cooldownUntilUptime, 115.5);
        QCOMPARE(c.yieldedWorkers, QSet<int>{2});
    }

    // Two slow windows in a row yield the newest live worker, whose transfer is cancelled only
    // once the controller's lock is free again.
    void twoDropWindowsStepDown()
    {
        AdaptiveThreadController c(3, 5, 5, 0);
        QList<int> aborted;
        bool lockWasFree = false;
        for (int id = 0; id < 3; ++id) {
            QVERIFY(c.registerAbortHandle(id, [&, id] {
                aborted.append(id);
                // tryLock reports a lock that is still held instead of waiting for it.
                lockWasFree = c.lock.tryLock();
                if (lockWasFree)
                    c.lock.unlock();
            }));
        }
        primeWindow(c, 10, 1'000'000);
        // 650,000 bytes/s is below 0.7 of the 1,000,000 average. The first such window is only
        // counted, and the average stays put so that the second is judged against the same figure.
        c.addWindowBytes(650'000 * 5, 11);
        QVERIFY(!c.evaluate(15, true));
        QCOMPARE(c.consecutiveDropWindows, 1);
        QCOMPARE(c.targetWorkers, 3);
        QCOMPARE(c.emaSpeed, 1'000'000.0);
        QVERIFY(aborted.isEmpty());

        c.addWindowBytes(650'000 * 5, 16);
        QVERIFY(!c.evaluate(20, true));
        QCOMPARE(c.targetWorkers, 2);
        QCOMPARE(aborted, QList<int>{2});
        QVERIFY(lockWasFree);
        QVERIFY(c.isYielded(2));
        QVERIFY(!c.registerAbortHandle(2, [] {})); // a late stream of a yielded worker stops at once
        QCOMPARE(c.maxAllowedWorkers, 2);
        QCOMPARE(c.cooldownUntilUptime, 35.0);
        QCOMPARE(c.lastStepDownUptime, 20.0);

        QVERIFY(!c.evaluate(34.5, true));
        QCOMPARE(c.maxAllowedWorkers, 2);
        // The cooldown ends at 20 + 15 = 35 and lifts the cap by one, from 2 to 3, not straight
        // back to the 5 given at construction.
        QVERIFY(!c.evaluate(35.0, true));
        QCOMPARE(c.maxAllowedWorkers, 3);
        QCOMPARE(c.cooldownUntilUptime, 0.0);
    }

    void windowWithoutDrop_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("liveWorkers");
        QTest::addColumn<double>("average");
        QTest::addColumn<int>("target");
        QTest::newRow("exactly 0.7 is no drop") << 700'000.0 << 3 << 895'000.0 << 3;
        QTest::newRow("fewer live than target") << 650'000.0 << 2 << 877'500.0 << 3;
    }
    void windowWithoutDrop()
    {
        QFETCH(double, speed);
        QFETCH(int, liveWorkers);
        QFETCH(double, average);
        QFETCH(int, target);
        AdaptiveThreadController c(3, 3, 5, 0);
        for (int id = liveWorkers; id < 3; ++id)
            c.markWorkerExited(id);
        primeWindow(c, 10, 1'000'000);
        // With one drop already counted, another would step down; a target still at 3 and a count
        // back at 0 show that this window was not taken for one.
        c.consecutiveDropWindows = 1;
        c.addWindowBytes(qint64(speed * 5), 11);
        QVERIFY(!c.evaluate(15, true));
        // The new average is 0.65 of the old plus 0.35 of the speed: 650,000 + 245,000 = 895,000
        // in the first row, 650,000 + 227,500 = 877,500 in the second.
        QCOMPARE(c.emaSpeed, average);
        QCOMPARE(c.consecutiveDropWindows, 0);
        QCOMPARE(c.targetWorkers, target);
    }

    void fewerLiveWorkersDoNotStepUp()
    {
        AdaptiveThreadController c(2, 5, 5, 0);
        c.markWorkerExited(1);
        primeWindow(c, 10, 0);
        // With no earlier average the measured speed is taken as it is, 5,000,000 / 5. No worker
        // is added while only one of the two targeted is live.
        c.addWindowBytes(5'000'000, 11);
        QVERIFY(!c.evaluate(15, true));
        QCOMPARE(c.targetWorkers, 2);
        QCOMPARE(c.emaSpeed, 1'000'000.0);
        c.addWindowBytes(5'000'000, 16);
        QVERIFY(!c.evaluate(20, false)); // no more work either
    }

    void idleWindowRestartsAtTenSeconds()
    {
        AdaptiveThreadController c(1, 5, 5, 0); // measuring from 2
        c.addWindowBytes(30'000, 3);
        // 30,000 bytes in 5 s are too few to judge, yet the window stays open and keeps them until
        // 10 s after its start at 2.
        QVERIFY(!c.evaluate(7, true));
        QVERIFY(!c.evaluate(11.9, true));
        QCOMPARE(c.windowBytes, 30'000);
        QCOMPARE(c.windowStartedUptime, 2.0);
        QVERIFY(!c.evaluate(12, true));
        QCOMPARE(c.windowBytes, 0);
        QCOMPARE(c.windowStartedUptime, 12.0);
    }
};

QTEST_GUILESS_MAIN(TestWorkerController)
#include "tst_worker_controller.moc"
