/*
 * Holds the Persian wording of the title page as shared string constants, with one helper that
 * wraps Latin text in Unicode isolate marks. Callers build full labels by plain concatenation, so
 * the spaces inside prefixes, suffixes and the separator are part of the contract.
 * OfflineControls.cpp takes its heading, help and accessibility texts from here, while its texts
 * for each download state are in its own table.
 */
#pragma once
// The title page's own texts.
#include <QString>

namespace mirvelta::DetailTexts {

// This one asks the user to try again; the three after it only report that no version can be
// offered.
inline const QString kVersionsDelayed = QStringLiteral("دریافت نسخه‌ها با تأخیر مواجه شد؛ دوباره امتحان کنید.");
inline const QString kNoPlayableVersion = QStringLiteral("نسخهٔ قابل پخشی برای این عنوان در دسترس نیست.");
inline const QString kNoOfferedQuality = QStringLiteral("در حال حاضر نسخهٔ 1080 یا 720 در دسترس نیست.");
inline const QString kNoVersionYet = QStringLiteral("برای این عنوان هنوز نسخه‌ای ارائه نشده است.");

// The leading space separates the unit from the number before it: "95" plus this suffix reads "95
// دقیقه".
inline const QString kMinutesSuffix = QStringLiteral(" دقیقه");
inline const QString kRatingPrefix = QStringLiteral("★ ");
inline const QString kOngoing = QStringLiteral("در حال پخش");
inline const QString kEnded = QStringLiteral("پایان‌یافته");
inline const QString kCancelled = QStringLiteral("کنسل‌شده");

inline const QString kResumePlayback = QStringLiteral("ادامهٔ پخش");
// Ends in a space because the episode number is appended directly; kPlay is the complete label
// without a number.
inline const QString kPlayEpisode = QStringLiteral("پخش قسمت ");
inline const QString kPlay = QStringLiteral("پخش");

inline const QString kSeasonPrefix = QStringLiteral("فصل ");
inline const QString kEpisodePrefix = QStringLiteral("قسمت ");
inline const QString kDubbed = QStringLiteral("دوبله");
inline const QString kOriginal = QStringLiteral("صدای اصلی");

// A Latin name or value inside Persian text keeps its own direction.
inline QString isolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

// Metadata parts and the hero's line join with two spaces either side of the dot.
inline const QString kPartSeparator = QStringLiteral("  ·  ");

// The versions' offline and download controls.
inline const QString kPlayOffline = QStringLiteral("پخش آفلاین");
inline const QString kOfflineShort = QStringLiteral("آفلاین");
inline const QString kDownloadOffline = QStringLiteral("دانلود آفلاین");
inline const QString kHeadingOfflineHelp = QStringLiteral("پخش نسخهٔ ذخیره‌شده روی این رایانه");
inline const QString kHeadingTransferHelp = QStringLiteral("مشاهده در صفحهٔ دانلودها");
inline const QString kHeadingDownloadHelp = QStringLiteral("ذخیرهٔ نسخهٔ انتخاب‌شده روی این رایانه");
inline const QString kRowOfflineHelp = QStringLiteral("پخش نسخهٔ آفلاین");
inline const QString kRowTransferHelp = QStringLiteral("مشاهده در دانلودها");
// This help text takes the bare version name, whereas the three label prefixes below are joined
// with isolated(name).
inline const QString kRowDownloadHelpPrefix = QStringLiteral("دانلود نسخهٔ ");
inline const QString kRowOfflineLabelPrefix = QStringLiteral("پخش آفلاین ");
inline const QString kRowTransferLabelPrefix = QStringLiteral("مشاهدهٔ وضعیت دانلود ");
inline const QString kRowDownloadLabelPrefix = QStringLiteral("دانلود ");

} // namespace mirvelta::DetailTexts
