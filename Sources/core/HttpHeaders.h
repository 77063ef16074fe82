#pragma once
// Reading HTTP answer heads: the one case-insensitive header lookup, the "Retry-After" and
// "Content-Range" readers, and the throttling error built from them.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QString>

#include <exception>
#include <optional>

namespace mirvelta {

using HeaderList = QList<QNetworkReply::RawHeaderPair>;

// The value of the first field named `name` (case-insensitive); empty when absent.
QByteArray headerValue(const HeaderList &headers, const QByteArray &name);
bool hasHeader(const HeaderList &headers, const QByteArray &name);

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

// The wait a "Retry-After" value asks for, in seconds held between 1 and 60; absent when the
// value is missing or unreadable. Dates are measured from `now`.
std::optional<double> parseRetryAfter(const std::optional<QString> &value, const QDateTime &now);
// The same, measured from the process clock's wall time.
std::optional<double> parseRetryAfter(const std::optional<QString> &value);

// A decimal 64-bit integer read in full: an optional sign, then digits only (no white space),
// absent on overflow.
std::optional<qint64> readInt64(const QString &text);

// The complete length after the last "/" of a "Content-Range" value; absent unless it reads as
// a decimal integer of at least 1.
std::optional<qint64> parseContentRangeTotal(const std::optional<QString> &value);

} // namespace mirvelta
