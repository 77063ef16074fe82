#pragma once
// The texts the player's chrome shows: the name of what plays and its detail line in the header,
// the next-episode card's lines, the speeds and the audio and subtitle choices of the drawers.
// Digits shown are ASCII digits, whatever the text or the locale brought.
#include "Model.h"
#include "PlaybackEngine.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace mirvelta::PlayerTexts {

// The speeds the settings drawer offers, in order.
inline constexpr double speeds[] = {0.75, 1, 1.25, 1.5, 2};

// Parts of the header and the card are joined with two spaces around a middle dot.
inline constexpr char16_t partSeparator[] = u"  ·  ";

// The title's name, else the offline file's name, else the application's.
QString displayName(const std::optional<Title> &title, const std::optional<OfflineFile> &file);
// "S01 · E05"; none unless the version has both numbers.
std::optional<QString> episodeCode(const Variant &version);
// The episode code, the quality (or the upper-cased format when there is none) and the dub mark;
// empty without a version.
QString detailLine(const std::optional<Variant> &version);

// "پخش قسمت بعدی تا 7 ثانیه دیگر".
QString upNextCountdown(int remaining);
// The name of what plays and the next episode's code.
QString upNextName(const QString &displayName, const Variant &next);

// A speed in the locale's shortest form with ASCII digits and a point, then "×".
QString speedLabel(double speed, const QLocale &locale = QLocale::system());
// A service audio label at `index`: the language's Persian name (or the label), " · ", index + 1.
QString audioLabel(const QString &label, int index);
// A track of the media itself: its title, else its language's Persian name, else its tag.
QString trackName(const MediaTrack &track);
// A subtitle track: "فارسی" for Persian, else its track name, else "زیرنویس".
QString subtitleName(const MediaTrack &track);

// Which audio choice the settings drawer offers, the first that applies: the media's own tracks
// when it has more than one, else the service's labels when there are two or more and no offline
// file plays, else none.
enum class AudioPicker { none, native, service };
AudioPicker audioPicker(qsizetype nativeTracks, qsizetype serviceLabels, bool offlineFile);

} // namespace mirvelta::PlayerTexts
