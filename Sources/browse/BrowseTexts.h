/*
 * Holds the Persian wording once as C++ constants and exposes it to QML through a singleton whose
 * properties read those constants. C++ code uses the namespace directly, while QML goes through a
 * property and its static accessor to the same string. The class has a different C++ name because
 * a class and a namespace cannot share one in the same scope; QML still sees it as BrowseTexts. A
 * new text for QML needs three matching entries: the constant, the property and the accessor.
 * Nothing here changes at run time, so the properties are CONSTANT and have no change signal.
 */
#pragma once
// The texts of the browse and search pages, word for word.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvelta::BrowseTexts {

// The word contains a zero-width non-joiner, invisible in most editors, that keeps two letters
// from joining. Retyping the text without it changes both its shape and the result of a string
// comparison.
inline const QString kSearchTitle = QStringLiteral("جست‌وجو");
// A full instruction, so it ends with a full stop, as kTryAnotherFilter and kIncomplete do;
// titles, headings and button labels here have none.
inline const QString kSearchPrompt = QStringLiteral("نام فیلم یا سریال را وارد کنید.");
// The noun phrase of kSearchPrompt without its verb, short enough to stand inside a field.
inline const QString kFieldPlaceholder = QStringLiteral("نام فیلم یا سریال");
inline const QString kClearField = QStringLiteral("پاک کردن جست‌وجو");
inline const QString kIdleHeading = QStringLiteral("تازه‌ها");
inline const QString kPersonHeading = QStringLiteral("فیلم‌شناسی");
inline const QString kFilteredHeading = QStringLiteral("نتیجه‌های فیلترشده");
inline const QString kSearchHeading = QStringLiteral("نتیجه‌های جست‌وجو");
// Says that search itself cannot be used, whereas kNoResultsTitle says that nothing was found.
// Swapping them would report a failure as an empty result.
inline const QString kUnavailableTitle = QStringLiteral("جست‌وجو در دسترس نیست");
inline const QString kNoResultsTitle = QStringLiteral("نتیجه‌ای پیدا نشد");
inline const QString kTryAnotherFilter = QStringLiteral("فیلتر دیگری امتحان کنید.");
// Says that some sources did not answer, which does not rule out results from the others.
inline const QString kIncomplete = QStringLiteral("بعضی منابع پاسخ ندادند.");
// The text says only that something is being received, without the word "more". The ellipsis is a
// single character, not three dots, as in kSearching and kHomeLoading.
inline const QString kLoadingMore = QStringLiteral("در حال دریافت…");
inline const QString kRetry = QStringLiteral("تلاش دوباره");
inline const QString kShowMore = QStringLiteral("نمایش بیشتر");
inline const QString kQuickSuggestions = QStringLiteral("پیشنهاد سریع");
inline const QString kSearching = QStringLiteral("در حال جست‌وجو…");

inline const QString kAllKinds = QStringLiteral("همه");
// Singular, as the name of a kind; kNewFilms and kNewSeries use plural forms, so neither can be
// built by adding a word to this one or to kSeries.
inline const QString kFilms = QStringLiteral("فیلم");
inline const QString kSeries = QStringLiteral("سریال");
inline const QString kDubbed = QStringLiteral("دوبله فارسی");
// Begins with Latin letters and stores the plus before the digit, so the whole label stays one
// left-to-right run inside right-to-left text.
inline const QString kRatingEight = QStringLiteral("IMDb +8");
inline const QString kGenre = QStringLiteral("ژانر");
// Ends with a colon and a space so that a genre name can follow directly: the prefix plus "X"
// reads as the label, a colon, a space and X. kGenre is the same word standing alone.
inline const QString kGenrePrefix = QStringLiteral("ژانر: ");
// The two sort labels are complete, with the chosen order after the colon; unlike kGenrePrefix
// they take no suffix.
inline const QString kSortByRating = QStringLiteral("مرتب‌سازی: امتیاز");
inline const QString kSortByNewest = QStringLiteral("مرتب‌سازی: تازه‌ترین");
// The text is just "clear" and does not say what is cleared, while kClearField names the search.
inline const QString kClearAll = QStringLiteral("پاک کردن");

// The trailing space separates the phrase from a name placed after it; trimming it would run the
// two together.
inline const QString kWorksOf = QStringLiteral("آثار ");
inline const QString kDirector = QStringLiteral("کارگردان");
inline const QString kActor = QStringLiteral("بازیگر");
// Uses a word for artist that covers both kDirector and kActor, so one text serves either role.
inline const QString kRemovePerson = QStringLiteral("حذف فیلتر هنرمند");

inline const QString kHomeFailureTitle = QStringLiteral("تازه‌ها دریافت نشد");
inline const QString kHomeLoading = QStringLiteral("در حال دریافت تازه‌ها…");
inline const QString kOpenTitle = QStringLiteral("مشاهدهٔ عنوان");
// This and the next text are opposites naming the same list; reword them together so that the list
// keeps one name.
inline const QString kAddToWatchlist = QStringLiteral("افزودن به فهرست تماشا");
inline const QString kRemoveFromWatchlist = QStringLiteral("حذف از فهرست تماشا");
// Worded by order, not by left or right, so this and kNextTitle stay true in a mirrored layout.
inline const QString kPreviousTitle = QStringLiteral("عنوان قبلی");
inline const QString kNextTitle = QStringLiteral("عنوان بعدی");
inline const QString kContinueWatching = QStringLiteral("ادامهٔ تماشا");
inline const QString kNewFilms = QStringLiteral("فیلم‌های تازه");
inline const QString kNewSeries = QStringLiteral("سریال‌های تازه");
inline const QString kSeeAll = QStringLiteral("مشاهدهٔ همه");
// The wording names the list as kContinueWatching does, not as a history, so a change to that
// heading should be carried over here.
inline const QString kRemoveFromHistory = QStringLiteral("حذف از ادامهٔ تماشا");

} // namespace mirvelta::BrowseTexts

namespace mirvelta {

// The same table for the pages' QML, as the singleton BrowseTexts.
class BrowseTextTable : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrowseTexts)
    QML_SINGLETON
    Q_PROPERTY(QString searchTitle READ searchTitle CONSTANT)
    Q_PROPERTY(QString searchPrompt READ searchPrompt CONSTANT)
    Q_PROPERTY(QString fieldPlaceholder READ fieldPlaceholder CONSTANT)
    Q_PROPERTY(QString clearField READ clearField CONSTANT)
    Q_PROPERTY(QString idleHeading READ idleHeading CONSTANT)
    Q_PROPERTY(QString personHeading READ personHeading CONSTANT)
    Q_PROPERTY(QString filteredHeading READ filteredHeading CONSTANT)
    Q_PROPERTY(QString searchHeading READ searchHeading CONSTANT)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle CONSTANT)
    Q_PROPERTY(QString noResultsTitle READ noResultsTitle CONSTANT)
    Q_PROPERTY(QString tryAnotherFilter READ tryAnotherFilter CONSTANT)
    Q_PROPERTY(QString incomplete READ incomplete CONSTANT)
    Q_PROPERTY(QString loadingMore READ loadingMore CONSTANT)
    Q_PROPERTY(QString retry READ retry CONSTANT)
    Q_PROPERTY(QString showMore READ showMore CONSTANT)
    Q_PROPERTY(QString quickSuggestions READ quickSuggestions CONSTANT)
    Q_PROPERTY(QString searching READ searching CONSTANT)
    Q_PROPERTY(QString allKinds READ allKinds CONSTANT)
    Q_PROPERTY(QString films READ films CONSTANT)
    Q_PROPERTY(QString series READ series CONSTANT)
    Q_PROPERTY(QString dubbed READ dubbed CONSTANT)
    Q_PROPERTY(QString ratingEight READ ratingEight CONSTANT)
    Q_PROPERTY(QString genre READ genre CONSTANT)
    Q_PROPERTY(QString genrePrefix READ genrePrefix CONSTANT)
    Q_PROPERTY(QString sortByRating READ sortByRating CONSTANT)
    Q_PROPERTY(QString sortByNewest READ sortByNewest CONSTANT)
    Q_PROPERTY(QString clearAll READ clearAll CONSTANT)
    Q_PROPERTY(QString worksOf READ worksOf CONSTANT)
    Q_PROPERTY(QString director READ director CONSTANT)
    Q_PROPERTY(QString actor READ actor CONSTANT)
    Q_PROPERTY(QString removePerson READ removePerson CONSTANT)
    Q_PROPERTY(QString homeFailureTitle READ homeFailureTitle CONSTANT)
    Q_PROPERTY(QString homeLoading READ homeLoading CONSTANT)
    Q_PROPERTY(QString openTitle READ openTitle CONSTANT)
    Q_PROPERTY(QString addToWatchlist READ addToWatchlist CONSTANT)
    Q_PROPERTY(QString removeFromWatchlist READ removeFromWatchlist CONSTANT)
    Q_PROPERTY(QString previousTitle READ previousTitle CONSTANT)
    Q_PROPERTY(QString nextTitle READ nextTitle CONSTANT)
    Q_PROPERTY(QString continueWatching READ continueWatching CONSTANT)
    Q_PROPERTY(QString newFilms READ newFilms CONSTANT)
    Q_PROPERTY(QString newSeries READ newSeries CONSTANT)
    Q_PROPERTY(QString seeAll READ seeAll CONSTANT)
    Q_PROPERTY(QString removeFromHistory READ removeFromHistory CONSTANT)

public:
    using QObject::QObject;
    // The accessors are static because the object holds no state of its own. Each returns a
    // QString by value, which shares the character data instead of copying it. Names drop the k
    // and lower the next letter: kSearchTitle becomes searchTitle.
    static QString searchTitle() { return BrowseTexts::kSearchTitle; }
    static QString searchPrompt() { return BrowseTexts::kSearchPrompt; }
    static QString fieldPlaceholder() { return BrowseTexts::kFieldPlaceholder; }
    static QString clearField() { return BrowseTexts::kClearField; }
    static QString idleHeading() { return BrowseTexts::kIdleHeading; }
    static QString personHeading() { return BrowseTexts::kPersonHeading; }
    static QString filteredHeading() { return BrowseTexts::kFilteredHeading; }
    static QString searchHeading() { return BrowseTexts::kSearchHeading; }
    static QString unavailableTitle() { return BrowseTexts::kUnavailableTitle; }
    static QString noResultsTitle() { return BrowseTexts::kNoResultsTitle; }
    static QString tryAnotherFilter() { return BrowseTexts::kTryAnotherFilter; }
    static QString incomplete() { return BrowseTexts::kIncomplete; }
    static QString loadingMore() { return BrowseTexts::kLoadingMore; }
    static QString retry() { return BrowseTexts::kRetry; }
    static QString showMore() { return BrowseTexts::kShowMore; }
    static QString quickSuggestions() { return BrowseTexts::kQuickSuggestions; }
    static QString searching() { return BrowseTexts::kSearching; }
    static QString allKinds() { return BrowseTexts::kAllKinds; }
    static QString films() { return BrowseTexts::kFilms; }
    static QString series() { return BrowseTexts::kSeries; }
    static QString dubbed() { return BrowseTexts::kDubbed; }
    static QString ratingEight() { return BrowseTexts::kRatingEight; }
    static QString genre() { return BrowseTexts::kGenre; }
    // The trailing space reaches QML intact, so a binding can append the genre without adding a
    // separator.
    static QString genrePrefix() { return BrowseTexts::kGenrePrefix; }
    static QString sortByRating() { return BrowseTexts::kSortByRating; }
    static QString sortByNewest() { return BrowseTexts::kSortByNewest; }
    static QString clearAll() { return BrowseTexts::kClearAll; }
    // As with genrePrefix, the value already ends in a space and expects a name after it.
    static QString worksOf() { return BrowseTexts::kWorksOf; }
    static QString director() { return BrowseTexts::kDirector; }
    static QString actor() { return BrowseTexts::kActor; }
    static QString removePerson() { return BrowseTexts::kRemovePerson; }
    static QString homeFailureTitle() { return BrowseTexts::kHomeFailureTitle; }
    static QString homeLoading() { return BrowseTexts::kHomeLoading; }
    static QString openTitle() { return BrowseTexts::kOpenTitle; }
    static QString addToWatchlist() { return BrowseTexts::kAddToWatchlist; }
    static QString removeFromWatchlist() { return BrowseTexts::kRemoveFromWatchlist; }
    static QString previousTitle() { return BrowseTexts::kPreviousTitle; }
    static QString nextTitle() { return BrowseTexts::kNextTitle; }
    static QString continueWatching() { return BrowseTexts::kContinueWatching; }
    static QString newFilms() { return BrowseTexts::kNewFilms; }
    static QString newSeries() { return BrowseTexts::kNewSeries; }
    static QString seeAll() { return BrowseTexts::kSeeAll; }
    // QML code says history here, but the user reads the continue-watching name.
    static QString removeFromHistory() { return BrowseTexts::kRemoveFromHistory; }
};

} // namespace mirvelta
