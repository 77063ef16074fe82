/*
 * Turns raw download figures and states into display text and colours. The functions are static
 * and hold no state, so equal input gives equal text wherever it is shown. Out-of-range input is
 * clamped or given a fixed text, so callers can pass telemetry as it comes. threadStatus() pairs a
 * text with a colour for each transfer state, and its QVariant overload repacks that pair for QML.
 */
#include "DownloadFormat.h"

#include "Design.h"

#include <QLocale>

#include <cmath>

namespace mirvelta {

QColor DownloadTheme::active() { return Design::lime(); }
// White at 28% opacity, so the shade seen depends on what lies beneath; track() does the same at
// 8%.
QColor DownloadTheme::paused() { return QColor::fromRgbF(1, 1, 1, 0.28f); }
QColor DownloadTheme::waiting() { return QColor::fromRgbF(0.894f, 0.714f, 0.557f, 1); }
QColor DownloadTheme::failed() { return QColor::fromRgbF(0.953f, 0.639f, 0.62f, 1); }
QColor DownloadTheme::track() { return QColor::fromRgbF(1, 1, 1, 0.08f); }

namespace {

// The C locale, never the window's (Persian) one nor LC_NUMERIC: ASCII digits, a "." and no
// group separators.
QString fixed(double value, int decimals) { return QLocale::c().toString(value, 'f', decimals); }

} // namespace

QString DownloadFormat::percent(double fraction)
{
    // NaN fails `>= 0`, so it reads 0% as a negative value does.
    const qint64 p = fraction >= 0 ? qint64(std::round(std::min(fraction, 1.0) * 100)) : 0;
    return QString::number(p) + QLatin1Char('%');
}

QString DownloadFormat::bytes(qint64 count)
{
    const qint64 n = std::max<qint64>(count, 0);
    const double v = double(n);
    // Units are tried from the largest down and the first that reaches 1 wins. 1,234,567,890 gives
    // "1.23 GB".
    if (v / 1e9 >= 1)
        return fixed(v / 1e9, 2) + QStringLiteral(" GB");
    if (v / 1e6 >= 1) {
        const double mb = v / 1e6;
        // One decimal below 100 MB and none from there on: 12,345,678 gives "12.3 MB" and
        // 123,400,000 gives "123 MB".
        return fixed(mb, mb >= 100 ? 0 : 1) + QStringLiteral(" MB");
    }
    if (v / 1e3 >= 1)
        return fixed(v / 1e3, 0) + QStringLiteral(" KB");
    return QString::number(n) + QStringLiteral(" B");
}

QString DownloadFormat::speed(double bytesPerSecond)
{
    // Infinity and NaN are caught here along with zero and negative speeds, so the divisions below
    // see positive finite values.
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond <= 0)
        return QStringLiteral("0 KB/s");
    if (bytesPerSecond >= 1e6)
        return fixed(bytesPerSecond / 1e6, 1) + QStringLiteral(" MB/s");
    return fixed(bytesPerSecond / 1e3, 0) + QStringLiteral(" KB/s");
}

QString DownloadFormat::eta(double seconds)
{
    // This has to come first: converting a non-finite double to qint64 below would be undefined.
    if (!std::isfinite(seconds) || seconds <= 0)
        return QString();
    if (seconds < 60)
        return QString::number(qint64(std::ceil(seconds))) + QStringLiteral(" ثانیه");
    // Rounding up means 61 seconds reads as 2 minutes.
    if (seconds < 3600)
        return QString::number(qint64(std::ceil(seconds / 60))) + QStringLiteral(" دقیقه");
    const qint64 hours = qint64(seconds / 3600);
    // Whole minutes left after the hours: 7,500 seconds leave 300, so 2 hours and 5 minutes. At
    // 3,630 seconds the 30 left over make no full minute and the hour stands alone.
    const qint64 minutes = qint64(std::fmod(seconds, 3600) / 60);
    if (minutes < 1)
        return QString::number(hours) + QStringLiteral(" ساعت");
    return QString::number(hours) + QStringLiteral(" ساعت و ") + QString::number(minutes) + QStringLiteral(" دقیقه");
}

// Despite the name no group separator is written: 1234 stays "1234".
QString DownloadFormat::integerGrouped(qint64 value) { return QString::number(std::max<qint64>(value, 0)); }

ThreadStatus DownloadFormat::threadStatus(const DownloadItemSnapshot &snapshot)
{
    const DownloadRecord &record = snapshot.record;
    switch (record.state) {
    case DownloadState::queued:
        return {QStringLiteral("در صف دانلود"), Design::quiet()};
    case DownloadState::probing:
        return {QStringLiteral("در حال آماده‌سازی…"), Design::quiet()};
    case DownloadState::downloading: {
        const int planned = snapshot.telemetry.plannedThreads;
        if (planned < 2)
            return {QStringLiteral("1 اتصال"), DownloadTheme::active()};
        // Kept between 1 and the planned count: with 8 planned, 0 active reads 1/8 and 12 active
        // reads 8/8.
        const int active = std::min(std::max(snapshot.telemetry.activeThreads, 1), planned);
        return {QString::number(active) + QLatin1Char('/') + QString::number(planned) + QStringLiteral(" اتصال"),
                DownloadTheme::active()};
    }
    case DownloadState::paused:
        return {QStringLiteral("متوقف‌شده"), Design::quiet()};
    case DownloadState::waitingNetwork:
        return {QStringLiteral("در انتظار اتصال…"), DownloadTheme::waiting()};
    case DownloadState::reconnecting:
        return {QStringLiteral("تلاش مجدد…"), DownloadTheme::waiting()};
    case DownloadState::completed:
        return {QStringLiteral("تکمیل‌شده"), DownloadTheme::active()};
    case DownloadState::failed:
        // An empty message is still the record's own message; only a missing one is replaced.
        return {record.errorMessage.value_or(QStringLiteral("دانلود ناموفق بود")), DownloadTheme::failed()};
    }
    return {QString(), Design::quiet()};
}

QVariantMap DownloadFormat::threadStatus(const QVariant &snapshot)
{
    const ThreadStatus status = threadStatus(snapshot.value<DownloadItemSnapshot>());
    return {{QStringLiteral("text"), status.text}, {QStringLiteral("color"), status.color}};
}

} // namespace mirvelta
