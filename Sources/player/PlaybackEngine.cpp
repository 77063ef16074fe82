#include "PlaybackEngine.h"

#include "Errors.h"
#include "Net.h"
#include "PlaybackCore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>

#include <mpv/client.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <thread>

namespace mirvelta {

// ---- the shared core -------------------------------------------------------------------------

PlaybackCore::PlaybackCore(mpv_handle *handle) : m_handle(handle)
{
    mpv_set_wakeup_callback(m_handle, &PlaybackCore::wakeup, this);
}

PlaybackCore::~PlaybackCore()
{
    mpv_set_wakeup_callback(m_handle, nullptr, nullptr);
    // Shutting a core down joins its threads (demuxer, cache, audio); the main thread never waits
    // for that. The last owner may be the render thread, which should not wait either.
    mpv_handle *handle = m_handle;
    std::thread([handle] { mpv_terminate_destroy(handle); }).detach();
}

void PlaybackCore::attach(QObject *target, const char *method)
{
    std::lock_guard guard(m_lock);
    m_target = target;
    m_method = method;
}

void PlaybackCore::detach()
{
    std::lock_guard guard(m_lock);
    m_target = nullptr;
}

void PlaybackCore::wakeup(void *self)
{
    auto *core = static_cast<PlaybackCore *>(self);
    std::lock_guard guard(core->m_lock);
    if (!core->m_target || core->m_scheduled.exchange(true))
        return;
    // Posting to a live object from any thread is safe; the lock keeps it alive until posted, and
    // an object being destroyed drops its posted calls.
    QMetaObject::invokeMethod(core->m_target, core->m_method, Qt::QueuedConnection);
}

// ---- tracks ------------------------------------------------------------------------------------

QString MediaTrack::languageCode() const
{
    const QString lang = language.trimmed().toLower();
    if (lang == QLatin1String("fa") || lang == QLatin1String("fas") || lang == QLatin1String("per"))
        return QStringLiteral("fa");
    if (lang == QLatin1String("en") || lang == QLatin1String("eng"))
        return QStringLiteral("en");
    return lang;
}

namespace {

constexpr quint64 loadReply = quint64(1) << 40;
constexpr quint64 seekReply = quint64(2) << 40;
constexpr quint64 propertyReply = quint64(3) << 40;
constexpr quint64 replyMask = quint64(0xff) << 40;

QString envValue(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name)).trimmed().toLower();
}

bool guiApplication()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->inherits("QGuiApplication");
}

const mpv_node *mapValue(const mpv_node &map, const char *key)
{
    if (map.format != MPV_FORMAT_NODE_MAP || !map.u.list)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (std::strcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    return nullptr;
}

QString nodeString(const mpv_node *node)
{
    return node && node->format == MPV_FORMAT_STRING ? QString::fromUtf8(node->u.string) : QString();
}

double nodeDouble(const mpv_node *node)
{
    if (!node)
        return qQNaN();
    if (node->format == MPV_FORMAT_DOUBLE)
        return node->u.double_;
    if (node->format == MPV_FORMAT_INT64)
        return double(node->u.int64);
    return qQNaN();
}

qint64 nodeInt(const mpv_node *node, qint64 fallback = 0)
{
    if (node && node->format == MPV_FORMAT_INT64)
        return node->u.int64;
    return fallback;
}

bool nodeFlag(const mpv_node *node)
{
    return node && node->format == MPV_FORMAT_FLAG && node->u.flag;
}

// A cookie line in FFmpeg's Set-Cookie form, scoped to its domain (a host-only cookie to the host
// it came from) and path. FFmpeg matches the domain as a suffix of the request's "host[:port]" (the
// port as the URL spells it) and the path as a prefix of its path, so each cookie reaches only
// where it applies, also for the other hosts a playlist or redirect names. A URL with a port of its
// own therefore scopes the cookie to that port as well.
std::optional<QByteArray> cookieLine(const QNetworkCookie &cookie, const QUrl &url)
{
    QByteArray domain = cookie.domain().toUtf8();
    if (domain.startsWith('.'))
        domain.remove(0, 1);
    if (domain.isEmpty())
        domain = url.host(QUrl::FullyEncoded).toUtf8();
    if (url.port() >= 0)
        domain += ':' + QByteArray::number(url.port());
    QByteArray path = cookie.path().toUtf8();
    if (path.isEmpty())
        path = "/";
    if (cookie.isSecure() && url.scheme() != QLatin1String("https"))
        return std::nullopt;
    const QByteArray line = cookie.name() + '=' + cookie.value() + "; domain=" + domain + "; path=" + path;
    // One line per cookie: a separator inside any part would forge another cookie or attribute.
    const QByteArray parts = cookie.name() + cookie.value() + domain + path;
    if (cookie.name().isEmpty() || parts.contains('\n') || parts.contains('\r') || parts.contains(';')
        || cookie.name().contains('='))
        return std::nullopt;
    return line;
}

} // namespace

bool PlaybackEngine::defaultVideoOutput()
{
    if (!guiApplication())
        return false;
    const QString platform = envValue("QT_QPA_PLATFORM");
    if (platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal")))
        return false;
    const QString backend = envValue("QT_QUICK_BACKEND");
    return backend != QLatin1String("software") && envValue("QSG_RHI_BACKEND") != QLatin1String("software");
}

bool PlaybackEngine::defaultAudioOutput()
{
    return guiApplication() && envValue("MIRVELTA_AUDIO") != QLatin1String("null");
}

PlaybackEngine::PlaybackEngine(QObject *parent) : PlaybackEngine(Options{}, parent) {}

PlaybackEngine::PlaybackEngine(Options options, QObject *parent) : QObject(parent), m_options(options)
{
    // mpv parses numbers with the C library and refuses to start under a locale with a decimal
    // comma; Qt's GUI application sets the locale from the environment when it is built.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *mpv = mpv_create();
    if (!mpv)
        qFatal("libmpv could not create a playback core");
    m_mpv = mpv;
    const auto opt = [mpv](const char *name, const char *value) { mpv_set_option_string(mpv, name, value); };
    opt("config", "no");
    opt("load-scripts", "no");
    opt("terminal", "no");
    opt("input-default-bindings", "no");
    opt("osc", "no");
    opt("ytdl", "no");
    opt("idle", "yes");
    opt("keep-open", "yes");
    opt("cache-secs", "4");
    opt("cache-pause-initial", "no");
    opt("tls-verify", "yes");
    const QString ca = Trust::extraCaFile();
    if (!ca.isEmpty())
        mpv_set_option_string(mpv, "tls-ca-file", ca.toLocal8Bit().constData());
    opt("vo", m_options.video ? "libmpv" : "null");
    if (m_options.audio) {
        opt("audio-fallback-to-null", "yes");
    } else {
        opt("ao", "null");
    }
    opt("pause", "yes");
    opt("sub-back-color", "0.0/0.0/0.0/0.0");
    opt("sub-pos", "74");
    // Side files join an item only when the caller names them: a guess by file name would also
    // take files that nobody recorded.
    opt("sub-auto", "no");
    opt("panscan", "0");
    if (mpv_initialize(mpv) < 0)
        qFatal("libmpv could not start a playback core");

    m_core = std::make_shared<PlaybackCore>(mpv);
    m_core->attach(this, "drainEvents");

    mpv_observe_property(mpv, 0, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "core-idle", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "seekable", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "mute", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, 0, "track-list", MPV_FORMAT_NODE);
    mpv_observe_property(mpv, 0, "sid", MPV_FORMAT_NODE);
    mpv_observe_property(mpv, 0, "aid", MPV_FORMAT_NODE);
    mpv_observe_property(mpv, 0, "demuxer-cache-state", MPV_FORMAT_NODE);
}

PlaybackEngine::~PlaybackEngine()
{
    // No callback reaches this object any more; the core itself goes once the video layer (if one
    // renders it) has freed its render context.
    m_core->detach();
    const char *pause[] = {"set", "pause", "yes", nullptr};
    mpv_command_async(m_mpv, 0, pause);
    const char *stop[] = {"stop", nullptr};
    mpv_command_async(m_mpv, 0, stop);
}

void PlaybackEngine::command(const QStringList &args, quint64 reply)
{
    QList<QByteArray> bytes;
    bytes.reserve(args.size());
    for (const QString &a : args)
        bytes << a.toUtf8();
    std::vector<const char *> argv;
    for (const QByteArray &b : bytes)
        argv.push_back(b.constData());
    argv.push_back(nullptr);
    mpv_command_async(m_mpv, reply, argv.data());
}

void PlaybackEngine::setFlagAsync(const char *name, bool value)
{
    int flag = value ? 1 : 0;
    mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_FLAG, &flag);
}

void PlaybackEngine::setDoubleAsync(const char *name, double value)
{
    mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_DOUBLE, &value);
}

void PlaybackEngine::setStringAsync(const char *name, const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    const char *data = bytes.constData();
    mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_STRING, &data);
}

int PlaybackEngine::open(const QUrl &url, const QList<QNetworkCookie> &cookies)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw MirveltaError::response();
    QByteArray jar;
    for (const QNetworkCookie &cookie : cookies) {
        if (const auto line = cookieLine(cookie, url)) {
            if (!jar.isEmpty())
                jar += '\n';
            jar += *line;
        }
    }
    load(url.toString(QUrl::FullyEncoded));
    m_pending->cookies = jar;
    sendPending();
    return m_item;
}

int PlaybackEngine::openFile(const QString &path, const QString &subtitleFile)
{
    // A path that mpv could read as a protocol or option ("edl://", "-", "av://") is made
    // unambiguous as a file.
    load(QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/")));
    m_pending->subtitleFile = subtitleFile;
    m_subtitleFile = subtitleFile;
    sendPending();
    return m_item;
}

void PlaybackEngine::load(const QString &target)
{
    static int counter = 0;
    m_item = ++counter;
    m_entry = -1;
    m_started = false;
    resetItemState();
    m_subtitleFile.clear();
    m_pending = PendingLoad{target, {}, {}, m_item};
}

void PlaybackEngine::sendPending()
{
    // With video on, mpv gives up the video track when it finds no render context at load time.
    if (!m_pending || (m_options.video && !m_renderAttached))
        return;
    const PendingLoad load = *m_pending;
    m_pending.reset();

    // FFmpeg's options for this load: the cookies travel to the stream and to every nested open
    // (playlists, segments), each scoped as cookieLine() made it. Set before the load, in order.
    for (const char *name : {"stream-lavf-o", "demuxer-lavf-o"}) {
        mpv_node_list list{};
        mpv_node value{};
        char *key = const_cast<char *>("cookies");
        QByteArray jar = load.cookies;
        value.format = MPV_FORMAT_STRING;
        value.u.string = jar.data();
        list.num = jar.isEmpty() ? 0 : 1;
        list.keys = &key;
        list.values = &value;
        mpv_node map{};
        map.format = MPV_FORMAT_NODE_MAP;
        map.u.list = &list;
        mpv_set_property(m_mpv, name, MPV_FORMAT_NODE, &map);
    }

    const QByteArray target = load.target.toUtf8();
    if (load.subtitleFile.isEmpty()) {
        const char *argv[] = {"loadfile", target.constData(), "replace", nullptr};
        mpv_command_async(m_mpv, loadReply | quint64(load.item), argv);
        return;
    }
    // The side file as this entry's own option, taken as one path whatever it holds (the plain
    // option would split a list at ':'), and forgotten with the entry.
    QByteArray subtitle = load.subtitleFile.toUtf8();
    char *optionName = const_cast<char *>("sub-files-append");
    mpv_node optionValue{};
    optionValue.format = MPV_FORMAT_STRING;
    optionValue.u.string = subtitle.data();
    mpv_node_list optionList{};
    optionList.num = 1;
    optionList.keys = &optionName;
    optionList.values = &optionValue;
    const auto text = [](const char *value) {
        mpv_node n{};
        n.format = MPV_FORMAT_STRING;
        n.u.string = const_cast<char *>(value);
        return n;
    };
    mpv_node args[4] = {text("loadfile"), text(target.constData()), text("replace"), mpv_node{}};
    args[3].format = MPV_FORMAT_NODE_MAP;
    args[3].u.list = &optionList;
    mpv_node_list argList{};
    argList.num = 4;
    argList.values = args;
    mpv_node command{};
    command.format = MPV_FORMAT_NODE_ARRAY;
    command.u.list = &argList;
    mpv_command_node_async(m_mpv, loadReply | quint64(load.item), &command);
}

void PlaybackEngine::clear()
{
    m_pending.reset();
    m_item = 0;
    m_entry = -1;
    resetItemState();
    const char *argv[] = {"stop", nullptr};
    mpv_command_async(m_mpv, 0, argv);
    emit tracksChanged(0);
    emit timeChanged();
    emit durationChanged();
    emit loadedRangesChanged();
    updateTimeControl();
}

void PlaybackEngine::resetItemState()
{
    m_fileLoaded = false;
    m_status = ItemStatus::unknown;
    m_failure.clear();
    m_eof = false;
    m_seeksInFlight.clear();
    m_time = qQNaN();
    m_duration = qQNaN();
    m_seekable = false;
    m_loaded.clear();
    m_subtitles.clear();
    m_audios.clear();
    m_sid = 0;
    m_aid = 0;
}

void PlaybackEngine::renderContextAttached(bool attached)
{
    if (m_renderAttached == attached)
        return;
    m_renderAttached = attached;
    if (attached) {
        // mpv turns the video off when the context it drew into goes while a file is open (picture
        // in picture moving the layer): the next context selects it again (no, then auto).
        if (m_fileLoaded && m_hadRenderContext) {
            // It reads "no" by then, and only a change of the selection brings the video back.
            command({QStringLiteral("set"), QStringLiteral("vid"), QStringLiteral("no")});
            command({QStringLiteral("set"), QStringLiteral("vid"), QStringLiteral("auto")});
        }
        m_hadRenderContext = true;
        sendPending();
    }
    emit renderContextChanged();
}

void PlaybackEngine::play(double rate)
{
    setDoubleAsync("speed", rate > 0 ? rate : 1.0);
    m_pause = false;
    setFlagAsync("pause", false);
    updateTimeControl();
}

void PlaybackEngine::pause()
{
    m_pause = true;
    setFlagAsync("pause", true);
    updateTimeControl();
}

void PlaybackEngine::setRate(double rate)
{
    if (rate > 0)
        setDoubleAsync("speed", rate);
}

void PlaybackEngine::setMuted(bool muted)
{
    m_muted = muted;
    setFlagAsync("mute", muted);
}

void PlaybackEngine::setVolume(double volume)
{
    setDoubleAsync("volume", std::clamp(volume, 0.0, 1.0) * 100.0);
}

int PlaybackEngine::seek(double seconds, bool exact)
{
    const int id = ++m_seekCounter;
    if (!m_item || !std::isfinite(seconds))
        return id;
    m_seeksInFlight << id;
    m_eof = false;
    const QByteArray to = QByteArray::number(std::max(0.0, seconds), 'f', 3);
    const char *argv[] = {"seek", to.constData(), exact ? "absolute+exact" : "absolute", nullptr};
    mpv_command_async(m_mpv, seekReply | quint64(id), argv);
    return id;
}

PlaybackEngine::TimeControl PlaybackEngine::timeControl() const
{
    if (m_pause || (m_eof && m_status == ItemStatus::ready))
        return TimeControl::paused;
    if (m_status != ItemStatus::ready || m_pausedForCache || m_coreIdle)
        return TimeControl::waiting;
    return TimeControl::playing;
}

QList<TimeRange> PlaybackEngine::seekableRanges() const
{
    if (!m_seekable || !std::isfinite(m_duration) || m_duration <= 0)
        return {};
    return {TimeRange{0, m_duration}};
}

void PlaybackEngine::selectSubtitle(int id)
{
    m_sid = id;
    setStringAsync("sid", id > 0 ? QString::number(id) : QStringLiteral("no"));
    emit selectionChanged();
}

void PlaybackEngine::selectAudio(int id)
{
    m_aid = id;
    setStringAsync("aid", id > 0 ? QString::number(id) : QStringLiteral("no"));
    emit selectionChanged();
}

void PlaybackEngine::setCaptionClearance(bool clearance)
{
    setStringAsync("sub-pos", clearance ? QStringLiteral("74") : QStringLiteral("94"));
}

QString PlaybackEngine::subtitlePosition() const
{
    char *value = mpv_get_property_string(m_mpv, "sub-pos");
    const QString out = value ? QString::fromUtf8(value) : QString();
    mpv_free(value);
    return out;
}

void PlaybackEngine::setFill(bool fill)
{
    if (m_fill == fill)
        return;
    m_fill = fill;
    setDoubleAsync("panscan", fill ? 1.0 : 0.0);
    emit fillChanged();
}

void PlaybackEngine::setStatus(ItemStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit itemStatusChanged(m_item, status);
    updateTimeControl();
}

void PlaybackEngine::updateTimeControl()
{
    const TimeControl now = timeControl();
    if (now == m_lastControl)
        return;
    m_lastControl = now;
    emit timeControlChanged(now);
}

void PlaybackEngine::drainEvents()
{
    m_core->drained();
    QPointer<PlaybackEngine> self(this);
    while (self) {
        mpv_event *event = mpv_wait_event(m_mpv, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handle(*event);
    }
}

void PlaybackEngine::handle(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_COMMAND_REPLY: {
        const quint64 kind = event.reply_userdata & replyMask;
        const int number = int(event.reply_userdata & ~replyMask);
        if (kind == loadReply && number == m_item) {
            const auto *reply = static_cast<const mpv_event_command *>(event.data);
            if (event.error < 0) {
                m_failure = QString::fromUtf8(mpv_error_string(event.error));
                setStatus(ItemStatus::failed);
            } else if (reply) {
                m_entry = nodeInt(mapValue(reply->result, "playlist_entry_id"), -1);
                m_started = m_entry >= 0 && m_entry == m_lastStarted;
            }
        } else if (kind == seekReply && event.error < 0 && m_seeksInFlight.removeOne(number)) {
            emit seekFinished(number);
        }
        break;
    }
    case MPV_EVENT_START_FILE: {
        const auto *start = static_cast<const mpv_event_start_file *>(event.data);
        if (!start)
            break;
        m_lastStarted = start->playlist_entry_id;
        if (m_item && start->playlist_entry_id == m_entry) {
            m_started = true;
            m_fileLoaded = false;
        }
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        // Only the file of the current load: an older one still loading reports nothing.
        if (m_item && m_started && m_status == ItemStatus::unknown) {
            m_fileLoaded = true;
            // Values that changed while the file opened may have been reported before this event
            // (and set aside as the previous file's): ask for them once more.
            for (const char *name : {"track-list", "sid", "aid", "duration", "seekable", "time-pos",
                                     "demuxer-cache-state", "eof-reached"}) {
                const bool isNode = !std::strcmp(name, "track-list") || !std::strcmp(name, "sid")
                                    || !std::strcmp(name, "aid") || !std::strcmp(name, "demuxer-cache-state");
                const bool isFlag = !std::strcmp(name, "seekable") || !std::strcmp(name, "eof-reached");
                mpv_get_property_async(m_mpv, propertyReply | quint64(m_item), name,
                                       isNode ? MPV_FORMAT_NODE : isFlag ? MPV_FORMAT_FLAG : MPV_FORMAT_DOUBLE);
            }
        }
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        const auto *prop = static_cast<const mpv_event_property *>(event.data);
        if (event.error >= 0 && int(event.reply_userdata & ~replyMask) == m_item && prop)
            handleProperty(prop->name, prop->format, prop->data);
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        if (!m_item || !m_fileLoaded)
            break;
        if (m_status == ItemStatus::unknown) {
            setStatus(ItemStatus::ready);
        } else {
            const QList<int> done = m_seeksInFlight;
            m_seeksInFlight.clear();
            for (int id : done)
                emit seekFinished(id);
        }
        updateTimeControl();
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        if (!end || end->playlist_entry_id != m_entry || !m_item)
            break;
        if (end->reason == MPV_END_FILE_REASON_ERROR
            || (end->reason == MPV_END_FILE_REASON_EOF && m_status != ItemStatus::ready)) {
            m_failure = QString::fromUtf8(mpv_error_string(end->error));
            m_fileLoaded = false;
            setStatus(ItemStatus::failed);
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *prop = static_cast<const mpv_event_property *>(event.data);
        handleProperty(prop->name, prop->format, prop->data);
        break;
    }
    default:
        break;
    }
}

void PlaybackEngine::handleProperty(const char *name, int format, void *data)
{
    const auto flag = [&] { return format == MPV_FORMAT_FLAG && *static_cast<int *>(data) != 0; };
    const auto number = [&] { return format == MPV_FORMAT_DOUBLE ? *static_cast<double *>(data) : qQNaN(); };
    const mpv_node *node = format == MPV_FORMAT_NODE ? static_cast<const mpv_node *>(data) : nullptr;
    // Until the current load's file is open, values describe the previous one.
    const bool current = m_item && m_fileLoaded;

    if (!std::strcmp(name, "pause")) {
        m_pause = flag();
    } else if (!std::strcmp(name, "paused-for-cache")) {
        m_pausedForCache = flag();
    } else if (!std::strcmp(name, "core-idle")) {
        m_coreIdle = flag();
    } else if (!std::strcmp(name, "mute")) {
        m_muted = flag();
    } else if (!std::strcmp(name, "eof-reached")) {
        const bool eof = current && flag();
        if (eof != m_eof) {
            m_eof = eof;
            if (eof && m_status == ItemStatus::ready)
                emit itemEnded(m_item);
        }
    } else if (!std::strcmp(name, "seekable")) {
        m_seekable = current && flag();
    } else if (!std::strcmp(name, "time-pos")) {
        const double t = current ? number() : qQNaN();
        if (!(std::isnan(t) && std::isnan(m_time)) && t != m_time) {
            m_time = t;
            emit timeChanged();
        }
    } else if (!std::strcmp(name, "duration")) {
        const double d = current ? number() : qQNaN();
        if (!(std::isnan(d) && std::isnan(m_duration)) && d != m_duration) {
            m_duration = d;
            emit durationChanged();
        }
    } else if (!std::strcmp(name, "track-list")) {
        QList<MediaTrack> subs;
        QList<MediaTrack> audios;
        if (current && node && node->format == MPV_FORMAT_NODE_ARRAY) {
            for (int i = 0; i < node->u.list->num; ++i) {
                const mpv_node &t = node->u.list->values[i];
                const QString type = nodeString(mapValue(t, "type"));
                if (type != QLatin1String("sub") && type != QLatin1String("audio"))
                    continue;
                MediaTrack track;
                track.id = int(nodeInt(mapValue(t, "id")));
                track.language = nodeString(mapValue(t, "lang"));
                track.title = nodeString(mapValue(t, "title"));
                track.isDefault = nodeFlag(mapValue(t, "default"));
                // The attached side file is the one that came with this item: its default, and
                // with no name of its own (mpv names it after the file, which is only our storage
                // name).
                if (!m_subtitleFile.isEmpty() && nodeFlag(mapValue(t, "external"))
                    && nodeString(mapValue(t, "external-filename")) == m_subtitleFile) {
                    track.isDefault = true;
                    track.title.clear();
                }
                (type == QLatin1String("sub") ? subs : audios) << track;
            }
        }
        if (subs != m_subtitles || audios != m_audios) {
            m_subtitles = subs;
            m_audios = audios;
            emit tracksChanged(m_item);
        }
    } else if (!std::strcmp(name, "sid") || !std::strcmp(name, "aid")) {
        const int id = current ? int(nodeInt(node)) : 0;
        int &slot = name[0] == 's' ? m_sid : m_aid;
        if (slot != id) {
            slot = id;
            emit selectionChanged();
        }
    } else if (!std::strcmp(name, "demuxer-cache-state")) {
        QList<TimeRange> ranges;
        if (current && node) {
            const mpv_node *list = mapValue(*node, "seekable-ranges");
            if (list && list->format == MPV_FORMAT_NODE_ARRAY) {
                for (int i = 0; i < list->u.list->num; ++i) {
                    const mpv_node &r = list->u.list->values[i];
                    ranges << TimeRange{nodeDouble(mapValue(r, "start")), nodeDouble(mapValue(r, "end"))};
                }
            }
        }
        if (ranges != m_loaded) {
            m_loaded = ranges;
            emit loadedRangesChanged();
        }
    }
    updateTimeControl();
}

} // namespace mirvelta
