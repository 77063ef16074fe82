pragma Singleton
import QtQml

// The player window's own texts, exactly as it shows them.
QtObject {
    readonly property string preparing: "در حال آماده‌سازی ویدیو"
    readonly property string unavailable: "پخش در دسترس نیست"
    readonly property string closePlayer: "بستن پخش‌کننده"
    readonly property string previousEpisode: "قسمت قبلی"
    readonly property string back15: "15 ثانیه به عقب"
    readonly property string pause: "مکث"
    readonly property string play: "پخش"
    readonly property string forward15: "15 ثانیه به جلو"
    readonly property string nextEpisode: "قسمت بعدی"
    readonly property string unmute: "وصل صدا"
    readonly property string mute: "قطع صدا"
    readonly property string volume: "بلندی صدا"
    readonly property string subtitles: "زیرنویس"
    readonly property string settings: "تنظیمات پخش"
    readonly property string pipExit: "بستن تصویر در تصویر"
    readonly property string pipEnter: "تصویر در تصویر"
    readonly property string fullScreenExit: "خروج از تمام‌صفحه"
    readonly property string fullScreenEnter: "تمام‌صفحه"
    // The seek bar.
    readonly property string position: "موقعیت پخش"
    readonly property string of: " از "
    readonly property string noPosition: "در دسترس نیست"
    readonly property string noDuration: "\u2013:\u2013\u2013"
    readonly property string remaining: "زمان باقی‌مانده"
    readonly property string total: "زمان کل"
    readonly property string showTotal: "نمایش زمان کل"
    readonly property string showRemaining: "نمایش زمان باقی‌مانده"
    // The next-episode card.
    readonly property string playNow: "پخش الان"
    readonly property string cancel: "لغو"
    // The drawers.
    readonly property string subtitlesOff: "خاموش"
    readonly property string versionSection: "نسخهٔ پخش"
    readonly property string frame: "قاب تصویر"
    readonly property string frameFit: "اندازهٔ اصلی"
    readonly property string frameFill: "پر کردن قاب"
    readonly property string speed: "سرعت"
    readonly property string audio: "صدا"
}
