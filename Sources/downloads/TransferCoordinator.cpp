/*
 * Keeps the clip id, validators and stop verdicts that the range workers of one run share. A
 * worker reads its request data here, and when its clip id has expired it awaits a refresh, which
 * looks the variant up again, probes the new clip and compares it with the old file. The same file
 * only changes the id and validators; another file also records a reset. State is written between
 * awaits on the run's thread, so no lock guards it.
 */
#include "TransferCoordinator.h"

#include "Companion.h"
#include "ParsedContentRange.h"
#include "ThreadHop.h"

namespace mirvelta {

TransferCoordinator::TransferCoordinator(Companion *api, QList<Source> sources, DownloadVariantInfo variant,
                                         QString clipId, std::optional<QString> etag,
                                         std::optional<QString> lastModified, std::optional<qint64> totalBytes,
                                         CancelToken token)
    : m_api(api), m_sources(std::move(sources)), m_variant(std::move(variant)), m_clipId(std::move(clipId)),
      m_etag(std::move(etag)), m_lastModified(std::move(lastModified)), m_totalBytes(totalBytes),
      m_token(std::move(token))
{
}

bool TransferCoordinator::matchesVariant(const Variant &candidate, const DownloadVariantInfo &variant)
{
    // Only the candidate's format is lowercased, so the stored variant must already hold its
    // format in lower case to match.
    return candidate.provider == variant.provider && candidate.label == variant.label
           && candidate.season == variant.season && candidate.episode == variant.episode
           && candidate.quality == variant.quality && candidate.format.toLower() == variant.format
           && candidate.isDubbed() == variant.dubbed;
}

// With an old size of 1000 and a strong tag, a probe that accepts ranges must report 1000 and that
// very tag. An unknown or zero old size proves nothing.
bool TransferCoordinator::isSameFile(const DownloadProbe &probe, std::optional<qint64> oldTotalBytes,
                                     const std::optional<QString> &oldEtag)
{
    // Last-Modified alone never proves it: such a file is always reset.
    return probe.acceptRanges && oldTotalBytes && *oldTotalBytes >= 1 && probe.totalBytes == oldTotalBytes
           && ParsedContentRange::strongTag(oldEtag) && probe.etag == oldEtag;
}

QCoro::Task<ClipRefreshOutcome> TransferCoordinator::performRefresh(QPointer<Companion> api, QList<Source> sources,
                                                                    DownloadVariantInfo variant,
                                                                    std::optional<QString> etag,
                                                                    std::optional<qint64> totalBytes, CancelToken token)
{
    // With no sources nothing can be looked up, so it fails just like a lookup without a match.
    if (sources.isEmpty())
        throw MirveltaError::api(410, QStringLiteral("refresh_versions"));
    // The call runs on the main thread and ends with Cancelled if the client is gone before it
    // starts.
    auto versionsHop = mainThreadTask<Versions>(api.data(), [api, sources, token] { return api->versions(sources, token); });
    const Versions versions = co_await versionsHop;
    const Variant *match = nullptr;
    for (const auto &candidate : versions.variants) {
        if (matchesVariant(candidate, variant)) {
            match = &candidate;
            break;
        }
    }
    if (!match)
        throw MirveltaError::api(410, QStringLiteral("refresh_versions"));
    // `match` points into `versions`, which lives in this frame; the probe gets its own copy of
    // the id.
    const QString clipId = match->id;
    auto probeHop = mainThreadTask<DownloadProbe>(api.data(), [api, clipId, token] {
        return api->probeOfflineDownload(clipId, true, token);
    });
    const DownloadProbe probe = co_await probeHop;
    ClipRefreshOutcome outcome;
    outcome.kind = isSameFile(probe, totalBytes, etag) ? ClipRefreshOutcome::Kind::updated
                                                       : ClipRefreshOutcome::Kind::needsReset;
    outcome.clipId = clipId;
    outcome.probe = probe;
    co_return outcome;
}

QCoro::Task<ClipRefreshOutcome> TransferCoordinator::refreshClip(QString expiredClipId)
{
    // A worker may report the old id after the refresh is done. The outcome keeps its default
    // kind, updated, so the worker goes on with the current id.
    if (m_clipId != expiredClipId) {
        // Someone refreshed it already: answer from the current state, sending nothing.
        ClipRefreshOutcome current;
        current.clipId = m_clipId;
        current.probe.totalBytes = m_totalBytes;
        current.probe.acceptRanges = true;
        current.probe.etag = m_etag;
        current.probe.lastModified = m_lastModified;
        co_return current;
    }
    // Later callers wait for the running refresh and return its outcome; only the caller that
    // started it changes the fields below.
    if (m_refreshTask.isRunning()) {
        auto join = m_refreshTask.run({});
        co_return co_await join;
    }
    // The refresh works on copies and is static, so it never reads members while it is suspended.
    auto api = m_api;
    auto sources = m_sources;
    auto variant = m_variant;
    auto etag = m_etag;
    auto totalBytes = m_totalBytes;
    auto token = m_token;
    auto started = m_refreshTask.run([api, sources, variant, etag, totalBytes, token] {
        return performRefresh(api, sources, variant, etag, totalBytes, token);
    });
    // The error is held back so that the finished operation is cleared on both paths. After a
    // failure the clip id is unchanged, and another call with it starts a new refresh.
    std::exception_ptr error;
    ClipRefreshOutcome outcome;
    try {
        outcome = co_await started;
    } catch (...) {
        error = std::current_exception();
    }
    m_refreshTask.reset();
    if (error)
        std::rethrow_exception(error);
    m_clipId = outcome.clipId;
    if (outcome.kind == ClipRefreshOutcome::Kind::updated) {
        if (outcome.probe.etag)
            m_etag = outcome.probe.etag;
        if (outcome.probe.lastModified)
            m_lastModified = outcome.probe.lastModified;
    } else {
        // These replace the old values even when the probe has none, because the old ones describe
        // another file.
        m_etag = outcome.probe.etag;
        m_lastModified = outcome.probe.lastModified;
        m_totalBytes = outcome.probe.totalBytes;
        requestReset(ResetInstruction::reprobe(outcome.clipId, outcome.probe));
    }
    co_return outcome;
}

bool TransferCoordinator::handleUnauthorized(bool)
{
    m_authPaused = true;
    return false;
}

RangeRequestContext TransferCoordinator::rangeRequestContext() const
{
    // If-Range needs a strong validator, so a weak tag is passed over for Last-Modified.
    const auto strong = ParsedContentRange::strongTag(m_etag);
    return {m_clipId, strong ? strong : m_lastModified, m_totalBytes};
}

CurrentValidators TransferCoordinator::currentValidators() const { return {m_clipId, m_etag, m_lastModified}; }

void TransferCoordinator::requestReset(const ResetInstruction &instruction)
{
    // The first instruction wins; later ones are dropped.
    if (!m_resetInstruction)
        m_resetInstruction = instruction;
}

void TransferCoordinator::recordFatal(const QString &message)
{
    if (!m_fatalMessage)
        m_fatalMessage = message;
}

} // namespace mirvelta
