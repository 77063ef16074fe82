/*
 * Builds the player's display strings from titles, versions and media tracks, and picks the kind
 * of audio choice. The functions keep no state and can be called in any order. Lines made of
 * several parts collect only those present before joining, so a missing one leaves no stray
 * separator.
 */
#include "PlayerTexts.h"

#include "Persian.h"

namespace mirvelta::PlayerTexts {

QString displayName(const std::optional<Title> &title, const std::optional<OfflineFile> &file)
{
    if (title)
        return Persian::asciiDigits(title->title);
    if (file)
        return Persian::asciiDigits(file->name);
    return QStringLiteral("Mirvelta+");
}

// Tests whether the numbers are present, not their value, so season 0 gives "S00". Two digits are
// a minimum: episode 112 stays "E112".
std::optional<QString> episodeCode(const Variant &version)
{
    if (!version.season || !version.episode)
        return std::nullopt;
    return QStringLiteral("S%1 · E%2")
        .arg(*version.season, 2, 10, QLatin1Char('0'))
        .arg(*version.episode, 2, 10, QLatin1Char('0'));
}

QString detailLine(const std::optional<Variant> &version)
{
    if (!version)
        return {};
    QStringList parts;
    if (const auto code = episodeCode(*version))
        parts << *code;
    // Without a quality, a format "mkv" shows as "MKV"; with both empty the part is left out.
    const QString picture = version->quality.isEmpty() ? version->format.toUpper() : version->quality;
    if (!picture.isEmpty())
        parts << picture;
    if (version->edition() == ReleaseAudio::dubbed)
        parts << QStringLiteral("دوبله");
    return Persian::asciiDigits(parts.join(QString::fromUtf16(partSeparator)));
}

QString upNextCountdown(int remaining)
{
    return QStringLiteral("پخش قسمت بعدی تا %1 ثانیه دیگر").arg(remaining);
}

QString upNextName(const QString &displayName, const Variant &next)
{
    QStringList parts{Persian::asciiDigits(displayName)};
    if (const auto code = episodeCode(next))
        parts << *code;
    return parts.join(QString::fromUtf16(partSeparator));
}

QString speedLabel(double speed, const QLocale &locale)
{
    // A locale with its own digits writes its own decimal separator too ("۱٫۲۵"); once the digits
    // are ASCII the point goes with them, as in the window's Latin-digit Persian.
    QString text = Persian::asciiDigits(locale.toString(speed, 'g', QLocale::FloatingPointShortest));
    // U+066B is the Arabic decimal separator, which asciiDigits() is not relied on to change:
    // "1٫25" becomes "1.25", then "1.25×".
    text.replace(QChar(0x066B), QLatin1Char('.'));
    return text + QChar(0x00D7);
}

// The index counts from 0, and the number keeps labels of the same language apart: two of them end
// in 1 and 2.
QString audioLabel(const QString &label, int index)
{
    return Persian::languageName(label).value_or(label) + QStringLiteral(" · ") + QString::number(index + 1);
}

QString trackName(const MediaTrack &track)
{
    if (!track.title.isEmpty())
        return track.title;
    return Persian::languageName(track.language).value_or(track.language);
}

// Persian is tested first, so such a track's own title is not shown.
QString subtitleName(const MediaTrack &track)
{
    if (track.isPersian())
        return QStringLiteral("فارسی");
    // A track with neither a name nor a language (a download's side file) still needs a choice
    // that reads as something.
    const QString name = trackName(track);
    return name.isEmpty() ? QStringLiteral("زیرنویس") : name;
}

// With one native track and three labels the service's choice is offered, but none for an offline
// file; with two native tracks the labels do not count.
AudioPicker audioPicker(qsizetype nativeTracks, qsizetype serviceLabels, bool offlineFile)
{
    if (nativeTracks > 1)
        return AudioPicker::native;
    if (serviceLabels >= 2 && !offlineFile)
        return AudioPicker::service;
    return AudioPicker::none;
}

} // namespace mirvelta::PlayerTexts
