pragma Singleton
import QtQml

// The design kit's own texts, exactly as its views show them.
QtObject {
    readonly property string retry: "تلاش دوباره"
    readonly property string dubbed: "دوبله"
    readonly property string originalAudio: "صدای اصلی"
    readonly property string newEpisode: "قسمت جدید"
    // Before the resume position on a title card's second line.
    readonly property string watchedPrefix: "تماشا شده · "
}
