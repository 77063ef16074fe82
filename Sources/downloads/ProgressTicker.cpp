#include "ProgressTicker.h"

#include "AdaptiveThreadController.h"
#include "DownloadJournal.h"
#include "DownloadManager.h"
#include "PartFileHandle.h"
#include "SegmentLedger.h"
#include "TransferCoordinator.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

namespace mirvelta {

namespace {

// The flush on a pool thread: the threads that stream never wait behind the disk. True when the
// data reached it.
QFuture<bool> flushOffThread(std::function<void()> flush)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, flush = std::move(flush)] {
        bool done = false;
        try {
            flush();
            done = true;
        } catch (...) {
            // Nothing is published from an unflushed file; the next tick tries again.
        }
        promise->addResult(done);
        promise->finish();
    });
    return future;
}

bool isSettled(DownloadState state)
{
    return state == DownloadState::paused || state == DownloadState::completed || state == DownloadState::failed;
}

} // namespace

QCoro::Task<void> runProgressTicker(ProgressTickerInputs inputs, CancelToken token)
{
    std::function<void()> flush = inputs.flush;
    if (!flush) {
        PartFileHandle *file = inputs.partFile;
        flush = [file] { file->syncData(); };
    }
    auto journal = inputs.journal;
    if (!journal)
        journal = [](DownloadRecord record) { return DownloadJournalStore::shared().write(std::move(record)); };
    const QPointer<DownloadManager> manager = inputs.manager;
    const QUuid id = inputs.id;
    const QUuid runToken = inputs.runToken;

    int ticks = 0;
    for (;;) {
        try {
            auto sleep = Clock::shared().sleep(kProgressTickMs, token);
            co_await sleep;
        } catch (...) {
            co_return;
        }
        if (token.isCancelled() || !manager)
            co_return;
        ++ticks;
        const LedgerSnapshot snapshot = inputs.ledger->snapshot(engineUptime());
        const CurrentValidators validators = inputs.coordinator->currentValidators();
        int planned = 0;
        {
            QMutexLocker locker(&inputs.adaptive->lock);
            planned = inputs.adaptive->targetWorkers;
        }
        planned = std::max(planned, snapshot.activeThreads);

        // Every position in the snapshot was written before it was taken: once this returns they
        // are on disk, and so is whatever a journal written from them claims. Awaited even when the
        // ticker is cancelled meanwhile, since the caller closes the file after the ticker ends.
        auto flushed = flushOffThread(flush);
        const bool durable = co_await flushed;
        if (!durable)
            continue;

        const QDateTime now = Clock::shared().now();
        auto publish = DownloadManager::onMain(manager, [manager, id, runToken, snapshot, validators, planned, now] {
            manager->applyTick(id, runToken, [&](DownloadItemSnapshot &item) {
                if (isSettled(item.record.state))
                    return;
                item.record.segments = snapshot.segments;
                item.record.variant.clipId = validators.clipId;
                item.record.etag = validators.etag;
                item.record.lastModified = validators.lastModified;
                item.record.state = snapshot.speed <= 0 && snapshot.anyReconnecting ? DownloadState::reconnecting
                                                                                    : DownloadState::downloading;
                item.record.updatedAt = now;
                item.telemetry.speedBytesPerSec = snapshot.speed;
                item.telemetry.etaSeconds = snapshot.eta;
                item.telemetry.activeThreads = snapshot.activeThreads;
                item.telemetry.plannedThreads = planned;
            });
        });
        co_await publish;

        if (ticks % kJournalEveryTicks == 0) {
            auto read = DownloadManager::onMain(manager, [manager, id, runToken] {
                return manager->currentRecordIfMatching(id, runToken);
            });
            const std::optional<std::optional<DownloadRecord>> current = co_await read;
            if (current && *current && !isSettled((*current)->state)) {
                auto write = journal(**current);
                co_await write;
            }
        }
        if (token.isCancelled())
            co_return;
    }
}

} // namespace mirvelta
