#pragma once
// The texts of the browse and search pages, word for word.
#include <QString>

namespace mirvelta::BrowseTexts {

inline const QString kSearchTitle = QStringLiteral("جست‌وجو");
inline const QString kSearchPrompt = QStringLiteral("نام فیلم یا سریال را وارد کنید.");
inline const QString kFieldPlaceholder = QStringLiteral("نام فیلم یا سریال");
inline const QString kClearField = QStringLiteral("پاک کردن جست‌وجو");
inline const QString kIdleHeading = QStringLiteral("تازه‌ها");
inline const QString kPersonHeading = QStringLiteral("فیلم‌شناسی");
inline const QString kFilteredHeading = QStringLiteral("نتیجه‌های فیلترشده");
inline const QString kSearchHeading = QStringLiteral("نتیجه‌های جست‌وجو");
inline const QString kUnavailableTitle = QStringLiteral("جست‌وجو در دسترس نیست");
inline const QString kNoResultsTitle = QStringLiteral("نتیجه‌ای پیدا نشد");
inline const QString kTryAnotherFilter = QStringLiteral("فیلتر دیگری امتحان کنید.");
inline const QString kIncomplete = QStringLiteral("بعضی منابع پاسخ ندادند.");
inline const QString kLoadingMore = QStringLiteral("در حال دریافت…");
inline const QString kRetry = QStringLiteral("تلاش دوباره");
inline const QString kShowMore = QStringLiteral("نمایش بیشتر");
inline const QString kQuickSuggestions = QStringLiteral("پیشنهاد سریع");
inline const QString kSearching = QStringLiteral("در حال جست‌وجو…");

inline const QString kAllKinds = QStringLiteral("همه");
inline const QString kFilms = QStringLiteral("فیلم");
inline const QString kSeries = QStringLiteral("سریال");
inline const QString kDubbed = QStringLiteral("دوبله فارسی");
inline const QString kRatingEight = QStringLiteral("IMDb +8");
inline const QString kGenre = QStringLiteral("ژانر");
inline const QString kGenrePrefix = QStringLiteral("ژانر: ");
inline const QString kSortByRating = QStringLiteral("مرتب‌سازی: امتیاز");
inline const QString kSortByNewest = QStringLiteral("مرتب‌سازی: تازه‌ترین");
inline const QString kClearAll = QStringLiteral("پاک کردن");

inline const QString kWorksOf = QStringLiteral("آثار ");
inline const QString kDirector = QStringLiteral("کارگردان");
inline const QString kActor = QStringLiteral("بازیگر");
inline const QString kRemovePerson = QStringLiteral("حذف فیلتر هنرمند");

} // namespace mirvelta::BrowseTexts
