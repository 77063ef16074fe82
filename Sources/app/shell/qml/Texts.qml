pragma Singleton
import QtQml

// The shell's own texts, exactly as the interface shows them.
QtObject {
    readonly property string windowTitle: "Mirvelta+"
    readonly property string checking: "در حال بررسی برنامه…"
    readonly property string viewMenu: "نما"
    readonly property string commandNavigation: "ناوبری"
    readonly property string commandSearch: "جست‌وجو"
    readonly property string commandRefresh: "به‌روزرسانی فهرست"
    readonly property string commandImport: "افزودن فایل…"
    readonly property string back: "بازگشت"
    readonly property string backTooltip: "بازگشت به فهرست"
    readonly property string moviesHeading: "فیلم‌ها"
    readonly property string seriesHeading: "سریال‌ها"
    readonly property string browseFailed: "فهرست دریافت نشد"
    readonly property string savedHeading: "فهرست تماشا"
    readonly property string savedEmptyTitle: "هنوز عنوانی ذخیره نشده"
    readonly property string savedEmptyMessage: "فیلم یا سریال دلخواهتان را به فهرست تماشا اضافه کنید."
    readonly property string wordmarkLabel: "Mirvelta+"
    readonly property string noticeSymbol: "info.circle"
    readonly property string importFilterLabel: "ویدیو"
    readonly property string toggleOpen: "باز کردن ناوبری"
    readonly property string toggleClose: "بستن ناوبری"
    readonly property string toggleTooltip: "ناوبری  \u2068Ctrl+K\u2069"
    readonly property string quickSearchTooltip: "جست‌وجو  \u2068Ctrl+F\u2069"
    readonly property string quickSearchLabel: "جست‌وجو"
    readonly property string profileHeading: "پروفایل"
    readonly property string librarySection: "کتابخانه"
    readonly property string unitTitles: "عنوان"
    readonly property string unitVideos: "ویدیو"
    readonly property string website: "وب‌سایت"
    readonly property string websiteLabel: "وب‌سایت \u2068Mirvelta+\u2069"
    readonly property string resumeLabelPrefix: "ادامهٔ تماشا، "
    readonly property string resumeTitle: "ادامهٔ تماشا"
    readonly property string resumeCountSuffix: " عنوان"
    readonly property string websiteWordmark: "Mirvelta+"

    // The seven destinations in order, with their titles and symbols.
    readonly property var destinations: ["home", "movies", "series", "search", "saved", "offline", "profile"]
    readonly property var destinationTitles: ({
        home: "خانه",
        movies: "فیلم‌ها",
        series: "سریال‌ها",
        search: "جست‌وجو",
        saved: "فهرست تماشا",
        offline: "دانلودها",
        profile: "پروفایل"
    })
    readonly property var destinationSymbols: ({
        home: "house",
        movies: "film",
        series: "tv",
        search: "magnifyingglass",
        saved: "bookmark",
        offline: "arrow.down.to.line",
        profile: "person.crop.circle"
    })
    function destinationTitle(name) { return destinationTitles[name] || "" }
    function destinationSymbol(name) { return destinationSymbols[name] || "" }
}
