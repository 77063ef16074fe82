/*
 * Turns program values into text for a Persian reader: language names through ICU, Jalali dates in
 * Tehran time, error sentences and clock-style durations. Dates pass through asciiDigits, so they
 * show 0-9. The exception_ptr form of message unwraps its error for the reference form, which
 * picks a sentence by dynamic type.
 */
#include "Persian.h"

#include "Errors.h"

#include <QCalendar>
#include <QTimeZone>

#include <unicode/uloc.h>

#include <cmath>

namespace mirvelta {

namespace Persian {

const QLocale &locale()
{
    static const QLocale persian(QLocale::Persian, QLocale::Iran);
    return persian;
}

std::optional<QString> languageName(const QString &code)
{
    // ICU reads a locale identifier: anything but a short ASCII code has no language to name.
    if (code.isEmpty() || code.size() > 32)
        return std::nullopt;
    // Keeps toLatin1 lossless and stops an embedded null from ending the identifier early.
    for (const QChar c : code)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return std::nullopt;
    const QByteArray id = code.toLatin1();
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(id.constData(), "fa", name, 128, &status);
    // ICU answers an unknown code with the code itself and a warning that it fell back.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0)
        return std::nullopt;
    // The explicit length is needed: a name of exactly 128 units leaves no room for a terminator.
    // A longer one has already failed as an overflow.
    const QString text = QString::fromUtf16(name, length);
    if (text.compare(code, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return text;
}

QString asciiDigits(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // Persian digits first, then Arabic-Indic: U+06F5 gives '0' + 5, which is '5'.
        if (u >= 0x06F0 && u <= 0x06F9)
            c = QChar(u'0' + (u - 0x06F0));
        else if (u >= 0x0660 && u <= 0x0669)
            c = QChar(u'0' + (u - 0x0660));
    }
    return out;
}

QString displayDate(const QDateTime &date, bool includesTime)
{
    // Chosen once, on first use; the system zone stands in when Tehran's zone data is unavailable.
    static const QTimeZone zone = [] {
        QTimeZone tehran(QByteArrayLiteral("Asia/Tehran"));
        return tehran.isValid() ? tehran : QTimeZone::systemTimeZone();
    }();
    const QDateTime local = date.toTimeZone(zone);
    const QCalendar calendar(QCalendar::System::Jalali);
    // The locale's own order for day, wide month and year; 24-hour clock, as Persian uses.
    const QString format = includesTime ? QStringLiteral("d MMMM yyyy'، 'H:mm") : QStringLiteral("d MMMM yyyy");
    return asciiDigits(locale().toString(local, format, calendar));
}

QString message(const std::exception &error)
{
    if (auto *service = dynamic_cast<const MirveltaError *>(&error))
        return service->errorDescription();
    if (auto *url = dynamic_cast<const URLError *>(&error)) {
        switch (url->code()) {
        case URLError::Code::notConnectedToInternet:
        case URLError::Code::networkConnectionLost:
            return QStringLiteral("اتصال اینترنت را بررسی کنید.");
        case URLError::Code::timedOut:
            return QStringLiteral("پاسخی دریافت نشد. دوباره تلاش کنید.");
        default:
            break;
        }
    }
    return QStringLiteral("عملیات انجام نشد. دوباره تلاش کنید.");
}

QString message(std::exception_ptr error)
{
    // Rethrowing a null pointer is undefined, so it is tested first. Null and thrown objects
    // outside std::exception both end at the general sentence.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return message(e);
        } catch (...) {
        }
    }
    return QStringLiteral("عملیات انجام نشد. دوباره تلاش کنید.");
}

} // namespace Persian

QString timeLabel(double seconds)
{
    // Must come before the cast, which is undefined for NaN or values beyond int. The limit,
    // 360000, is 100 hours.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 360000)
        return QStringLiteral("0:00");
    const int s = int(seconds); // truncation toward zero
    if (s < 3600)
        return QString::asprintf("%d:%02d", s / 60, s % 60);
    // 3725.9 is cut to 3725, giving 1, 125 / 60 = 2 and 5: "1:02:05".
    return QString::asprintf("%d:%02d:%02d", s / 3600, (s % 3600) / 60, s % 60);
}

} // namespace mirvelta
