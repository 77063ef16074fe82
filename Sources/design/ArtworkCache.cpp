#include "ArtworkCache.h"

#include "JpegThumbnail.h"
#include "MemoryNetworkCache.h"
#include "Net.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QImageReader>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>

#include <cmath>
#include <malloc.h>
#include <deque>
#include <map>

namespace mirvelta::ArtworkCache {

namespace {

QNetworkRequest imageRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // An https image may move to another https address, never to a plain one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    Trust::apply(request);
    return request;
}

QNetworkAccessManager *makeSession()
{
    auto *manager = new QNetworkAccessManager(QCoreApplication::instance());
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    manager->setCache(new MemoryNetworkCache(urlCacheCapacity, manager));
    return manager;
}

struct Received {
    int status = 0;
    QString mimeType; // lower case, without parameters; empty when none was sent
    QByteArray body;
};

// One GET through the core's exchange, received whole but never up to the body limit: the
// transfer is aborted as soon as the declared length or the bytes received reach it, and after
// requestTimeoutMs with nothing received. Nothing on any failure.
QCoro::Task<std::optional<Received>> receive(QNetworkAccessManager *manager, QNetworkRequest request,
                                             CancelToken token)
{
    if (token.isCancelled() || !manager)
        co_return std::nullopt;
    SendOptions options;
    options.token = token;
    options.maxBody = bodyLimit - 1;
    options.idleTimeoutMs = requestTimeoutMs;
    HttpReply reply;
    try {
        reply = co_await send(manager, std::move(request), options);
    } catch (...) {
        co_return std::nullopt;
    }
    Received out;
    out.status = reply.status;
    out.body = std::move(reply.body);
    QString type = QString::fromLatin1(reply.header("Content-Type"));
    const auto semicolon = type.indexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        type.truncate(semicolon);
    out.mimeType = type.trimmed().toLower();
    co_return out;
}

bool usableBody(const QByteArray &body) { return !body.isEmpty() && body.size() < bodyLimit; }

// The loads of one session to one host that hold a body: receiving it, waiting for a decode
// thread, or decoding it. A load takes a slot before its request and gives it back once decoded,
// so bodies cannot pile up behind slow decodes however many cards ask at once. Slots are handed
// out first come, first served. Main thread.
class LoadGate {
public:
    explicit LoadGate(int width) : m_free(width) {}

    // True with a slot held (give it back with release); false when `token` fired first.
    QCoro::Task<bool> acquire(CancelToken token)
    {
        if (token.isCancelled())
            co_return false;
        if (m_free > 0 && m_waiters.empty()) {
            --m_free;
            co_return true;
        }
        auto waiter = std::make_shared<Waiter>();
        m_waiters.push_back(waiter);
        const auto cancelWait = token.onCancel(&waiter->done, [waiter] {
            if (waiter->granted)
                return;
            waiter->cancelled = true;
            emit waiter->done.done();
        });
        if (!waiter->granted && !waiter->cancelled)
            co_await qCoro(&waiter->done, &SharedDone::done);
        QObject::disconnect(cancelWait);
        if (waiter->granted)
            co_return true;
        std::erase(m_waiters, waiter);
        co_return false;
    }

    void release()
    {
        while (!m_waiters.empty()) {
            const auto next = m_waiters.front();
            m_waiters.pop_front();
            if (next->cancelled)
                continue;
            // The slot passes straight to the next waiter, which resumes from the event loop.
            next->granted = true;
            emit next->done.done();
            return;
        }
        ++m_free;
    }

private:
    struct Waiter {
        SharedDone done;
        bool granted = false;
        bool cancelled = false;
    };
    int m_free;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
};

// One gate per session and host, as wide as that session's connections to one host may be.
LoadGate &gateFor(bool prominent, const QString &host)
{
    static std::map<std::pair<bool, QString>, std::unique_ptr<LoadGate>> gates;
    auto &gate = gates[{prominent, host}];
    if (!gate)
        gate = std::make_unique<LoadGate>(prominent ? prominentLoadsPerHost : ordinaryLoadsPerHost);
    return *gate;
}

QThreadPool &decodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(decodeThreadCount());
        return p;
    }();
    return *pool;
}

} // namespace

// --- Candidates ---

std::optional<QUrl> originalArtwork(const QUrl &url)
{
    if (!url.path().contains(QLatin1String("/wp-content/uploads/")))
        return std::nullopt;
    if (!url.isValid())
        return std::nullopt;
    static const QRegularExpression sizeSuffix(QStringLiteral("-[0-9]+x[0-9]+(?=\\.[A-Za-z]+$)"));
    const QString path = url.path();
    QString stripped = path;
    stripped.replace(sizeSuffix, QString());
    if (stripped == path)
        return std::nullopt;
    QUrl original = url;
    original.setPath(stripped);
    if (!original.isValid())
        return std::nullopt;
    return original;
}

std::optional<QUrl> catalogImage(const QUrl &url, bool fullSize, bool landscape)
{
    if (!filmSiteHosts().contains(url.host()))
        return std::nullopt;
    const auto original = originalArtwork(url);
    if (!original)
        return std::nullopt;
    QString name = original->path().section(QLatin1Char('/'), -1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z0-9]{27}$"));
    if (!identifier.match(name).hasMatch())
        return std::nullopt;
    const char *size = landscape ? (fullSize ? "original" : "w780") : (fullSize ? "w780" : "w500");
    const QUrl tmdb(QStringLiteral("https://%1/t/p/%2/%3.jpg").arg(tmdbImageHost(), QLatin1String(size), name),
                    QUrl::StrictMode);
    if (!tmdb.isValid())
        return std::nullopt;
    return tmdb;
}

Choices choices(const std::optional<QUrl> &url, const std::optional<QUrl> &fallback, bool fullSize, bool landscape)
{
    Choices out;
    if (url) {
        if (auto tmdb = catalogImage(*url, fullSize, landscape))
            out.sharp.append(*tmdb);
        if (auto original = originalArtwork(*url))
            out.sharp.append(*original);
        out.fast.append(*url);
    }
    if (fallback && (!url || *fallback != *url))
        out.fast.append(*fallback);
    return out;
}

QString cacheKey(int maxPixels, const QUrl &url)
{
    return QString::number(maxPixels) + QLatin1Char('|') + QString::fromUtf8(url.toEncoded());
}

int bannerWidth(double width)
{
    if (!std::isfinite(width))
        return 960;
    // Clamp before scaling so that huge widths cannot overflow the integer step count.
    const double scaled = std::clamp(width, 0.0, 1.0e6) * 1.4;
    const int steps = int(std::ceil(scaled / 160.0));
    return std::clamp(steps * 160, 960, 2240);
}

// --- Fetching ---

namespace {
QPointer<QNetworkAccessManager> g_ordinaryOverride;
QPointer<QNetworkAccessManager> g_prominentOverride;
QPointer<QNetworkAccessManager> g_ordinary;
QPointer<QNetworkAccessManager> g_prominent;

// The sessions hang off the application object, but end first thing in its destructor: left to its
// deletion of children, their network thread would close its TLS connections after Qt's TLS
// backend had gone with the application.
void endSessions()
{
    delete g_ordinary;
    delete g_prominent;
}

QNetworkAccessManager *sessionIn(QPointer<QNetworkAccessManager> &slot)
{
    if (!slot) {
        static const bool ending = (qAddPostRoutine(endSessions), true);
        Q_UNUSED(ending)
        slot = makeSession();
    }
    return slot;
}
} // namespace

QNetworkAccessManager *session()
{
    if (g_ordinaryOverride)
        return g_ordinaryOverride;
    return sessionIn(g_ordinary);
}

QNetworkAccessManager *featureSession()
{
    if (g_prominentOverride)
        return g_prominentOverride;
    return sessionIn(g_prominent);
}

void useSessions(QNetworkAccessManager *ordinary, QNetworkAccessManager *prominent)
{
    g_ordinaryOverride = ordinary;
    g_prominentOverride = prominent;
}

QCoro::Task<std::optional<QByteArray>> fetchImageData(QUrl url, QNetworkAccessManager *directSession, CancelToken token)
{
    // The direct session may go while the proxy is awaited (its owner closing): it is read again
    // only through this guard.
    const QPointer<QNetworkAccessManager> direct(directSession);
    if (const auto config = proxyConfig()) {
        if (const auto proxied = proxyURL(url, config->base)) {
            // Any failure of the proxy falls through to the direct request. Its answer is taken
            // as it stands: a redirect would carry the account's cookie store to wherever it points.
            QNetworkRequest request = imageRequest(*proxied);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            const auto reply = co_await receive(config->session, std::move(request), token);
            if (reply && reply->status == 200 && reply->mimeType.startsWith(QLatin1String("image/"))
                && !reply->mimeType.contains(QLatin1String("svg")) && usableBody(reply->body))
                co_return reply->body;
        }
    }
    if (token.isCancelled())
        co_return std::nullopt;
    // Only https goes out directly: the proxy is our own origin, an outside host is not.
    if (url.scheme() != QLatin1String("https") || !direct)
        co_return std::nullopt;
    const auto reply = co_await receive(direct, imageRequest(url), token);
    if (reply && reply->status == 200 && usableBody(reply->body))
        co_return reply->body;
    co_return std::nullopt;
}

// --- Decoding ---

namespace {
// The orientation a reader would apply on its own: mirror and flip first, then the quarter turn.
QImage oriented(QImage image, QImageIOHandler::Transformations transformation)
{
    if (transformation == QImageIOHandler::TransformationNone)
        return image;
    if (transformation == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = std::move(image).mirrored(transformation.testFlag(QImageIOHandler::TransformationMirror),
                                      transformation.testFlag(QImageIOHandler::TransformationFlip));
    if (transformation.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}
} // namespace

std::optional<QImage> decodeThumbnail(const QByteArray &bytes, int maxPixels)
{
    if (bytes.isEmpty() || maxPixels < 1)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty())
        return std::nullopt;
    const int longer = qMax(declared.width(), declared.height());
    QSize target = declared;
    if (longer > maxPixels) {
        const double factor = double(maxPixels) / longer;
        target = QSize(qBound(1, int(std::lround(declared.width() * factor)), maxPixels),
                       qBound(1, int(std::lround(declared.height() * factor)), maxPixels));
        // JPEG scales while decoding (a fraction of the DCT), so the full size is never held.
        // Other readers that take a scaled size decode whole first, so they count as whole.
        const QByteArray format = reader.format();
        if (format == "jpeg" || format == "jpg") {
            // A colour JPEG goes straight to the target size; anything that path does not take
            // (greyscale, CMYK, broken data) is left to the reader.
            if (auto direct = decodeJpegScaled(bytes, target))
                return oriented(std::move(*direct), reader.transformation());
            reader.setScaledSize(target);
        }
        else if (qint64(declared.width()) * declared.height() * 4 > fullDecodeLimit)
            // This format decodes only at full size, and that size is too large to hold.
            return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // The orientation was applied after the size was read: a quarter turn swaps the sides.
    const QSize expected = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? target.transposed()
                                                                                                    : target;
    if (image.size() != expected)
        image = image.scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

int decodeThreadCount() { return qMax(2, QThread::idealThreadCount()); }

QCoro::Task<std::optional<QImage>> decodeDetached(QByteArray bytes, int maxPixels)
{
    auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
    QFuture<std::optional<QImage>> future = promise->future();
    promise->start();
    decodePool().start([promise, bytes = std::move(bytes), maxPixels] {
        promise->addResult(decodeThumbnail(bytes, maxPixels));
        promise->finish();
    });
    co_return co_await future;
}

// --- Loading ---

QCoro::Task<std::optional<QImage>> image(QList<QUrl> candidates, int maxPixels, bool prominent, Acceptance accepts,
                                         CancelToken token)
{
    // Held weakly: a session that goes between two candidates is not used again.
    const QPointer<QNetworkAccessManager> direct = prominent ? featureSession() : session();
    for (const QUrl &candidate : candidates) {
        if (candidate.scheme() != QLatin1String("https"))
            continue;
        const QString key = cacheKey(maxPixels, candidate);
        if (const auto hit = images().object(key)) {
            if (!accepts || accepts(*hit))
                co_return hit;
            continue;
        }
        if (token.isCancelled())
            continue;
        LoadGate &gate = gateFor(prominent, candidate.host());
        const bool admitted = co_await gate.acquire(token);
        if (!admitted)
            continue;
        std::optional<QImage> decoded;
        auto bytes = co_await fetchImageData(candidate, direct, token);
        // The body goes with the decode and is freed on its thread as soon as the thumbnail is
        // made, not when this resumes on the busy main thread.
        if (bytes)
            decoded = co_await decodeDetached(std::move(*bytes), maxPixels);
        gate.release();
        if (!decoded)
            continue;
        if (token.isCancelled())
            continue;
        // Stored before the test, so a refused image is refused again from the cache.
        images().insert(key, *decoded);
        if (!accepts || accepts(*decoded))
            co_return decoded;
    }
    co_return std::nullopt;
}

std::optional<QImage> cached(const QList<QUrl> &candidates, int maxPixels)
{
    for (const QUrl &candidate : candidates)
        if (auto hit = images().object(cacheKey(maxPixels, candidate)))
            return hit;
    return std::nullopt;
}

// --- The cache ---

void ImageCache::insert(const QString &key, const QImage &image)
{
    QMutexLocker lock(&m_lock);
    m_cache.insert(key, new QImage(image), costOf(image));
}

std::optional<QImage> ImageCache::object(const QString &key)
{
    QMutexLocker lock(&m_lock);
    if (QImage *hit = m_cache.object(key))
        return *hit;
    return std::nullopt;
}

bool ImageCache::contains(const QString &key) const
{
    QMutexLocker lock(&m_lock);
    return m_cache.contains(key);
}

qsizetype ImageCache::totalCost() const
{
    QMutexLocker lock(&m_lock);
    return m_cache.totalCost();
}

qsizetype ImageCache::costLimit() const
{
    QMutexLocker lock(&m_lock);
    return m_cache.maxCost();
}

void ImageCache::setCostLimit(qsizetype limit)
{
    QMutexLocker lock(&m_lock);
    m_cache.setMaxCost(limit);
}

qsizetype ImageCache::count() const
{
    QMutexLocker lock(&m_lock);
    return m_cache.count();
}

void ImageCache::clear()
{
    QMutexLocker lock(&m_lock);
    m_cache.clear();
}

ImageCache &images()
{
    // The cached thumbnails are made on the decode threads and freed on the main thread, long
    // after and out of order, among bodies and decode buffers that come and go. glibc raises its
    // mapping threshold to the largest block freed so far, after which all of these share the
    // per-thread heaps, and the free space left between them stays resident. A fixed threshold
    // gives every block of a megabyte or more a mapping of its own, returned the moment it is freed.
    static const bool mapped = [] {
        return mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
    }();
    Q_UNUSED(mapped)
    static ImageCache cache(imageCostLimit);
    return cache;
}

} // namespace mirvelta::ArtworkCache
