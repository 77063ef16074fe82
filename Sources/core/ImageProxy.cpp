/*
 * Keeps one process-wide proxy configuration and builds proxy addresses for artwork. The origin
 * and session sit behind a single mutex, are set or cleared together, and are read as a copied
 * pair. Building an address does not touch that state: the caller passes the base in, and the
 * image URL must pass checks on its form and then on its host before it is wrapped.
 */
#include "ImageProxy.h"

#include "ArtworkHosts.h"

#include <QMutex>
#include <QMutexLocker>

namespace mirvelta::ArtworkCache {

namespace {
// Counted on the encoded image URL before it is escaped again for the query, so the finished proxy
// address can be longer.
constexpr qsizetype kMaxProxiedUrlLength = 2048;

struct ImageProxyBox {
    QMutex lock;
    std::optional<QUrl> base;
    // Not owned. The QPointer turns null when the manager is destroyed, and `proxyConfig` then
    // reports no configuration even though `base` is still set.
    QPointer<QNetworkAccessManager> session;
};

ImageProxyBox &imageProxyBox()
{
    static ImageProxyBox box;
    return box;
}
} // namespace

void configureProxy(const QUrl &base, QNetworkAccessManager *session)
{
    auto &box = imageProxyBox();
    QMutexLocker locker(&box.lock);
    if (base.isValid() && !base.isEmpty() && session) {
        box.base = base;
        box.session = session;
    } else {
        box.base.reset();
        box.session.clear();
    }
}

std::optional<ProxyConfig> proxyConfig()
{
    auto &box = imageProxyBox();
    QMutexLocker locker(&box.lock);
    if (!box.base || !box.session)
        return std::nullopt;
    return ProxyConfig{*box.base, box.session.data()};
}

QUrl proxyBase()
{
    // This and `proxySession` each take their own snapshot, so calling both may straddle a change;
    // `proxyConfig` gives a matching pair.
    const auto config = proxyConfig();
    return config ? config->base : QUrl();
}

QNetworkAccessManager *proxySession()
{
    const auto config = proxyConfig();
    return config ? config->session : nullptr;
}

const QStringList &filmSiteHosts()
{
    static const QStringList hosts{QString::fromUtf8(config::filmSiteHostA).toLower(),
                                   QString::fromUtf8(config::filmSiteHostB).toLower()};
    return hosts;
}

QString tmdbImageHost() { return QString::fromUtf8(config::tmdbImageHost).toLower(); }

const QSet<QString> &allowedImageExactHosts()
{
    static const QSet<QString> hosts{filmSiteHosts().at(0), filmSiteHosts().at(1), tmdbImageHost(),
                                     QString::fromUtf8(config::tvmazeImageHost).toLower()};
    return hosts;
}

std::optional<QUrl> proxyURL(const QUrl &url, const QUrl &base)
{
    const QString text = QString::fromUtf8(url.toEncoded()).trimmed();
    if (text.isEmpty() || text.size() > kMaxProxiedUrlLength)
        return std::nullopt;
    const QUrl components(text, QUrl::StrictMode);
    if (!components.isValid() || components.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // `port()` is -1 only when the URL names no port, so even an explicit ":443" is refused.
    if (!components.userName().isEmpty() || !components.password().isEmpty() || components.port() != -1)
        return std::nullopt;
    if (components.host().isEmpty())
        return std::nullopt;
    // Read the authority from the text itself as well: the parser may have normalised tricks away.
    const auto schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) {
        const QString rest = text.mid(schemeEnd + 3);
        qsizetype end = rest.size();
        // The authority ends at the earliest of these marks, so an "@" or ":" later in the path or
        // query does not count against the URL.
        for (QChar c : {QChar('/'), QChar('?'), QChar('#')}) {
            const auto at = rest.indexOf(c);
            if (at >= 0 && at < end)
                end = at;
        }
        const QString authority = rest.left(end);
        if (authority.contains(QLatin1Char(':')) || authority.contains(QLatin1Char('@')) || authority.contains(QLatin1Char('\\')))
            return std::nullopt;
    }
    const QString host = components.host().toLower();
    if (host.isEmpty() || host.startsWith(QLatin1Char('.')) || host.contains(QLatin1String("..")))
        return std::nullopt;
    bool allowed = allowedImageExactHosts().contains(host);
    for (const QString &site : filmSiteHosts()) {
        // Subdomains pass for the film sites only. The leading dot makes the match stop at a label
        // boundary: for a site "film.test", "cdn.film.test" passes but "myfilm.test" does not.
        if (!allowed && host.size() > site.size() + 1 && host.endsWith(QLatin1Char('.') + site))
            allowed = true;
    }
    if (!allowed)
        return std::nullopt;

    // Only the unreserved characters stay as they are; a "%" already in the URL becomes "%25".
    const QByteArray encoded = QUrl::toPercentEncoding(text);
    // Scheme, host and port come from `base`, while its path, query and fragment are replaced or
    // dropped. As "&" and "=" are already escaped, "?a=1&b=2" stays inside the one `url` value as
    // "%3Fa%3D1%26b%3D2".
    QUrl proxy = base;
    proxy.setPath(QStringLiteral("/api/image"));
    proxy.setFragment(QString());
    proxy.setQuery(QLatin1String("url=") + QString::fromLatin1(encoded), QUrl::StrictMode);
    if (!proxy.isValid())
        return std::nullopt;
    return proxy;
}

} // namespace mirvelta::ArtworkCache
