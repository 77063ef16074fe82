// Loading the home catalogue, the collection shelves and the browse catalogue.
#include "Library.h"

namespace mirvelta {

// ---- catalogue loading ----

QCoro::Task<void> Library::refresh()
{
    // A second call returns at once and does not wait for the load under way. The flag is set
    // before the first co_await, so no other call can slip in between.
    if (m_loadingCatalog)
        co_return;
    m_loadingCatalog = true;
    setCatalogError(std::nullopt);

    // The library can be destroyed while the reply is awaited. This guard lives in the coroutine
    // frame, so it is tested before any member is touched again.
    QPointer<Library> self(this);
    std::optional<Catalog> reply;
    std::exception_ptr error;
    try {
        reply = co_await m_api->catalog(false);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;

    if (reply) {
        setCatalog(*reply);
        setCatalogRefreshed(true);
        // Must follow setCatalog, because the badges compare the markers of the catalogue now
        // held.
        refreshNewEpisodeBadges();
        try {
            m_settings.setValue(QLatin1String(kRecentCatalogKey), reply->encode());
        } catch (const std::exception &) {
            // nothing is written; the previous copy stays
        }
        // Detached, so the refresh ends without waiting for the shelves.
        if (!m_collectionsLoaded)
            detach(loadCollectionsLater(self));
    } else if (!isCancellation(error)) {
        // The cached or earlier catalogue stays on screen.
        setCatalogError(Persian::message(error));
    }
    m_loadingCatalog = false;
}

QCoro::Task<void> Library::loadCollectionsLater(QPointer<Library> self)
{
    if (self)
        co_await self->loadCollections(false);
}

QCoro::Task<void> Library::loadCollections(bool force)
{
    if (m_loadingCollections)
        co_return;
    // `force` skips only this test; a load already running still wins.
    if (!force && m_collectionsLoaded)
        co_return;
    m_loadingCollections = true;

    QPointer<Library> self(this);
    std::optional<QList<CollectionShelf>> shelves;
    try {
        shelves = co_await m_api->collections();
    } catch (...) {
        // Silent: the next successful refresh starts another load.
    }
    if (!self)
        co_return;
    if (shelves) {
        setCollections(*shelves);
        // Set on success alone, so an empty reply counts as loaded and a failure leaves the next
        // refresh free to try again.
        m_collectionsLoaded = true;
    }
    m_loadingCollections = false;
}

QCoro::Task<void> Library::loadBrowse()
{
    // An unset time means no load has succeeded yet. The time is stored only on success, so a
    // failed load can be retried at once.
    if (m_lastBrowseRefresh && clock().monotonicMs() - *m_lastBrowseRefresh < kBrowseFreshMs)
        co_return;
    if (m_browseRequest.isRunning()) {
        // The caller that started the load applies its outcome.
        try {
            co_await m_browseRequest.run({});
        } catch (...) {
        }
        co_return;
    }
    setBrowseError(std::nullopt);

    QPointer<Library> self(this);
    // The lambda captures the client pointer, not `this`, so starting the request needs no library
    // member.
    Companion *api = m_api;
    std::optional<Catalog> reply;
    std::exception_ptr error;
    try {
        reply = co_await m_browseRequest.run([api] { return api->catalog(true); });
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (reply) {
        setBrowse(*reply);
        m_lastBrowseRefresh = clock().monotonicMs();
        refreshNewEpisodeBadges();
    } else if (!isCancellation(error)) {
        setBrowseError(Persian::message(error));
    }
    m_browseRequest.reset();
}

} // namespace mirvelta
