#pragma once
// The live progress of one transfer attempt: four times a second the segment positions, speed,
// remaining time, connections and validators go into the manager's item in one main-thread hop,
// and about once a second the item's record into its journal. Before each publish the part file is
// flushed, so no position that a record carries is ahead of what the disk holds.
#include "Async.h"

#include <QPointer>
#include <QUuid>

#include <functional>

namespace mirvelta {

class AdaptiveThreadController;
class DownloadManager;
class PartFileHandle;
class SegmentLedger;
class TransferCoordinator;
struct DownloadRecord;

constexpr qint64 kProgressTickMs = 250;
constexpr int kJournalEveryTicks = 4;

struct ProgressTickerInputs {
    QPointer<DownloadManager> manager;
    SegmentLedger *ledger = nullptr;
    TransferCoordinator *coordinator = nullptr;
    AdaptiveThreadController *adaptive = nullptr;
    PartFileHandle *partFile = nullptr; // kept open by the caller until the ticker has ended
    QUuid id;
    QUuid runToken;
    // Seams for tests: the flush (run on a pool thread; the part file's syncData unless set) and
    // the journal write (the journal store's write unless set).
    std::function<void()> flush;
    std::function<QCoro::Task<void>(DownloadRecord)> journal;
};

// Runs until `token` fires or the manager has gone. Runs on the run's thread; a flush in progress
// is always waited for, so the part file may be closed once this has returned.
QCoro::Task<void> runProgressTicker(ProgressTickerInputs inputs, CancelToken token);

} // namespace mirvelta
