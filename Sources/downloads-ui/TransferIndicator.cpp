/*
 * Derives the indicator's text and colours from a download's record and telemetry, keeping no
 * state of its own. The typed functions hold the rules; the QVariant overloads unpack a snapshot
 * and pass it on to them, and status repacks its result as a map for QML.
 */
#include "TransferIndicator.h"

#include "DownloadFormat.h"
#include "Design.h"
#include "Graphemes.h"
#include "Persian.h"

namespace mirvelta {

QString TransferIndicator::compactTitle(const DownloadRecord &record)
{
    const QString folded = Persian::asciiDigits(record.title);
    QString title = folded;
    // A title of 26 characters stays whole, while one of 27 becomes its first 25 plus the
    // ellipsis, 26 again. The season and episode are added afterwards and do not count towards the
    // limit.
    if (userPerceivedLength(folded) > titleLimit)
        title = userPerceivedPrefix(folded, titleLimit - 1) + QChar(0x2026);
    if (record.variant.season && record.variant.episode)
        title += QStringLiteral(" · ") + QString::asprintf("S%02dE%02d", *record.variant.season, *record.variant.episode);
    return title;
}

QColor TransferIndicator::dotColor(DownloadState state)
{
    switch (state) {
    case DownloadState::downloading:
        return DownloadTheme::active();
    case DownloadState::waitingNetwork:
    case DownloadState::reconnecting:
        return DownloadTheme::waiting();
    // Listed one by one without a default, so a compiler can warn when a new state has no colour
    // chosen.
    case DownloadState::queued:
    case DownloadState::probing:
    case DownloadState::paused:
    case DownloadState::completed:
    case DownloadState::failed:
        break;
    }
    return DownloadTheme::paused();
}

IndicatorStatus TransferIndicator::status(const DownloadItemSnapshot &item)
{
    const DownloadState state = item.record.state;
    // The order of these tests is the priority: lost connections are named even if the telemetry
    // still holds a speed, and a positive speed in turn hides the queued and probing words.
    if (state == DownloadState::reconnecting)
        return {QStringLiteral("تلاش مجدد…"), DownloadTheme::waiting(), true};
    if (state == DownloadState::waitingNetwork)
        return {QStringLiteral("در انتظار اتصال…"), DownloadTheme::waiting(), true};
    if (item.telemetry.speedBytesPerSec > 0)
        return {DownloadFormat::speed(item.telemetry.speedBytesPerSec), Design::quiet(), false};
    if (state == DownloadState::queued)
        return {QStringLiteral("در صف"), Design::quiet(), true};
    if (state == DownloadState::probing)
        return {QStringLiteral("آماده‌سازی…"), Design::quiet(), true};
    // Reached by paused, completed and failed downloads, and by a running one whose speed is zero.
    return {QString(), Design::quiet(), false};
}

QString TransferIndicator::compactTitle(const QVariant &item)
{
    // A variant that does not hold a snapshot gives a default-constructed one, so the title comes
    // from an empty record instead of failing.
    return compactTitle(item.value<DownloadItemSnapshot>().record);
}

QColor TransferIndicator::dotColor(const QVariant &item)
{
    return dotColor(item.value<DownloadItemSnapshot>().record.state);
}

QVariantMap TransferIndicator::status(const QVariant &item)
{
    const IndicatorStatus s = status(item.value<DownloadItemSnapshot>());
    return {{QStringLiteral("text"), s.text}, {QStringLiteral("color"), s.color}, {QStringLiteral("word"), s.word}};
}

} // namespace mirvelta
