/*
 * Runs a coroutine that alternates refreshes with cancellable sleeps; a held token marks the loop
 * as running. Completing the view, or setting a library after that, starts it, and stop or the
 * destructor cancels the token.
 */
#include "RefreshLoop.h"

#include "Library.h"

namespace mirvelta {

RefreshLoop::RefreshLoop(QObject *parent) : QObject(parent) {}

RefreshLoop::~RefreshLoop()
{
    if (m_token)
        m_token->cancel();
}

void RefreshLoop::setLibrary(Library *library)
{
    if (m_library == library)
        return;
    // start does nothing while a token is held, and the old coroutine keeps using the old library,
    // so it is cancelled first.
    stop();
    m_library = library;
    emit libraryChanged();
    if (m_complete)
        start();
}

void RefreshLoop::setControlState(ControlState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit controlStateChanged();
}

void RefreshLoop::componentComplete()
{
    m_complete = true;
    start();
}

void RefreshLoop::start()
{
    if (m_token || !m_library)
        return;
    m_token = CancelToken();
    emit runningChanged();
    detach(run(QPointer<RefreshLoop>(this), m_library, *m_token));
}

void RefreshLoop::stop()
{
    if (!m_token)
        return;
    m_token->cancel();
    m_token.reset();
    emit runningChanged();
}

// Static with guarded pointers, because the coroutine can outlive the loop object: both pointers
// are checked again after each await before they are used.
QCoro::Task<void> RefreshLoop::run(QPointer<RefreshLoop> self, QPointer<Library> library, CancelToken token)
{
    if (!library)
        co_return;
    co_await library->refresh();
    while (!token.isCancelled() && self && library) {
        const qint64 interval = library->catalogRefreshed() ? kAfterSuccessMs : kUntilFirstSuccessMs;
        try {
            co_await self->clock().sleep(interval, token);
        } catch (const Cancelled &) {
            co_return;
        }
        if (token.isCancelled() || !self || !library)
            co_return;
        // Only a window in the background skips, and only once the catalogue is fresh.
        if (self->m_state == ControlState::Inactive && library->catalogRefreshed())
            continue;
        co_await library->refresh();
    }
}

} // namespace mirvelta
