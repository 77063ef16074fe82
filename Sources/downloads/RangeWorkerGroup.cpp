#include "RangeWorkerGroup.h"

#include "AdaptiveThreadController.h"
#include "DownloadManager.h"
#include "SegmentLedger.h"
#include "SpeedMeter.h"
#include "TaskGroup.h"

namespace mirvelta {

namespace {

using Event = WorkerGroupEvent;

// One worker: claims segments one after another until none is left, it is asked to yield, or it
// is cancelled. A worker's error is the task's error.
QCoro::Task<Event> workerTask(WorkerAssignment assignment, RangeWorkerGroupInputs inputs, WorkerSegmentFunction worker,
                              CancelToken token)
{
    for (;;) {
        if (token.isCancelled() || inputs.adaptive->isYielded(assignment.workerId))
            co_return Event::workerFinished(assignment.workerId);
        const std::optional<int> index = inputs.ledger->claimNextSegment();
        if (!index)
            co_return Event::workerFinished(assignment.workerId);
        auto work = worker(assignment.workerId, assignment.slot, *index, token);
        co_await work;
    }
}

QCoro::Task<Event> tickTask(CancelToken token)
{
    auto sleep = Clock::shared().sleep(kAdaptiveTickMs, token);
    co_await sleep;
    token.throwIfCancelled();
    co_return Event::adaptiveTick();
}

} // namespace

QCoro::Task<void> runRangeWorkerGroup(RangeWorkerGroupInputs inputs, CancelToken token, WorkerSegmentFunction worker)
{
    if (!worker) {
        worker = [inputs](int workerId, int slot, int segmentIndex, CancelToken t) {
            return DownloadManager::runWorkerSegment(workerId, slot, segmentIndex, inputs.acceptRanges, *inputs.ledger,
                                                     *inputs.partFile, *inputs.coordinator, *inputs.adaptive,
                                                     inputs.api, t);
        };
    }
    AdaptiveThreadController &adaptive = *inputs.adaptive;
    SegmentLedger &ledger = *inputs.ledger;

    TaskGroup<Event> group(token);
    auto addWorker = [&](WorkerAssignment assignment) {
        group.spawn([assignment, inputs, worker](CancelToken t) { return workerTask(assignment, inputs, worker, t); });
    };
    auto addTick = [&] { group.spawn([](CancelToken t) { return tickTask(t); }); };

    QList<WorkerAssignment> initial;
    {
        QMutexLocker locker(&adaptive.lock);
        initial = adaptive.initialWorkerAssignments;
    }
    int running = int(initial.size());
    for (const WorkerAssignment &assignment : initial)
        addWorker(assignment);
    if (inputs.plannedCount > 1)
        addTick();

    std::exception_ptr error;
    try {
        for (;;) {
            auto waiting = group.next();
            const std::optional<Event> event = co_await waiting;
            if (!event)
                break;
            if (event->kind == Event::Kind::workerFinished) {
                adaptive.markWorkerExited(event->workerId);
                if (running - 1 >= 1) {
                    running -= 1;
                    continue;
                }
                // The last worker left.
                if (ledger.allComplete() || !ledger.firstUnfinishedSegment()) {
                    group.cancelAll();
                    running = 0;
                    continue;
                }
                // Bytes are still missing: a replacement takes them. The ledger's lock is released
                // before the controller's is taken.
                WorkerAssignment replacement;
                {
                    QMutexLocker locker(&adaptive.lock);
                    replacement = adaptive.allocateWorkerLocked();
                }
                addWorker(replacement);
                running = 1;
            } else {
                if (running < 1 || ledger.allComplete())
                    continue; // no further tick: the group ends with its last workers
                const double now = engineUptime();
                const bool moreWork = ledger.hasWorkOrStealable();
                if (const std::optional<WorkerAssignment> added = adaptive.evaluate(now, moreWork)) {
                    addWorker(*added);
                    running += 1;
                }
                addTick();
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    // next() hands an error over only once every task has ended; this covers any other way out.
    co_await group.drain();
    if (error)
        std::rethrow_exception(error);
}

} // namespace mirvelta
