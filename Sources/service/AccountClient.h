#pragma once
// The account origin with the HTTP session that carries the account's cookies.
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace mirvelta {

class AccountClient {
public:
    // The client for the account origin: the environment's MIRVELTA_ACCOUNT_ORIGIN when present,
    // else the build's configured origin, else (or when the chosen one is unusable) the built-in one.
    static AccountClient configured();

    // Tests and the demo: an https origin, with or without a port, on a loopback host only
    // (127.0.0.1, ::1, localhost). Anything else throws std::invalid_argument.
    static AccountClient loopback(const QUrl &origin);

    // A bare https origin ("https://" and a host, nothing more), or nothing.
    static std::optional<QUrl> parseOrigin(const QString &candidate);
    // The origin rule on explicit inputs: the environment value wins when present, even when unusable.
    static QUrl chooseOrigin(const std::optional<QString> &environment, const std::optional<QString> &configured);
    static QUrl builtinOrigin();

    const QUrl &base() const { return m_base; }
    QNetworkAccessManager *session() const { return m_session.get(); }

    // The process-wide cookie store that every account session shares (in memory).
    static QNetworkCookieJar *sharedCookieJar();

private:
    explicit AccountClient(QUrl base);
    QUrl m_base;
    std::shared_ptr<QNetworkAccessManager> m_session;
};

} // namespace mirvelta
