/*
 * Adjusts the number of workers to the measured throughput. Callers report bytes through
 * addWindowBytes and call evaluate regularly; once a window is full, evaluate compares its speed
 * with a running average and may add a worker or step down by one. A step down, also reached
 * through penalize, marks workers as yielded and collects their abort handles, which run after the
 * lock is released. A yielded worker keeps its slot until markWorkerExited, and a change of target
 * starts the measurement afresh.
 */
#include "AdaptiveThreadController.h"

#include <algorithm>

namespace mirvelta {

namespace {

// Must run without the lock: the mutex is not recursive, so a handle calling back into the
// controller would otherwise block forever.
void runAll(const std::vector<AdaptiveThreadController::AbortHandle> &handles)
{
    for (const auto &handle : handles) {
        if (handle)
            handle();
    }
}

} // namespace

AdaptiveThreadController::AdaptiveThreadController(int initialWorkers, int maxWorkersArg, int slotCountArg, double startUptime)
    : maxWorkers(std::max(maxWorkersArg, 1))
    , slotCount(std::max(slotCountArg, 1))
{
    QMutexLocker locker(&lock);
    maxAllowedWorkers = maxWorkers;
    // Zero or less starts one worker, and 8 with a maximum of 4 starts 4.
    targetWorkers = initialWorkers <= 0 ? 1 : std::min(initialWorkers, maxWorkers);
    // The window opens only when the settle time ends, so the first one can close 7 seconds after
    // the start: 2 to settle and 5 to measure.
    settleUntilUptime = windowStartedUptime = startUptime + kSettleSeconds;
    for (int i = 0; i < targetWorkers; ++i)
        initialWorkerAssignments.append(allocateWorkerLocked());
}

WorkerAssignment AdaptiveThreadController::allocateWorkerLocked()
{
    int slot = -1;
    for (int candidate = 0; candidate < slotCount; ++candidate) {
        // The lowest free slot wins. Yielded workers that have not exited still occupy theirs.
        if (std::find(workerSlots.cbegin(), workerSlots.cend(), candidate) == workerSlots.cend()) {
            slot = candidate;
            break;
        }
    }
    // With every slot taken, workers share: id 6 with 4 slots gets slot 2.
    if (slot < 0)
        slot = nextWorkerId % slotCount;
    const int id = nextWorkerId++;
    workerSlots.insert(id, slot);
    activeOrder.append(id);
    return {id, slot};
}

int AdaptiveThreadController::liveCountLocked() const
{
    // Yielded workers stay in activeOrder until they exit, so they have to be left out here.
    return int(std::count_if(activeOrder.cbegin(), activeOrder.cend(), [this](int id) { return !yieldedWorkers.contains(id); }));
}

void AdaptiveThreadController::restartMeasurementLocked(double now)
{
    // Zero means that no baseline exists; an average taken with another number of workers would
    // not be comparable.
    emaSpeed = 0;
    windowBytes = 0;
    consecutiveDropWindows = 0;
    settleUntilUptime = windowStartedUptime = now + kSettleSeconds;
}

std::vector<AdaptiveThreadController::AbortHandle> AdaptiveThreadController::stepDownLocked(int newTarget, double now, bool holdCooldown)
{
    std::vector<AbortHandle> handles;
    const int target = std::max(std::min(newTarget, maxWorkers), 1);
    if (target < targetWorkers) {
        targetWorkers = target;
        lastStepDownUptime = now;
        QList<int> live;
        for (int id : std::as_const(activeOrder)) {
            if (!yieldedWorkers.contains(id))
                live.append(id);
        }
        // Ids are appended as they are handed out, so taking from the end yields the newest first:
        // live workers 0, 2 and 3 with a target of 2 lose worker 3.
        while (live.size() > targetWorkers) {
            const int id = live.takeLast();
            yieldedWorkers.insert(id);
            const auto handle = abortHandles.constFind(id);
            // A worker without a handle is marked all the same, and registerAbortHandle will then
            // refuse it.
            if (handle != abortHandles.cend() && *handle)
                handles.push_back(*handle);
        }
    }
    if (holdCooldown) {
        // The ceiling falls to the new target, which blocks growth. Going from 6 to 5 holds the
        // ceiling at 5 for 15 seconds, after which evaluate lifts it to 6.
        maxAllowedWorkers = std::max(targetWorkers, 1);
        cooldownUntilUptime = now + kCooldownSeconds;
    }
    restartMeasurementLocked(now);
    return handles;
}

void AdaptiveThreadController::penalize(double now)
{
    std::vector<AbortHandle> handles;
    {
        QMutexLocker locker(&lock);
        // Transfers failing together count as one penalty: after a step down at 100.0, one at
        // 101.0 is ignored and one at 101.5 counts. A single worker is never taken away.
        if (targetWorkers >= 2 && now - lastStepDownUptime >= kPenaltySpacingSeconds)
            handles = stepDownLocked(targetWorkers - 1, now, true);
    }
    runAll(handles);
}

std::optional<WorkerAssignment> AdaptiveThreadController::evaluate(double now, bool hasMoreWork)
{
    std::vector<AbortHandle> handles;
    std::optional<WorkerAssignment> assignment;
    {
        QMutexLocker locker(&lock);
        // The lambda lets each early return leave the decision while the handles below still run,
        // after the lock's scope has closed.
        [&] {
            if (maxWorkers <= 1)
                return;
            // Tested before the settle and window checks, so a cooldown ends on time even when the
            // tick then returns early.
            if (cooldownUntilUptime > 0 && now >= cooldownUntilUptime) {
                cooldownUntilUptime = 0;
                maxAllowedWorkers = std::min(std::max(maxAllowedWorkers, targetWorkers + 1), maxWorkers);
            }
            if (now < settleUntilUptime)
                return;
            const double elapsed = now - windowStartedUptime;
            if (elapsed < kWindowSeconds)
                return;
            // Too few bytes must not become the first baseline. Once an average exists, a silent
            // window is judged as a drop instead.
            if (emaSpeed <= 0 && windowBytes < kIdleBytes) {
                // An idle run keeps its window open, restarting it only now and then.
                if (elapsed >= kIdleRestartSeconds) {
                    windowStartedUptime = now;
                    windowBytes = 0;
                }
                return;
            }
            const double speed = double(windowBytes) / elapsed;
            windowStartedUptime = now;
            windowBytes = 0;
            const int live = liveCountLocked();
            if (emaSpeed > 0) {
                // With an average of 10 MB/s, a window below 7 is slow. Missing workers or a lack
                // of work would explain low speed by themselves, so such windows are not counted
                // as drops. A slow window returns early and leaves the average untouched, so the
                // second is measured against the same baseline.
                if (targetWorkers > 1 && hasMoreWork && live >= targetWorkers && speed < kDropRatio * emaSpeed) {
                    if (++consecutiveDropWindows >= 2)
                        handles = stepDownLocked(targetWorkers - 1, now, true);
                    return;
                }
                consecutiveDropWindows = 0;
                // An average of 10 followed by a window at 8 becomes 6.5 + 2.8 = 9.3.
                emaSpeed = 0.65 * emaSpeed + 0.35 * speed;
            }
            if (emaSpeed <= 0) {
                emaSpeed = speed;
                consecutiveDropWindows = 0;
            }
            const bool cooling = cooldownUntilUptime > 0 && now < cooldownUntilUptime;
            // Growth needs the full target still live, so workers that left are not made up for by
            // raising the target.
            if (targetWorkers < maxAllowedWorkers && !cooling && hasMoreWork && live >= targetWorkers && speed > 0) {
                ++targetWorkers;
                assignment = allocateWorkerLocked();
                restartMeasurementLocked(now);
            }
        }();
    }
    runAll(handles);
    return assignment;
}

void AdaptiveThreadController::markWorkerExited(int workerId)
{
    QMutexLocker locker(&lock);
    // Frees the slot for the next worker, while the id is never reused. The target stays, so
    // evaluate neither grows nor counts drops while the live workers fall short of it.
    activeOrder.removeAll(workerId);
    workerSlots.remove(workerId);
    abortHandles.remove(workerId);
    yieldedWorkers.remove(workerId);
}

void AdaptiveThreadController::addWindowBytes(qint64 bytes, double now)
{
    QMutexLocker locker(&lock);
    if (now >= settleUntilUptime)
        windowBytes += bytes;
}

bool AdaptiveThreadController::registerAbortHandle(int workerId, AbortHandle handle)
{
    QMutexLocker locker(&lock);
    // Check and insertion share one lock, so a step down either finds the handle or has already
    // marked the worker, and no transfer slips between.
    if (yieldedWorkers.contains(workerId))
        return false;
    abortHandles.insert(workerId, std::move(handle));
    return true;
}

void AdaptiveThreadController::removeAbortHandle(int workerId)
{
    QMutexLocker locker(&lock);
    abortHandles.remove(workerId);
}

bool AdaptiveThreadController::isYielded(int workerId)
{
    QMutexLocker locker(&lock);
    return yieldedWorkers.contains(workerId);
}

int AdaptiveThreadController::plannedWorkers()
{
    QMutexLocker locker(&lock);
    return targetWorkers;
}

} // namespace mirvelta
