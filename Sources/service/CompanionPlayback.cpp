/*
 * Finds playable variants, runs playback jobs and gives the player a checked stream address.
 * start() posts a job and either resolves its stream at once or returns just the id, which
 * stream() then polls; both end in resolveStream(), and stop() ends the job. m_localJobs holds the
 * ids of jobs started from an offline file. resolveStream() uses it to choose between the local
 * companion process and the account, so an id must be recorded before its stream is resolved.
 */
#include "Companion.h"

#include <QNetworkCookieJar>

#include <algorithm>
#include <cmath>

namespace mirvelta {

namespace {

// Counts attempts, not retries: with 3, versions() sleeps at most twice, using the delays at index
// 0 and 1.
constexpr int kVersionAttempts = 3;
constexpr int kDefaultHeight = 1080;
const QString kPlayPrefix = QStringLiteral("/api/play/");

QByteArray versionsBody(const QList<Source> &sources)
{
    JsonWriter w;
    w.beginObject();
    w.field(QLatin1StringView("sources"), sources);
    w.endObject();
    return w.bytes();
}

// Without a variant the id is left out and the height falls back to 1080. The offset must be
// finite, which start() checks.
QByteArray startBody(const std::optional<Variant> &variant, double offset, std::optional<int> audio, bool announce)
{
    JsonWriter w;
    w.beginObject();
    if (variant)
        w.field(QLatin1StringView("id"), variant->id);
    w.field(QLatin1StringView("offset"), offset);
    w.field(QLatin1StringView("height"), variant ? variant->outputHeight() : kDefaultHeight);
    w.field(QLatin1StringView("audio"), audio);
    w.field(QLatin1StringView("announce"), announce);
    w.endObject();
    return w.bytes();
}

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const QSet<QString> &Companion::retryableVersionStatuses()
{
    static const QSet<QString> statuses{QStringLiteral("reconnect_required"), QStringLiteral("unavailable"),
                                        QStringLiteral("expired_media")};
    return statuses;
}

// Rethrows the stored exception just to sort it by type. Null, a cancellation and unknown types
// count as final, so versions() does not repeat them.
bool Companion::isTransientVersionError(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return false;
    } catch (const URLError &e) {
        switch (e.code()) {
        case URLError::Code::timedOut:
        case URLError::Code::cannotFindHost:
        case URLError::Code::cannotConnectToHost:
        case URLError::Code::networkConnectionLost:
        case URLError::Code::dnsLookupFailed:
        case URLError::Code::notConnectedToInternet:
        case URLError::Code::resourceUnavailable:
            return true;
        default:
            return false;
        }
    } catch (const MirveltaError &e) {
        // 408 and statuses from 500 up may pass with time; others, such as 404 or 429, are final
        // here.
        if (e.kind() == MirveltaError::Kind::api)
            return e.status() == 408 || e.status() > 499;
        return e.kind() == MirveltaError::Kind::response;
    } catch (...) {
        return false;
    }
}

bool Companion::isUsableJobId(const QString &id)
{
    // The id becomes a path segment and decides routing: nothing in it may reach another path,
    // start a query or fragment, or read as an escape.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    // "job-1" passes, while "a/b" and "a%2Fb" do not. Dots are refused only when they are the
    // whole id, since "a..b" is no path step.
    for (QChar c : id) {
        if (c == u'/' || c == u'?' || c == u'#' || c == u'%' || c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Repeats for two reasons: a transient error, or an answer without variants in which some provider
// reports a retryable status. The last attempt rethrows its error or returns its empty result.
QCoro::Task<Versions> Companion::versions(QList<Source> sources, CancelToken token)
{
    const QByteArray body = versionsBody(sources);
    for (int attempt = 0;; ++attempt) {
        token.throwIfCancelled();
        const bool last = attempt == kVersionAttempts - 1;

        std::optional<HttpReply> reply;
        // The error is carried out of the handler because co_await is not allowed inside a catch
        // block, and the retry has to sleep.
        std::exception_ptr failure;
        try {
            reply = co_await response(QStringLiteral("/api/versions"), "POST", body, true, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (last || token.isCancelled() || !isTransientVersionError(failure))
                std::rethrow_exception(failure);
            co_await clock().sleep(versionRetryDelays[attempt], token);
            continue;
        }

        // Decoding stands outside the try above, so a malformed answer throws at once and is not
        // retried.
        Versions result = Versions::fromJson(replyJson(reply->body));
        if (!result.variants.isEmpty())
            co_return result;
        // A missing provider list becomes an empty one, for which any_of is false, and the empty
        // result is returned without waiting.
        const auto &providers = result.providers.value_or(QList<Versions::Provider>());
        const bool mayComeBack = std::any_of(providers.begin(), providers.end(), [](const Versions::Provider &p) {
            return retryableVersionStatuses().contains(p.status);
        });
        if (!mayComeBack || last)
            co_return result;
        co_await clock().sleep(versionRetryDelays[attempt], token);
    }
}

QCoro::Task<EpisodePreview> Companion::episodePreview(QString imdb, EpisodeKey key, CancelToken token)
{
    const QString path = pathWithQuery(QStringLiteral("/api/episode"), {
                                                                           {QStringLiteral("imdb"), imdb},
                                                                           {QStringLiteral("season"), QString::number(key.season)},
                                                                           {QStringLiteral("episode"), QString::number(key.number)},
                                                                       });
    const HttpReply reply = co_await response(path, "GET", std::nullopt, true, token);
    co_return EpisodePreview::fromJson(replyJson(reply.body));
}

// Best effort: the reply is ignored, errors are swallowed and no token is passed, so the caller
// learns nothing about the outcome.
QCoro::Task<void> Companion::prepare(Variant variant)
{
    JsonWriter w;
    w.beginObject();
    w.field(QLatin1StringView("id"), variant.id);
    w.endObject();
    try {
        co_await response(QStringLiteral("/api/prepare"), "POST", w.bytes(), true);
    } catch (...) {
        // A warm-up that did not happen costs only time later.
    }
}

// Returns with ready unset when the stream is not available yet; the caller then passes the id to
// stream(). If it throws after the job was created, the job has been stopped first.
QCoro::Task<PlaybackStart> Companion::start(std::optional<Variant> variant, std::optional<OfflineFile> file,
                                            double offset, std::optional<int> audio, bool announce, CancelToken token)
{
    // A position that has no JSON number would otherwise be sent as some other position.
    if (!std::isfinite(offset))
        throw MirveltaError::response();
    QString path = QStringLiteral("/api/play?wait=1");
    if (file) {
        const auto name = file->videoFileName();
        if (!name)
            throw MirveltaError::response();
        path = QStringLiteral("/api/offline-play/") + *name;
    }

    const HttpReply reply = co_await response(path, "POST", startBody(variant, offset, audio, announce), true, token);
    const QJsonValue json = replyJson(reply.body);
    PlaybackStart started;
    started.id = StrictObject(json, "PlaybackStart").string(QStringLiteral("id"));
    // No usable job exists, so there is nothing to stop.
    if (!isUsableJobId(started.id))
        throw MirveltaError::response();
    // Has to come before resolveStream() below, which would otherwise resolve the address against
    // the account.
    if (file)
        m_localJobs.insert(started.id);

    if (reply.status != 200)
        co_return started;
    std::optional<Stream> ready;
    try {
        ready = Stream::fromJson(json);
    } catch (const DecodingError &) {
        // Not a stream yet: the caller polls for it.
    }
    // A body that decodes but has an empty url is treated as not ready too.
    if (!ready || ready->url.isEmpty())
        co_return started;

    std::exception_ptr failure;
    try {
        started.ready = co_await resolveStream(started.id, *ready);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The caller never gets the id when this throws, so nobody else could stop the job. stop()
        // swallows its own request errors, which lets the original one through.
        co_await stop(started.id);
        std::rethrow_exception(failure);
    }
    co_return started;
}

// Polls until the status is something other than 202. There is no sleep between tries; pacing is
// left to the wait=1 request.
QCoro::Task<ResolvedStream> Companion::stream(QString jobId, CancelToken token)
{
    if (!isUsableJobId(jobId))
        throw MirveltaError::response();
    const QString path = kPlayPrefix + jobId + QStringLiteral("?wait=1");
    for (int notReady = 0;; ++notReady) {
        token.throwIfCancelled();
        const HttpReply reply = co_await response(path, "GET", std::nullopt, true, token);
        if (reply.status == 202) {
            // notReady starts at 0, so with a limit of 3 the third 202 throws.
            if (notReady == streamPollLimit - 1)
                throw MirveltaError::timedOut();
            continue;
        }
        const Stream described = Stream::fromJson(replyJson(reply.body));
        co_return co_await resolveStream(jobId, described);
    }
}

// Turns the address in the answer into an absolute one, checks it against the peer that runs the
// job and adds that peer's cookies.
QCoro::Task<ResolvedStream> Companion::resolveStream(QString jobId, Stream stream)
{
    QUrl base;
    QNetworkAccessManager *session = nullptr;
    if (m_localJobs.contains(jobId)) {
        const std::shared_ptr<CompanionProcess> process = co_await connection();
        base = process->base();
        session = m_session;
    } else {
        base = m_account.base();
        session = m_account.session();
    }

    const QUrl reference(stream.url, QUrl::StrictMode);
    if (!reference.isValid())
        throw MirveltaError::response();
    // A relative address such as "/v/a" takes over the base's origin. An absolute one replaces it
    // entirely, so the host and scheme checks have to follow this step.
    const QUrl resolved = base.resolved(reference);
    if (!resolved.isValid() || resolved.isRelative())
        throw MirveltaError::response();
    // Ports may differ; the player may only be sent to the peer that runs the job. The scheme is
    // compared as the answer wrote it, which the parsed URL has lower-cased.
    const QString scheme = writtenScheme(stream.url).value_or(base.scheme());
    if (resolved.host() != base.host() || scheme != base.scheme())
        throw MirveltaError::response();

    ResolvedStream ready;
    ready.stream = std::move(stream);
    ready.url = resolved;
    if (QNetworkCookieJar *jar = session ? session->cookieJar() : nullptr)
        ready.cookies = jar->cookiesForUrl(resolved);
    co_return ready;
}

QCoro::Task<void> Companion::stop(QString jobId)
{
    if (isUsableJobId(jobId)) {
        try {
            co_await response(kPlayPrefix + jobId, "DELETE", std::nullopt, true);
        } catch (...) {
            // The peer ends an abandoned job on its own.
        }
    }
    // Forgotten only after the DELETE has been tried, and also when that failed or the id was
    // unusable.
    m_localJobs.remove(jobId);
}

} // namespace mirvelta
