#pragma once
// What one run of a download decides once for all its range workers: the clip id and validators
// the requests use now, the one refresh of an expired clip (however many workers notice it), and
// the verdicts that stop the run. It lives on the run's thread and changes only between awaits
// there; the service client is reached on the main thread and back.
#include "DownloadRecord.h"
#include "OfflineDownload.h"

#include "Async.h"

#include <QPointer>

#include <optional>
#include <variant>

namespace mirvelta {

class Companion;

// How a run restarts instead of finishing.
struct ResetInstruction {
    enum class Kind { collapseToSingle, reprobe };
    Kind kind = Kind::reprobe;
    std::optional<qint64> totalBytes;   // collapseToSingle: the size learned, if any
    std::optional<QString> newClipId;   // reprobe: the refreshed clip, when a refresh found another file
    std::optional<DownloadProbe> probe; // reprobe: its probe

    static ResetInstruction collapseToSingle(std::optional<qint64> totalBytes)
    {
        return {Kind::collapseToSingle, totalBytes, std::nullopt, std::nullopt};
    }
    static ResetInstruction reprobe(std::optional<QString> newClipId, std::optional<DownloadProbe> probe)
    {
        return {Kind::reprobe, std::nullopt, std::move(newClipId), std::move(probe)};
    }
};

// What a clip refresh found: the same file under a new clip id, or one that needs a reset.
struct ClipRefreshOutcome {
    enum class Kind { updated, needsReset };
    Kind kind = Kind::updated;
    QString clipId;
    DownloadProbe probe;
};

struct RangeRequestContext {
    QString clipId;
    std::optional<QString> ifRange; // the strong tag, else Last-Modified
    std::optional<qint64> totalBytes;
};

struct CurrentValidators {
    QString clipId;
    std::optional<QString> etag;
    std::optional<QString> lastModified;
};

class TransferCoordinator final {
public:
    TransferCoordinator(Companion *api, QList<Source> sources, DownloadVariantInfo variant, QString clipId,
                        std::optional<QString> etag, std::optional<QString> lastModified,
                        std::optional<qint64> totalBytes, CancelToken token = CancelToken::none());

    // Called when the service answered 410 for `expiredClipId`.
    QCoro::Task<ClipRefreshOutcome> refreshClip(QString expiredClipId);
    // A 401: the download pauses; never retried.
    bool handleUnauthorized(bool isHosted);
    RangeRequestContext rangeRequestContext() const;
    CurrentValidators currentValidators() const;
    void requestReset(const ResetInstruction &instruction);
    void markOfflineRequested() { m_offlineRequested = true; }
    void recordFatal(const QString &message);

    bool authPaused() const { return m_authPaused; }
    bool offlineRequested() const { return m_offlineRequested; }
    const std::optional<ResetInstruction> &resetInstruction() const { return m_resetInstruction; }
    const std::optional<QString> &fatalMessage() const { return m_fatalMessage; }
    bool isRefreshing() const { return m_refreshTask.isRunning(); }

    // Whether a version the service lists now is the download's version.
    static bool matchesVariant(const Variant &candidate, const DownloadVariantInfo &variant);
    // Whether a new probe shows the same file as the old size and strong tag.
    static bool isSameFile(const DownloadProbe &probe, std::optional<qint64> oldTotalBytes,
                           const std::optional<QString> &oldEtag);

private:
    static QCoro::Task<ClipRefreshOutcome> performRefresh(QPointer<Companion> api, QList<Source> sources,
                                                          DownloadVariantInfo variant, std::optional<QString> etag,
                                                          std::optional<qint64> totalBytes, CancelToken token);

    QPointer<Companion> m_api;
    const QList<Source> m_sources;
    const DownloadVariantInfo m_variant;
    QString m_clipId;
    std::optional<QString> m_etag;
    std::optional<QString> m_lastModified;
    std::optional<qint64> m_totalBytes;
    CancelToken m_token;
    SharedOperation<ClipRefreshOutcome> m_refreshTask;
    std::optional<ResetInstruction> m_resetInstruction;
    bool m_authPaused = false;
    bool m_offlineRequested = false;
    std::optional<QString> m_fatalMessage;
};

} // namespace mirvelta
