#pragma once
// The Persian text helpers every page uses: the locale, digit folding, the Jalali date line, the
// one wording of any error, and the playback time label.
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace mirvelta {

namespace Persian {
// "fa-IR-u-nu-latn": Persian in Iran with ASCII digits. QLocale has no numbering-system override,
// so numbers it formats go through asciiDigits.
inline constexpr char localeIdentifier[] = "fa-IR-u-nu-latn";
const QLocale &locale();

// Persian (U+06F0..U+06F9) and Arabic-Indic (U+0660..U+0669) digits to ASCII; nothing else changes.
QString asciiDigits(const QString &text);

// The Persian name of a language code ("en" → "انگلیسی"; three-letter and region-tagged codes too),
// as ICU names it; none for the empty text and for what ICU has no name for.
std::optional<QString> languageName(const QString &code);

// Day, full month name and year in the Jalali calendar, in Tehran time (the system zone when the
// system lacks Tehran), with the hour and minute when asked; ASCII digits.
QString displayDate(const QDateTime &date, bool includesTime);

// The one Persian sentence shown for an error.
QString message(const std::exception &error);
QString message(std::exception_ptr error);
} // namespace Persian

// Seconds as "m:ss" below an hour and "h:mm:ss" from there; "0:00" for negative, non-finite or
// 100 hours and more.
QString timeLabel(double seconds);

} // namespace mirvelta
