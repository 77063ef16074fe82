#include "RangeStream.h"

#include "ChunkedDownloadTransport.h"
#include "HttpHeaders.h"
#include "ParsedContentRange.h"
#include "TaskGroup.h"
#include "WorkerControlError.h"

#include <QScopeGuard>

namespace mirvelta {

namespace {

using Kind = RangeStreamOutcome::Kind;
using MaybeOutcome = std::optional<RangeStreamOutcome>;

std::optional<QString> optionalHeader(const HttpResponse &response, const QByteArray &name)
{
    if (!response.hasHeader(name))
        return std::nullopt;
    return QString::fromLatin1(response.header(name));
}

// The "Content-Length" trimmed and read as a decimal number; absent when it does not read as one.
std::optional<qint64> declaredLength(const HttpResponse &response)
{
    if (!response.hasHeader("Content-Length"))
        return std::nullopt;
    bool ok = false;
    const qint64 value = response.header("Content-Length").trimmed().toLongLong(&ok, 10);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// What the answer's head decides by itself; nothing when its body is to be streamed.
MaybeOutcome classify(const RangeStreamRequest &r, const HttpResponse &head)
{
    switch (head.status) {
    case 401:
        return RangeStreamOutcome::http401(r.isHosted);
    case 410:
        return RangeStreamOutcome::of(Kind::http410);
    case 416:
        return RangeStreamOutcome::of(Kind::http416);
    case 429:
    case 503:
        return RangeStreamOutcome::retryableHTTP(head.status, parseRetryAfter(optionalHeader(head, "Retry-After")));
    case 200: {
        const std::optional<qint64> length = declaredLength(head);
        if (r.expectedEnd) {
            std::optional<qint64> whole;
            if (length && *length >= 1)
                whole = length;
            return RangeStreamOutcome::http200Unexpected(whole);
        }
        // The whole file asked for without ranges, declared with another length: another file,
        // which the grants would cut to the old size and hand over as complete.
        if (r.expectedSize && length && *length != *r.expectedSize)
            return RangeStreamOutcome::of(Kind::http416);
        return std::nullopt;
    }
    case 206:
        if (!r.expectedEnd)
            return RangeStreamOutcome::hardHTTP(206);
        if (ParsedContentRange::matches(optionalHeader(head, "Content-Range"), r.expectedStart, r.expectedEnd,
                                        r.expectedSize, optionalHeader(head, "Content-Length")))
            return std::nullopt;
        return RangeStreamOutcome::of(Kind::http416);
    default:
        return RangeStreamOutcome::hardHTTP(head.status);
    }
}

QCoro::Task<MaybeOutcome> watchdog(StallClock &stall, CancelToken token)
{
    for (;;) {
        if (token.isCancelled())
            co_return std::nullopt;
        co_await Clock::shared().sleep(kWatchdogTickMs, token);
        if (engineUptime() - stall.lastActivity() >= kStallSeconds)
            throw WorkerControlError::stalled();
    }
}

QCoro::Task<MaybeOutcome> streamBody(const RangeStreamRequest &r, SegmentLedger &ledger, PartFileHandle &partFile,
                                     AdaptiveThreadController &adaptive, StallClock &stall, CancelToken token)
{
    ChunkedDownloadSlot *slot = ChunkedDownloadTransport::shared().slotInstance(r.slot);
    const ChunkedStreamHandle handle = co_await slot->open(r.request, token);
    const auto onExit = qScopeGuard([&] {
        adaptive.removeAbortHandle(r.workerId);
        handle.cancel();
    });
    // A worker yielded before its stream registered stops at once.
    if (!adaptive.registerAbortHandle(r.workerId, [handle] { handle.cancel(); }))
        handle.cancel();
    stall.touch(engineUptime());

    if (const MaybeOutcome decided = classify(r, handle.response()))
        co_return decided;
    const std::optional<qint64> declared = declaredLength(handle.response());

    const int index = r.segmentIndex;
    QByteArray buffer;
    buffer.reserve(kStreamBufferBytes);
    qint64 offset = r.expectedStart;
    double lastFlush = engineUptime();
    // Writes what the buffer holds as far as the ledger grants; true when the segment has nothing
    // more to take. A failed write gives its grant back before the error leaves.
    auto flush = [&]() -> bool {
        const qint64 granted = ledger.beginWrite(index, offset, buffer.size());
        if (granted < 1) {
            buffer.resize(0);
            return true;
        }
        try {
            partFile.writeAll(buffer.constData(), granted, offset);
        } catch (...) {
            ledger.abortWrite(index);
            throw;
        }
        const SegmentLedger::Commit commit = ledger.commitWrite(index, granted);
        offset = commit.nextOffset;
        // Bytes beyond the grant belong to a range split off to another worker.
        buffer.resize(0);
        lastFlush = engineUptime();
        return commit.reachedEnd;
    };

    std::exception_ptr stopReason;
    bool cancelledHere = false;
    for (;;) {
        std::optional<QByteArray> chunk;
        try {
            chunk = co_await handle.next(token);
        } catch (const Cancelled &) {
            // Our own cancellation ends the body as a normal end would, so what was buffered is
            // written; a transfer cancelled through the abort handle stops.
            if (token.isCancelled())
                cancelledHere = true;
            else
                stopReason = std::current_exception();
            break;
        } catch (...) {
            stopReason = std::current_exception();
            break;
        }
        if (!chunk)
            break;
        handle.ackBytes(chunk->size());
        if (token.isCancelled()) {
            stopReason = std::make_exception_ptr(Cancelled());
            break;
        }
        const double now = engineUptime();
        stall.touch(now);
        if (!chunk->isEmpty()) {
            ledger.recordReceived(chunk->size(), now);
            adaptive.addWindowBytes(chunk->size(), now);
        }
        buffer.append(*chunk);
        if (!buffer.isEmpty() && (now - lastFlush >= kStreamFlushSeconds || buffer.size() >= kStreamFlushBytes)) {
            try {
                if (flush())
                    co_return RangeStreamOutcome::of(Kind::segmentCompleted);
            } catch (...) {
                stopReason = std::current_exception();
                break;
            }
        }
        if (adaptive.isYielded(r.workerId)) {
            stopReason = std::make_exception_ptr(WorkerControlError::yielded());
            break;
        }
    }

    if (stopReason) {
        if (adaptive.isYielded(r.workerId)) {
            if (!buffer.isEmpty()) {
                try {
                    flush();
                } catch (...) {
                    // Given back and dropped: the next request asks for these bytes again.
                }
            }
            throw WorkerControlError::yielded();
        }
        std::rethrow_exception(stopReason);
    }

    if (!buffer.isEmpty() && flush())
        co_return RangeStreamOutcome::of(Kind::segmentCompleted);
    const std::optional<DownloadSegment> segment = ledger.segment(index);
    if (!segment)
        co_return RangeStreamOutcome::of(Kind::segmentCompleted);
    if (segment->end < 0) {
        if (segment->current < 1)
            co_return RangeStreamOutcome::of(Kind::earlyEOF);
        // Only a body that really ended fixes the size: a stream we stopped, or one shorter than it
        // declared, is not the whole file.
        if (cancelledHere || (declared && offset - r.expectedStart != *declared))
            co_return RangeStreamOutcome::of(Kind::earlyEOF);
        ledger.markUnknownLengthEOF(index);
        co_return RangeStreamOutcome::of(Kind::segmentCompleted);
    }
    co_return RangeStreamOutcome::of(segment->current <= segment->end ? Kind::earlyEOF : Kind::segmentCompleted);
}

} // namespace

QCoro::Task<RangeStreamOutcome> streamRangeWithWatchdog(RangeStreamRequest request, SegmentLedger &ledger,
                                                        PartFileHandle &partFile, AdaptiveThreadController &adaptive,
                                                        CancelToken token)
{
    StallClock stall(engineUptime());
    TaskGroup<MaybeOutcome> group(token);
    group.spawn([&](CancelToken t) { return streamBody(request, ledger, partFile, adaptive, stall, t); });
    group.spawn([&](CancelToken t) { return watchdog(stall, t); });
    MaybeOutcome outcome;
    std::exception_ptr error;
    try {
        while (const auto result = co_await group.next()) {
            if (*result) {
                outcome = *result;
                break;
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Nothing of this frame may end while a child still uses it.
    co_await group.drain();
    if (error)
        std::rethrow_exception(error);
    if (!outcome)
        throw Cancelled();
    co_return *outcome;
}

} // namespace mirvelta
