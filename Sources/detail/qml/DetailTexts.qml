pragma Singleton
import QtQuick

// The title page's interface texts (those its state object does not make itself).
QtObject {
    readonly property string loadingVersions: "در حال آماده‌سازی نسخه‌ها…"
    readonly property string retryVersions: "دریافت دوبارهٔ نسخه‌ها"
    readonly property string trailer: "تریلر"
    readonly property string addToWatchlist: "افزودن به فهرست تماشا"
    readonly property string removeFromWatchlist: "حذف از فهرست تماشا"
    readonly property string episodesHeading: "قسمت‌ها"
    readonly property string episodeCountSuffix: " قسمت"
    readonly property string minutesSuffix: " دقیقه"
    readonly property string previousPage: "قبلی"
    readonly property string nextPage: "بعدی"
    readonly property string versionsHeading: "نسخه‌ها"
    readonly property string episodePrefix: "قسمت "
    readonly property string noVersionForEpisode: "نسخه‌ای برای پخش پیدا نشد"
    readonly property string showMore: "بیشتر"
    readonly property string showLess: "نمایش کمتر"
    readonly property string genresLabel: "ژانرها"
    readonly property string directorsLabel: "کارگردان"
    readonly property string castLabel: "ستارگان"
    readonly property string relatedHeading: "عناوین مشابه"
    readonly property string closeTrailer: "بستن تریلر"
    readonly property string trailerUnavailable: "تریلر در دسترس نیست"
    readonly property string playTrailer: "پخش"
    readonly property string pauseTrailer: "مکث"
}
