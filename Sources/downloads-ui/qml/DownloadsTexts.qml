pragma Singleton
import QtQml

// The downloads page's and the transfer indicator's texts, exactly as they show them.
QtObject {
    readonly property string heading: "دانلودها"
    readonly property string emptyTitle: "هنوز دانلودی ندارید"
    readonly property string emptyMessage: "نسخه‌ای را از صفحهٔ فیلم یا سریال دانلود کنید یا فایل ویدیویی از رایانه اضافه کنید."
    readonly property string comingSoon: "به‌زودی"
    // After the number of files in the offline library.
    readonly property string offlineCountSuffix: " ویدیو در کتابخانهٔ آفلاین"
    readonly property string addFile: "افزودن فایل…"
    // The indicator's word for the states that show no progress yet.
    readonly property var stateWords: ({
        queued: "در صف",
        probing: "آماده‌سازی…",
        reconnecting: "تلاش مجدد…",
        waiting_network: "در انتظار اتصال…"
    })
}
