#pragma once
// The catalogue service's image proxy ("/api/image"): its configuration and the proxy address of an
// outside image URL. The rest of the artwork pipeline builds on these.
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace mirvelta::ArtworkCache {

struct ProxyConfig {
    QUrl base;
    QNetworkAccessManager *session = nullptr;
};

// Sets the proxy's origin and the session carrying the account's cookies; clears the configuration
// unless both are given. Any thread.
void configureProxy(const QUrl &base, QNetworkAccessManager *session);
// A copy of the configuration, or nothing while it is absent (or its session has gone).
std::optional<ProxyConfig> proxyConfig();
QUrl proxyBase();
QNetworkAccessManager *proxySession();

// The proxy URL for an allowed https image URL, or nothing. Pure; no network work.
std::optional<QUrl> proxyURL(const QUrl &url, const QUrl &base);

// The lower-case hosts whose artwork may go through the proxy (both film sites, the TMDB and the
// TVmaze image hosts), and the two film sites on their own.
const QSet<QString> &allowedImageExactHosts();
const QStringList &filmSiteHosts();
QString tmdbImageHost();

} // namespace mirvelta::ArtworkCache
