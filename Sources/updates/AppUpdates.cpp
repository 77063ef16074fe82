/*
 * Fetches the signed release feed, settles it against the cached copy and holds a release newer
 * than the running one as required. A check reads the cache first, then asks the origin, then
 * picks one release; network bytes and stored bytes pass through the same signature verification.
 * State changes go through setters that emit only on a real change, and the checking and
 * installing flags together keep a check from starting during other work. A check suspends while
 * its request is in flight, so it must find the updater still alive before it touches members
 * again.
 */
#include "AppUpdates.h"

#include "Async.h"
#include "Net.h"
#include "SignedDocument.h"
#include "UpdateConfig.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>
#include <QUuid>

#include <stdexcept>

namespace mirvelta {

namespace {

constexpr int kFeedTimeoutMs = 5000;
constexpr qint64 kMaxFeedBytes = 65'536;

bool isOriginShape(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
           && url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

} // namespace

AppUpdates::Setup AppUpdates::production()
{
    Setup setup;
    // Strict parsing makes a malformed origin invalid instead of repairing it; `setup.origin` then
    // keeps its invalid default and check() sends nothing.
    const QUrl origin(QString::fromUtf8(config::releaseOrigin), QUrl::StrictMode);
    // A bare origin only: no port, path or anything else, so the feed's address is never ambiguous.
    if (isOriginShape(origin) && origin.port() == -1)
        setup.origin = origin;
    setup.feedKey = QByteArray(config::feedPublicKey);
    setup.runningVersion = QString::fromUtf8(config::runningVersion);
    setup.manifestKey = QByteArray(config::manifestPublicKey);
    setup.bundleIdentifier = QString::fromUtf8(config::bundleIdentifier);
    return setup;
}

AppUpdates::AppUpdates(QObject *parent) : AppUpdates(production(), parent) {}

AppUpdates *AppUpdates::loopback(Setup setup, QObject *parent)
{
    const QUrl &origin = setup.origin;
    const QString host = origin.host();
    const bool local = host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")
                       || host == QLatin1String("localhost");
    if (!isOriginShape(origin) || !local)
        throw std::invalid_argument("a loopback updater needs an https origin on a loopback host");
    return new AppUpdates(std::move(setup), parent);
}

AppUpdates::AppUpdates(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_client(new QNetworkAccessManager, [](QNetworkAccessManager *m) { m->deleteLater(); })
{
    // The feed and the images never go through the account's session: this one sends no cookies,
    // keeps no cache and follows no redirect (set on each request).
    m_client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

AppUpdates::~AppUpdates() = default;

QVariant AppUpdates::requiredValue() const
{
    return m_required ? QVariant::fromValue(*m_required) : QVariant();
}

void AppUpdates::setInstalling(bool installing)
{
    if (m_installing == installing)
        return;
    m_installing = installing;
    emit installingChanged();
}

void AppUpdates::setMessage(const QString &message)
{
    if (m_message == message)
        return;
    m_message = message;
    emit messageChanged();
}

void AppUpdates::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    emit checkingChanged();
}

// Each call opens its own QSettings, and destroying it writes pending changes, so the cache is
// stored by the end of the statement that sets it.
std::unique_ptr<QSettings> AppUpdates::settings() const
{
    if (m_setup.settingsFile.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_setup.settingsFile, QSettings::IniFormat);
}

std::optional<AppRelease> AppUpdates::cachedRelease() const
{
    const QVariant stored = settings()->value(QLatin1String(cacheKey));
    // The cache is written as a byte array; a missing entry or one of another type counts as no
    // cache.
    if (stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    try {
        // Verified again on every check: a cache signed with another key no longer counts.
        return ReleaseFeed::parse(stored.toByteArray(), m_setup.feedKey);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<void> AppUpdates::check()
{
    // Test and set run before the first suspension, so a second call on the same thread cannot
    // slip in between.
    if (m_checking || m_installing)
        co_return;
    setChecking(true);
    QPointer<AppUpdates> self(this);

    // An empty running version counts as the lowest, so a release such as 0.0.1 is already newer.
    const QString running = m_setup.runningVersion.isEmpty() ? QStringLiteral("0.0.0") : m_setup.runningVersion;
    const std::optional<AppRelease> cached = cachedRelease();
    std::optional<AppRelease> chosen;
    bool fresh = false;

    // The random query value gives each request its own address, so a cache on the way that goes
    // by address has no older feed to answer with.
    const QUrl url(m_setup.origin.toString(QUrl::FullyEncoded) + QStringLiteral("/updates.json?t=")
                       + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                   QUrl::StrictMode);
    // Without a key no feed can verify, so an unconfigured build asks nobody.
    if (m_setup.origin.isValid() && url.isValid() && !m_setup.feedKey.isEmpty()) {
        QNetworkRequest request = makeRequest(url, kFeedTimeoutMs);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        SendOptions options;
        options.maxBody = kMaxFeedBytes;
        std::optional<HttpReply> reply;
        const std::shared_ptr<QNetworkAccessManager> client = m_client;
        try {
            reply = co_await send(client.get(), request, options);
        } catch (const std::exception &) {
            // No network, a time-out or an over-long body: the cached release alone decides.
        }
        if (!self)
            co_return;
        if (reply && reply->status == 200) {
            try {
                const AppRelease release = ReleaseFeed::parse(reply->body, m_setup.feedKey);
                // Set only once the reply has verified; a refused reply leaves it false and the
                // cached release decides.
                fresh = true;
                // A correctly signed but older feed cannot undo a newer one: with 1.4.0 cached and
                // 1.3.9 fetched, the cache is chosen and stays stored. On equal versions the
                // fetched feed wins and replaces the cache.
                if (cached && ReleaseFeed::isNewer(cached->version, release.version)) {
                    chosen = cached;
                } else {
                    settings()->setValue(QLatin1String(cacheKey), reply->body);
                    chosen = release;
                }
            } catch (const std::exception &) {
            }
        }
    }
    if (!fresh)
        chosen = cached;

    // The comparison with the required release covers every field, so the same version with
    // another digest still replaces it and signals. A choice that is not newer than the running
    // copy leaves an earlier required release in place.
    if (chosen && ReleaseFeed::isNewer(chosen->version, running) && chosen != m_required) {
        m_required = chosen;
        emit requiredChanged();
    }
    // The required release is published before checking ends and the initial check completes, so
    // listeners to those signals already see the outcome.
    setChecking(false);
    if (!m_initialCheckComplete) {
        m_initialCheckComplete = true;
        emit initialCheckCompleteChanged();
    }
}

void AppUpdates::startCheck()
{
    detach(check());
}


} // namespace mirvelta
