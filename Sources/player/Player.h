#pragma once
// One playback, owned by the store while it is shown: a version of a title streamed through a
// playback job of the service client, or one offline file. It starts sessions (each a new
// generation that every asynchronous step compares before it acts), installs their items in its
// playback engine, turns the engine's clock into title time four times a second, and takes the
// user's commands. Everything runs on the main thread; waits are coroutine suspensions that hold
// the player through a QPointer and check the generation when they resume.
#include "Async.h"
#include "Model.h"
#include "PlaybackEngine.h"

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace mirvelta {

class Companion;
struct ResolvedStream;
struct PlaybackStart;

class Player final : public QObject {
    Q_OBJECT
    Q_PROPERTY(mirvelta::PlaybackEngine *av READ av CONSTANT)
    Q_PROPERTY(bool hasTitle READ hasTitle CONSTANT)
    Q_PROPERTY(QVariant title READ titleValue CONSTANT)
    Q_PROPERTY(QVariant variant READ variantValue NOTIFY variantChanged)
    Q_PROPERTY(QVariant file READ fileValue CONSTANT)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(QVariantList buffered READ bufferedValue NOTIFY bufferedChanged)
    Q_PROPERTY(QStringList audio READ audio NOTIFY audioChanged)
    Q_PROPERTY(int selectedAudio READ selectedAudioValue NOTIFY selectedAudioChanged)
    Q_PROPERTY(QVariantList captions READ captionsValue NOTIFY captionsChanged)
    Q_PROPERTY(bool hasCaptions READ hasCaptions NOTIFY captionsChanged)
    Q_PROPERTY(QVariant selectedCaption READ selectedCaptionValue NOTIFY selectedCaptionChanged)
    Q_PROPERTY(QVariantList nativeAudio READ nativeAudioValue NOTIFY nativeAudioChanged)
    Q_PROPERTY(QVariant selectedNativeAudio READ selectedNativeAudioValue NOTIFY selectedNativeAudioChanged)
    Q_PROPERTY(double rate READ rate NOTIFY rateChanged)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    Q_PROPERTY(QVariant upNextEpisode READ upNextEpisodeValue NOTIFY upNextEpisodeChanged)
    Q_PROPERTY(int upNextRemaining READ upNextRemaining NOTIFY upNextRemainingChanged)
    Q_PROPERTY(bool requestedAutoplay READ requestedAutoplay NOTIFY requestedAutoplayChanged)
    Q_PROPERTY(bool captionClearance READ captionClearance WRITE setCaptionClearance NOTIFY captionClearanceChanged)
    Q_PROPERTY(bool closed READ isClosed NOTIFY closedChanged)
    // The header's two lines: the name of what plays and its episode, quality and dub mark.
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString detailLine READ detailLine NOTIFY variantChanged)
    // The settings drawer's audio choice: "native" (the media's own tracks, by track id),
    // "service" (the service's labels, by index) or "none", with one {value, text} per choice.
    Q_PROPERTY(QString audioPicker READ audioPickerName NOTIFY audioChoicesChanged)
    Q_PROPERTY(QVariantList audioChoices READ audioChoices NOTIFY audioChoicesChanged)
    // The drawers' other choices, each {value, text}: subtitle tracks by track id, and the speeds
    // in the user's locale.
    Q_PROPERTY(QVariantList captionChoices READ captionChoices NOTIFY captionsChanged)
    Q_PROPERTY(QVariantList speedChoices READ speedChoices CONSTANT)
    // The versions the settings drawer switches among (Variant gadgets, in list order).
    Q_PROPERTY(QVariantList versions READ versionsValue NOTIFY variantChanged)
    // The next-episode card's two lines.
    Q_PROPERTY(QString upNextCountdown READ upNextCountdown NOTIFY upNextRemainingChanged)
    Q_PROPERTY(QString upNextName READ upNextName NOTIFY upNextEpisodeChanged)

public:
    using ProgressCallback = std::function<void(const Resume &)>;
    using EditionCallback = std::function<void(ReleaseAudio)>;

    // How long a streaming item may take to become ready, and the tick of the title clock.
    static constexpr qint64 readinessTimeoutMs = 18'000;
    static constexpr int tickMs = 250;
    // How long playback may wait for data without moving before it counts as stalled, how many
    // stalls it recovers from before it gives up, and the seconds counted down to the next episode.
    static constexpr qint64 stallTimeoutMs = 12'000;
    static constexpr int stallRecoveryLimit = 3;
    static constexpr int upNextSeconds = 10;

    // Either a version of a title (with the versions the title page offers) or an offline file.
    // Building it starts no playback.
    Player(Companion *api, std::optional<Title> title, std::optional<Variant> variant, QList<Variant> variants,
           std::optional<OfflineFile> file, ProgressCallback onProgress = {}, EditionCallback onEditionChange = {},
           QObject *parent = nullptr);
    // Also with an engine made by the caller (tests choose its outputs); the player owns it.
    Player(Companion *api, std::optional<Title> title, std::optional<Variant> variant, QList<Variant> variants,
           std::optional<OfflineFile> file, ProgressCallback onProgress, EditionCallback onEditionChange,
           PlaybackEngine *engine, QObject *parent = nullptr);
    ~Player() override;

    // (Re)starts playback at `at` seconds of title time. Returns at once; failures show in `error`.
    void startSession(double at, bool autoplay, bool allowRecovery, bool announce, bool resetStallBudget);

    // Commands of the views.
    Q_INVOKABLE void seek(double to);
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void setRate(double rate);
    Q_INVOKABLE void setMuted(bool muted);
    Q_INVOKABLE void setAudio(int index);
    // One of the media's own audio tracks (a track id of `nativeAudio`); nothing once they are gone.
    Q_INVOKABLE void selectNativeAudio(int trackId);
    // Ends the playback. Does not clear the store's `player`; the caller does.
    Q_INVOKABLE void close();
    // The subtitle shown: a track id of `captions`, 0 for none.
    Q_INVOKABLE void selectCaption(int trackId);
    Q_INVOKABLE void retry() { startSession(m_position, m_requestedAutoplay, true, false, true); }

    // Versions of the episode playing, in list order; the best version of the next or previous
    // episode, keeping the edition and quality where it can.
    QList<Variant> versions() const;
    std::optional<Variant> adjacentEpisode(bool forward) const;
    // Another version of this episode keeps the position; one of another episode starts it from 0.
    Q_INVOKABLE void selectVersion(const mirvelta::Variant &version);
    Q_INVOKABLE void cancelUpNext();

    PlaybackEngine *av() const { return m_av; }
    Companion *api() const { return m_api; }
    const std::optional<Title> &title() const { return m_title; }
    const std::optional<Variant> &variant() const { return m_variant; }
    const QList<Variant> &variants() const { return m_variants; }
    const std::optional<OfflineFile> &file() const { return m_file; }
    const ProgressCallback &onProgress() const { return m_onProgress; }
    const EditionCallback &onEditionChange() const { return m_onEditionChange; }

    bool playing() const { return m_playing; }
    bool waiting() const { return m_waiting; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    const QList<TimeRange> &buffered() const { return m_buffered; }
    const QStringList &audio() const { return m_audio; }
    const std::optional<int> &selectedAudio() const { return m_selectedAudio; }
    const std::optional<QList<MediaTrack>> &captions() const { return m_captions; }
    const std::optional<MediaTrack> &selectedCaption() const { return m_selectedCaption; }
    const std::optional<QList<MediaTrack>> &nativeAudio() const { return m_nativeAudio; }
    const std::optional<MediaTrack> &selectedNativeAudio() const { return m_selectedNativeAudio; }
    double rate() const { return m_rate; }
    double volume() const { return m_volume; }
    void setVolume(double volume);
    bool muted() const { return m_muted; }
    const std::optional<Variant> &upNextEpisode() const { return m_upNextEpisode; }
    int upNextRemaining() const { return m_upNextRemaining; }
    bool requestedAutoplay() const { return m_requestedAutoplay; }
    bool captionClearance() const { return m_captionClearance; }
    void setCaptionClearance(bool clearance);
    bool captionsOff() const { return m_captionsOff; }
    const std::optional<QString> &job() const { return m_job; }
    double offset() const { return m_offset; }
    bool isClosed() const { return m_closed; }

    QString displayName() const;
    QString detailLine() const;
    QString audioPickerName() const;
    QVariantList audioChoices() const;
    QVariantList captionChoices() const;
    QVariantList speedChoices() const;
    QVariantList versionsValue() const;
    QString upNextCountdown() const;
    QString upNextName() const;

    bool hasTitle() const { return m_title.has_value(); }
    QVariant titleValue() const;
    QVariant variantValue() const;
    QVariant fileValue() const;
    QVariantList bufferedValue() const;
    int selectedAudioValue() const { return m_selectedAudio.value_or(-1); }
    QVariantList captionsValue() const;
    bool hasCaptions() const { return m_captions.has_value(); }
    QVariant selectedCaptionValue() const;
    QVariantList nativeAudioValue() const;
    QVariant selectedNativeAudioValue() const;
    QVariant upNextEpisodeValue() const;

signals:
    void variantChanged();
    void playingChanged();
    void waitingChanged();
    void loadingChanged();
    void errorChanged();
    void positionChanged();
    void durationChanged();
    void bufferedChanged();
    void audioChanged();
    void selectedAudioChanged();
    void captionsChanged();
    void selectedCaptionChanged();
    void nativeAudioChanged();
    void selectedNativeAudioChanged();
    void rateChanged();
    void volumeChanged();
    void mutedChanged();
    void upNextEpisodeChanged();
    void upNextRemainingChanged();
    void requestedAutoplayChanged();
    void captionClearanceChanged();
    void closedChanged();
    void audioChoicesChanged();

private:
    // A job's stop that the 429 retry may wait for.
    struct StopTask {
        bool done = false;
        SharedDone signal;
    };
    struct Snapshot {
        QPointer<Player> player;
        std::optional<Variant> variant;
        std::optional<int> audio;
        std::optional<OfflineFile> file;
        QUuid generation;
        double position = 0;
        bool announce = false;
        bool autoplay = false;
        bool allowRecovery = false;
        std::shared_ptr<StopTask> previousStop;
    };
    // An asset: a stream's address with its cookies, or a local file.
    struct Asset {
        std::optional<QUrl> url;
        QList<QNetworkCookie> cookies;
        QString path;
        QString subtitlePath; // a local file's side subtitles, when it has them
    };

    void construct();
    std::shared_ptr<StopTask> stopJob(const QString &id);
    static QCoro::Task<void> requestStream(Snapshot snapshot, CancelToken token);
    static QCoro::Task<void> failure(Snapshot snapshot, CancelToken token, std::exception_ptr error);
    bool installStream(const Snapshot &snapshot, const ResolvedStream &stream);
    void install(const Asset &asset, double seek, const QUuid &identity);
    static QCoro::Task<void> statusHandler(QPointer<Player> player, int item, PlaybackEngine::ItemStatus status,
                                           QUuid identity, double seek);
    static QCoro::Task<void> readinessWatchdog(QPointer<Player> player, int item, QUuid identity, CancelToken token);
    void endHandler(const QUuid &identity);
    void loadMediaSelection(const QUuid &identity);
    void onTimeControl(PlaybackEngine::TimeControl control);
    void update();
    bool canSeekLocally(double itemTime) const;
    bool playIntent() const;

    bool recoverStream(bool allowSameSource, bool preferSameSourceFirst, bool preserveStartupRecovery);
    void handleReadinessFailure();
    bool stallWatchConditions() const;
    void updateStallWatchdog();
    static QCoro::Task<void> stallWatchdog(QPointer<Player> player, QUuid generation, double armed, CancelToken token);
    void handleMidPlaybackStall();
    void persist();
    void startUpNext(const Variant &version);
    static QCoro::Task<void> upNextCountdown(QPointer<Player> player, QUuid generation, CancelToken token);

    template<typename T>
    void assign(T &field, const T &value, void (Player::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }
    void setPlaying(bool v) { assign(m_playing, v, &Player::playingChanged); }
    void setWaiting(bool v) { assign(m_waiting, v, &Player::waitingChanged); }
    void setLoading(bool v) { assign(m_loading, v, &Player::loadingChanged); }
    void setError(std::optional<QString> v) { assign(m_error, v, &Player::errorChanged); }
    void setPosition(double v) { assign(m_position, v, &Player::positionChanged); }
    void setDuration(double v) { assign(m_duration, v, &Player::durationChanged); }
    void setRequestedAutoplay(bool v) { assign(m_requestedAutoplay, v, &Player::requestedAutoplayChanged); }
    void setSelectedAudio(std::optional<int> v) { assign(m_selectedAudio, v, &Player::selectedAudioChanged); }
    void setVariant(std::optional<Variant> v);
    void setUpNextEpisode(std::optional<Variant> v);
    void applyMuting();
    void cancelReadinessWatchdog();
    void cancelStallWatchdog();

    PlaybackEngine *m_av = nullptr;
    std::optional<Title> m_title;
    std::optional<Variant> m_variant;
    QList<Variant> m_variants;
    std::optional<OfflineFile> m_file;
    bool m_playing = false;
    bool m_waiting = false;
    bool m_loading = true;
    std::optional<QString> m_error;
    double m_position = 0;
    double m_duration = 0;
    QList<TimeRange> m_buffered;
    QStringList m_audio;
    std::optional<int> m_selectedAudio;
    std::optional<QList<MediaTrack>> m_captions;
    std::optional<MediaTrack> m_selectedCaption;
    std::optional<QList<MediaTrack>> m_nativeAudio;
    std::optional<MediaTrack> m_selectedNativeAudio;
    double m_rate = 1;
    double m_volume = 1;
    bool m_muted = false;
    std::optional<Variant> m_upNextEpisode;
    int m_upNextRemaining = 0;
    Companion *m_api = nullptr;
    ProgressCallback m_onProgress;
    EditionCallback m_onEditionChange;
    double m_offset = 0;
    std::optional<double> m_openingEnd;
    bool m_requestedAutoplay = true;
    bool m_recoveryAvailable = true;
    bool m_primingPausedItem = false;
    std::optional<QString> m_job;
    std::optional<CancelToken> m_request;
    std::optional<CancelToken> m_readinessWatchdog;
    std::optional<CancelToken> m_stallWatchdog;
    int m_stallRecoveryCount = 0;
    double m_stallBaselinePosition = 0;
    double m_lastStablePosition = 0;
    QSet<QString> m_failedVariantIDs;
    std::optional<CancelToken> m_upNextTask;
    QTimer m_tick;             // the periodic observer
    int m_statusItem = 0;      // the item whose status is observed, with its session and seek
    QUuid m_statusIdentity;
    double m_statusSeek = 0;
    int m_endItem = 0;         // the item whose end is observed, with its session
    QUuid m_endIdentity;
    int m_selectionItem = 0;   // the item whose media selection has loaded
    double m_lastSaved = 0;
    QUuid m_generation;
    bool m_captionsOff = false;
    bool m_captionClearance = true;
    bool m_closed = false;
};

} // namespace mirvelta
