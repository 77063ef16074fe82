#include "TransferIndicator.h"

#include "DownloadFormat.h"
#include "Design.h"
#include "Persian.h"

#include <QTextBoundaryFinder>

namespace mirvelta {

namespace {

// The first `count` user-perceived characters of `text`, or all of it when it has no more; `total`
// receives how many it has in all.
QString graphemePrefix(const QString &text, int count, int *total)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = text.size();
    int seen = 0;
    qsizetype at = 0;
    while ((at = finder.toNextBoundary()) != -1) {
        ++seen;
        if (seen == count)
            cut = at;
    }
    *total = seen;
    return seen > count ? text.left(cut) : text;
}

} // namespace

QString TransferIndicator::compactTitle(const DownloadRecord &record)
{
    const QString folded = Persian::asciiDigits(record.title);
    int characters = 0;
    QString title = graphemePrefix(folded, titleLimit - 1, &characters);
    if (characters > titleLimit)
        title += QChar(0x2026);
    else
        title = folded;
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
    return {QString(), Design::quiet(), false};
}

QString TransferIndicator::compactTitle(const QVariant &item)
{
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
