#include "Companion.h"

#include "ImageProxy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <functional>

namespace mirvelta {

namespace {

const QByteArray kLaunchBody = QByteArrayLiteral("{\"standalone\":true}");

} // namespace

Companion::Companion(QObject *parent) : Companion(AccountClient::configured(), parent) {}

Companion::Companion(AccountClient account, QObject *parent) : QObject(parent), m_account(std::move(account))
{
    m_session = new QNetworkAccessManager(this);
    m_session->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_session->setTransferTimeout(companionIdleTimeoutMs);

    m_downloadSession = new QNetworkAccessManager(this);
    m_downloadSession->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_downloadSession->setTransferTimeout(downloadIdleTimeoutMs);
    m_downloadSession->setCache(nullptr);
    m_downloadSession->setCookieJar(new CookielessJar(m_downloadSession));

    ArtworkCache::configureProxy(m_account.base(), m_account.session());
}

Companion::~Companion() = default;

bool Companion::isLocalJob(const QString &path) const
{
    static const QString prefix = QStringLiteral("/api/play/");
    if (!path.startsWith(prefix))
        return false;
    QString id = path.mid(prefix.size());
    const auto query = id.indexOf(QLatin1Char('?'));
    if (query >= 0)
        id.truncate(query);
    return m_localJobs.contains(id);
}

qint64 Companion::replyCap(const QString &path)
{
    constexpr qint64 MiB = 1024 * 1024;
    const QString endpoint = path.left(path.indexOf(u'?'));
    // Whole grids and collections run to a few MiB today; the rest answer with one record or job.
    static const QStringList grids = {QStringLiteral("/api/discover"), QStringLiteral("/api/browse"),
                                      QStringLiteral("/api/collections"), QStringLiteral("/api/search"),
                                      QStringLiteral("/api/filter"), QStringLiteral("/api/person")};
    if (grids.contains(endpoint))
        return 32 * MiB;
    static const QStringList titles = {QStringLiteral("/api/versions"), QStringLiteral("/api/episode"),
                                       QStringLiteral("/api/artwork"), QStringLiteral("/api/suggest")};
    if (titles.contains(endpoint))
        return 4 * MiB;
    return 1 * MiB;
}

QNetworkRequest Companion::buildRequest(const QUrl &url, const QString &path, bool toCompanion, bool hasBody)
{
    const int timeout = path == QLatin1String("/api/versions") ? versionsTimeoutMs : requestTimeoutMs;
    QNetworkRequest request = makeRequest(url, timeout);
    // Redirects: the companion session follows them, the account session hands the 3xx back.
    if (toCompanion)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

QString Companion::reasonFrom(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = parseJsonDocument(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return {};
    }
    return object.value(QLatin1String("error")).toString();
}

namespace {
constexpr qint64 kErrorBodyCap = 64 * 1024;
} // namespace

QCoro::Task<HttpReply> Companion::response(QString path, QByteArray method, std::optional<QByteArray> body, bool retry, CancelToken token)
{
    token.throwIfCancelled();
    const QUrl reference(path, QUrl::StrictMode);
    // Only a path with its query: a scheme or an authority ("//host/...") would carry the request,
    // and the account's cookies, to another peer.
    if (path.isEmpty() || !reference.isValid() || !reference.isRelative() || !reference.authority().isEmpty()
        || path.startsWith(QLatin1String("//")))
        throw MirveltaError::response();

    const bool toCompanion = path.startsWith(QLatin1String("/api/offline-play/")) || isLocalJob(path);
    std::shared_ptr<CompanionProcess> used;
    QUrl base;
    QNetworkAccessManager *manager = nullptr;
    if (toCompanion) {
        used = co_await connection();
        base = used->base();
        manager = m_session;
    } else {
        base = m_account.base();
        manager = m_account.session();
    }
    const QUrl url = base.resolved(reference);
    if (!url.isValid() || url.isRelative())
        throw MirveltaError::response();

    const QNetworkRequest request = buildRequest(url, path, toCompanion, body.has_value());
    SendOptions options;
    options.method = method;
    options.body = body.value_or(QByteArray());
    options.token = token;
    options.resourceTimeoutMs = resourceTimeoutMs;
    options.maxBody = replyCap(path);

    std::optional<HttpReply> reply;
    std::optional<URLError> transport;
    bool tooLarge = false;
    try {
        reply = co_await send(manager, request, options);
    } catch (const URLError &error) {
        transport = error;
    } catch (const BodyTooLarge &) {
        tooLarge = true;
    }
    if (tooLarge)
        throw MirveltaError::response();

    if (transport) {
        const bool repeatable = transport->code() == URLError::Code::cannotConnectToHost
            || transport->code() == URLError::Code::networkConnectionLost;
        if (!retry || method != "GET" || !repeatable)
            throw *transport;
        token.throwIfCancelled();
        // A companion that died behind this attempt is replaced by the repeat.
        if (used && used == m_process && !m_process->isRunning())
            m_process.reset();
        co_return co_await response(path, method, body, false, token);
    }

    if (used && retry && reply->status == 401) {
        // Renew only for the companion still in use; a replaced one needs no renewal.
        if (used == m_process)
            co_await renewSession(used);
        token.throwIfCancelled();
        co_return co_await response(path, method, body, false, token);
    }
    if (reply->status >= 200 && reply->status <= 299)
        co_return std::move(*reply);
    // An error names its reason in a line or two; a body past this is no error reply at all.
    if (reply->body.size() > kErrorBodyCap)
        throw MirveltaError::response();
    throw MirveltaError::api(reply->status, reasonFrom(reply->body));
}

QCoro::Task<std::shared_ptr<CompanionProcess>> Companion::connection()
{
    // A copy: QCoro moves from an lvalue handed to co_return, which would clear `m_process`.
    if (m_process && m_process->isRunning())
        co_return std::shared_ptr<CompanionProcess>(m_process);
    // Made outside the co_await expression, as in renewSession().
    std::function<QCoro::Task<std::shared_ptr<CompanionProcess>>()> launch = [this] { return launchCompanion(); };
    co_return co_await m_launch.run(std::move(launch));
}

QCoro::Task<std::shared_ptr<CompanionProcess>> Companion::launchCompanion()
{
    std::shared_ptr<CompanionProcess> started = co_await CompanionProcess::start(clock());
    // A refused launch lets the new companion go, which closes its standard input.
    co_await sendLaunchRequest(started);
    m_process = started;
    co_return started;
}

QCoro::Task<void> Companion::sendLaunchRequest(std::shared_ptr<CompanionProcess> process)
{
    QUrl url = process->base();
    url.setPath(QStringLiteral("/api/launch"));
    QNetworkRequest request = makeRequest(url, requestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("X-Mirvelta-Desktop"), process->token().toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    SendOptions options;
    options.method = "POST";
    options.body = kLaunchBody;
    options.resourceTimeoutMs = resourceTimeoutMs;
    const HttpReply reply = co_await send(m_session, request, options);
    if (reply.status != 200)
        throw MirveltaError::startup();
}

QCoro::Task<void> Companion::renewSession(std::shared_ptr<CompanionProcess> process)
{
    // A caller that comes while a renewal runs shares it, whichever companion it was for.
    // The lambda is made outside the co_await expression: GCC 12 destroys the captures of a lambda
    // made inside one twice, which released the companion once too often.
    std::function<QCoro::Task<void>()> renew = [this, process] { return sendLaunchRequest(process); };
    co_await m_renewal.run(std::move(renew));
}

} // namespace mirvelta
