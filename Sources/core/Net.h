#pragma once
// One HTTP exchange as a coroutine, and the TLS trust every session uses.
#include "Async.h"
#include "HttpHeaders.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace mirvelta {

// The one mapping from Qt's transport errors to URL-loading codes.
URLError::Code urlErrorCode(QNetworkReply::NetworkError error);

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
    // Whole-exchange limit in ms (the idle limit is the request's transfer time-out); 0: none.
    qint64 resourceTimeoutMs = 0;
};

// Sends the request and receives the whole body. Any reply with an HTTP status is returned
// (3xx and 4xx included); transport failures throw URLError; cancellation throws Cancelled.
QCoro::Task<HttpReply> send(QNetworkAccessManager *manager, QNetworkRequest request, SendOptions options = {});

// Which CAs a session trusts. Production trusts the system roots only; tests and the demo add
// their own CA. Verification is never switched off.
class Trust {
public:
    static void addCertificateAuthority(const QSslCertificate &ca, const QString &pemPath = {});
    static QSslConfiguration configuration();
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
