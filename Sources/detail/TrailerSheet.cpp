/*
 * Drives one trailer from address to playback. start() launches resolve(), which awaits the stream
 * and hands it to play(); play() builds a PlaybackEngine and moves the phase on to playing. Errors
 * along this path end in fail(), apart from cancellation, which is dropped. m_engine is set just
 * while there is something to play, so the readers and controls test it first. close() is final:
 * it cancels the token that resolve() checks and bars a later start().
 */
#include "TrailerSheet.h"

#include "Errors.h"
#include "Persian.h"

#include <cmath>

namespace mirvelta {

namespace {
const QString kHeaderPrefix = QStringLiteral("تریلر · ");
}

TrailerSheet::TrailerSheet(QObject *parent) : QObject(parent) {}

TrailerSheet::~TrailerSheet() { close(); }

void TrailerSheet::setLibraryObject(QObject *object)
{
    // An object of another type casts to null, which clears the library just as passing null does.
    auto *library = qobject_cast<Library *>(object);
    if (library == m_library)
        return;
    m_library = library;
    emit libraryChanged();
}

void TrailerSheet::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
}

void TrailerSheet::setTrailerURL(const QString &url)
{
    if (url == m_trailerURL)
        return;
    m_trailerURL = url;
    emit trailerURLChanged();
}

QString TrailerSheet::header() const { return kHeaderPrefix + Persian::asciiDigits(m_title); }

QString TrailerSheet::phase() const
{
    switch (m_phase) {
    case Phase::playing:
        return QStringLiteral("playing");
    case Phase::failed:
        return QStringLiteral("failed");
    case Phase::resolving:
        break;
    }
    return QStringLiteral("resolving");
}

double TrailerSheet::position() const
{
    // NaN stands in for a missing engine, so that case and a non-finite time share the one
    // fallback to 0.
    const double t = m_engine ? m_engine->time() : qQNaN();
    return std::isfinite(t) ? t : 0;
}

double TrailerSheet::duration() const
{
    const double d = m_engine ? m_engine->duration() : qQNaN();
    return std::isfinite(d) ? d : 0;
}

QVariantList TrailerSheet::buffered() const
{
    QVariantList out;
    if (!m_engine)
        return out;
    for (const TimeRange &range : m_engine->loadedRanges())
        out.append(QVariantMap{{QStringLiteral("start"), range.start}, {QStringLiteral("end"), range.end}});
    return out;
}

void TrailerSheet::start()
{
    if (m_started || m_closed)
        return;
    // Set before the library check, so a start that fails for want of a library also counts as the
    // one start. The address is read here once; setting trailerURL afterwards resolves nothing
    // anew.
    m_started = true;
    if (!m_library) {
        fail(Persian::message(std::make_exception_ptr(MirveltaError::response())));
        return;
    }
    detach(resolve(QPointer<TrailerSheet>(this), QPointer<Companion>(m_library->api()), m_trailerURL, m_token));
}

// Static, with its arguments held by value in the coroutine's frame, so the sheet may be destroyed
// while the request is pending. After the await, the sheet is reached through the guarded pointer
// alone.
QCoro::Task<void> TrailerSheet::resolve(QPointer<TrailerSheet> self, QPointer<Companion> api, QString address,
                                        CancelToken token)
{
    std::optional<TrailerStream> stream;
    std::exception_ptr error;
    try {
        if (!api)
            throw Cancelled();
        stream = co_await api->trailerStream(address);
    } catch (...) {
        // Kept rather than handled on the spot, so the check for a closed sheet below covers
        // success and failure alike.
        error = std::current_exception();
    }
    // A sheet that went in the meantime takes neither the stream nor the failure.
    if (!self || token.isCancelled())
        co_return;
    if (error) {
        // Rethrown to sort it by type: a cancellation ends quietly with the phase unchanged, while
        // other errors reach fail() as text.
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled &) {
            co_return;
        } catch (...) {
        }
        self->fail(Persian::message(error));
        co_return;
    }
    self->play(stream->url, stream->cookies);
}

void TrailerSheet::play(const QUrl &url, const QList<QNetworkCookie> &cookies)
{
    auto *engine = new PlaybackEngine(this);
    connect(engine, &PlaybackEngine::itemStatusChanged, this, [this](int item, PlaybackEngine::ItemStatus status) {
        // The stream itself failed: mpv's own text means nothing to the user.
        if (item == m_item && status == PlaybackEngine::ItemStatus::failed)
            fail(Persian::message(std::make_exception_ptr(URLError(URLError::Code::resourceUnavailable))));
    });
    for (auto signal : {&PlaybackEngine::timeChanged, &PlaybackEngine::durationChanged,
                        &PlaybackEngine::loadedRangesChanged})
        connect(engine, signal, this, &TrailerSheet::playbackChanged);
    connect(engine, &PlaybackEngine::timeControlChanged, this, &TrailerSheet::playbackChanged);
    // The signals are connected before open(), and m_engine is set after it returns. If open()
    // throws, the view has never been given this engine, so it can be deleted at once, and fail()
    // finds no engine to wind down.
    try {
        m_item = engine->open(url, cookies);
    } catch (...) {
        delete engine;
        fail(Persian::message(std::current_exception()));
        return;
    }
    m_engine = engine;
    m_engine->play(1);
    m_phase = Phase::playing;
    emit phaseChanged();
    emit playbackChanged();
}

void TrailerSheet::fail(const QString &text)
{
    if (m_engine) {
        m_engine->pause();
        m_engine->clear();
        m_engine->deleteLater();
        m_engine = nullptr;
    }
    // Phase and text are both in place before the signal, because phase, failure and engine all
    // notify through phaseChanged.
    m_phase = Phase::failed;
    m_failure = text;
    emit phaseChanged();
    emit playbackChanged();
}

void TrailerSheet::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_token.cancel();
    if (PlaybackEngine *engine = m_engine) {
        // Cleared before the engine is paused and emptied, so a signal raised by those calls
        // already finds no engine behind the sheet's properties.
        m_engine = nullptr;
        engine->pause();
        engine->clear();
        disconnect(engine, nullptr, this, nullptr);
        emit phaseChanged();
        // The view lets go of it first; its core then goes off the main thread.
        engine->deleteLater();
    }
}

void TrailerSheet::togglePlay()
{
    if (!m_engine)
        return;
    if (m_engine->isPaused())
        m_engine->play(1);
    else
        m_engine->pause();
    emit playbackChanged();
}

void TrailerSheet::seek(double seconds)
{
    // A target before the start is raised to 0, so -5 seeks to 0; NaN and infinity are ignored.
    if (m_engine && std::isfinite(seconds))
        m_engine->seek(std::max(0.0, seconds), true);
}

} // namespace mirvelta
