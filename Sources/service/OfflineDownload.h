#pragma once
// The records of the offline-download endpoints, shared by the service client and the download
// engine (their header readers and throttling error are the core's, in HttpHeaders.h).
#include "HttpHeaders.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace mirvelta {

class ChunkedDownloadSlot;

// Path prefixes of the offline endpoints at the account origin.
inline constexpr const char *kOfflineDownloadPrefix = "api/offline-download";
inline constexpr const char *kOfflineSubtitlePrefix = "api/offline-subtitle";

// What a probe learned about a clip's file.
struct DownloadProbe {
    std::optional<qint64> totalBytes;
    bool acceptRanges = false;
    std::optional<QString> etag;
    std::optional<QString> lastModified;
    std::optional<QString> contentType;

    bool operator==(const DownloadProbe &) const = default;
};

// Where and how the offline endpoints are reached (used only inside the service client).
struct DownloadTransport {
    QUrl base;                                          // the account origin
    QNetworkAccessManager *session = nullptr;           // the client's download session
    QList<QPair<QByteArray, QByteArray>> cookieHeaders; // the account cookies as header fields
    bool isHosted = true;
};

// A ranged GET built for the engine; it is sent later on one of the shared slots.
struct OfflineDownloadRequest {
    QNetworkRequest request;
    ChunkedDownloadSlot *session = nullptr; // slot 0 of the shared transport
    bool isHosted = true;
};

// The redirect refusal of the download session: a session configured by it delivers every 3xx
// answer as the final answer.
struct DownloadNoRedirects {
    static void configure(QNetworkAccessManager *session);
    // Applies the refusal to one request (a request's own policy overrides its session's).
    static void apply(QNetworkRequest &request);
};

} // namespace mirvelta
