/*
 * Holds the Persian notices as inline constants, so all sources that include the header share one
 * object per text. Library hands them to notify() to report how an operation ended.
 */
#pragma once
// The notices of the store, word for word.
#include <QString>

namespace mirvelta::LibraryTexts {

inline const QString kAddedToWatchlist = QStringLiteral("به فهرست تماشا اضافه شد");
inline const QString kRemovedFromWatchlist = QStringLiteral("از فهرست تماشا حذف شد");
inline const QString kRemovedFromHistory = QStringLiteral("از ادامهٔ تماشا حذف شد");
// runImport picks among these three by its failure count: of 3 files, 0 failures gives this one, 3
// give kImportedNone, 1 or 2 kImportedSome.
inline const QString kImportedAll = QStringLiteral("به دانلودها اضافه شد");
inline const QString kImportedNone = QStringLiteral("افزودن فایل‌های انتخاب‌شده انجام نشد");
inline const QString kImportedSome = QStringLiteral("افزودن بعضی فایل‌ها انجام نشد");
inline const QString kOfflineDeleted = QStringLiteral("از دانلودها حذف شد");
inline const QString kOfflineDeleteFailed = QStringLiteral("حذف فایل انجام نشد");
inline const QString kOfflineMissing = QStringLiteral("فایل آفلاین پیدا نشد");
inline const QString kReadyOffline = QStringLiteral("برای تماشای آفلاین آماده است");

} // namespace mirvelta::LibraryTexts
