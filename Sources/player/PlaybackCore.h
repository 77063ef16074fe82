#pragma once
// The libmpv core an engine drives and a video layer renders, shared by both so that neither
// outlives it: the render context must be freed (on the render thread) before the core goes, and
// the core is destroyed off the main thread, where its shutdown may take a moment.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <mutex>

struct mpv_handle;

namespace mirvelta {

class PlaybackCore {
public:
    explicit PlaybackCore(mpv_handle *handle);
    ~PlaybackCore();
    PlaybackCore(const PlaybackCore &) = delete;
    PlaybackCore &operator=(const PlaybackCore &) = delete;

    mpv_handle *handle() const { return m_handle; }

    // The wakeup callback posts to `target` (queued) until detach() runs; it coalesces wakeups so
    // that one drain runs for a burst of events.
    void attach(QObject *target, const char *method);
    void detach();
    // The drain has started: the next wakeup posts again.
    void drained() { m_scheduled.store(false); }

private:
    static void wakeup(void *self);
    mpv_handle *m_handle;
    std::mutex m_lock;
    QObject *m_target = nullptr;
    const char *m_method = nullptr;
    std::atomic<bool> m_scheduled{false};
};

} // namespace mirvelta
