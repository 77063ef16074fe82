// The run of one download: the probe when the record has no segments yet, the part file, the
// transfer by range workers while a ticker publishes progress, and the hand-over of the finished
// file. Every change the pages see goes through the manager's token-checked operations on the main
// thread; the run works on its own copy of the record.
#include "AdaptiveThreadController.h"
#include "DownloadManager.h"
#include "DownloadTexts.h"
#include "PartFileHandle.h"
#include "ProgressTicker.h"
#include "RangeWorkerGroup.h"
#include "SegmentLedger.h"
#include "SideFiles.h"
#include "SpeedMeter.h"
#include "TransferCoordinator.h"
#include "WorkerControlError.h"

#include "Companion.h"
#include "ParsedContentRange.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace mirvelta {

namespace {

constexpr int kMaxResets = 2;

// The furthest byte the segments say was written, which the part file must reach.
qint64 furthestWritten(const DownloadRecord &r)
{
    qint64 furthest = 0;
    for (const auto &s : r.segments)
        if (s.current > s.start)
            furthest = std::max(furthest, s.current);
    return furthest;
}

// The folder's own entry must reach the disk too, or a rename done just before a power loss may
// be undone.
bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// ---- the run ----

class Pipeline {
public:
    explicit Pipeline(DownloadRun run) : m_run(std::move(run)), m_record(m_run.initialRecord) {}

    QCoro::Task<void> run();

private:
    struct Attempt {
        std::unique_ptr<PartFileHandle> file;
        std::unique_ptr<SegmentLedger> ledger;
        std::unique_ptr<TransferCoordinator> coordinator;
        std::unique_ptr<AdaptiveThreadController> adaptive;
    };

    QDateTime now() const { return Clock::shared().now().toUTC(); }
    DownloadTelemetry telemetry() const
    {
        DownloadTelemetry t;
        t.plannedThreads = DownloadManager::plannedConnections(m_record);
        return t;
    }

    QCoro::Task<void> stopped();
    QCoro::Task<void> finish(DownloadState state, std::optional<QString> message);
    QCoro::Task<void> publish();
    QCoro::Task<void> journal();
    QCoro::Task<void> mergeSideFiles();
    // Step by step; false when the run has ended.
    QCoro::Task<bool> probe();
    QCoro::Task<bool> openPartFile(Attempt &attempt);
    QCoro::Task<void> transfer(Attempt &attempt);
    QCoro::Task<bool> finalise(Attempt &attempt);
    QCoro::Task<void> handOver(qint64 size);
    // Flushes and closes the part file on the way out of an attempt; positions the disk may not
    // hold go back to their segment's start, so a resume never trusts them.
    void flushAndClose(Attempt &attempt);

    DownloadRun m_run;
    DownloadRecord m_record;
    std::optional<DownloadProbe> m_carried;
    int m_resets = 0;
    bool m_single = false;
    std::exception_ptr m_groupError;
};

QCoro::Task<void> Pipeline::stopped()
{
    auto hop = DownloadManager::onMain(m_run.manager, [this] {
        m_run.manager->handleRunnerStopped(m_record.id, m_run.runToken, m_record);
    });
    co_await hop;
}

QCoro::Task<void> Pipeline::finish(DownloadState state, std::optional<QString> message)
{
    m_record.state = state;
    m_record.errorMessage = std::move(message);
    m_record.updatedAt = now();
    auto hop = DownloadManager::onMain(m_run.manager, [this] {
        m_run.manager->finishWithNonCompleteState(m_record.id, m_run.runToken, m_record);
    });
    co_await hop;
}

QCoro::Task<void> Pipeline::publish()
{
    const DownloadTelemetry figures = telemetry();
    auto hop = DownloadManager::onMain(m_run.manager, [this, figures] {
        m_run.manager->syncRecordToMain(m_record.id, m_run.runToken, m_record, figures);
    });
    co_await hop;
}

QCoro::Task<void> Pipeline::journal()
{
    auto write = DownloadJournalStore::shared().write(m_record);
    co_await write;
}

// A side file that the manager learned during the run wins over the run's own copy.
QCoro::Task<void> Pipeline::mergeSideFiles()
{
    std::optional<DownloadRecord> current;
    auto hop = DownloadManager::onMain(m_run.manager, [this, &current] {
        for (const auto &item : m_run.manager->items())
            if (item.record.id == m_record.id) {
                current = item.record;
                break;
            }
    });
    co_await hop;
    if (current && current->posterFileName)
        m_record.posterFileName = current->posterFileName;
    if (current && current->subtitleFileName)
        m_record.subtitleFileName = current->subtitleFileName;
}

QCoro::Task<bool> Pipeline::probe()
{
    auto showProbing = DownloadManager::onMain(m_run.manager, [this] {
        m_run.manager->updateRecordState(m_record.id, m_run.runToken, DownloadState::probing, std::nullopt);
    });
    co_await showProbing;
    m_record.state = DownloadState::probing;

    DownloadProbe probe;
    if (m_carried) {
        probe = *std::exchange(m_carried, std::nullopt);
    } else {
        std::exception_ptr error;
        try {
            auto task = DownloadManager::probeWithRefreshAndBackoff(m_run.manager, m_record, m_run.api, m_run.cancel);
            const auto [probed, clipId] = co_await task;
            probe = probed;
            m_record.variant.clipId = clipId;
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            std::optional<std::pair<DownloadState, std::optional<QString>>> end;
            try {
                std::rethrow_exception(error);
            } catch (const Cancelled &) {
            } catch (const WorkerControlError &e) {
                if (e.kind() == WorkerControlError::Kind::offlineWaiting)
                    end = {{DownloadState::waitingNetwork, std::nullopt}};
                else if (e.kind() == WorkerControlError::Kind::authPaused)
                    end = {{DownloadState::paused, DownloadTexts::failedRetry}};
                else
                    end = {{DownloadState::failed, DownloadManager::friendlyErrorMessage(error)}};
            } catch (...) {
                end = {{DownloadState::failed, DownloadManager::friendlyErrorMessage(error)}};
            }
            if (end)
                co_await finish(end->first, end->second);
            else
                co_await stopped();
            co_return false;
        }
    }

    m_record.totalBytes = probe.totalBytes;
    // Without a strong tag or a Last-Modified no range can be tied to one version of the file:
    // ranges fetched across a change would be stitched together, so such a file comes whole.
    const bool validated = ParsedContentRange::strongTag(probe.etag) || probe.lastModified;
    m_record.acceptRanges = probe.acceptRanges && !m_single && validated;
    m_record.etag = probe.etag;
    m_record.lastModified = probe.lastModified;
    m_record.segments = DownloadManager::partitionSegments(m_record.totalBytes, m_record.acceptRanges);
    m_record.updatedAt = now();
    co_await publish();
    co_await journal();
    co_return true;
}

QCoro::Task<bool> Pipeline::openPartFile(Attempt &attempt)
{
    const QString partPath = m_record.partURL();
    const QFileInfo part(partPath);
    // A part file shorter than what the segments count would be extended with zeros where the
    // record says data is: it counts as missing.
    const bool partUsable = part.exists() && part.size() >= furthestWritten(m_record);
    const qint64 received = m_record.receivedBytes();
    if (received >= 1 && (!m_record.acceptRanges || !partUsable))
        m_record.segments = DownloadManager::partitionSegments(m_record.totalBytes, m_record.acceptRanges);
    const bool truncate = !m_record.acceptRanges || m_record.receivedBytes() == 0;
    try {
        attempt.file = std::make_unique<PartFileHandle>(partPath, m_record.totalBytes, truncate);
    } catch (const PosixError &) {
    }
    if (!attempt.file) {
        co_await finish(DownloadState::failed, DownloadTexts::diskUnavailable);
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> Pipeline::transfer(Attempt &attempt)
{
    const int planned = DownloadManager::plannedConnections(m_record);
    const int initial = int(m_record.segments.size() > 1 ? m_record.segments.size() : 1);
    attempt.adaptive = std::make_unique<AdaptiveThreadController>(std::min(initial, planned), planned, 5,
                                                                  engineUptime());
    const CancelToken tickerToken = m_run.cancel.child();
    ProgressTickerInputs ticking;
    ticking.manager = m_run.manager;
    ticking.ledger = attempt.ledger.get();
    ticking.coordinator = attempt.coordinator.get();
    ticking.adaptive = attempt.adaptive.get();
    ticking.partFile = attempt.file.get();
    ticking.id = m_record.id;
    ticking.runToken = m_run.runToken;
    auto ticker = runProgressTicker(ticking, tickerToken);
    RangeWorkerGroupInputs workers;
    workers.adaptive = attempt.adaptive.get();
    workers.ledger = attempt.ledger.get();
    workers.partFile = attempt.file.get();
    workers.coordinator = attempt.coordinator.get();
    workers.acceptRanges = m_record.acceptRanges;
    workers.plannedCount = planned;
    workers.api = m_run.api;
    m_groupError = nullptr;
    try {
        auto group = runRangeWorkerGroup(workers, m_run.cancel);
        co_await group;
    } catch (...) {
        m_groupError = std::current_exception();
    }
    tickerToken.cancel();
    co_await ticker;
}

void Pipeline::flushAndClose(Attempt &attempt)
{
    if (!attempt.file)
        return;
    try {
        attempt.file->syncData();
    } catch (const PosixError &) {
        for (auto &s : m_record.segments)
            s.current = s.start;
    }
    attempt.file->close();
}

QCoro::Task<void> Pipeline::run()
{
    // The poster races the transfer and outlives the run; the run never waits for it.
    startPosterSideTask(m_run.manager, m_run.api, m_record);
    if (m_run.cancel.isCancelled()) {
        co_await stopped();
        co_return;
    }
    for (;;) {
        if (m_record.segments.isEmpty()) {
            const bool probed = co_await probe();
            if (!probed)
                co_return;
        }

        // A run killed after the finished file took its name, or whose hand-over the library
        // refused, finds every byte counted, no part file and the video in place.
        if (!QFileInfo::exists(m_record.partURL()) && m_record.finishedVideoInPlace()) {
            co_await handOver(*m_record.totalBytes);
            co_return;
        }

        Attempt attempt;
        const bool opened = co_await openPartFile(attempt);
        if (!opened)
            co_return;
        attempt.ledger = std::make_unique<SegmentLedger>(m_record.segments, m_record.acceptRanges, m_record.totalBytes);
        attempt.coordinator = std::make_unique<TransferCoordinator>(
            m_run.api, m_record.sources, m_record.variant, m_record.variant.clipId, m_record.etag,
            m_record.lastModified, m_record.totalBytes, m_run.cancel);
        m_record.state = DownloadState::downloading;
        m_record.errorMessage.reset();
        m_record.updatedAt = now();
        co_await publish();
        co_await journal();

        co_await transfer(attempt);

        const SegmentLedger::Final final = attempt.ledger->finalSegmentsAndSize();
        const CurrentValidators validators = attempt.coordinator->currentValidators();
        co_await mergeSideFiles();
        m_record.variant.clipId = validators.clipId;
        m_record.etag = validators.etag;
        m_record.lastModified = validators.lastModified;
        m_record.segments = final.segments;
        if (final.totalBytes)
            m_record.totalBytes = final.totalBytes;
        m_record.updatedAt = now();

        const TransferCoordinator &verdicts = *attempt.coordinator;
        if (m_run.cancel.isCancelled()) {
            flushAndClose(attempt);
            co_await stopped();
            co_return;
        }
        if (verdicts.authPaused()) {
            flushAndClose(attempt);
            co_await finish(DownloadState::paused, DownloadTexts::failedRetry);
            co_return;
        }
        if (verdicts.offlineRequested()) {
            flushAndClose(attempt);
            co_await finish(DownloadState::waitingNetwork, std::nullopt);
            co_return;
        }
        if (const auto reset = verdicts.resetInstruction()) {
            flushAndClose(attempt);
            if (m_resets >= kMaxResets) {
                co_await finish(DownloadState::failed, DownloadTexts::fileChanged);
                co_return;
            }
            m_record.segments.clear();
            if (reset->kind == ResetInstruction::Kind::reprobe) {
                if (reset->newClipId)
                    m_record.variant.clipId = *reset->newClipId;
                m_record.totalBytes = reset->probe ? reset->probe->totalBytes : std::nullopt;
                m_carried = reset->probe;
            } else {
                m_record.acceptRanges = false;
                m_single = true;
                DownloadProbe collapsed;
                collapsed.totalBytes = reset->totalBytes ? reset->totalBytes : m_record.totalBytes;
                collapsed.acceptRanges = false;
                collapsed.etag = validators.etag;
                collapsed.lastModified = validators.lastModified;
                m_carried = collapsed;
            }
            co_await journal();
            attempt = Attempt();
            if (m_run.cancel.isCancelled()) {
                co_await stopped();
                co_return;
            }
            ++m_resets;
            continue;
        }
        if (!attempt.ledger->allComplete()) {
            flushAndClose(attempt);
            QString message = DownloadTexts::transferStopped;
            if (verdicts.fatalMessage())
                message = *verdicts.fatalMessage();
            else if (m_groupError)
                message = DownloadManager::friendlyErrorMessage(m_groupError);
            co_await finish(DownloadState::failed, message);
            co_return;
        }
        const bool finalised = co_await finalise(attempt);
        Q_UNUSED(finalised);
        co_return;
    }
}

QCoro::Task<bool> Pipeline::finalise(Attempt &attempt)
{
    const qint64 expected = m_record.totalBytes.value_or(m_record.receivedBytes());
    if (expected < 1) {
        flushAndClose(attempt);
        co_await finish(DownloadState::failed, DownloadTexts::emptyFile);
        co_return false;
    }
    const QString folder = offlineFolderPath();
    const auto video = m_record.finalVideoPath(folder);
    bool moved = false;
    try {
        attempt.file->sync();
        attempt.file->close();
        if (video && QDir().mkpath(folder)) {
            // The journal holds the final segments before the name changes, so a kill between
            // the two finds the video in place and every byte counted.
            m_record.totalBytes = expected;
            co_await journal();
            // One rename replaces an older file of the same name: there is never a moment with
            // neither.
            moved = ::rename(QFile::encodeName(m_record.partURL(folder)).constData(),
                             QFile::encodeName(*video).constData())
                    == 0;
            if (moved)
                syncFolder(folder);
        }
    } catch (const PosixError &) {
        moved = false;
    }
    if (!moved) {
        attempt.file->close();
        co_await finish(DownloadState::failed, DownloadTexts::finalSaveFailed);
        co_return false;
    }
    co_await handOver(expected);
    co_return true;
}

QCoro::Task<void> Pipeline::handOver(qint64 size)
{
    co_await mergeSideFiles();
    const DownloadVariantInfo &v = m_record.variant;
    OfflineFile file;
    file.id = m_record.id;
    QStringList name{m_record.title};
    if (v.season && v.episode)
        name << QString::asprintf("S%02dE%02d", *v.season, *v.episode);
    if (!v.quality.isEmpty())
        name << v.quality;
    file.name = name.join(QStringLiteral(" · "));
    file.fileExtension = v.format.toLower();
    file.added = now();
    file.title = m_record.title;
    file.faTitle = m_record.faTitle;
    file.season = v.season;
    file.episode = v.episode;
    file.quality = v.quality.isEmpty() ? std::nullopt : std::optional<QString>(v.quality);
    file.dubbed = v.dubbed;
    file.provider = v.provider;
    file.fileSize = size;
    file.posterFileName = m_record.posterFileName;
    file.subtitleFileName = m_record.subtitleFileName;
    file.titleId = m_record.titleId;
    file.variantLabel = v.label;

    bool taken = false;
    auto complete = DownloadManager::onMain(m_run.manager, [this, &file, &taken] {
        taken = m_run.manager->completeDownload(m_record.id, m_run.runToken, file);
    });
    co_await complete;
    // The journal goes only once the library holds the file; otherwise the next start finds the
    // finished video through it and offers it again.
    if (taken) {
        auto remove = DownloadJournalStore::shared().removeAndTombstone(m_record.id, m_record.journalURL());
        co_await remove;
    }
    if (!file.subtitleFileName)
        startSubtitleSideTask(m_run.manager, m_run.api, m_record.id, m_record.variant.clipId);
}

} // namespace

QCoro::Task<void> runDownloadPipeline(DownloadRun run)
{
    Pipeline pipeline(std::move(run));
    auto task = pipeline.run();
    co_await task;
}

} // namespace mirvelta
