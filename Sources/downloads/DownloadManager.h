#pragma once
// The queue of offline downloads that the store owns: every unfinished download, the network
// state, which downloads run (two at most, oldest first), the runner of each running download,
// and the journal of each. Everything here runs on the main thread; runners run on threads of
// their own and report only through the main-thread operations below, each quoting its run token.
#include "DownloadJournal.h"
#include "DownloadListModel.h"
#include "DownloadRecord.h"
#include "NetworkWatcher.h"
#include "OfflineDownload.h"
#include "ThreadHop.h"

#include "Async.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace mirvelta {

class AdaptiveThreadController;
class Companion;
class DownloadManager;
class PartFileHandle;
class SegmentLedger;
class TransferCoordinator;
struct RangeStreamOutcome;
struct RangeStreamRequest;

// How a range worker streams one request (streamRangeWithWatchdog unless a test scripts it).
using RangeStreamFunction = std::function<QCoro::Task<RangeStreamOutcome>(
    RangeStreamRequest, SegmentLedger &, PartFileHandle &, AdaptiveThreadController &, CancelToken)>;

// What one run of a download is given.
struct DownloadRun {
    QPointer<DownloadManager> manager;
    QUuid runToken;
    DownloadRecord initialRecord;
    Companion *api = nullptr;
    CancelToken cancel; // fired when the run's download is paused, cancelled, loses the network or the application quits
};

// One run of one download, from probe to hand-over; it reports only through the manager's
// token-checked operations, each reached through `DownloadManager::onMain`.
QCoro::Task<void> runDownloadPipeline(DownloadRun run);

// The runner of one running download: a thread of its own whose event loop resumes the run's
// coroutines, the run's cancellation, and an end that others can await.
class DownloadRunner final : public QObject {
    Q_OBJECT
public:
    CancelToken token;
    bool hasEnded() const { return m_ended; }
    // Resolves on the main thread once the run has ended (at once when it has).
    QCoro::Task<void> ended();
    // Main thread: the run is over; its thread winds down and goes.
    void markEnded();
    QPointer<QThread> thread; // deletes itself once finished
    QObject *context = nullptr; // lives on `thread`

signals:
    void finished();

private:
    bool m_ended = false;
};

class DownloadManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(mirvelta::DownloadListModel *items READ itemsModel CONSTANT)
    Q_PROPERTY(mirvelta::DownloadListModel *activeItems READ activeModel CONSTANT)
    Q_PROPERTY(mirvelta::DownloadListModel *stoppedItems READ stoppedModel CONSTANT)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY activeCountChanged)
    // The snapshot to feature, or null.
    Q_PROPERTY(QVariant primaryActiveItem READ primaryActiveItemValue NOTIFY primaryActiveItemChanged)
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY isOnlineChanged)

public:
    enum class StopIntent { paused, waitingNetwork, cancelled };
    using Pipeline = std::function<QCoro::Task<void>(DownloadRun)>;

    explicit DownloadManager(Companion *api, QObject *parent = nullptr,
                             std::unique_ptr<NetworkSource> network = systemNetworkSource());
    ~DownloadManager() override;

    // Hands a finished file to the offline library. Returns whether the library has it on disk:
    // the engine drops its own record of the download only then.
    std::function<bool(const OfflineFile &)> onComplete;
    // Reports a side file saved after the download left `items`; false (or unset) means nobody
    // took it and the engine deletes the file.
    std::function<bool(const QUuid &, const QString &)> onPosterUpdated;
    std::function<bool(const QUuid &, const QString &)> onSubtitleUpdated;
    // One Persian message meant for the user.
    std::function<void(const QString &)> onNotice;

    // Commands.
    void enqueue(const Title &title, const Variant &variant, const QList<OfflineFile> &existingOffline);
    Q_INVOKABLE void pause(const QUuid &id);
    Q_INVOKABLE void resume(const QUuid &id);
    Q_INVOKABLE void cancel(const QUuid &id);
    void pauseAllWithoutDeleting(bool synchronousJournalWrite);
    // Loads the journalled downloads into `items`; starts nothing.
    void restoreFromDisk();
    // The download of this title and version in any state.
    std::optional<DownloadItemSnapshot> item(const QString &matchingTitleId, const Variant &variant) const;
    Q_INVOKABLE QVariant itemMatching(const QString &titleId, const mirvelta::Variant &variant) const;

    // Reads.
    Companion *api() const { return m_api; }
    const QList<DownloadItemSnapshot> &items() const { return m_items; }
    QList<DownloadItemSnapshot> activeItems() const;
    QList<DownloadItemSnapshot> stoppedItems() const;
    std::optional<DownloadItemSnapshot> primaryActiveItem() const;
    bool isOnline() const { return m_isOnline; }
    int activeCount() const { return m_activeCount; }
    QVariant primaryActiveItemValue() const;
    DownloadListModel *itemsModel() const { return m_allModel; }
    DownloadListModel *activeModel() const { return m_activeModel; }
    DownloadListModel *stoppedModel() const { return m_stoppedModel; }
    // Running downloads (their runners in `activeTasks`).
    int runningCount() const { return int(m_activeTasks.size()); }

    // Reports of a run (main thread only; a stale token changes nothing).
    void syncRecordToMain(const QUuid &id, const QUuid &runToken, const DownloadRecord &record,
                          const DownloadTelemetry &telemetry);
    void updateRecordState(const QUuid &id, const QUuid &runToken, DownloadState state,
                           const std::optional<QString> &errorMessage);
    void handleRunnerStopped(const QUuid &id, const QUuid &runToken, const DownloadRecord &latestRecord);
    void finishWithNonCompleteState(const QUuid &id, const QUuid &runToken, const DownloadRecord &record);
    // True when the store took the file (the token was current and `onComplete` answered true):
    // only then may the run forget its journal.
    bool completeDownload(const QUuid &id, const QUuid &runToken, const OfflineFile &file);
    std::optional<DownloadRecord> currentRecordIfMatching(const QUuid &id, const QUuid &runToken) const;
    // The progress ticker's own write: the live figures and state under the same token test.
    bool applyTick(const QUuid &id, const QUuid &runToken, const std::function<void(DownloadItemSnapshot &)> &change);
    bool applyPosterSidecar(const QUuid &id, const QString &fileName);
    bool applySubtitleSidecar(const QUuid &id, const QString &fileName);

    // From a run's thread: `auto hop = DownloadManager::onMain(manager, [&] { ... }); co_await hop;`
    // runs the block on the main thread while the manager exists and resumes the run on its own.
    template <class F> static auto onMain(const QPointer<DownloadManager> &manager, F &&fn);

    // What every runner runs (the real pipeline unless a test scripts runs).
    void setPipeline(Pipeline pipeline) { m_pipeline = std::move(pipeline); }

    // The probe of a run: the file's size and validators, with one clip refresh on 410, backoff
    // on throttling and errors, and the network checked on the main thread before each pass.
    // Returns the probe and the clip id it belongs to. Throws WorkerControlError (authPaused,
    // offlineWaiting), Cancelled, or the error it gave up on.
    static QCoro::Task<std::pair<DownloadProbe, QString>> probeWithRefreshAndBackoff(QPointer<DownloadManager> manager,
                                                                                     DownloadRecord record,
                                                                                     Companion *api, CancelToken token);
    // One range worker on one claimed segment: cycles of one request each until the segment is
    // finished, the worker is yielded or cancelled at a cycle's start, or a failure ends it. Retries
    // early ends, stalls, network errors, throttling and other statuses with growing waits, and
    // refreshes an expired link. Throws WorkerControlError (fatal, resetRequired, authPaused,
    // offlineWaiting) or Cancelled. Runs on the run's thread, beside the run's other workers.
    static QCoro::Task<void> runWorkerSegment(int workerId, int slot, int segmentIndex, bool acceptRanges,
                                              SegmentLedger &ledger, PartFileHandle &partFile,
                                              TransferCoordinator &coordinator, AdaptiveThreadController &adaptive,
                                              Companion *api, CancelToken token, RangeStreamFunction stream = {});
    // Seconds before the next try: 1, 2, 4 … 30 by attempt, a longer Retry-After instead, times a
    // jitter of 0.75 … 1.25, held within 0.75 … 60.
    static double backoffDelay(int attempt, std::optional<double> retryAfter = std::nullopt);
    static bool isNetworkError(const URLError &error);
    // The first segments of a file: one, three or four.
    static QList<DownloadSegment> partitionSegments(std::optional<qint64> totalBytes, bool acceptRanges);
    // The connections a run of the record plans: 1 without ranges or below 8 MiB, else 3 to 5 by size.
    static int plannedConnections(const DownloadRecord &record);
    // The Persian text a record stores for a failure.
    static QString friendlyErrorMessage(std::exception_ptr error);
    // Whether downloaded poster bytes are an image (by the signature of a format the pages read).
    static bool isValidImageData(const QByteArray &data);

    // Waits, processing events, until every runner thread has ended or the time is up; a thread
    // still running then is left alone rather than destroyed.
    bool joinRunners(int timeoutMs);

signals:
    void activeCountChanged();
    void primaryActiveItemChanged();
    void isOnlineChanged();
    void itemsChanged();

private:
    void handleNetworkChange(bool online);
    void scheduleQueue();
    void startRunner(const QUuid &id);
    qsizetype index(const QUuid &id) const;
    void stopRunner(const QUuid &id);
    static void idle(DownloadItemSnapshot &item);
    void applySideFileRule(DownloadRecord &incoming, const DownloadRecord &current) const;
    bool tokenMatches(const QUuid &id, const QUuid &runToken) const;
    void takeRunEntries(const QUuid &id, bool dropToken, std::optional<StopIntent> *intent);
    // The one way a run that ended short of completion settles its record; `settle` picks the state.
    void settleStoppedRun(const QUuid &id, const QUuid &runToken, const DownloadRecord &record,
                          const std::function<void(DownloadRecord &, std::optional<StopIntent>)> &settle);
    void journal(const DownloadRecord &record);
    void notice(const QString &text);
    void publish();
    void handleQuit();
    QDateTime now() const;
    static QCoro::Task<void> driveRunner(QPointer<DownloadManager> self, std::shared_ptr<DownloadRunner> runner,
                                         std::shared_ptr<DownloadRunner> previous, QUuid id, QUuid token,
                                         DownloadRecord copy);
    static QCoro::Task<void> runOnThread(Pipeline pipeline, DownloadRun run, std::shared_ptr<DownloadRunner> runner);
    static QCoro::Task<void> cleanUpCancelled(std::shared_ptr<DownloadRunner> runner, DownloadRecord record);

    Companion *m_api;
    NetworkWatcher m_networkWatcher;
    QList<DownloadItemSnapshot> m_items;
    bool m_isOnline = true;
    QHash<QUuid, std::shared_ptr<DownloadRunner>> m_activeTasks;
    QHash<QUuid, std::shared_ptr<DownloadRunner>> m_drainingTasks;
    QHash<QUuid, QUuid> m_latestRunToken;
    QHash<QUuid, StopIntent> m_stopIntents;
    QList<std::shared_ptr<DownloadRunner>> m_liveRunners; // every runner whose thread may still run
    Pipeline m_pipeline = runDownloadPipeline;
    DownloadListModel *m_allModel;
    DownloadListModel *m_activeModel;
    DownloadListModel *m_stoppedModel;
    int m_activeCount = 0;
    std::optional<DownloadItemSnapshot> m_primary;
    bool m_quitting = false;
};

template <class F> auto DownloadManager::onMain(const QPointer<DownloadManager> &manager, F &&fn)
{
    return hopToMain(manager.data(), std::forward<F>(fn));
}

} // namespace mirvelta
