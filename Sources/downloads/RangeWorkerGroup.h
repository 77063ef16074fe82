#pragma once
// The range workers of one transfer attempt, run as one task group: the controller's first
// workers, one more whenever an adaptive tick grants it, and a replacement when the last worker
// leaves while bytes are still missing. The first error of any worker cancels the rest and
// reaches the caller only once every task of the group has ended.
#include "Async.h"

#include <functional>

namespace mirvelta {

class AdaptiveThreadController;
class Companion;
class PartFileHandle;
class SegmentLedger;
class TransferCoordinator;

// What one task of the group reports as it ends.
struct WorkerGroupEvent {
    enum class Kind { workerFinished, adaptiveTick };
    Kind kind = Kind::adaptiveTick;
    int workerId = 0; // workerFinished

    static WorkerGroupEvent workerFinished(int id) { return {Kind::workerFinished, id}; }
    static WorkerGroupEvent adaptiveTick() { return {Kind::adaptiveTick, 0}; }
};

constexpr qint64 kAdaptiveTickMs = 500;

// How a worker works one claimed segment (DownloadManager::runWorkerSegment unless a test scripts
// it): arguments are the worker id, its slot, the segment index and the worker's token.
using WorkerSegmentFunction = std::function<QCoro::Task<void>(int, int, int, CancelToken)>;

struct RangeWorkerGroupInputs {
    AdaptiveThreadController *adaptive = nullptr;
    SegmentLedger *ledger = nullptr;
    PartFileHandle *partFile = nullptr;
    TransferCoordinator *coordinator = nullptr;
    bool acceptRanges = false;
    int plannedCount = 1; // the controller's maximum: with one connection there is no tick
    Companion *api = nullptr;
};

// Returns when no task is left. Throws the first error of a worker (WorkerControlError fatal,
// resetRequired, authPaused, offlineWaiting, or Cancelled), also the cancellation of a tick that
// was pending when the last worker finished the file: the caller then reads the ledger, which is
// complete. Runs on the run's thread.
QCoro::Task<void> runRangeWorkerGroup(RangeWorkerGroupInputs inputs, CancelToken token, WorkerSegmentFunction worker = {});

} // namespace mirvelta
