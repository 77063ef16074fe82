/*
 * Each text is one inline constant shared by the sources that include this header, so a change
 * here reaches all places that show it.
 */
#pragma once
// The download queue's Persian texts.
#include <QString>

namespace mirvelta::DownloadTexts {
inline const QString unsupportedFormat = QStringLiteral("قالب این نسخه برای دانلود پشتیبانی نمی‌شود.");
inline const QString alreadyQueued = QStringLiteral("این نسخه هم‌اکنون در صف دانلود است");
inline const QString alreadyDownloaded = QStringLiteral("این نسخه قبلاً دانلود شده است");
inline const QString waitingForNetwork = QStringLiteral("در انتظار اتصال اینترنت…");
inline const QString started = QStringLiteral("دانلود آغاز شد");
inline const QString addedToQueue = QStringLiteral("به صف دانلود اضافه شد");
inline const QString cancelled = QStringLiteral("دانلود لغو شد");
// Names no cause, while the texts below each name what went wrong.
inline const QString failedRetry = QStringLiteral("دانلود ناموفق بود. دوباره تلاش کنید.");
// How a run ends short of a finished file.
inline const QString diskUnavailable = QStringLiteral("فضای ذخیره‌سازی روی دیسک قابل دسترسی نیست.");
// From here on each text states the problem and then asks the user to try again; diskUnavailable
// only states it.
inline const QString transferStopped = QStringLiteral("دانلود متوقف شد. دوباره تلاش کنید.");
inline const QString fileChanged = QStringLiteral("فایل در سرور تغییر کرد. دوباره تلاش کنید.");
inline const QString emptyFile = QStringLiteral("فایل دریافتی خالی بود. دوباره تلاش کنید.");
inline const QString finalSaveFailed = QStringLiteral("ذخیرهٔ نهایی فایل انجام نشد. دوباره تلاش کنید.");
} // namespace mirvelta::DownloadTexts
