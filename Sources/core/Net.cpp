#include "Net.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include <limits>

#include <QHostAddress>

#include <mutex>
#include <optional>

namespace mirvelta {

URLError::Code urlErrorCode(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
        return URLError::Code::cannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    case E::TemporaryNetworkFailureError:
    // Qt names no error for a connection reset while it is being made (a peer that closed its
    // listening socket with the connection queued) and reports it as UnknownNetworkError.
    case E::UnknownNetworkError:
        return URLError::Code::networkConnectionLost;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
        return URLError::Code::cannotFindHost;
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return URLError::Code::timedOut;
    case E::OperationCanceledError:
        return URLError::Code::cancelled;
    case E::SslHandshakeFailedError:
        return URLError::Code::secureConnectionFailed;
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
        return URLError::Code::notConnectedToInternet;
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return URLError::Code::httpTooManyRedirects;
    case E::ProtocolUnknownError:
        return URLError::Code::unsupportedURL;
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
        return URLError::Code::badServerResponse;
    case E::ContentNotFoundError:
    case E::ContentGoneError:
        return URLError::Code::resourceUnavailable;
    default:
        return URLError::Code::unknown;
    }
}

QByteArray HttpReply::header(const QByteArray &name) const { return headerValue(headers, name); }

bool HttpReply::hasHeader(const QByteArray &name) const { return mirvelta::hasHeader(headers, name); }

namespace {
// The limits of one exchange, watched on the injectable clock so that tests advance time.
struct ExchangeLimits {
    QPointer<QNetworkReply> reply;
    qint64 lastProgressMs = 0;
    bool resourceExpired = false;
    bool idleExpired = false;
};

void expire(ExchangeLimits &limits, bool &flag)
{
    if (limits.reply && !limits.reply->isFinished()) {
        flag = true;
        limits.reply->abort();
    }
}

QCoro::Task<void> watchResource(Clock &clock, qint64 ms, std::shared_ptr<ExchangeLimits> limits, CancelToken stop)
{
    co_await clock.sleep(ms, stop);
    expire(*limits, limits->resourceExpired);
}

QCoro::Task<void> watchIdle(Clock &clock, qint64 ms, std::shared_ptr<ExchangeLimits> limits, CancelToken stop)
{
    for (;;) {
        const qint64 left = limits->lastProgressMs + ms - clock.monotonicMs();
        if (left <= 0) {
            expire(*limits, limits->idleExpired);
            co_return;
        }
        co_await clock.sleep(left, stop);
    }
}
} // namespace

QCoro::Task<HttpReply> send(QNetworkAccessManager *manager, QNetworkRequest request, SendOptions options)
{
    options.token.throwIfCancelled();
    Clock &clock = options.clock ? *options.clock : Clock::shared();
    qint64 idleMs = options.idleTimeoutMs;
    if (idleMs <= 0)
        idleMs = request.transferTimeout() > 0 ? request.transferTimeout() : manager->transferTimeout();
    // The idle limit runs on our clock; Qt's own timer is held off (a request's value overrides
    // its session's, and zero would mean the session's).
    if (idleMs > 0)
        request.setTransferTimeout(std::numeric_limits<int>::max());

    QNetworkReply *reply = nullptr;
    if (options.method == "GET" && options.body.isEmpty())
        reply = manager->get(request);
    else if (options.method == "HEAD")
        reply = manager->head(request);
    else
        reply = manager->sendCustomRequest(request, options.method, options.body);
    // The manager owns the reply: when it goes while the exchange waits (its owner closing), the
    // reply goes with it, and the exchange ends as cancelled instead of touching freed memory.
    const QPointer<QNetworkReply> alive(reply);
    const auto guard = qScopeGuard([alive] {
        if (alive) {
            alive->disconnect();
            alive->deleteLater();
        }
    });

    auto limits = std::make_shared<ExchangeLimits>();
    limits->reply = reply;
    limits->lastProgressMs = clock.monotonicMs();
    bool tooLarge = false;
    QByteArray body;
    SharedDone finished;
    QObject::connect(reply, &QNetworkReply::finished, &finished, &SharedDone::done);
    // A session that goes takes its replies with it.
    QObject::connect(reply, &QObject::destroyed, &finished, &SharedDone::done);
    auto cancelConnection = options.token.onCancel(reply, [reply] { reply->abort(); });
    const auto progressed = [limits, &clock] { limits->lastProgressMs = clock.monotonicMs(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, progressed);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, progressed);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, progressed);
    if (options.maxBody >= 0) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&, reply] {
            const auto declared = reply->header(QNetworkRequest::ContentLengthHeader);
            if (declared.isValid() && declared.toLongLong() > options.maxBody) {
                tooLarge = true;
                reply->abort();
            } else if (declared.isValid() && declared.toLongLong() > body.capacity()) {
                // One allocation of the declared size, instead of a doubling buffer that can hold
                // twice the body while it grows.
                body.reserve(qsizetype(declared.toLongLong()));
            }
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, reply] {
            body += reply->readAll();
            if (body.size() > options.maxBody) {
                tooLarge = true;
                reply->abort();
            }
        });
    }
    CancelToken stopWatching;
    if (options.resourceTimeoutMs > 0)
        detach(watchResource(clock, options.resourceTimeoutMs, limits, stopWatching));
    if (idleMs > 0)
        detach(watchIdle(clock, idleMs, limits, stopWatching));
    if (!reply->isFinished())
        co_await qCoro(&finished, &SharedDone::done);
    stopWatching.cancel();
    QObject::disconnect(cancelConnection);

    if (!alive || options.token.isCancelled())
        throw Cancelled();
    if (tooLarge)
        throw BodyTooLarge();
    if (limits->resourceExpired)
        throw URLError(URLError::Code::timedOut, QStringLiteral("resource time-out"));
    if (limits->idleExpired)
        throw URLError(URLError::Code::timedOut, QStringLiteral("idle time-out"));

    // Qt ends an idle transfer (a session's transfer time-out) as a cancellation we did not ask for.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw URLError(URLError::Code::timedOut, reply->errorString());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw URLError(urlErrorCode(reply->error()), reply->errorString());
    }
    // A reply whose body broke off after the head is a transport failure, not a short success.
    const auto error = reply->error();
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        throw URLError(urlErrorCode(error), reply->errorString());
    HttpReply out;
    out.status = status.toInt();
    // Appended in place: a concatenation would hold a second copy of the whole body.
    body += reply->readAll();
    out.body = std::move(body);
    if (options.maxBody >= 0 && out.body.size() > options.maxBody)
        throw BodyTooLarge();
    out.headers = reply->rawHeaderPairs();
    out.url = reply->url();
    co_return out;
}

namespace {
struct TrustState {
    std::mutex lock;
    QList<QSslCertificate> extra;
    QString pemPath;
    // The configuration for hosts outside the loopback seam, and the seam's own, built on first use.
    std::optional<QSslConfiguration> outside;
    std::optional<QSslConfiguration> loopback;
    // Parsing the whole system store takes a noticeable while, so it is read only when a host
    // outside the seam is first contacted: the seam's requests (every request of the demo and the
    // tests) never pay for it, and no parse is left running while the process ends.
    std::function<QList<QSslCertificate>()> readSystemRoots = [] { return QSslConfiguration::systemCaCertificates(); };
    // Held for the read alone, never together with `lock` while reading: a request to the seam
    // made while another thread reads the store goes ahead at once. The roots are read once.
    std::mutex rootsLock;
    std::optional<QList<QSslCertificate>> systemRoots;
};
TrustState &trust()
{
    static TrustState state;
    return state;
}

bool isLoopbackHost(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

void Trust::addCertificateAuthority(const QSslCertificate &ca, const QString &pemPath)
{
    auto &t = trust();
    std::lock_guard guard(t.lock);
    t.extra.append(ca);
    if (!pemPath.isEmpty())
        t.pemPath = pemPath;
    t.outside.reset();
    t.loopback.reset();
}

void Trust::setSystemRootReader(std::function<QList<QSslCertificate>()> read)
{
    auto &t = trust();
    std::lock_guard reading(t.rootsLock);
    std::lock_guard guard(t.lock);
    t.readSystemRoots = std::move(read);
    t.systemRoots.reset();
    t.outside.reset();
}

QSslConfiguration Trust::configuration()
{
    return configurationFor(QUrl());
}

QSslConfiguration Trust::configurationFor(const QUrl &url)
{
    auto &t = trust();
    std::function<QList<QSslCertificate>()> read;
    {
        std::lock_guard guard(t.lock);
        const bool seam = !t.extra.isEmpty() && isLoopbackHost(url);
        std::optional<QSslConfiguration> &built = seam ? t.loopback : t.outside;
        if (built)
            return *built;
        if (seam || t.extra.isEmpty()) {
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            // The loopback seam's peers are ours, with certificates from our own CA alone; with no
            // CA added, Qt's own roots, loaded on demand.
            if (seam)
                c.setCaCertificates(t.extra);
            c.setPeerVerifyMode(QSslSocket::VerifyPeer);
            built = c;
            return c;
        }
        read = t.readSystemRoots;
    }
    QList<QSslCertificate> roots;
    {
        std::lock_guard reading(t.rootsLock);
        if (!t.systemRoots)
            t.systemRoots = read();
        roots = *t.systemRoots;
    }
    std::lock_guard guard(t.lock);
    if (!t.outside) {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        // Adding to the default configuration alone would drop every system root here.
        c.setCaCertificates(roots + t.extra);
        c.setPeerVerifyMode(QSslSocket::VerifyPeer);
        t.outside = c;
    }
    return *t.outside;
}

void Trust::apply(QNetworkRequest &request)
{
    QSslConfiguration c = configurationFor(request.url());
    c.setAllowedNextProtocols({QByteArray("http/1.1")});
    request.setSslConfiguration(c);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
}

QString Trust::extraCaFile()
{
    auto &t = trust();
    std::lock_guard guard(t.lock);
    return t.pemPath;
}

QNetworkRequest makeRequest(const QUrl &url, int idleTimeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (idleTimeoutMs > 0)
        request.setTransferTimeout(idleTimeoutMs);
    Trust::apply(request);
    return request;
}

} // namespace mirvelta
