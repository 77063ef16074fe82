// The probe with its clip refresh and backoff, and the small rules the engine shares: the backoff
// delay, what counts as a network failure, the first partition and the wording of failures.
#include "DownloadManager.h"
#include "DownloadTexts.h"
#include "TransferCoordinator.h"
#include "WorkerControlError.h"

#include "Companion.h"

#include <QRandomGenerator>

#include <cmath>

namespace mirvelta {

namespace {

// An attempt is one probe, and the two budgets are counted apart, so a network failure does not
// use up an ordinary try. Nine ordinary attempts leave eight waits, about 121 s before jitter when
// no retryAfter applies (1+2+4+8+16+30+30+30).
constexpr int kOrdinaryAttempts = 9;
// Thirteen attempts leave twelve waits, about 241 s before jitter.
constexpr int kNetworkAttempts = 13;

QCoro::Task<void> backoffSleep(int attempt, std::optional<double> retryAfter, const CancelToken &token)
{
    const auto ms = qint64(DownloadManager::backoffDelay(attempt, retryAfter) * 1000.0); // truncated
    auto sleep = Clock::shared().sleep(ms, token);
    co_await sleep;
    // A token cancelled during the wait ends the run here, before the caller counts the attempt
    // and probes again.
    token.throwIfCancelled();
}

// The manager's network state, read on the main thread. A manager that is gone ends the run.
QCoro::Task<bool> readOnline(QPointer<DownloadManager> manager)
{
    auto hop = DownloadManager::onMain(manager, [manager] { return manager->isOnline(); });
    const auto online = co_await hop;
    // Two answers are nested: an empty optional means there was no manager to ask, while a held
    // false means offline and is returned as a normal result.
    if (!online)
        throw Cancelled();
    co_return *online;
}

} // namespace

double DownloadManager::backoffDelay(int attempt, std::optional<double> retryAfter)
{
    // Attempts count from 0. The bound at 6 changes no delay, since 2^5 = 32 is already over the
    // 30 s cap: the bases run 1, 2, 4, 8, 16, 30, 30.
    const int a = std::min(std::max(attempt, 0), 6);
    double delay = std::min(std::pow(2.0, a), 30.0);
    if (retryAfter && *retryAfter > delay)
        delay = *retryAfter;
    // Uniform over the closed range: a draw over [0, 2^32] inclusive.
    const double unit = double(QRandomGenerator::global()->bounded(quint64(1) << 32 | 1)) / double(quint64(1) << 32);
    // The factor lies between 0.75 and 1.25, so attempt 2 waits 3 to 5 s. The clamp comes last and
    // therefore also bounds a long retryAfter: 120 becomes 90 to 150 and then 60.
    delay *= 0.75 + 0.5 * unit;
    return std::clamp(delay, 0.75, 60.0);
}

// Decides which budget the probe loop charges a URLError to: the listed codes get the longer
// network budget, other codes the ordinary one.
bool DownloadManager::isNetworkError(const URLError &error)
{
    switch (error.code()) {
    case URLError::Code::notConnectedToInternet:
    case URLError::Code::networkConnectionLost:
    case URLError::Code::timedOut:
    case URLError::Code::cannotFindHost:
    case URLError::Code::cannotConnectToHost:
    case URLError::Code::dnsLookupFailed:
    case URLError::Code::resourceUnavailable:
    case URLError::Code::secureConnectionFailed: return true;
    default: return false;
    }
}

QList<DownloadSegment> DownloadManager::partitionSegments(std::optional<qint64> totalBytes, bool acceptRanges)
{
    if (!totalBytes || *totalBytes < 1)
        return {DownloadSegment{0, 0, -1, 0, false}};
    const qint64 total = *totalBytes;
    if (total < 8'388'608 || !acceptRanges)
        return {DownloadSegment{0, 0, total - 1, 0, false}};
    // Three ranges from 8 MiB up to just below 24 MiB, four from there on.
    const qint64 n = total < 25'165'824 ? 3 : 4;
    const qint64 w = total / n;
    QList<DownloadSegment> segments;
    for (qint64 i = 0; i < n; ++i) {
        const qint64 start = i * w;
        // The last range takes the remainder of the division. For 10,000,000 bytes, n is 3 and w
        // 3,333,333, giving 0–3333332, 3333333–6666665 and 6666666–9999999. The write position
        // begins at the range's start, which marks it as empty.
        segments.append({i, start, i == n - 1 ? total - 1 : start + w - 1, start, false});
    }
    return segments;
}

QString DownloadManager::friendlyErrorMessage(std::exception_ptr error)
{
    // A null pointer throws nothing, and a non-fatal WorkerControlError or an empty description
    // leaves its handler without returning; these cases all reach the general text at the end.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const WorkerControlError &e) {
        if (e.kind() == WorkerControlError::Kind::fatal)
            return e.message();
    } catch (const MirveltaError &e) {
        const QString text = e.errorDescription();
        if (!text.isEmpty())
            return text;
    } catch (const URLError &e) {
        return Persian::message(e);
    } catch (...) {
    }
    return DownloadTexts::failedRetry;
}

bool DownloadManager::isValidImageData(const QByteArray &data)
{
    // The engine links no image decoder: the signatures of the formats the pages can show.
    auto starts = [&data](const char *magic, qsizetype size, qsizetype at = 0) {
        // The size is passed explicitly because the TIFF signatures contain a zero byte, which
        // would cut a C string short.
        return data.size() >= at + size && data.mid(at, size) == QByteArray(magic, size);
    };
    return starts("\xFF\xD8\xFF", 3)                                    // JPEG
           || starts("\x89PNG\r\n\x1A\n", 8)                             // PNG
           || starts("GIF87a", 6) || starts("GIF89a", 6)                 // GIF
           || (starts("RIFF", 4) && starts("WEBP", 4, 8))                // WebP
           || (starts("BM", 2) && data.size() >= 26)                     // BMP (header present)
           || starts("II*\0", 4) || starts("MM\0*", 4);                  // TIFF
}

// Probes in a loop until a result, a refresh or an exception ends it. The returned pair names the
// clip id the probe belongs to, which after a refresh is the one the refresh reports, so the
// caller must carry on with that id.
QCoro::Task<std::pair<DownloadProbe, QString>> DownloadManager::probeWithRefreshAndBackoff(
    QPointer<DownloadManager> manager, DownloadRecord record, Companion *api, CancelToken token)
{
    QPointer<Companion> client(api);
    const QString clipId = record.variant.clipId;
    int ordinary = 0;
    int network = 0;
    for (;;) {
        token.throwIfCancelled();
        const bool online = co_await readOnline(manager);
        // Being offline is reported before a probe is made, so it costs no attempt from either
        // budget.
        if (!online)
            throw WorkerControlError::offlineWaiting();

        std::exception_ptr error;
        try {
            auto hop = mainThreadTask<DownloadProbe>(client.data(), [client, clipId, token] {
                return client->probeOfflineDownload(clipId, true, token);
            });
            DownloadProbe probe = co_await hop;
            co_return std::pair<DownloadProbe, QString>(probe, clipId);
        } catch (...) {
            error = std::current_exception();
        }

        // Sorted here, acted on below: a coroutine cannot suspend inside a handler.
        enum class Step { refresh, network, ordinary } step = Step::ordinary;
        std::optional<double> retryAfter;
        bool throttled = false;
        bool offlineNow = false;
        // An exception thrown from one of these handlers leaves the coroutine; the sibling
        // handlers do not catch it.
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled &) {
            throw;
        } catch (const MirveltaError &e) {
            if (e.isApi(410))
                step = Step::refresh;
            else if (e.isApi(401))
                throw WorkerControlError::authPaused();
        } catch (const DownloadHTTPError &e) {
            // Checked here so that the last attempt ends with the download-limit error instead of
            // the raw HTTP one.
            if (ordinary + 1 >= kOrdinaryAttempts)
                throw MirveltaError::api(429, QStringLiteral("download_limit"));
            throttled = true;
            retryAfter = e.retryAfter();
        } catch (const URLError &e) {
            if (isNetworkError(e)) {
                step = Step::network;
                offlineNow = e.code() == URLError::Code::notConnectedToInternet;
            }
        } catch (...) {
        }

        if (step == Step::refresh) {
            // At most one refresh per probe: its outcome or its error ends the probe.
            TransferCoordinator refresh(api, record.sources, record.variant, clipId, record.etag, record.lastModified,
                                        record.totalBytes, token);
            auto refreshed = refresh.refreshClip(clipId);
            const ClipRefreshOutcome outcome = co_await refreshed;
            co_return std::pair<DownloadProbe, QString>(outcome.probe, outcome.clipId);
        }
        if (step == Step::network) {
            const bool stillOnline = co_await readOnline(manager);
            // The fresh reading catches a connection lost during the probe. A
            // notConnectedToInternet error counts as offline even if the manager still reports
            // online.
            if (!stillOnline || offlineNow)
                throw WorkerControlError::offlineWaiting();
            if (network + 1 >= kNetworkAttempts)
                std::rethrow_exception(error);
            // The counter is raised after the wait, so the first network failure waits on attempt
            // 0, about 1 s.
            co_await backoffSleep(network, std::nullopt, token);
            ++network;
            continue;
        }
        if (!throttled && ordinary + 1 >= kOrdinaryAttempts)
            std::rethrow_exception(error);
        co_await backoffSleep(ordinary, retryAfter, token);
        ++ordinary;
    }
}

} // namespace mirvelta
