#pragma once
// The service client: the one object through which the application reaches the catalogue service at
// the account origin and the local companion program.
#include "AccountClient.h"
#include "Async.h"
#include "CompanionProcess.h"
#include "Errors.h"
#include "Net.h"
#include "OfflineDownload.h"
#include "Playback.h"
#include "Progress.h"
#include "Results.h"
#include "Title.h"
#include "Variant.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace mirvelta {

// An actor on the main thread: its state changes only between co_awaits. It must outlive every
// operation it has started. Coroutine members take their arguments by value on purpose.
class Companion : public QObject {
    Q_OBJECT
public:
    // Request time-outs of the request routine (the idle limit of each request).
    static constexpr int requestTimeoutMs = 60'000;
    static constexpr int versionsTimeoutMs = 90'000;
    // Session limits: idle time-outs per session and the one limit of a whole exchange.
    static constexpr int companionIdleTimeoutMs = 90'000;
    static constexpr int downloadIdleTimeoutMs = 30'000;
    static constexpr qint64 resourceTimeoutMs = 21'600'000;

    // The account of AccountClient::configured().
    explicit Companion(QObject *parent = nullptr);
    // Tests and the demo: an account made with AccountClient::loopback(origin).
    explicit Companion(AccountClient account, QObject *parent = nullptr);
    ~Companion() override;

    const AccountClient &account() const { return m_account; }
    // The session of every request to the companion program (its own in-memory cookies).
    QNetworkAccessManager *session() const { return m_session; }
    // The session of offline-download transfers: no cookies, no redirects.
    QNetworkAccessManager *downloadSession() const { return m_downloadSession; }

    Clock &clock() const { return m_clock ? *m_clock : Clock::shared(); }
    void setClock(Clock *clock) { m_clock = clock; }

    // Ids of playback jobs that run on the companion program.
    const QSet<QString> &localJobs() const { return m_localJobs; }

    // Catalogue
    // Each sends at most one GET to the hosted service (retry allowed) and decodes the reply with
    // snake_case keys read as camelCase; decoding errors reach the caller unchanged.
    QCoro::Task<Catalog> catalog(bool browse, CancelToken token = CancelToken::none());
    // Only the shelves that hold at least one title, in reply order.
    QCoro::Task<QList<CollectionShelf>> collections(CancelToken token = CancelToken::none());
    QCoro::Task<SearchResults> search(QString text, int page, CancelToken token = CancelToken::none());
    // `limit` is held between 1 and 20.
    QCoro::Task<QList<Title>> suggest(QString text, std::optional<Kind> kind, int limit,
                                      CancelToken token = CancelToken::none());
    QCoro::Task<FilterResults> filter(std::optional<Kind> kind, std::optional<QString> genre, bool dubbed,
                                      std::optional<double> minRating, std::optional<QString> sort, int page,
                                      CancelToken token = CancelToken::none());
    QCoro::Task<PersonResults> person(QString name, QString role, CancelToken token = CancelToken::none());
    // No request for a title without a "digimoviez" source.
    QCoro::Task<std::optional<QUrl>> backdrop(Title title, CancelToken token = CancelToken::none());
    // Sends nothing: the address at the account origin and the account cookies for it.
    QCoro::Task<TrailerStream> trailerStream(QString address);
    // The trailer address trailerStream accepts: trimmed, not empty, https, and at most 2048
    // characters as a reader counts them; none otherwise.
    static std::optional<QString> playableTrailerAddress(const QString &address);

    // A path and its query items, each name and value percent-encoded so that it reaches the
    // service as one parameter ("+", "&", "=", "#" and "%" included).
    static QString pathWithQuery(const QString &path, const QList<std::pair<QString, QString>> &items);

private:
    // A reply body as JSON with its keys converted from snake_case; DecodingError when not JSON.
    static QJsonValue replyJson(const QByteArray &body);

public:
    // End of catalogue

    // Playback jobs
    // The provider statuses after which an empty versions reply is asked for again.
    static const QSet<QString> &retryableVersionStatuses();
    // The pauses (ms) after the first and the second versions attempt; there are at most three.
    static constexpr qint64 versionRetryDelays[2] = {1'500, 2'500};
    // A job's stream is asked for at most this many times.
    static constexpr int streamPollLimit = 10;

    // POST "/api/versions", repeated on transient failures and on empty replies whose providers
    // may still come back; pauses on clock(). An empty result after the last attempt is no failure.
    QCoro::Task<Versions> versions(QList<Source> sources, CancelToken token = CancelToken::none());
    QCoro::Task<EpisodePreview> episodePreview(QString imdb, EpisodeKey key, CancelToken token = CancelToken::none());
    // Warms a version up on the service; never fails.
    QCoro::Task<void> prepare(Variant variant);
    // A job for a version on the service, or for an offline file on the companion program (its
    // id then joins localJobs). A ready stream that cannot be resolved stops the job first.
    QCoro::Task<PlaybackStart> start(std::optional<Variant> variant, std::optional<OfflineFile> file, double offset,
                                     std::optional<int> audio, bool announce, CancelToken token = CancelToken::none());
    // Waits for the job's stream: MirveltaError::timedOut after streamPollLimit not-ready answers.
    QCoro::Task<ResolvedStream> stream(QString jobId, CancelToken token = CancelToken::none());
    // Ends the job; never fails, and the id leaves localJobs whatever the peer answered.
    QCoro::Task<void> stop(QString jobId);

    // Whether a failed versions attempt is worth another one.
    static bool isTransientVersionError(std::exception_ptr error);
    // A job id that can stand in a request path as one segment.
    static bool isUsableJobId(const QString &id);

private:
    QCoro::Task<ResolvedStream> resolveStream(QString jobId, Stream stream);

public:
    // End of playback jobs

    // Offline downloads
    DownloadTransport downloadTransport(const QUrl &url) const;
    QCoro::Task<DownloadProbe> probeOfflineDownload(QString clipId, bool retry = true, CancelToken token = CancelToken::none());
    OfflineDownloadRequest makeOfflineDownloadRequest(const QString &clipId, std::optional<qint64> rangeStart,
                                                      std::optional<qint64> rangeEnd, std::optional<QString> ifRange) const;
    QCoro::Task<std::optional<QByteArray>> fetchOfflineSubtitle(QString clipId, CancelToken token = CancelToken::none());
    QCoro::Task<std::optional<QByteArray>> fetchOfflinePoster(QUrl url, CancelToken token = CancelToken::none());

private:
    QUrl offlineEndpointURL(const QString &prefix, const QString &clipId) const;
    QCoro::Task<DownloadProbe> probeViaSingleByteRange(QUrl url, DownloadTransport transport, CancelToken token = CancelToken::none());

public:
    // End of offline downloads

private:
    friend class CompanionProbe; // tests reach the private routines through it

    // The running companion, or a new one; one launch in flight, shared by every caller.
    QCoro::Task<std::shared_ptr<CompanionProcess>> connection();
    // Repeats the launch request for a companion that answered 401; one renewal in flight.
    QCoro::Task<void> renewSession(std::shared_ptr<CompanionProcess> process);
    // Routes, sends and checks one request. Returns only 2xx replies; throws MirveltaError,
    // URLError, Cancelled, or what connection() and renewSession() throw.
    QCoro::Task<HttpReply> response(QString path, QByteArray method, std::optional<QByteArray> body = std::nullopt,
                                    bool retry = true, CancelToken token = CancelToken::none());
    bool isLocalJob(const QString &path) const;
    // The largest reply body the endpoint of `path` may send; a larger one is a malformed reply.
    static qint64 replyCap(const QString &path);

    QCoro::Task<std::shared_ptr<CompanionProcess>> launchCompanion();
    QCoro::Task<void> sendLaunchRequest(std::shared_ptr<CompanionProcess> process);
    // The request as it would be sent for `url`; the path decides the time-out.
    static QNetworkRequest buildRequest(const QUrl &url, const QString &path, bool toCompanion, bool hasBody);
    static QString reasonFrom(const QByteArray &body);

    AccountClient m_account;
    QSet<QString> m_localJobs;
    SharedOperation<std::shared_ptr<CompanionProcess>> m_launch;
    std::shared_ptr<CompanionProcess> m_process;
    SharedOperation<void> m_renewal;
    QNetworkAccessManager *m_session = nullptr;
    QNetworkAccessManager *m_downloadSession = nullptr;
    Clock *m_clock = nullptr;
};

} // namespace mirvelta
