#pragma once
// Our playback engine: one libmpv core, driven from the main thread without ever waiting on it.
//
// What the player model needs of a platform player, mapped onto mpv:
// - an item is one numbered `loadfile`; "still the current item" compares numbers;
// - ready is the first `playback-restart` after `file-loaded`, failed an `end-file` with an error,
//   ended `eof-reached` (the core keeps the last frame open);
// - the time control reads `pause`, `paused-for-cache` and `core-idle`: waiting means unpaused and
//   not advancing;
// - loaded ranges are the demuxer cache's seekable ranges; seekable is 0 to `duration` while the
//   item is `seekable`;
// - the legible and audible groups are the `sub` and `audio` tracks of `track-list`; selection is
//   `sid` and `aid`.
//
// Every command and property write is asynchronous; property values and events arrive through the
// wakeup callback, queued to the main thread, and are cached here so that reads never block.
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_event;

namespace mirvelta {

struct MediaTrack {
    Q_GADGET
    Q_PROPERTY(int id MEMBER id)
    Q_PROPERTY(QString language MEMBER language)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(bool isDefault MEMBER isDefault)
    Q_PROPERTY(bool persian READ isPersian)
public:
    int id = 0;       // mpv's track id within its type (what `sid`/`aid` take)
    QString language; // as tagged ("per", "eng", "fa", ...); empty when untagged
    QString title;
    bool isDefault = false;
    // The language code a locale would give: "fa" for "fa", "fas" and "per".
    QString languageCode() const;
    bool isPersian() const { return languageCode() == QLatin1String("fa"); }
    bool operator==(const MediaTrack &) const = default;
};

struct TimeRange {
    double start = 0;
    double end = 0;
    bool operator==(const TimeRange &) const = default;
};

class PlaybackCore;

class PlaybackEngine : public QObject {
    Q_OBJECT
public:
    enum class TimeControl { paused, waiting, playing };
    Q_ENUM(TimeControl)
    enum class ItemStatus { unknown, ready, failed };
    Q_ENUM(ItemStatus)

    struct Options {
        // Video through the render API (a VideoLayer must attach before anything loads), or none.
        bool video = defaultVideoOutput();
        // The default audio output (falling back to none), or none at all.
        bool audio = defaultAudioOutput();
    };

    // Video needs an OpenGL scene graph: none in a process without a GUI application, on the
    // offscreen platform or with the software backend.
    static bool defaultVideoOutput();
    // No sound in tests (MIRVELTA_AUDIO=null) and in processes without a GUI application.
    static bool defaultAudioOutput();

    explicit PlaybackEngine(QObject *parent = nullptr);
    explicit PlaybackEngine(Options options, QObject *parent = nullptr);
    // Detaches from the core at once; the core is destroyed off the main thread once the video
    // layer (if any) has freed its render context.
    ~PlaybackEngine() override;

    bool hasVideoOutput() const { return m_options.video; }

    // Opens a stream: only an absolute http or https URL is accepted (mpv would open far more:
    // edl://, av://, playlists, local files). Each cookie reaches only the hosts and paths it
    // applies to. Returns the new item's number; throws MirveltaError::response for any other URL.
    int open(const QUrl &url, const QList<QNetworkCookie> &cookies = {});
    // Opens a local file by its path (the caller decides which paths may be played). A subtitle
    // file given joins the item's own tracks, untitled and as its default subtitle track.
    int openFile(const QString &path, const QString &subtitleFile = QString());
    // Removes the current item (nothing plays; later events of the old item are ignored).
    void clear();

    // The current item's number; 0 when there is none.
    int currentItem() const { return m_item; }
    ItemStatus status() const { return m_status; }
    // The failure text mpv gave for a failed item.
    QString failure() const { return m_failure; }
    bool ended() const { return m_eof; }

    void play(double rate);
    void pause();
    bool isPaused() const { return m_pause; }
    void setRate(double rate);
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }
    void setVolume(double volume); // 0 to 1
    // Seeks the current item to `seconds` of item time; `exact` decodes up to it instead of going
    // to the nearest keyframe. Returns a number that `seekFinished` reports when the seek is done.
    int seek(double seconds, bool exact = false);

    TimeControl timeControl() const;
    // Item time in seconds; NaN when unknown.
    double time() const { return m_time; }
    // Item duration; NaN when unknown.
    double duration() const { return m_duration; }
    QList<TimeRange> loadedRanges() const { return m_loaded; }
    QList<TimeRange> seekableRanges() const;

    QList<MediaTrack> subtitleTracks() const { return m_subtitles; }
    QList<MediaTrack> audioTracks() const { return m_audios; }
    // The selected track ids; 0 when none.
    int selectedSubtitle() const { return m_sid; }
    int selectedAudio() const { return m_aid; }
    void selectSubtitle(int id); // 0 shows none
    void selectAudio(int id);

    // Subtitles without a background box, their line at 74 % of the height while the chrome shows
    // and at 94 % while it is hidden.
    void setCaptionClearance(bool clearance);
    // The subtitle line's height as the core has it now (asks the core and waits; for diagnostics).
    QString subtitlePosition() const;
    // Scales the picture to fill the frame (cropping) or fits it whole.
    void setFill(bool fill);
    bool fill() const { return m_fill; }

    // The video layer's side: the core it renders and whether a render context is attached.
    std::shared_ptr<PlaybackCore> core() const { return m_core; }
    bool isRenderContextAttached() const { return m_renderAttached; }
    // Called (queued) by the video layer once its render context exists, or is gone.
    Q_INVOKABLE void renderContextAttached(bool attached);

signals:
    void itemStatusChanged(int item, mirvelta::PlaybackEngine::ItemStatus status);
    void itemEnded(int item);
    void timeControlChanged(mirvelta::PlaybackEngine::TimeControl control);
    void tracksChanged(int item);
    void selectionChanged();
    void seekFinished(int seek);
    void timeChanged();
    void durationChanged();
    void loadedRangesChanged();
    void fillChanged();
    // A render context attached or went (isRenderContextAttached()).
    void renderContextChanged();

private:
    Q_INVOKABLE void drainEvents();
    void handle(const mpv_event &event);
    void handleProperty(const char *name, int format, void *data);
    void load(const QString &target);
    void sendPending();
    void setStatus(ItemStatus status);
    void updateTimeControl();
    void resetItemState();
    void setFlagAsync(const char *name, bool value);
    void setDoubleAsync(const char *name, double value);
    void setStringAsync(const char *name, const QString &value);
    void command(const QStringList &args, quint64 reply = 0);

    Options m_options;
    std::shared_ptr<PlaybackCore> m_core;
    mpv_handle *m_mpv = nullptr;

    struct PendingLoad {
        QString target;
        QByteArray cookies;
        QString subtitleFile;
        int item = 0;
    };
    std::optional<PendingLoad> m_pending; // waits for the render context
    bool m_renderAttached = false;
    bool m_hadRenderContext = false;

    int m_item = 0;
    QString m_subtitleFile;   // the side file attached to the current item
    qint64 m_entry = -1;      // mpv's playlist entry of the current item, once known
    qint64 m_lastStarted = -1; // the entry mpv started last
    bool m_started = false;   // mpv has started the current item's entry
    bool m_fileLoaded = false;
    ItemStatus m_status = ItemStatus::unknown;
    QString m_failure;
    bool m_eof = false;
    int m_seekCounter = 0;
    QList<int> m_seeksInFlight;

    bool m_pause = true;
    bool m_pausedForCache = false;
    bool m_coreIdle = true;
    bool m_muted = false;
    bool m_seekable = false;
    bool m_fill = false;
    TimeControl m_lastControl = TimeControl::paused;
    double m_time = qQNaN();
    double m_duration = qQNaN();
    QList<TimeRange> m_loaded;
    QList<MediaTrack> m_subtitles;
    QList<MediaTrack> m_audios;
    int m_sid = 0;
    int m_aid = 0;
};

} // namespace mirvelta
