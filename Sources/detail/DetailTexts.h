#pragma once
// The title page's own texts.
#include <QString>

namespace mirvelta::DetailTexts {

inline const QString kVersionsDelayed = QStringLiteral("دریافت نسخه‌ها با تأخیر مواجه شد؛ دوباره امتحان کنید.");
inline const QString kNoPlayableVersion = QStringLiteral("نسخهٔ قابل پخشی برای این عنوان در دسترس نیست.");
inline const QString kNoOfferedQuality = QStringLiteral("در حال حاضر نسخهٔ 1080 یا 720 در دسترس نیست.");
inline const QString kNoVersionYet = QStringLiteral("برای این عنوان هنوز نسخه‌ای ارائه نشده است.");

inline const QString kMinutesSuffix = QStringLiteral(" دقیقه");
inline const QString kRatingPrefix = QStringLiteral("★ ");
inline const QString kOngoing = QStringLiteral("در حال پخش");
inline const QString kEnded = QStringLiteral("پایان‌یافته");
inline const QString kCancelled = QStringLiteral("کنسل‌شده");

inline const QString kResumePlayback = QStringLiteral("ادامهٔ پخش");
inline const QString kPlayEpisode = QStringLiteral("پخش قسمت ");
inline const QString kPlay = QStringLiteral("پخش");

inline const QString kSeasonPrefix = QStringLiteral("فصل ");
inline const QString kEpisodePrefix = QStringLiteral("قسمت ");
inline const QString kDubbed = QStringLiteral("دوبله");
inline const QString kOriginal = QStringLiteral("صدای اصلی");

// Metadata parts and the hero's line join with two spaces either side of the dot.
inline const QString kPartSeparator = QStringLiteral("  ·  ");

} // namespace mirvelta::DetailTexts
