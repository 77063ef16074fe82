#pragma once
// One HTTP exchange as a coroutine, and the TLS trust every session uses.
#include "Async.h"
#include "HttpHeaders.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>

namespace mirvelta {

// The one mapping from Qt's transport errors to URL-loading codes.
URLError::Code urlErrorCode(QNetworkReply::NetworkError error);

// A jar that neither stores nor hands out cookies, for sessions whose requests carry the account's
// cookies as header fields or none at all.
class CookielessJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    bool insertCookie(const QNetworkCookie &) override { return false; }
    bool updateCookie(const QNetworkCookie &) override { return false; }
};

// A body or declared length over the caller's cap; the request was aborted.
struct BodyTooLarge : std::exception {
    const char *what() const noexcept override { return "body too large"; }
};

struct HttpReply {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QUrl url;
    // Case-insensitive; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

struct SendOptions {
    QByteArray method = "GET";
    QByteArray body;
    CancelToken token = CancelToken::none();
    // Abort as soon as the declared length or the received body passes this (-1: no cap).
    qint64 maxBody = -1;
    // Whole-exchange limit in ms; 0: none.
    qint64 resourceTimeoutMs = 0;
    // Limit in ms on a wait with nothing received; 0: the request's transfer time-out, else the
    // session's, else none.
    qint64 idleTimeoutMs = 0;
    // The clock both limits run on; the shared one when null.
    Clock *clock = nullptr;
};

// Sends the request and receives the whole body. Any reply with an HTTP status is returned
// (3xx and 4xx included); transport failures throw URLError (timedOut for either limit);
// cancellation, and a session that went away meanwhile, throw Cancelled.
QCoro::Task<HttpReply> send(QNetworkAccessManager *manager, QNetworkRequest request, SendOptions options = {});

// Which CAs a session trusts. Production trusts the system roots only (Qt loads them on demand);
// tests and the demo add their own CA, which alone signs the loopback seam's peers, so a request
// to the seam never waits for the system store to be read. Verification is never switched off.
class Trust {
public:
    static void addCertificateAuthority(const QSslCertificate &ca, const QString &pemPath = {});
    // The trust for a request to `url`: the added CAs alone for a loopback host when any were
    // added, else the system roots plus the added CAs (the store is read on the first such call).
    static QSslConfiguration configurationFor(const QUrl &url);
    // The trust for a host outside the seam.
    static QSslConfiguration configuration();
    // Replaces the reader of the system store and forgets what it read (tests count and hold reads).
    static void setSystemRootReader(std::function<QList<QSslCertificate>()> read);
    // Applies the trusted roots to a request and keeps it on HTTP/1.1. While an HTTP/2-capable
    // connection is still being set up, Qt holds every other request to that host behind the first;
    // abandoning that first one (a page or card that goes away at once, a suggestion overtaken by the
    // next keystroke) leaves the rest waiting until they time out. Parallel ranges need separate
    // connections anyway.
    static void apply(QNetworkRequest &request);
    // A PEM file of the extra CA for libraries doing their own TLS; empty when none.
    static QString extraCaFile();
};

// The request settings every session shares: no cache, no redirects followed, our trust.
QNetworkRequest makeRequest(const QUrl &url, int idleTimeoutMs);

} // namespace mirvelta
