/*
 * Turns a local file URL into a small decoded image for a view. A changed URL or the end of
 * component creation leads to restart, which either clears the picture or starts the keyed task.
 * That task answers from the shared cache, or has a pool thread read and decode the file and then
 * caches and shows the result. The pool job works on its own copy of the path and never touches
 * the cache or the loader.
 */
#include "LocalPoster.h"

#include "ArtworkCache.h"

#include <QFile>
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>

namespace mirvelta {

namespace LocalPosterCache {

QCache<QString, QImage> &images()
{
    static QCache<QString, QImage> cache(capacity);
    return cache;
}

QCoro::Task<std::optional<QImage>> decodeFile(QString path)
{
    // Shared because QPromise can only be moved, while the pool takes its job as a copyable
    // std::function.
    auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
    QFuture<std::optional<QImage>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        std::optional<QImage> image;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            image = ArtworkCache::decodeThumbnail(file.readAll(), thumbnailPixels);
        // A file that does not open still yields a result, an empty optional, so the awaiting
        // coroutine is always given a value to resume with.
        promise->addResult(image);
        promise->finish();
    });
    co_return co_await future;
}

} // namespace LocalPosterCache

LocalPosterLoader::LocalPosterLoader(QObject *parent) : QObject(parent) {}
LocalPosterLoader::~LocalPosterLoader() { m_task.cancel(); }

void LocalPosterLoader::setLocalUrl(const QUrl &url)
{
    if (m_url == url)
        return;
    m_url = url;
    emit localUrlChanged();
    restart();
}

void LocalPosterLoader::componentComplete()
{
    m_complete = true;
    restart();
}

void LocalPosterLoader::restart()
{
    if (!m_complete)
        return;
    const QString path = m_url.isLocalFile() ? m_url.toLocalFile() : QString();
    if (path.isEmpty()) {
        // Cancelled before clearing, so a load still under way cannot bring the old picture back.
        m_task.cancel();
        setImage(QImage());
        return;
    }
    // The coroutine can outlive the loader, so it holds a guarded pointer that turns null on
    // destruction.
    QPointer<LocalPosterLoader> self(this);
    m_task.restart(path, [self, path](CancelToken token) { return run(self, path, token); });
}

void LocalPosterLoader::setImage(const QImage &image)
{
    // Equal cache keys mean the same shared pixels. Null images are tested apart, so clearing an
    // already empty loader emits nothing.
    if (image.cacheKey() == m_image.cacheKey() || (image.isNull() && m_image.isNull()))
        return;
    m_image = image;
    emit imageChanged();
}

QCoro::Task<void> LocalPosterLoader::run(QPointer<LocalPosterLoader> self, QString path, CancelToken token)
{
    // The cache owns the image behind this pointer; it is copied at once, before a later insert
    // could evict it.
    if (QImage *hit = LocalPosterCache::images().object(path)) {
        if (self)
            self->setImage(*hit);
        co_return;
    }
    const std::optional<QImage> decoded = co_await LocalPosterCache::decodeFile(path);
    // The view left the page or moved to another file meanwhile.
    if (token.isCancelled() || !self || !decoded)
        co_return;
    // The cache takes ownership of the new image and drops the least recently used ones beyond its
    // capacity.
    LocalPosterCache::images().insert(path, new QImage(*decoded));
    self->setImage(*decoded);
}

} // namespace mirvelta
