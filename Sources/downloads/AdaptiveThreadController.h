#pragma once
// How many range workers one transfer attempt keeps busy, and which request slot each uses.
// Throughput is measured in five-second windows: one worker is added while the speed holds, one is
// taken away after two clearly slower windows or a penalty, and a cooldown follows each reduction.
// Times are system uptime in seconds, passed in by the callers.
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

namespace mirvelta {

struct WorkerAssignment {
    int workerId = 0;
    int slot = 0;
    bool operator==(const WorkerAssignment &) const = default;
};

class AdaptiveThreadController final {
public:
    using AbortHandle = std::function<void()>;

    static constexpr double kSettleSeconds = 2.0;
    static constexpr double kWindowSeconds = 5.0;
    static constexpr double kIdleRestartSeconds = 10.0;
    static constexpr qint64 kIdleBytes = 32'768;
    static constexpr double kDropRatio = 0.7;
    static constexpr double kCooldownSeconds = 15.0;
    static constexpr double kPenaltySpacingSeconds = 1.5;

    AdaptiveThreadController(int initialWorkers, int maxWorkers, int slotCount, double startUptime);

    // Guards every field; the *Locked operations and the direct field reads expect it held.
    QMutex lock;

    const int maxWorkers;
    const int slotCount;
    int targetWorkers = 1;
    int maxAllowedWorkers = 1;
    double emaSpeed = 0;
    double settleUntilUptime = 0;
    double windowStartedUptime = 0;
    qint64 windowBytes = 0;
    int consecutiveDropWindows = 0;
    double cooldownUntilUptime = 0;
    double lastStepDownUptime = -1000;
    QHash<int, int> workerSlots;
    QList<int> activeOrder;
    QHash<int, AbortHandle> abortHandles;
    QSet<int> yieldedWorkers;
    int nextWorkerId = 0;
    QList<WorkerAssignment> initialWorkerAssignments;

    WorkerAssignment allocateWorkerLocked();
    // Lowers the target and yields the newest live workers beyond it. The returned handles cancel
    // their transfers: call them only after releasing `lock`.
    std::vector<AbortHandle> stepDownLocked(int newTarget, double now, bool holdCooldown);

    // A worker's transfer ended early, stalled or was throttled.
    void penalize(double now);
    // The adaptive tick: may yield workers (their transfers cancelled after unlocking) and may
    // return one more worker to start.
    std::optional<WorkerAssignment> evaluate(double now, bool hasMoreWork);
    void markWorkerExited(int workerId);

    // Counted into the current window only once the settle time is over.
    void addWindowBytes(qint64 bytes, double now);
    // Registers the worker's abort handle; false when the worker was already yielded (the caller
    // then cancels at once).
    bool registerAbortHandle(int workerId, AbortHandle handle);
    void removeAbortHandle(int workerId);
    bool isYielded(int workerId);
    int plannedWorkers();

private:
    int liveCountLocked() const;
    void restartMeasurementLocked(double now);
};

} // namespace mirvelta
