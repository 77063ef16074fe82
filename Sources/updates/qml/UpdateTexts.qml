pragma Singleton
import QtQml

// The update prompt's texts, exactly as it shows them.
QtObject {
    readonly property string updateTitle: "به‌روزرسانی میرولتا"
    readonly property string updateVersionPrefix: "نسخهٔ "
    readonly property string updateVersionSuffix: " آماده است. برای ادامه، آن را نصب کنید."
    readonly property string updateButton: "دریافت و نصب"
    readonly property string updateProgress: "در حال دریافت به‌روزرسانی"
}
