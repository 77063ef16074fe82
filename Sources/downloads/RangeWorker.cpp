// The range worker: the engine's retry policy for one claimed segment. Each cycle asks the service
// client for one request over the rest of the segment, streams it, and decides from the outcome or
// the error what follows: done, another cycle after a wait, a link refresh, a reset of the run, or
// an end that the run turns into the download's state.
#include "DownloadManager.h"

#include "AdaptiveThreadController.h"
#include "PartFileHandle.h"
#include "RangeStream.h"
#include "SegmentLedger.h"
#include "TransferCoordinator.h"
#include "WorkerControlError.h"

#include "Companion.h"

namespace mirvelta {

namespace {

const QString kStalledText = QStringLiteral("دریافت داده متوقف شد. دوباره تلاش کنید.");
const QString kEarlyEndText = QStringLiteral("ارتباط با سرور پیش از تکمیل دانلود قطع شد.");
const QString kNetworkText = QStringLiteral("اتصال اینترنت قطع شد. دوباره تلاش کنید.");
const QString kExpiredText = QStringLiteral("لینک دانلود منقضی شد. دوباره تلاش کنید.");
const QString kBusyText = QStringLiteral("سرور موقتاً شلوغ است. کمی بعد دوباره تلاش کنید.");
const QString kHardStatusText = QStringLiteral("دانلود این نسخه انجام نشد.");
const QString kDiskText = QStringLiteral("خطای نوشتن روی دیسک. فضای آزاد را بررسی کنید.");

QString diskTextWithCode(int code)
{
    return QStringLiteral("خطای نوشتن روی دیسک (%1). فضای آزاد را بررسی کنید.").arg(code);
}

// Limits: the failure that brings a count to this value ends the worker.
constexpr int kRefreshLimit = 3;
// Shared by early ends, stalls and network errors. A failure raises the count before the test, so
// the first 12 wait with attempts 0 to 11 and the 13th ends the worker.
constexpr int kTransientLimit = 13;
// Counts busy and hard HTTP statuses and the errors no other row takes: 8 waits with attempts 0 to
// 7, then the 9th failure ends the worker.
constexpr int kErrorLimit = 9;
// Tested against the same errorCount as kErrorLimit, but only after a failed refresh. Three busy
// answers and then one failed refresh, with no byte between them, reach 4 and end the worker.
constexpr int kRefreshErrorLimit = 4;

// Waits the delay that backoffDelay gives for a zero-based attempt; 1.5 seconds become 1500 ms.
// The check after the sleep turns a cancelled wait into Cancelled, so that no caller goes on to
// another request.
QCoro::Task<void> backoffSleep(int attempt, std::optional<double> retryAfter, const CancelToken &token)
{
    const auto ms = qint64(DownloadManager::backoffDelay(attempt, retryAfter) * 1000.0); // fraction dropped
    auto sleep = Clock::shared().sleep(ms, token);
    co_await sleep;
    token.throwIfCancelled();
}

} // namespace

// Works one segment that the caller has already claimed in the ledger. Cycles repeat until a
// break, which is a normal return, or an error that leaves the loop; both pass the clean-up at the
// end, which gives the segment back. The references are used across suspensions, so ledger, file,
// coordinator and controller must outlive the coroutine.
QCoro::Task<void> DownloadManager::runWorkerSegment(int workerId, int slot, int segmentIndex, bool acceptRanges,
                                                    SegmentLedger &ledger, PartFileHandle &partFile,
                                                    TransferCoordinator &coordinator,
                                                    AdaptiveThreadController &adaptive, Companion *api,
                                                    CancelToken token, RangeStreamFunction stream)
{
    if (!stream)
        stream = streamRangeWithWatchdog;
    QPointer<Companion> client(api);
    // Failure counts kept apart by kind: 410 answers, broken transfers, and the rest. They live as
    // long as this claim, so the next segment starts from zero.
    int refreshCount = 0;
    int transientCount = 0;
    int errorCount = 0;

    // Records the run's first fatal message and gives the error to throw.
    auto fatal = [&coordinator](const QString &message) {
        coordinator.recordFatal(message);
        return WorkerControlError::fatal(message);
    };

    std::exception_ptr exitError;
    try {
        for (;;) {
            if (token.isCancelled())
                break;
            if (adaptive.isYielded(workerId))
                break;
            // Read again each cycle, since writes move current and a split can lower end. If a
            // segment of bytes 0 to 8388607 was split at the middle before this cycle, the request
            // asks only up to 4194303.
            const std::optional<DownloadSegment> claimed = ledger.segment(segmentIndex);
            if (!claimed)
                break;
            const qint64 current = claimed->current;
            const qint64 end = claimed->end;
            // end is inclusive, so current at end + 1 means nothing is left to ask for. A negative
            // end marks an open-ended body, which this test lets through.
            if (end >= 0 && current > end)
                break;
            const RangeRequestContext context = coordinator.rangeRequestContext();

            // What the cycle asks of the loop after it; errors are sorted below, outside the handler,
            // since a coroutine cannot suspend inside one.
            enum class Next { cycle, finish } next = Next::cycle;
            std::exception_ptr error;
            try {
                const bool ranged = acceptRanges && end >= 0;
                // Progress is measured from here. Without ranges an earlier position of 700 is
                // dropped, so 300 new bytes count as progress although the segment stands lower
                // than before.
                const qint64 cycleStart = ranged ? current : 0;
                if (!ranged && current > 0) {
                    // Without ranges a transfer can only begin again at byte 0.
                    ledger.resetSegmentToZero(segmentIndex);
                    // Ledger and file go back together: beginWrite grants nothing unless the
                    // offset equals current, so bytes from 0 need current at 0.
                    partFile.truncateToZero();
                }

                // The request reads the account's cookie jar, which lives on the main thread.
                const std::optional<qint64> rangeStart = ranged ? std::optional<qint64>(current) : std::nullopt;
                const std::optional<qint64> rangeEnd = ranged ? std::optional<qint64>(end) : std::nullopt;
                const std::optional<QString> ifRange = ranged ? context.ifRange : std::nullopt;
                const QString clipId = context.clipId;
                auto hop = hopToMain(client.data(), [client, clipId, rangeStart, rangeEnd, ifRange] {
                    return client->makeOfflineDownloadRequest(clipId, rangeStart, rangeEnd, ifRange);
                });
                const std::optional<OfflineDownloadRequest> made = co_await hop;
                if (!made)
                    throw Cancelled(); // the service client has gone: the application is ending

                RangeStreamRequest request;
                request.workerId = workerId;
                request.slot = slot;
                request.request = made->request;
                request.isHosted = made->isHosted;
                request.segmentIndex = segmentIndex;
                request.expectedStart = cycleStart;
                request.expectedEnd = rangeEnd;
                request.expectedSize = context.totalBytes;
                auto streamed = stream(request, ledger, partFile, adaptive, token);
                const RangeStreamOutcome outcome = co_await streamed;

                const std::optional<DownloadSegment> after = ledger.segment(segmentIndex);
                // One new byte clears all three counts, even when the outcome itself is a failure:
                // after 12 fruitless early ends, a 13th that brought data waits with attempt 0
                // instead of ending the worker. A stream that throws does not get here, and its
                // counts stand.
                if (after && after->current > cycleStart) {
                    ledger.setReconnecting(workerId, false);
                    refreshCount = 0;
                    transientCount = 0;
                    errorCount = 0;
                }

                using Kind = RangeStreamOutcome::Kind;
                switch (outcome.kind) {
                case Kind::segmentCompleted:
                    next = Next::finish;
                    break;
                case Kind::earlyEOF: {
                    // The penalty comes before the yield check, so a worker told to leave by then
                    // ends at once, without a wait or a counted failure.
                    adaptive.penalize(engineUptime());
                    if (adaptive.isYielded(workerId)) {
                        next = Next::finish;
                        break;
                    }
                    const int attempt = transientCount++;
                    if (transientCount >= kTransientLimit)
                        throw fatal(kEarlyEndText);
                    ledger.setReconnecting(workerId, true);
                    // This wait lies inside the cycle's try, so a cancellation goes through the
                    // error table below, where a yielded worker ends without an error.
                    co_await backoffSleep(attempt, std::nullopt, token);
                    break;
                }
                case Kind::http410: {
                    // The third 410 without progress ends the worker, so at most two refreshes are
                    // tried in a row.
                    if (++refreshCount >= kRefreshLimit)
                        throw fatal(kExpiredText);
                    ledger.setReconnecting(workerId, true);
                    std::exception_ptr refreshError;
                    try {
                        auto refreshing = coordinator.refreshClip(clipId);
                        const ClipRefreshOutcome refreshed = co_await refreshing;
                        // This error passes both handlers: the inner one lets it go on, the error
                        // table rethrows it unchanged, and the caller sees resetRequired.
                        if (refreshed.kind == ClipRefreshOutcome::Kind::needsReset)
                            throw WorkerControlError::resetRequired();
                        ledger.setReconnecting(workerId, false);
                        // refreshCount stays as it is: were it cleared too, a link that is
                        // refreshed and answers 410 again would loop without end.
                        errorCount = 0;
                        if (refreshCount == 2)
                            co_await backoffSleep(1, std::nullopt, token);
                    } catch (...) {
                        refreshError = std::current_exception();
                    }
                    if (refreshError) {
                        // A reset stands, and a cancellation is no failed refresh: both go on as
                        // they are.
                        bool passOn = isCancellation(refreshError);
                        try {
                            std::rethrow_exception(refreshError);
                        } catch (const WorkerControlError &e) {
                            passOn = passOn || e.kind() == WorkerControlError::Kind::resetRequired;
                        } catch (...) {
                        }
                        if (passOn)
                            std::rethrow_exception(refreshError);
                        const int attempt = errorCount++;
                        if (errorCount >= kRefreshErrorLimit)
                            throw fatal(kExpiredText);
                        co_await backoffSleep(attempt, std::nullopt, token);
                    }
                    break;
                }
                case Kind::http416:
                    coordinator.requestReset(ResetInstruction::reprobe(std::nullopt, std::nullopt));
                    throw WorkerControlError::resetRequired();
                case Kind::http200Unexpected:
                    // Collapsing to one segment is chosen only when no segment has a byte and this
                    // one stands at 0. A segment standing at 4194304 asks for a new probe even if
                    // nothing has arrived yet.
                    if (!ledger.hasAnyReceivedBytes() && current == 0)
                        coordinator.requestReset(ResetInstruction::collapseToSingle(outcome.contentLength));
                    else
                        coordinator.requestReset(ResetInstruction::reprobe(std::nullopt, std::nullopt));
                    throw WorkerControlError::resetRequired();
                case Kind::retryableHTTP: {
                    adaptive.penalize(engineUptime());
                    if (adaptive.isYielded(workerId)) {
                        next = Next::finish;
                        break;
                    }
                    const int attempt = errorCount++;
                    if (errorCount >= kErrorLimit)
                        throw fatal(kBusyText);
                    ledger.setReconnecting(workerId, true);
                    // The only wait that hands outcome.retryAfter to the backoff; the others pass
                    // none.
                    co_await backoffSleep(attempt, outcome.retryAfter, token);
                    break;
                }
                case Kind::hardHTTP: {
                    const int attempt = errorCount++;
                    if (errorCount >= kErrorLimit)
                        throw fatal(kHardStatusText);
                    ledger.setReconnecting(workerId, true);
                    co_await backoffSleep(attempt, std::nullopt, token);
                    break;
                }
                case Kind::http401:
                    coordinator.handleUnauthorized(outcome.isHosted);
                    throw WorkerControlError::authPaused();
                }
            } catch (...) {
                error = std::current_exception();
            }
            if (!error) {
                if (next == Next::finish)
                    break;
                continue;
            }

            // The error table, row by row in order. Its waits are outside the cycle's protection:
            // a cancellation during one ends the worker with it.
            enum class Retry { none, transient, ordinary } retry = Retry::none;
            int attempt = 0;
            bool finish = false;
            try {
                std::rethrow_exception(error);
            } catch (const WorkerControlError &e) {
                if (e.kind() == WorkerControlError::Kind::stalled) {
                    adaptive.penalize(engineUptime());
                    if (adaptive.isYielded(workerId)) {
                        finish = true;
                    } else {
                        attempt = transientCount++;
                        if (transientCount >= kTransientLimit)
                            throw fatal(kStalledText);
                        retry = Retry::transient;
                    }
                } else if (e.kind() == WorkerControlError::Kind::yielded) {
                    finish = true;
                } else {
                    // Errors the cycle threw on purpose, such as fatal, resetRequired and
                    // authPaused, leave the loop unchanged and uncounted.
                    throw;
                }
            } catch (const Cancelled &) {
                // A worker told to yield may have its request cancelled under it; that is a normal
                // end, and the same holds for the cancelled URL error below.
                if (!adaptive.isYielded(workerId))
                    throw Cancelled();
                finish = true;
            } catch (const URLError &e) {
                if (e.code() == URLError::Code::cancelled) {
                    if (!adaptive.isYielded(workerId))
                        throw Cancelled();
                    finish = true;
                } else if (e.code() == URLError::Code::notConnectedToInternet) {
                    // Being offline is neither counted nor waited out here. The flag is set before
                    // the throw, so it is there when the caller handles offlineWaiting.
                    coordinator.markOfflineRequested();
                    throw WorkerControlError::offlineWaiting();
                } else if (isNetworkError(e)) {
                    // Same count as stalls and early ends, though without a penalty: four stalls,
                    // four early ends and five network errors with no progress make 13 and end the
                    // worker.
                    attempt = transientCount++;
                    if (transientCount >= kTransientLimit)
                        throw fatal(kNetworkText);
                    retry = Retry::transient;
                } else {
                    attempt = errorCount++;
                    if (errorCount >= kErrorLimit)
                        throw fatal(friendlyErrorMessage(error));
                    retry = Retry::ordinary;
                }
            } catch (const PosixError &e) {
                // Ends on the first failure, without a retry. It does not go through fatal, since
                // the recorded text has the code and the thrown one has not.
                coordinator.recordFatal(diskTextWithCode(e.code()));
                throw WorkerControlError::fatal(kDiskText);
            } catch (...) {
                attempt = errorCount++;
                if (errorCount >= kErrorLimit)
                    throw fatal(friendlyErrorMessage(error));
                retry = Retry::ordinary;
            }
            if (finish)
                break;
            if (retry != Retry::none) {
                ledger.setReconnecting(workerId, true);
                co_await backoffSleep(attempt, std::nullopt, token);
            }
        }
    } catch (...) {
        exitError = std::current_exception();
    }

    adaptive.removeAbortHandle(workerId);
    ledger.setReconnecting(workerId, false);
    // Reached after a break and after an error alike. Were it skipped, the segment would stay
    // active and claimNextSegment would pass it over as held.
    ledger.releaseSegment(segmentIndex);
    if (exitError)
        std::rethrow_exception(exitError);
}

} // namespace mirvelta
