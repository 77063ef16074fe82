#pragma once
// One HTTP request of a range worker from start to end: open it on the worker's slot, classify the
// answer, stream the body into the part file through the ledger's grants in batched writes, feed
// the speed meter and the controller's window, honour a yield, and end a request that has shown
// no sign of life for 20 s. It never retries: the worker decides what follows.
#include "AdaptiveThreadController.h"
#include "Async.h"
#include "PartFileHandle.h"
#include "SegmentLedger.h"

#include <QNetworkRequest>

#include <optional>

namespace mirvelta {

struct RangeStreamOutcome {
    enum class Kind { http401, http200Unexpected, retryableHTTP, hardHTTP, segmentCompleted, earlyEOF, http410, http416 };
    Kind kind = Kind::segmentCompleted;
    bool isHosted = false;                // http401
    std::optional<qint64> contentLength;  // http200Unexpected
    int status = 0;                       // retryableHTTP, hardHTTP
    std::optional<double> retryAfter;     // retryableHTTP

    static RangeStreamOutcome of(Kind kind)
    {
        RangeStreamOutcome o;
        o.kind = kind;
        return o;
    }
    static RangeStreamOutcome http401(bool hosted)
    {
        RangeStreamOutcome o = of(Kind::http401);
        o.isHosted = hosted;
        return o;
    }
    static RangeStreamOutcome http200Unexpected(std::optional<qint64> length)
    {
        RangeStreamOutcome o = of(Kind::http200Unexpected);
        o.contentLength = length;
        return o;
    }
    static RangeStreamOutcome retryableHTTP(int status, std::optional<double> retryAfter)
    {
        RangeStreamOutcome o = of(Kind::retryableHTTP);
        o.status = status;
        o.retryAfter = retryAfter;
        return o;
    }
    static RangeStreamOutcome hardHTTP(int status)
    {
        RangeStreamOutcome o = of(Kind::hardHTTP);
        o.status = status;
        return o;
    }
    bool operator==(const RangeStreamOutcome &) const = default;
};

struct RangeStreamRequest {
    int workerId = 0;
    int slot = 0;
    QNetworkRequest request;
    bool isHosted = false;
    int segmentIndex = 0;
    qint64 expectedStart = 0;
    std::optional<qint64> expectedEnd;  // absent for an open-ended request
    std::optional<qint64> expectedSize; // the size the file is believed to have
};

constexpr qint64 kStreamBufferBytes = 589'824;  // reserved once per call
constexpr qint64 kStreamFlushBytes = 524'288;
constexpr double kStreamFlushSeconds = 0.4;
constexpr qint64 kWatchdogTickMs = 2'000;
constexpr double kStallSeconds = 20.0;

// Throws `WorkerControlError` stalled or yielded, `Cancelled`, the slot's errors and the part
// file's `PosixError`.
QCoro::Task<RangeStreamOutcome> streamRangeWithWatchdog(RangeStreamRequest request, SegmentLedger &ledger,
                                                        PartFileHandle &partFile, AdaptiveThreadController &adaptive,
                                                        CancelToken token);

} // namespace mirvelta
