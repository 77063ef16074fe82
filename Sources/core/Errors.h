#pragma once
// The error types every subsystem throws and branches on.
#include <QString>
#include <exception>

namespace mirvelta {

// A cancelled operation. Nobody reports it as a failure.
struct Cancelled : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

// Whether a failure is a cancellation (ours, or a transfer cancelled under us): nobody reports it.
bool isCancellation(const std::exception_ptr &error);

// The URL-loading error. Every retry rule reads `code`, never Qt's enum directly.
class URLError : public std::exception {
public:
    enum class Code {
        unknown,
        cancelled,
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        dnsLookupFailed,
        notConnectedToInternet,
        resourceUnavailable,
        badServerResponse,
        secureConnectionFailed,
        serverCertificateUntrusted,
        unsupportedURL,
        badURL,
        httpTooManyRedirects,
        dataLengthExceedsMaximum,
    };

    explicit URLError(Code code, QString detail = {}) : m_code(code), m_detail(std::move(detail)) {}
    Code code() const { return m_code; }
    const QString &detail() const { return m_detail; }
    const char *what() const noexcept override { return "URLError"; }

    // The mapping from Qt's transport errors is `urlErrorCode` (Net.h), kept apart so that this
    // header needs Qt Core alone.
    static QString codeName(Code code);

private:
    Code m_code;
    QString m_detail;
};

// The service client's error.
class MirveltaError : public std::exception {
public:
    enum class Kind { api, startup, response, timedOut, fileType };

    static MirveltaError api(int status, QString reason) { return MirveltaError(Kind::api, status, std::move(reason)); }
    static MirveltaError startup() { return MirveltaError(Kind::startup); }
    static MirveltaError response() { return MirveltaError(Kind::response); }
    static MirveltaError timedOut() { return MirveltaError(Kind::timedOut); }
    // A file that is not a video of a format the player takes.
    static MirveltaError fileType() { return MirveltaError(Kind::fileType); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString &reason() const { return m_reason; }
    bool isApi(int status) const { return m_kind == Kind::api && m_status == status; }

    // Always a Persian sentence; the status never appears in it.
    QString errorDescription() const;
    const char *what() const noexcept override { return "MirveltaError"; }

private:
    explicit MirveltaError(Kind kind, int status = 0, QString reason = {})
        : m_kind(kind), m_status(status), m_reason(std::move(reason)) {}
    Kind m_kind;
    int m_status;
    QString m_reason;
};

} // namespace mirvelta
