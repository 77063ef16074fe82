/*
 * Turns failures into something a caller can show or branch on: a name for a URL-loading code, a
 * sentence for the user, and a yes or no on whether an exception was a cancellation. Nothing here
 * keeps state, so a result depends only on the object passed in.
 */
#include "Errors.h"

namespace mirvelta {

QString URLError::codeName(Code code)
{
    // With no default case, a compiler that warns about unhandled enumerators can point out a code
    // added to the enum but not here.
    switch (code) {
    case Code::unknown: return QStringLiteral("unknown");
    case Code::cancelled: return QStringLiteral("cancelled");
    case Code::timedOut: return QStringLiteral("timedOut");
    case Code::cannotFindHost: return QStringLiteral("cannotFindHost");
    case Code::cannotConnectToHost: return QStringLiteral("cannotConnectToHost");
    case Code::networkConnectionLost: return QStringLiteral("networkConnectionLost");
    case Code::dnsLookupFailed: return QStringLiteral("dnsLookupFailed");
    case Code::notConnectedToInternet: return QStringLiteral("notConnectedToInternet");
    case Code::resourceUnavailable: return QStringLiteral("resourceUnavailable");
    case Code::badServerResponse: return QStringLiteral("badServerResponse");
    case Code::secureConnectionFailed: return QStringLiteral("secureConnectionFailed");
    case Code::serverCertificateUntrusted: return QStringLiteral("serverCertificateUntrusted");
    case Code::unsupportedURL: return QStringLiteral("unsupportedURL");
    case Code::badURL: return QStringLiteral("badURL");
    case Code::httpTooManyRedirects: return QStringLiteral("httpTooManyRedirects");
    case Code::dataLengthExceedsMaximum: return QStringLiteral("dataLengthExceedsMaximum");
    }
    return QStringLiteral("unknown");
}

QString MirveltaError::errorDescription() const
{
    // Kinds other than api carry no status or reason, so they are answered inside the switch.
    switch (m_kind) {
    case Kind::startup:
        return QStringLiteral("سرویس پخش روی این رایانه راهاندازی نشد.");
    case Kind::response:
        return QStringLiteral("پاسخ سرویس پخش قابل خواندن نبود.");
    case Kind::timedOut:
        return QStringLiteral("شروع پخش طول کشید. نسخهٔ دیگری را امتحان کنید.");
    case Kind::fileType:
        return QStringLiteral("یک فایل ویدیویی با قالب پشتیبانی‌شده انتخاب کنید.");
    case Kind::api:
        break;
    }
    // Status is tested before reason, so a 429 whose reason is "playback_failed" still gets a 429
    // sentence. Within 429, any reason but "download_limit", even an empty one, selects the second
    // sentence.
    if (m_status == 410)
        return QStringLiteral("این نسخه موقتاً در دسترس نیست. دوباره امتحان کنید.");
    if (m_status == 429)
        return m_reason == QLatin1String("download_limit")
            ? QStringLiteral("تعداد دانلودهای همزمان به سقف رسید. کمی بعد دوباره امتحان کنید.")
            : QStringLiteral("پخش قبلی در حال بسته شدن است. چند ثانیهٔ دیگر دوباره امتحان کنید.");
    if (m_reason == QLatin1String("playback_failed"))
        return QStringLiteral("پخش این نسخه شروع نشد. کیفیت یا نسخهٔ دیگری را امتحان کنید.");
    if (m_reason == QLatin1String("download_failed"))
        return QStringLiteral("دانلود این نسخه انجام نشد.");
    return QStringLiteral("سرویس پخش موقتاً در دسترس نیست.");
}

bool isCancellation(const std::exception_ptr &error)
{
    // Rethrowing is how the type behind an exception_ptr is read. A null pointer throws nothing
    // and ends in false; the catch-all keeps other types, such as MirveltaError, from escaping.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (const URLError &e) {
        return e.code() == URLError::Code::cancelled;
    } catch (...) {
    }
    return false;
}

} // namespace mirvelta
