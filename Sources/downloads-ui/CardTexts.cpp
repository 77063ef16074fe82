/*
 * Builds the small texts and poster URLs of the download cards from record values. The typed
 * overloads do the work and leave out parts that are unknown; the QVariant overloads unpack values
 * from QML, call them, and turn an absent text into an empty string. Number formatting is left to
 * DownloadFormat.
 */
#include "CardTexts.h"

#include "DownloadFormat.h"
#include "Persian.h"

#include <QStringList>

namespace mirvelta {

namespace {
// U+2068 and U+2069 are Unicode's first strong isolate and its closing mark. They keep a Latin
// part such as "1.23 GB" in its own order inside a right-to-left line.
QString isolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }
const QString separator = QStringLiteral(" · ");
} // namespace

QString CardTexts::byteReadout(const DownloadRecord &record)
{
    const qint64 received = record.receivedBytes();
    const qint64 total = record.totalBytes.value_or(0);
    // A missing, zero or negative total counts as unknown, which also keeps the division for the
    // percentage away from zero.
    if (total < 1)
        return received < 1 ? QStringLiteral("0 MB") : DownloadFormat::bytes(received);
    QString text;
    if (total < 1'000'000)
        text = DownloadFormat::bytes(received) + QStringLiteral(" / ") + DownloadFormat::bytes(total);
    else
        // Cut, not rounded: 999,999 bytes are still 0 MB.
        text = DownloadFormat::integerGrouped(std::max<qint64>(received, 0) / 1'000'000) + QStringLiteral(" / ")
               + DownloadFormat::integerGrouped(total / 1'000'000) + QStringLiteral(" MB");
    // The percentage comes from the exact bytes, not the cut megabytes: 400,000 of 1,500,000 reads
    // "0 / 1 MB · 27%".
    return text + separator + DownloadFormat::percent(double(received) / double(total));
}

std::optional<QString> CardTexts::speedEtaReadout(const DownloadItemSnapshot &item)
{
    if (item.record.state != DownloadState::downloading || !(item.telemetry.speedBytesPerSec > 0))
        return std::nullopt;
    QString text = DownloadFormat::speed(item.telemetry.speedBytesPerSec);
    if (item.telemetry.etaSeconds && *item.telemetry.etaSeconds > 0)
        text += separator + DownloadFormat::eta(*item.telemetry.etaSeconds);
    return text;
}

QString CardTexts::metadataLine(const OfflineFile &file, std::optional<qint64> resolvedSize)
{
    QStringList parts;
    if (file.quality && !file.quality->isEmpty())
        parts << isolated(*file.quality);
    // Three cases: true and false each have their own word, and an unset value adds nothing.
    if (file.dubbed)
        parts << (*file.dubbed ? QStringLiteral("دوبله") : QStringLiteral("اصلی"));
    parts << isolated(file.fileExtension.toUpper());
    if (resolvedSize && *resolvedSize > 0)
        parts << isolated(DownloadFormat::bytes(*resolvedSize));
    parts << Persian::displayDate(file.added, false);
    return parts.join(separator);
}

QString CardTexts::byteReadout(const QVariant &item) { return byteReadout(item.value<DownloadItemSnapshot>().record); }

QString CardTexts::speedEtaReadout(const QVariant &item)
{
    return speedEtaReadout(item.value<DownloadItemSnapshot>()).value_or(QString());
}

QString CardTexts::metadataLine(const QVariant &file, const QVariant &resolvedSize)
{
    std::optional<qint64> size;
    // QML's undefined arrives as an invalid variant and its null as a null one; both mean no size.
    if (resolvedSize.isValid() && !resolvedSize.isNull())
        size = resolvedSize.toLongLong();
    return metadataLine(file.value<OfflineFile>(), size);
}

QUrl CardTexts::transferPosterUrl(const QVariant &item)
{
    const auto path = item.value<DownloadItemSnapshot>().record.posterPath();
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

QUrl CardTexts::offlinePosterUrl(const QVariant &file)
{
    const auto path = file.value<OfflineFile>().posterPath();
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

QString CardTexts::transferSymbol(const QVariant &item)
{
    return item.value<DownloadItemSnapshot>().record.kind == Kind::series ? QStringLiteral("tv") : QStringLiteral("film");
}

} // namespace mirvelta
