/*
 * Drives one video from opening to end on top of PlaybackEngine: a session obtains a stream or a
 * local file, installs it as an engine item, follows its state, and recovers or reports when it
 * fails. startSession() is the common entry; it replaces m_generation, and coroutines compare
 * their copy of it after waiting, so work from an older session ends without touching the new one.
 * A service stream comes through a job whose id is kept in m_job and which has to be stopped.
 * Positions shown outside are m_offset plus the engine's item time. Engine signals and a periodic
 * tick feed position, buffering, progress reports and two watchdogs, one for opening and one for
 * stalls.
 */
#include "Player.h"

#include "Companion.h"
#include "Errors.h"
#include "Persian.h"
#include "Playback.h"
#include "PlayerTexts.h"

#include <QCoroSignal>
#include <QFileInfo>

#include <cmath>

namespace mirvelta {

namespace {

// Failure card texts: the first is set when an item does not become ready, the second when the
// stall recoveries are used up.
const QString kNotOpened = QStringLiteral("این ویدیو باز نشد. نسخهٔ دیگری را امتحان کنید.");
const QString kStalled = QStringLiteral("پخش به دلیل اختلال شبکه متوقف شد. دوباره امتحان کنید.");

// Case and outer spaces are ignored, so " 4K " passes while "480p" is dropped. An empty quality
// passes too, which keeps versions without a label playable.
bool playableQuality(const QString &quality)
{
    const QString q = quality.trimmed().toLower();
    return q == QLatin1String("1080p") || q == QLatin1String("2160p") || q == QLatin1String("4k")
           || q == QLatin1String("720p") || q.isEmpty();
}

// Keeps the order of the input. Both the constructor and the refreshed list in requestStream() go
// through it, so m_variants holds only qualities that playableQuality() accepts.
QList<Variant> playable(const QList<Variant> &variants)
{
    QList<Variant> out;
    for (const Variant &v : variants)
        if (playableQuality(v.quality))
            out << v;
    return out;
}

// Direct play opens only these, exactly as spelt; anything else goes through a job.
bool directPlay(const OfflineFile &file)
{
    return file.fileExtension == QLatin1String("mp4") || file.fileExtension == QLatin1String("m4v")
           || file.fileExtension == QLatin1String("mov");
}

// An exception_ptr can only be examined by rethrowing it. Anything other than a MirveltaError
// gives false. With reasonDiffers the reason test is inverted: status 429 with reason
// "download_limit" tested against that same reason gives false, and 429 with another reason gives
// true.
bool isApi(std::exception_ptr error, int status, const QString *reason = nullptr, bool reasonDiffers = false)
{
    try {
        std::rethrow_exception(error);
    } catch (const MirveltaError &e) {
        if (!e.isApi(status))
            return false;
        if (!reason)
            return true;
        return reasonDiffers ? e.reason() != *reason : e.reason() == *reason;
    } catch (...) {
        return false;
    }
}

// A season or an episode alone does not make a key. Two versions without a full key count as the
// same episode, as for a film's versions, while one with a key and one without are different.
bool sameEpisode(const Variant &a, const Variant &b)
{
    const bool aKey = a.season && a.episode;
    const bool bKey = b.season && b.episode;
    if (!aKey || !bKey)
        return !aKey && !bKey;
    return *a.season == *b.season && *a.episode == *b.episode;
}

} // namespace

Player::Player(Companion *api, std::optional<Title> title, std::optional<Variant> variant, QList<Variant> variants,
               std::optional<OfflineFile> file, ProgressCallback onProgress, EditionCallback onEditionChange,
               QObject *parent)
    : Player(api, std::move(title), std::move(variant), std::move(variants), std::move(file), std::move(onProgress),
             std::move(onEditionChange), nullptr, parent)
{
}

// Null callbacks are replaced by empty ones, so later calls need no test. The generation starts as
// a fresh id, although nothing is opened until startSession() is called.
Player::Player(Companion *api, std::optional<Title> title, std::optional<Variant> variant, QList<Variant> variants,
               std::optional<OfflineFile> file, ProgressCallback onProgress, EditionCallback onEditionChange,
               PlaybackEngine *engine, QObject *parent)
    : QObject(parent), m_av(engine ? engine : new PlaybackEngine(this)), m_title(std::move(title)),
      m_variant(std::move(variant)), m_file(std::move(file)), m_api(api),
      m_onProgress(onProgress ? std::move(onProgress) : ProgressCallback([](const Resume &) {})),
      m_onEditionChange(onEditionChange ? std::move(onEditionChange) : EditionCallback([](ReleaseAudio) {})),
      m_generation(QUuid::createUuid())
{
    // An engine passed in becomes a child of the player and is deleted with it, the same as one
    // created here.
    m_av->setParent(this);
    // Only the list is filtered; m_variant stays as given, even when its own quality would not
    // pass the filter.
    m_variants = playable(variants);
    construct();
}

void Player::construct()
{
    // audioChoices() is computed from both the item's own tracks and the service's list, so a
    // change of either one has to notify the views.
    connect(this, &Player::nativeAudioChanged, this, &Player::audioChoicesChanged);
    connect(this, &Player::audioChanged, this, &Player::audioChoicesChanged);
    // The periodic observer: the engine's clock sampled four times a second.
    m_tick.setInterval(tickMs);
    connect(&m_tick, &QTimer::timeout, this, &Player::update);
    m_tick.start();
    // The time-control observation reads the state where it changed and applies it on the next turn.
    connect(m_av, &PlaybackEngine::timeControlChanged, this, [this](PlaybackEngine::TimeControl control) {
        QMetaObject::invokeMethod(this, [this, control] { onTimeControl(control); }, Qt::QueuedConnection);
    });
    // The identity and the seek position are copied when the signal arrives. statusHandler() can
    // then notice that a later session has replaced them while it was waiting.
    connect(m_av, &PlaybackEngine::itemStatusChanged, this, [this](int item, PlaybackEngine::ItemStatus status) {
        if (item == m_statusItem)
            detach(statusHandler(QPointer<Player>(this), item, status, m_statusIdentity, m_statusSeek));
    });
    // Item 0 means none and is refused. The identity is copied before queueing because a new
    // session may overwrite m_endIdentity before the queued call runs; endHandler() then sees that
    // the generations differ.
    connect(m_av, &PlaybackEngine::itemEnded, this, [this](int item) {
        if (item && item == m_endItem) {
            const QUuid identity = m_endIdentity;
            QMetaObject::invokeMethod(this, [this, identity] { endHandler(identity); }, Qt::QueuedConnection);
        }
    });
    // Tracks may become known before or after the item is ready. m_selectionItem records the item
    // whose tracks were already taken, so a later track report does not undo the user's choice.
    connect(m_av, &PlaybackEngine::tracksChanged, this, [this](int item) {
        if (item && item == m_statusItem && item != m_selectionItem
            && (!m_av->subtitleTracks().isEmpty() || !m_av->audioTracks().isEmpty()))
            loadMediaSelection(m_statusIdentity);
    });
}

Player::~Player()
{
    // Releasing a player lets go of its tasks; the engine detaches from its core in its own
    // destructor. The job is stopped by close(), which the store calls first.
    if (m_request)
        m_request->cancel();
    cancelReadinessWatchdog();
    cancelStallWatchdog();
    if (m_upNextTask)
        m_upNextTask->cancel();
}

// ---- values for the views ------------------------------------------------------------------------

QVariant Player::titleValue() const { return m_title ? QVariant::fromValue(*m_title) : QVariant(); }
QVariant Player::variantValue() const { return m_variant ? QVariant::fromValue(*m_variant) : QVariant(); }
QVariant Player::fileValue() const { return m_file ? QVariant::fromValue(*m_file) : QVariant(); }
QVariant Player::upNextEpisodeValue() const
{
    return m_upNextEpisode ? QVariant::fromValue(*m_upNextEpisode) : QVariant();
}

QString Player::displayName() const { return PlayerTexts::displayName(m_title, m_file); }
QString Player::detailLine() const { return PlayerTexts::detailLine(m_variant); }

QString Player::audioPickerName() const
{
    switch (PlayerTexts::audioPicker(m_nativeAudio ? m_nativeAudio->size() : 0, m_audio.size(), m_file.has_value())) {
    case PlayerTexts::AudioPicker::native:
        return QStringLiteral("native");
    case PlayerTexts::AudioPicker::service:
        return QStringLiteral("service");
    case PlayerTexts::AudioPicker::none:
        break;
    }
    return QStringLiteral("none");
}

// The meaning of "value" depends on the picker: for the item's own tracks it is the track id that
// selectNativeAudio() looks up, for the service's tracks it is the position in m_audio.
QVariantList Player::audioChoices() const
{
    QVariantList out;
    const auto choice = [&out](int value, const QString &text) {
        out << QVariant(QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("text"), text}});
    };
    switch (PlayerTexts::audioPicker(m_nativeAudio ? m_nativeAudio->size() : 0, m_audio.size(), m_file.has_value())) {
    case PlayerTexts::AudioPicker::native:
        for (const MediaTrack &t : *m_nativeAudio)
            choice(t.id, PlayerTexts::trackName(t));
        break;
    case PlayerTexts::AudioPicker::service:
        for (int i = 0; i < m_audio.size(); ++i)
            choice(i, PlayerTexts::audioLabel(m_audio.at(i), i));
        break;
    case PlayerTexts::AudioPicker::none:
        break;
    }
    return out;
}

namespace {
QVariant choice(const QVariant &value, const QString &text)
{
    return QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("text"), text}};
}
} // namespace

QVariantList Player::captionChoices() const
{
    QVariantList out;
    for (const MediaTrack &t : m_captions.value_or(QList<MediaTrack>()))
        out << choice(t.id, PlayerTexts::subtitleName(t));
    return out;
}

QVariantList Player::speedChoices() const
{
    QVariantList out;
    for (const double speed : PlayerTexts::speeds)
        out << choice(speed, PlayerTexts::speedLabel(speed));
    return out;
}

QVariantList Player::versionsValue() const
{
    QVariantList out;
    for (const Variant &v : versions())
        out << QVariant::fromValue(v);
    return out;
}

QString Player::upNextCountdown() const { return PlayerTexts::upNextCountdown(m_upNextRemaining); }

QString Player::upNextName() const
{
    return m_upNextEpisode ? PlayerTexts::upNextName(displayName(), *m_upNextEpisode) : QString();
}

// Switches within the open item, so no new session is needed, unlike setAudio(). An id that is not
// in the current list changes nothing.
void Player::selectNativeAudio(int trackId)
{
    if (!m_nativeAudio)
        return;
    const auto track = std::find_if(m_nativeAudio->cbegin(), m_nativeAudio->cend(),
                                    [trackId](const MediaTrack &t) { return t.id == trackId; });
    if (track == m_nativeAudio->cend())
        return;
    if (m_av->currentItem())
        m_av->selectAudio(track->id);
    assign(m_selectedNativeAudio, std::optional<MediaTrack>(*track), &Player::selectedNativeAudioChanged);
}

QVariantList Player::bufferedValue() const
{
    QVariantList out;
    for (const TimeRange &r : m_buffered)
        out << QVariant(QVariantMap{{QStringLiteral("start"), r.start}, {QStringLiteral("end"), r.end}});
    return out;
}

QVariantList Player::captionsValue() const
{
    QVariantList out;
    for (const MediaTrack &t : m_captions.value_or(QList<MediaTrack>()))
        out << QVariant::fromValue(t);
    return out;
}

QVariant Player::selectedCaptionValue() const
{
    return m_selectedCaption ? QVariant::fromValue(*m_selectedCaption) : QVariant();
}

QVariantList Player::nativeAudioValue() const
{
    QVariantList out;
    for (const MediaTrack &t : m_nativeAudio.value_or(QList<MediaTrack>()))
        out << QVariant::fromValue(t);
    return out;
}

QVariant Player::selectedNativeAudioValue() const
{
    return m_selectedNativeAudio ? QVariant::fromValue(*m_selectedNativeAudio) : QVariant();
}

void Player::setVariant(std::optional<Variant> v)
{
    // A version has no equality the views could rely on: every write notifies.
    m_variant = std::move(v);
    emit variantChanged();
}

void Player::setUpNextEpisode(std::optional<Variant> v)
{
    m_upNextEpisode = std::move(v);
    emit upNextEpisodeChanged();
}

// The engine's mute is the user's setting or the temporary one used while a paused item is being
// opened. m_muted is not changed by the temporary one, so calling this after priming brings back
// exactly what the user chose.
void Player::applyMuting()
{
    m_av->setMuted(m_muted || m_primingPausedItem);
}

void Player::cancelReadinessWatchdog()
{
    if (m_readinessWatchdog)
        m_readinessWatchdog->cancel();
    m_readinessWatchdog.reset();
}

// Clearing the member matters as much as cancelling the token: updateStallWatchdog() takes a set
// m_stallWatchdog to mean that a watch is already running.
void Player::cancelStallWatchdog()
{
    if (m_stallWatchdog)
        m_stallWatchdog->cancel();
    m_stallWatchdog.reset();
}

// Stops a job in the background and returns a record that others can wait on. The done flag is set
// before the signal is sent, so a waiter that comes late tests the flag instead of waiting for a
// signal that has already passed. Without a service the record is done at once.
std::shared_ptr<Player::StopTask> Player::stopJob(const QString &id)
{
    auto stop = std::make_shared<StopTask>();
    if (!m_api) {
        stop->done = true;
        return stop;
    }
    // The values are passed as parameters and not captured, because parameters are kept in the
    // coroutine's frame, while the captures would go with the temporary lambda at the first
    // suspension.
    detach([](Companion *api, QString id, std::shared_ptr<StopTask> stop) -> QCoro::Task<void> {
        co_await api->stop(id);
        stop->done = true;
        emit stop->signal.done();
    }(m_api, id, stop));
    return stop;
}

// ---- sessions -----------------------------------------------------------------------------------

void Player::startSession(double at, bool autoplay, bool allowRecovery, bool announce, bool resetStallBudget)
{
    // A NaN or infinite position is refused before anything is changed, so the running session
    // continues.
    if (!std::isfinite(at))
        return;
    cancelUpNext();
    setRequestedAutoplay(autoplay);
    m_recoveryAvailable = allowRecovery;
    cancelReadinessWatchdog();
    cancelStallWatchdog();
    // Restarts made by recovery keep the stall count and the set of failed versions, otherwise
    // they could go round the same versions without end. Starts asked for by the user clear both.
    if (resetStallBudget) {
        m_stallRecoveryCount = 0;
        m_failedVariantIDs.clear();
    }
    assign(m_buffered, QList<TimeRange>(), &Player::bufferedChanged);
    m_openingEnd.reset();
    const double p = at < 0 ? 0 : at;
    // All three baselines move to the new start. With the old values, a jump from 10 to 600 would
    // look to update() like progress and would restore the recovery allowance at once.
    m_lastSaved = m_lastStablePosition = m_stallBaselinePosition = p;
    setLoading(true);
    setError(std::nullopt);
    m_av->pause();
    m_primingPausedItem = false;
    applyMuting();
    // From here on, coroutines of the previous session fail their generation check. The item
    // numbers below are cleared before the engine's clear(), so late reports about the old item
    // match nothing.
    m_generation = QUuid::createUuid();
    const QUuid generation = m_generation;
    m_endItem = 0;
    m_statusItem = 0;
    m_av->clear();
    // No list at all, rather than an empty one, makes selectCaption() return early. m_captionsOff
    // is left alone, so captions that were turned off stay off in the next session.
    assign(m_captions, std::optional<QList<MediaTrack>>(), &Player::captionsChanged);
    assign(m_selectedCaption, std::optional<MediaTrack>(), &Player::selectedCaptionChanged);
    assign(m_nativeAudio, std::optional<QList<MediaTrack>>(), &Player::nativeAudioChanged);
    assign(m_selectedNativeAudio, std::optional<MediaTrack>(), &Player::selectedNativeAudioChanged);
    if (m_request)
        m_request->cancel();
    // The old job's stop is handed to the new request, which may have to wait for it if the
    // service refuses a second job while the first is still held.
    std::shared_ptr<StopTask> previousStop;
    if (m_job) {
        const QString id = *m_job;
        m_job.reset();
        previousStop = stopJob(id);
    }
    setPosition(p);

    // A file played directly has no job and an offset of 0, so item time and position are the same
    // and seeks stay inside the item.
    if (m_file && directPlay(*m_file)) {
        m_offset = 0;
        const auto path = m_file->videoPath();
        if (!path) {
            setLoading(false);
            setError(MirveltaError::fileType().errorDescription());
            return;
        }
        // The subtitles a download left beside its file are the item's own.
        const auto subtitles = m_file->subtitlePath();
        // The start position goes along as a seek to be made once the item is ready. A service
        // stream passes 0 instead, because its job was already asked to start at the position. A
        // subtitle path whose file does not exist is replaced by an empty one.
        install(Asset{std::nullopt, {}, *path, subtitles && QFileInfo(*subtitles).isFile() ? *subtitles : QString()},
                p, generation);
        return;
    }

    // The request works on copies, so a version or track chosen while it waits does not change
    // what this request asks for.
    Snapshot snapshot;
    snapshot.player = this;
    snapshot.variant = m_variant;
    snapshot.audio = m_selectedAudio;
    snapshot.file = m_file;
    snapshot.generation = generation;
    snapshot.position = p;
    snapshot.announce = announce;
    snapshot.autoplay = autoplay;
    snapshot.allowRecovery = allowRecovery;
    snapshot.previousStop = previousStop;
    CancelToken token;
    // The member and the coroutine share one token: cancelling m_request later reaches the request
    // that is already running.
    m_request = token;
    detach(requestStream(snapshot, token));
}

// Asks for a job, allows one further start after certain refusals, then waits for the job's stream
// and installs it. The session can end at each wait, so every path checks that before it changes
// the player.
QCoro::Task<void> Player::requestStream(Snapshot s, CancelToken token)
{
    // Whether the session this task serves is still the player's.
    const auto current = [&s, &token] {
        return s.player && s.player->m_generation == s.generation && !token.isCancelled();
    };
    if (token.isCancelled() || !s.player || !s.player->m_api) {
        co_await failure(s, token, std::make_exception_ptr(Cancelled()));
        co_return;
    }
    // Kept apart from the player, so that a job accepted after the player has gone can still be
    // stopped.
    Companion *api = s.player->m_api;
    std::optional<PlaybackStart> started;
    std::exception_ptr error;
    try {
        // Errors are stored and handled after the try block because C++ does not allow co_await
        // inside a catch handler.
        started = co_await api->start(s.variant, s.file, s.position, s.audio, s.announce, token);
    } catch (...) {
        error = std::current_exception();
    }

    if (error) {
        const QString limit = QStringLiteral("download_limit");
        // The inverted reason test sends "download_limit" to the failure path at the end, since
        // waiting for the previous stop is not tried for it. Without a previous job there is
        // nothing to wait for, and a 429 fails directly too.
        if (isApi(error, 429, &limit, true) && s.previousStop) {
            // The service still holds the previous job: once its stop is through, one more start.
            if (!s.previousStop->done)
                co_await qCoro(&s.previousStop->signal, &SharedDone::done);
            // Waiting for the stop may outlast the session, and a start made now would create a
            // job nobody wants.
            if (token.isCancelled()) {
                co_await failure(s, token, std::make_exception_ptr(Cancelled()));
                co_return;
            }
            error = nullptr;
            try {
                // Announce is off for every further start, so failure() will not take a 502 from
                // this one as a reason to repeat the opening.
                started = co_await api->start(s.variant, s.file, s.position, s.audio, false, token);
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                co_await failure(s, token, error);
                co_return;
            }
        } else if (isApi(error, 410)) {
            // The service lost the version's id: find the same version in a fresh list.
            QPointer<Player> weak = s.player;
            if (!weak || !weak->m_title || !s.variant) {
                co_await failure(s, token, std::make_exception_ptr(MirveltaError::api(410, QStringLiteral("refresh_versions"))));
                co_return;
            }
            // Copied before the wait because the player, and the title with it, may be gone when
            // the answer comes.
            const QList<Source> sources = weak->m_title->sources;
            std::optional<Versions> answer;
            error = nullptr;
            try {
                answer = co_await api->versions(sources, token);
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                co_await failure(s, token, error);
                co_return;
            }
            if (token.isCancelled()) {
                co_await failure(s, token, std::make_exception_ptr(Cancelled()));
                co_return;
            }
            if (!weak || weak->m_generation != s.generation)
                co_return;
            // Quality is compared as spelt when matching below, so "4K" and "2160p" are different
            // here although both pass the filter. Episode and edition must match as well; the
            // refresh does not move the user to another one.
            const QList<Variant> fresh = playable(answer->variants);
            QList<Variant> candidates;
            for (const Variant &v : fresh)
                if (sameEpisode(v, *s.variant) && v.quality == s.variant->quality && v.edition() == s.variant->edition())
                    candidates << v;
            if (candidates.isEmpty()) {
                co_await failure(s, token, std::make_exception_ptr(MirveltaError::api(410, QStringLiteral("refresh_versions"))));
                co_return;
            }
            std::optional<Variant> choice;
            // Among equal matches the one with the old label and provider is taken. If there is
            // none, the first in playback order is used, which exists because an empty list has
            // already been turned into a failure.
            for (const Variant &v : candidates)
                if (v.label == s.variant->label && v.provider == s.variant->provider) {
                    choice = v;
                    break;
                }
            if (!choice)
                choice = Variant::sortedForPlayback(candidates).first();
            // The list is replaced before the version, because setVariant() notifies and views
            // that then read versions() must find the fresh entries.
            weak->m_variants = fresh;
            weak->setVariant(choice);
            s.variant = choice;
            try {
                started = co_await api->start(choice, s.file, s.position, s.audio, false, token);
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                co_await failure(s, token, error);
                co_return;
            }
        } else {
            co_await failure(s, token, error);
            co_return;
        }
    }

    // A start accepted for a session that has moved on is stopped and never kept.
    if (!current()) {
        // Without the player there is no stopJob() to go through, so the stop is sent directly to
        // the service.
        if (s.player)
            s.player->stopJob(started->id);
        else
            detach(api->stop(started->id));
        co_return;
    }
    // The id is stored before waiting for the stream, so that startSession() or close() can stop
    // the job in the meantime. A start that already brought its stream skips the wait.
    s.player->m_job = started->id;
    std::optional<ResolvedStream> stream = started->ready;
    if (!stream) {
        try {
            stream = co_await api->stream(started->id, token);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // Stopped here unless the session's end (a new session, close()) already did.
            if (!s.player || s.player->m_job == started->id) {
                if (s.player)
                    s.player->m_job.reset();
                detach(api->stop(started->id));
            }
            co_await failure(s, token, error);
            co_return;
        }
    }
    if (!current()) {
        detach(api->stop(started->id));
        co_return;
    }
    // Nothing is awaited between the check above and this call, so the session is still the
    // current one when the stream is installed.
    s.player->installStream(s, *stream);
}

// Ends a failed request in this order: silent if outdated or cancelled, then one repeat without
// the announcement, then another version, and only then the message.
QCoro::Task<void> Player::failure(Snapshot s, CancelToken token, std::exception_ptr error)
{
    Player *self = s.player;
    if (!self || self->m_generation != s.generation || token.isCancelled())
        co_return;
    try {
        // Rethrown only to tell a cancellation from real errors, which fall through to the
        // handling below.
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        co_return; // a cancelled request reports nothing
    } catch (...) {
    }
    self->m_job.reset();
    const QString opening = QStringLiteral("opening_mix_failed");
    // The repeat passes announce as false, so this branch cannot be taken twice in a row. It keeps
    // the position, the autoplay wish and the recovery allowance of the first attempt.
    if (s.announce && isApi(error, 502, &opening)) {
        self->startSession(s.position, s.autoplay, s.allowRecovery, false, false);
        co_return;
    }
    // Only another version will do here, since the same source is not allowed. The session it
    // starts has no recovery allowance, so a second 502 in a row ends with the message.
    if (isApi(error, 502) && self->recoverStream(false, false, false))
        co_return;
    self->setLoading(false);
    self->setError(Persian::message(error));
}

bool Player::installStream(const Snapshot &s, const ResolvedStream &resolved)
{
    // Item time 0 of the stream lies at this position of the whole title: with an offset of 600,
    // item time 12 is shown as 612.
    m_offset = resolved.stream.offset;
    m_openingEnd = resolved.stream.openingEnd;
    // When the service gives no duration the old value stays, and if that is 0 update() tries the
    // engine's value.
    if (resolved.stream.duration)
        setDuration(*resolved.stream.duration);
    assign(m_audio, resolved.stream.audio, &Player::audioChanged);
    setSelectedAudio(resolved.stream.selectedAudio);
    install(Asset{resolved.url, resolved.cookies, QString(), QString()}, 0, s.generation);
    return true;
}

// ---- the item -----------------------------------------------------------------------------------

void Player::install(const Asset &asset, double seek, const QUuid &identity)
{
    // The setting is applied again for each item, so it need not be changed after the opening to
    // take effect.
    m_av->setCaptionClearance(m_captionClearance);
    int item = 0;
    try {
        item = asset.url ? m_av->open(*asset.url, asset.cookies) : m_av->openFile(asset.path, asset.subtitlePath);
    } catch (const MirveltaError &e) {
        // An address the engine will not open is a reply that could not be used.
        if (m_job) {
            stopJob(*m_job);
            m_job.reset();
        }
        setLoading(false);
        setError(e.errorDescription());
        return;
    }
    // From here on the signal handlers accept this item. The number exists only once opening has
    // succeeded, so a refused address leaves both handlers without an item.
    m_statusItem = item;
    m_statusIdentity = identity;
    m_statusSeek = seek;
    m_selectionItem = 0;
    // A service stream is played at once even if it is to end up paused, in which case it is muted
    // until statusHandler() pauses it. A local file is left alone until it is ready and gets no
    // watchdog.
    if (m_job) {
        m_primingPausedItem = !m_requestedAutoplay;
        applyMuting();
        m_av->play(m_rate);
        CancelToken token;
        m_readinessWatchdog = token;
        detach(readinessWatchdog(QPointer<Player>(this), item, identity, token));
    }
    m_endItem = item;
    m_endIdentity = identity;
}

// Finishes the opening once the item is ready, or hands a failure on. The checks at the top are
// repeated after the seek because the session may have changed while it ran.
QCoro::Task<void> Player::statusHandler(QPointer<Player> player, int item, PlaybackEngine::ItemStatus status,
                                        QUuid identity, double seek)
{
    if (!player || player->m_generation != identity || player->m_av->currentItem() != item)
        co_return;
    // A failed session starts nothing, whatever its item reports afterwards.
    if (player->m_error)
        co_return;
    if (status == PlaybackEngine::ItemStatus::failed) {
        player->handleReadinessFailure();
        co_return;
    }
    if (status != PlaybackEngine::ItemStatus::ready)
        co_return;
    player->cancelReadinessWatchdog();
    // The tracks may have been taken already when the engine reported them, and loading them again
    // would replace the user's selection.
    if (player->m_selectionItem != item)
        player->loadMediaSelection(identity);
    if (seek > 0) {
        PlaybackEngine *av = player->m_av;
        // Other seeks report through the same signal, so the loop continues until this seek's own
        // number arrives. Ten seconds without any report end the wait, and playback goes on from
        // wherever the item is.
        const int id = av->seek(seek, true);
        while (player && player->m_av == av) {
            const auto done = co_await qCoro(av, &PlaybackEngine::seekFinished, std::chrono::milliseconds(10'000));
            if (!done || *done == id)
                break;
        }
    }
    if (!player || player->m_generation != identity || player->m_error)
        co_return;
    // The order matters for an item opened while muted: it is paused first and the mute is lifted
    // afterwards, so no sound escapes in between.
    if (player->m_requestedAutoplay) {
        player->m_av->play(player->m_rate);
    } else {
        player->m_av->pause();
        player->setPlaying(false);
    }
    player->m_primingPausedItem = false;
    player->applyMuting();
    player->setLoading(false);
    // Progress that restores the recovery allowance is counted from here. The stall watch is
    // looked at again because its conditions could not hold while loading was set.
    player->m_lastStablePosition = player->m_position;
    player->updateStallWatchdog();
}

// Gives the item readinessTimeoutMs to become ready. It acts only if the engine's status is still
// unknown, since ready and failed are handled by statusHandler(); otherwise one failure could be
// treated twice.
QCoro::Task<void> Player::readinessWatchdog(QPointer<Player> player, int item, QUuid identity, CancelToken token)
{
    if (!player || !player->m_api)
        co_return;
    try {
        co_await player->m_api->clock().sleep(readinessTimeoutMs, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (!player || player->m_generation != identity || !player->m_loading || player->m_av->currentItem() != item
        || player->m_av->status() != PlaybackEngine::ItemStatus::unknown)
        co_return;
    player->handleReadinessFailure();
}

void Player::endHandler(const QUuid &identity)
{
    // A failed session's item starts nothing, not even the countdown.
    if (m_generation != identity || m_error)
        return;
    cancelStallWatchdog();
    // Raised to the full duration before the report, so 3599.6 of 3600 is reported as 3600. If the
    // duration is 0, the position stays as it is.
    setPosition(std::max(m_position, m_duration));
    persist();
    if (!m_file) {
        if (const auto next = adjacentEpisode(true))
            startUpNext(*next);
    }
}

// Takes the item's tracks once and picks from them: the first Persian subtitle track, else the
// first default one. With a default "eng" and a plain "per" track, "per" is chosen.
void Player::loadMediaSelection(const QUuid &identity)
{
    if (m_generation != identity)
        return;
    const QList<MediaTrack> subtitles = m_av->subtitleTracks();
    const QList<MediaTrack> audios = m_av->audioTracks();
    // Tracks not known yet load when the engine reports them.
    if (subtitles.isEmpty() && audios.isEmpty())
        return;
    // Set before the selection is made, so further track reports for this item are ignored by the
    // signal handler.
    m_selectionItem = m_av->currentItem();
    // Must come before selectCaption(), which looks the track up in this list and does nothing
    // without one.
    assign(m_captions, subtitles.isEmpty() ? std::nullopt : std::optional<QList<MediaTrack>>(subtitles),
           &Player::captionsChanged);
    std::optional<MediaTrack> persian;
    std::optional<MediaTrack> fallback;
    for (const MediaTrack &t : subtitles) {
        if (!persian && t.isPersian())
            persian = t;
        if (!fallback && t.isDefault)
            fallback = t;
    }
    std::optional<MediaTrack> choice;
    if (!m_captionsOff)
        choice = persian ? persian : fallback;
    selectCaption(choice ? choice->id : 0);
    assign(m_nativeAudio, audios.isEmpty() ? std::nullopt : std::optional<QList<MediaTrack>>(audios),
           &Player::nativeAudioChanged);
    // The audio side only mirrors what the engine has selected and changes nothing there. If the
    // selected id is not in the list, the first track is shown as selected.
    std::optional<MediaTrack> selected;
    for (const MediaTrack &t : audios)
        if (t.id == m_av->selectedAudio())
            selected = t;
    if (!selected && !audios.isEmpty())
        selected = audios.first();
    assign(m_selectedNativeAudio, audios.isEmpty() ? std::nullopt : selected, &Player::selectedNativeAudioChanged);
}

// Id 0 or an unknown id turns captions off. That is remembered in m_captionsOff and respected when
// the tracks of a later item are loaded.
void Player::selectCaption(int trackId)
{
    if (!m_captions)
        return;
    std::optional<MediaTrack> option;
    for (const MediaTrack &t : *m_captions)
        if (t.id == trackId)
            option = t;
    m_captionsOff = !option;
    assign(m_selectedCaption, option, &Player::selectedCaptionChanged);
    if (m_av->currentItem())
        m_av->selectSubtitle(option ? option->id : 0);
}

void Player::setCaptionClearance(bool clearance)
{
    if (m_captionClearance == clearance)
        return;
    m_captionClearance = clearance;
    m_av->setCaptionClearance(clearance);
    emit captionClearanceChanged();
}

// ---- observers and commands ---------------------------------------------------------------------

void Player::onTimeControl(PlaybackEngine::TimeControl control)
{
    // A failed session's item stays silent under the failure card.
    setPlaying(!m_primingPausedItem && control != PlaybackEngine::TimeControl::paused && !m_error);
    // An item that waits counts as playing too, since only the paused state clears m_playing. The
    // stall watch relies on both flags being set together.
    setWaiting(control == PlaybackEngine::TimeControl::waiting && !m_error);
    updateStallWatchdog();
}

// Runs on every tick and does nothing while loading, after a failure, without an item or while the
// engine's time is unknown, so the position set by startSession() stays in view until the item is
// ready.
void Player::update()
{
    const double t = m_av->time();
    if (m_loading || m_error || !m_av->currentItem() || !std::isfinite(t))
        return;
    const bool direct = m_file && !m_job;
    // A file played directly takes its duration from the engine every time. For a stream this is
    // only a stand-by while the duration is 0, and only when the item has no seekable range. The
    // offset is added: 600 plus 3000 gives 3600.
    if (direct || m_duration == 0) {
        const double d = m_av->duration();
        if (std::isfinite(d) && d > 0 && (!m_job || m_av->seekableRanges().isEmpty()))
            setDuration(m_offset + d);
    }
    const double p = std::max(0.0, m_offset + t);
    setPosition(p);
    // Five seconds away from the last stable point, while playing without waiting, count as
    // recovered. The stall count and the failed versions are then cleared, so a later stall starts
    // with the full allowance.
    if (!m_waiting && m_playing && std::abs(p - m_lastStablePosition) >= 5) {
        m_stallRecoveryCount = 0;
        m_failedVariantIDs.clear();
        m_recoveryAvailable = true;
        m_lastStablePosition = p;
    }
    // Movement of half a second ends the current watch. The next call arms a new one from the
    // present position if the item is still waiting.
    if (m_stallWatchdog && std::abs(p - m_stallBaselinePosition) >= 0.5)
        cancelStallWatchdog();
    updateStallWatchdog();
    QList<TimeRange> ranges;
    // Ranges are shifted from item time to title time. Those that are not finite, begin below 0 or
    // have no length are left out, so views can draw the rest without checks.
    for (const TimeRange &r : m_av->loadedRanges()) {
        const double start = m_offset + r.start;
        const double end = m_offset + r.end;
        if (std::isfinite(start) && std::isfinite(end) && start >= 0 && start < end)
            ranges << TimeRange{start, end};
    }
    assign(m_buffered, ranges, &Player::bufferedChanged);
    // The distance is taken without its sign, so a jump backwards is reported as well. A report
    // goes out after each five seconds of movement, not of clock time.
    if (std::abs(m_position - m_lastSaved) >= 5) {
        persist();
        m_lastSaved = m_position;
    }
}

// During loading the engine may be paused or playing muted, so its state says nothing about the
// user's wish. Afterwards waiting counts as wanting to play.
bool Player::playIntent() const
{
    if (m_loading)
        return m_requestedAutoplay;
    return m_av->timeControl() != PlaybackEngine::TimeControl::paused;
}

// The argument is item time, so callers subtract m_offset first: with an offset of 600, position
// 650 is asked as 50. Both ends of a range count as inside, and a negative value means a place
// before the stream's start.
bool Player::canSeekLocally(double c) const
{
    if (!std::isfinite(c) || c < 0)
        return false;
    for (const TimeRange &r : m_av->loadedRanges())
        if (r.start < r.end && c >= r.start && c <= r.end)
            return true;
    for (const TimeRange &r : m_av->seekableRanges())
        if (r.start < r.end && c >= r.start && c <= r.end)
            return true;
    return false;
}

void Player::seek(double to)
{
    cancelUpNext();
    if (m_loading || m_error || !m_av->currentItem() || !std::isfinite(to))
        return;
    // Held a quarter second before the end so that a seek does not finish the item: for a duration
    // of 100 the limit is 99.75. With a duration of 0 there is no upper limit.
    double target = to < 0 ? 0 : to;
    if (m_duration > 0)
        target = std::min(target, std::max(m_duration - 0.25, 0.0));
    // A new session is started when the target lies before the end of the opening, or when a
    // service stream does not hold it. A local file has neither a job nor an opening and is sought
    // in place.
    if ((m_openingEnd && target < *m_openingEnd) || (m_job && !canSeekLocally(target - m_offset))) {
        startSession(target, playIntent(), true, false, true);
        return;
    }
    cancelStallWatchdog();
    m_stallRecoveryCount = 0;
    // The baseline follows the jump, otherwise the distance of the seek itself would pass for
    // steady playback in update().
    m_lastStablePosition = target;
    // Shown at once, before the engine has moved.
    setPosition(target);
    m_recoveryAvailable = true;
    m_av->seek(target - m_offset);
    updateStallWatchdog();
}

// While loading or after a failure only the countdown is cancelled. Pausing also sends a progress
// report, since the ticks send none while the position stands still.
void Player::toggle()
{
    cancelUpNext();
    if (m_loading || m_error)
        return;
    if (m_playing) {
        setRequestedAutoplay(false);
        m_av->pause();
        persist();
        return;
    }
    setRequestedAutoplay(true);
    // At the end, pressing play starts over. seek(0) may open a new session, and that takes its
    // autoplay from the paused engine as false, so the wish to play is set again afterwards.
    if (m_duration > 0 && m_position >= m_duration - 0.25) {
        seek(0);
        setRequestedAutoplay(true);
    }
    // If the seek started a session, it is loading now and statusHandler() will start playback
    // when the item is ready.
    if (!m_loading)
        m_av->play(m_rate);
}

void Player::setRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0)
        return;
    assign(m_rate, rate, &Player::rateChanged);
    // When nothing is playing the rate is only stored; the next play() call passes it to the
    // engine.
    if (m_playing)
        m_av->setRate(rate);
}

void Player::setMuted(bool muted)
{
    assign(m_muted, muted, &Player::mutedChanged);
    applyMuting();
}

void Player::setVolume(double volume)
{
    // A value that is not finite keeps the present volume; others are brought into 0 to 1, so 1.4
    // becomes 1.
    const double v = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : m_volume;
    assign(m_volume, v, &Player::volumeChanged);
    m_av->setVolume(v);
}

void Player::setAudio(int index)
{
    if (m_selectedAudio == index)
        return;
    setSelectedAudio(index);
    // A service track is part of what the job is asked for, so changing it needs a new job at the
    // same position.
    startSession(m_position, playIntent(), true, false, true);
}

void Player::close()
{
    cancelUpNext();
    // Reported first, while the session's position and version are still in place. Changing the
    // generation next keeps a request that is still under way from installing anything.
    persist();
    m_generation = QUuid::createUuid();
    if (m_request)
        m_request->cancel();
    cancelReadinessWatchdog();
    cancelStallWatchdog();
    m_av->pause();
    m_tick.stop();
    m_statusItem = 0;
    m_endItem = 0;
    m_av->clear();
    if (m_job) {
        stopJob(*m_job);
        m_job.reset();
    }
    // Closing again repeats the teardown but sends the signal only once.
    if (!m_closed) {
        m_closed = true;
        emit closedChanged();
    }
}

// ---- versions and episodes ------------------------------------------------------------------------

QList<Variant> Player::versions() const
{
    if (!m_variant)
        return {};
    QList<Variant> out;
    for (const Variant &v : m_variants)
        if (sameEpisode(v, *m_variant))
            out << v;
    // A stable sort leaves versions that listOrder treats as equal in the order of the list.
    std::stable_sort(out.begin(), out.end(), Variant::listOrder);
    return out;
}

// Finds the nearest episode after or before the current one, whatever the order of the list or
// gaps in it. From episode 3 with 1, 6 and 5 of the same season listed, forward gives 5 and
// backward gives 1.
std::optional<Variant> Player::adjacentEpisode(bool forward) const
{
    if (!m_variant || !m_variant->season || !m_variant->episode)
        return std::nullopt;
    const EpisodeKey current{*m_variant->season, *m_variant->episode};
    std::optional<EpisodeKey> chosen;
    for (const Variant &v : m_variants) {
        if (!v.season || !v.episode)
            continue;
        const EpisodeKey key{*v.season, *v.episode};
        const bool beyond = forward ? key > current : key < current;
        const bool nearer = !chosen || (forward ? key < *chosen : key > *chosen);
        if (beyond && nearer)
            chosen = key;
    }
    if (!chosen)
        return std::nullopt;
    QList<Variant> candidates;
    for (const Variant &v : m_variants)
        if (v.season == chosen->season && v.episode == chosen->number)
            candidates << v;
    // Sorted before the passes below, so each of them returns the best version that meets its
    // condition.
    candidates = Variant::sortedForPlayback(candidates);
    // The edition the user listens to matters more than the picture: it is kept before the quality.
    const ReleaseAudio edition = m_variant->edition();
    const QString &quality = m_variant->quality;
    for (const Variant &v : candidates)
        if (v.edition() == edition && v.quality == quality)
            return v;
    for (const Variant &v : candidates)
        if (v.edition() == edition)
            return v;
    for (const Variant &v : candidates)
        if (v.quality == quality)
            return v;
    // Not empty: the chosen key was read from an entry of this same list.
    return candidates.first();
}

void Player::selectVersion(const Variant &version)
{
    if (m_variant && m_variant->id == version.id)
        return;
    // An offline file's player has no versions and never switches.
    if (std::none_of(m_variants.cbegin(), m_variants.cend(), [&](const Variant &v) { return v.id == version.id; }))
        return;
    cancelUpNext();
    // Worked out before m_variant is replaced, since it compares the old version with the new one.
    const bool sameEpisodeAsNow = m_variant ? sameEpisode(*m_variant, version) : !(version.season && version.episode);
    // Only a switch within the episode counts as choosing an edition; moving to another episode
    // does not report one.
    if (sameEpisodeAsNow)
        m_onEditionChange(version.edition());
    persist(); // the last report for the version being left
    setVariant(version);
    setSelectedAudio(std::nullopt); // the service picks the new version's track
    if (sameEpisodeAsNow) {
        startSession(m_position, playIntent(), true, false, true);
    } else {
        // The old episode's length must not limit seeks in the new one, and a duration of 0 lets
        // update() fill in the engine's value if the service gives none.
        setDuration(0);
        startSession(0, true, true, false, true);
    }
}

// Also called when no countdown runs, as most user actions do first; then there is no episode to
// clear and no signal for one.
void Player::cancelUpNext()
{
    if (m_upNextTask)
        m_upNextTask->cancel();
    m_upNextTask.reset();
    if (m_upNextEpisode)
        setUpNextEpisode(std::nullopt);
    assign(m_upNextRemaining, 0, &Player::upNextRemainingChanged);
}

void Player::startUpNext(const Variant &version)
{
    cancelUpNext();
    if (!m_api)
        return;
    setUpNextEpisode(version);
    assign(m_upNextRemaining, int(upNextSeconds), &Player::upNextRemainingChanged);
    CancelToken token;
    m_upNextTask = token;
    detach(upNextCountdown(QPointer<Player>(this), m_generation, token));
}

// Counts down once a second. If upNextSeconds were 3, the views would show 3, then 2 and 1, and
// the switch would come at 0.
QCoro::Task<void> Player::upNextCountdown(QPointer<Player> player, QUuid generation, CancelToken token)
{
    Clock &clock = player->m_api->clock();
    for (int left = upNextSeconds - 1; left >= 0; --left) {
        try {
            co_await clock.sleep(1000, token);
        } catch (const Cancelled &) {
            co_return;
        }
        // The episode is tested too, because cancelling the countdown clears it.
        if (!player || token.isCancelled() || player->m_generation != generation || !player->m_upNextEpisode)
            co_return;
        if (left > 0) {
            player->assign(player->m_upNextRemaining, left, &Player::upNextRemainingChanged);
            continue;
        }
        // Copied because cancelUpNext() clears the member. That call also cancels this coroutine's
        // own token, which no longer matters since nothing is awaited afterwards.
        const Variant next = *player->m_upNextEpisode;
        player->cancelUpNext();
        player->selectVersion(next);
    }
}

// ---- recovery and reports ---------------------------------------------------------------------------

bool Player::recoverStream(bool allowSameSource, bool preferSameSourceFirst, bool preserveStartupRecovery)
{
    // One allowance per session: a restart made below usually withholds it from the new session,
    // so a version that also fails to open does not set off another round.
    if (!m_recoveryAvailable)
        return false;
    // The third argument decides whether the new session may recover again. The last one keeps the
    // stall count and the failed versions across the restart.
    const auto restart = [&] {
        startSession(m_position, m_requestedAutoplay, preserveStartupRecovery, false, false);
        return true;
    };
    // Tried before the version is marked as failed, so it stays available as a later choice.
    if (preferSameSourceFirst && m_variant)
        return restart();
    if (m_variant) {
        const Variant current = *m_variant;
        // Remembered until steady playback or a new start by the user, so that repeated recoveries
        // move on through the list instead of returning to this version.
        m_failedVariantIDs.insert(current.id);
        // Never another edition: the user chose what they listen to.
        QList<Variant> candidates;
        for (const Variant &v : versions())
            if (v.id != current.id && v.edition() == current.edition() && !m_failedVariantIDs.contains(v.id))
                candidates << v;
        if (!candidates.isEmpty()) {
            candidates = Variant::sortedForPlayback(candidates);
            // The same quality is preferred; without it, the first in playback order is taken. The
            // audio track is cleared below because its index belonged to the previous version.
            const auto sameQuality = std::find_if(candidates.cbegin(), candidates.cend(),
                                                  [&](const Variant &v) { return v.quality == current.quality; });
            setVariant(sameQuality != candidates.cend() ? *sameQuality : candidates.first());
            setSelectedAudio(std::nullopt);
            return restart();
        }
    }
    if (allowSameSource)
        return restart();
    return false;
}

void Player::handleReadinessFailure()
{
    cancelReadinessWatchdog();
    cancelStallWatchdog();
    m_primingPausedItem = false;
    applyMuting();
    // Tried before the job is stopped here, because startSession() stops the old job itself and
    // passes that stop on to the new request. A local file has no job and goes straight to the
    // message.
    if (m_job && recoverStream(true, false, false))
        return;
    // The item stays in place but paused: should its data still arrive, it starts nothing under
    // the failure card, and the retry starts a new session.
    m_av->pause();
    if (m_job) {
        stopJob(*m_job);
        m_job.reset();
    }
    setPlaying(false);
    setLoading(false);
    setError(kNotOpened);
}

// Shared by arming, expiry and handling, so all three agree on what a stall is. A running
// countdown excludes it, since the episode has then already ended.
bool Player::stallWatchConditions() const
{
    return m_job && !m_loading && !m_error && m_playing && m_waiting && !m_upNextEpisode;
}

void Player::updateStallWatchdog()
{
    // Waiting in the last second is the end arriving, not a stall.
    const bool nearEnd = m_duration > 0 && m_position >= m_duration - 1;
    if (!stallWatchConditions() || nearEnd) {
        cancelStallWatchdog();
        return;
    }
    // This is called on every tick. Arming again each time would push the deadline away and the
    // watch would not expire.
    if (m_stallWatchdog)
        return;
    m_stallBaselinePosition = m_position;
    CancelToken token;
    m_stallWatchdog = token;
    detach(stallWatchdog(QPointer<Player>(this), m_generation, m_position, token));
}

// Armed with the position at the start. After stallTimeoutMs it compares that with the present
// position and takes less than half a second of movement as a stall.
QCoro::Task<void> Player::stallWatchdog(QPointer<Player> player, QUuid generation, double armed, CancelToken token)
{
    Clock &clock = player->m_api->clock();
    try {
        co_await clock.sleep(stallTimeoutMs, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (!player || token.isCancelled() || player->m_generation != generation)
        co_return;
    // Cleared before the decision, because updateStallWatchdog() would otherwise take this
    // finished watch for a running one and not arm a new one.
    player->m_stallWatchdog.reset();
    if (!player->stallWatchConditions())
        co_return;
    // Moved since it was armed: watch again from here.
    if (std::abs(player->m_position - armed) >= 0.5)
        player->updateStallWatchdog();
    else
        player->handleMidPlaybackStall();
}

void Player::handleMidPlaybackStall()
{
    if (!stallWatchConditions())
        return;
    // The count survives the restarts made here, so stalls that follow closely add up to the
    // limit.
    if (m_stallRecoveryCount < stallRecoveryLimit) {
        ++m_stallRecoveryCount;
        // A session started by an earlier recovery may have no allowance left, and recoverStream()
        // would then refuse.
        m_recoveryAvailable = true;
        // The first stall may be the connection alone: the same version again, which may itself
        // recover once more. Later stalls look for another version.
        const bool first = m_stallRecoveryCount == 1;
        recoverStream(true, first, first);
        return;
    }
    cancelStallWatchdog();
    if (m_job) {
        stopJob(*m_job);
        m_job.reset();
    }
    // Its job is gone: the item is paused, so data that still arrives plays nothing under the card.
    m_av->pause();
    setWaiting(false);
    setPlaying(false);
    setError(kStalled);
}

void Player::persist()
{
    // Offline files are never reported; nor is a session that is loading or has failed.
    if (m_error || m_loading || !m_title)
        return;
    // The position is in title time, and the duration is 0 if it is not known yet. Without a
    // version, season and episode stay unset and dubbed is false.
    Resume resume;
    resume.title = *m_title;
    if (m_variant) {
        resume.season = m_variant->season;
        resume.episode = m_variant->episode;
    }
    resume.position = m_position;
    resume.duration = m_duration;
    resume.date = QDateTime::currentDateTimeUtc();
    resume.dubbed = m_variant && m_variant->edition() == ReleaseAudio::dubbed;
    m_onProgress(resume);
}

} // namespace mirvelta
