pragma Singleton
import QtQml

// The downloads page's and the transfer indicator's texts, exactly as they show them. The filters'
// titles and empty texts and the page's composed lines come from C++ (DownloadFilter,
// DownloadsPageState), where they are tested.
QtObject {
    readonly property string heading: "دانلودها"
    readonly property string emptyTitle: "هنوز دانلودی ندارید"
    readonly property string emptyMessage: "نسخه‌ای را از صفحهٔ فیلم یا سریال دانلود کنید یا فایل ویدیویی از رایانه اضافه کنید."
    readonly property string addFileEllipsis: "افزودن فایل…"
    readonly property string addFile: "افزودن فایل"
    // Two spaces before the shortcut.
    readonly property string addFileHelp: "افزودن فایل ویدیویی از این رایانه  Ctrl+O"
    readonly property string completedSection: "تکمیل‌شده"
    readonly property string cancelTitle: "لغو دانلود و حذف فایل ناقص؟"
    readonly property string cancelConfirm: "لغو و حذف"
    readonly property string deleteTitle: "حذف ویدیوی آفلاین؟"
    readonly property string deleteConfirm: "حذف فایل"
    readonly property string dismiss: "انصراف"
    readonly property string showDownloads: "نمایش دانلودها"
    // Before the indicator's title, for assistive technology.
    readonly property string activeDownloadLabel: "دانلود فعال: "
}
