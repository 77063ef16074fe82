#pragma once
// The records, errors and header readers of the offline-download endpoints, shared by the
// service client and the download engine.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <exception>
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

// A probe the server refused for now (429 or 503); `retryAfter` is the wait it asked for, held
// between 1 and 60 s, or absent when it named none that could be read.
class DownloadHTTPError : public std::exception {
public:
    static DownloadHTTPError retryable(int status, std::optional<double> retryAfter)
    {
        return DownloadHTTPError(status, retryAfter);
    }
    int status() const { return m_status; }
    std::optional<double> retryAfter() const { return m_retryAfter; }
    const char *what() const noexcept override { return "DownloadHTTPError.retryable"; }

private:
    DownloadHTTPError(int status, std::optional<double> retryAfter) : m_status(status), m_retryAfter(retryAfter) {}
    int m_status;
    std::optional<double> m_retryAfter;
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

// The wait a "Retry-After" value asks for, in seconds held between 1 and 60; absent when the
// value is missing or unreadable. Dates are measured from `now`.
std::optional<double> parseRetryAfter(const std::optional<QString> &value, const QDateTime &now);
// The same, measured from the process clock's wall time.
std::optional<double> parseRetryAfter(const std::optional<QString> &value);

// The complete length after the last "/" of a "Content-Range" value; absent unless it reads as
// a decimal integer of at least 1.
std::optional<qint64> parseContentRangeTotal(const std::optional<QString> &value);

// The redirect refusal of the download session: a session configured by it delivers every 3xx
// answer as the final answer.
struct DownloadNoRedirects {
    static void configure(QNetworkAccessManager *session);
    // Applies the refusal to one request (a request's own policy overrides its session's).
    static void apply(QNetworkRequest &request);
};

} // namespace mirvelta
