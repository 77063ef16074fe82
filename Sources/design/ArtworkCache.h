#pragma once
// Every remote poster, backdrop, still and banner picture goes through here: sharper candidate
// URLs, the service's image proxy first and a direct request second, bounded decoding off the main
// thread, and the one in-memory cache of decoded thumbnails. Nothing is written to disk.
#include "Async.h"
#include "ImageProxy.h"

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace mirvelta::ArtworkCache {

inline constexpr qsizetype imageCostLimit = 100'663'296; // 96 MiB of decoded pixels
inline constexpr qint64 bodyLimit = 16'777'216;          // bodies must be shorter than 16 MiB
inline constexpr qint64 urlCacheCapacity = 25'165'824;    // 24 MiB per artwork session
inline constexpr int requestTimeoutMs = 12'000;
// Loads in flight to one host (request, then decode), per session: ordinary artwork, prominent.
inline constexpr int ordinaryLoadsPerHost = 10;
inline constexpr int prominentLoadsPerHost = 4;
// The pixel limits of the views: ordinary artwork, full-size artwork, the banner backdrop.
inline constexpr int ordinaryPixels = 700;
inline constexpr int fullSizePixels = 1600;
inline constexpr int bannerPixels = 2560;

struct Choices {
    QList<QUrl> sharp; // best available resolution, preferred
    QList<QUrl> fast;  // the URLs themselves, which usually answer sooner
};

// Candidate lists for a record's URL and an optional fallback.
Choices choices(const std::optional<QUrl> &url, const std::optional<QUrl> &fallback, bool fullSize, bool landscape);

using Acceptance = std::function<bool(const QImage &)>;

// The first candidate whose image is accepted, from the cache or fetched, decoded and cached. Only
// https candidates are loaded. After `token` fires only cache hits can still be returned. Main
// thread.
QCoro::Task<std::optional<QImage>> image(QList<QUrl> candidates, int maxPixels, bool prominent,
                                         Acceptance accepts = {}, CancelToken token = CancelToken::none());

// The image of the first candidate, in list order, that has a cache entry; no network work.
std::optional<QImage> cached(const QList<QUrl> &candidates, int maxPixels);

// The pixel width a banner backdrop should have for a view `width` points wide: 960 to 2240 in
// steps of 160.
int bannerWidth(double width);

// "<pixel limit>|<absolute URL>".
QString cacheKey(int maxPixels, const QUrl &url);

// --- The building blocks (used by the views above, the tests and the benchmark) ---

// The full-size original of a resized upload (".../wp-content/uploads/...-300x450.jpg").
std::optional<QUrl> originalArtwork(const QUrl &url);
// The TMDB rendition of a film-site upload whose file name is a TMDB image identifier.
std::optional<QUrl> catalogImage(const QUrl &url, bool fullSize, bool landscape);

// The bytes of one image: through the proxy when it is configured and the host is allowed, else
// (or when that fails) directly on `directSession`. Absent on any failure. A transfer ends as soon
// as its declared or received length reaches the body limit, or after requestTimeoutMs without
// progress on the shared clock. Main thread.
QCoro::Task<std::optional<QByteArray>> fetchImageData(QUrl url, QNetworkAccessManager *directSession,
                                                      CancelToken token = CancelToken::none());

// A thumbnail whose longer side is at most `maxPixels` (never enlarged), orientation applied.
// JPEG is scaled while it is decoded, so a huge one is never held at full size (a colour one goes
// straight to the thumbnail's size); other formats are decoded whole only while that stays within
// fullDecodeLimit bytes of pixels. Any thread.
std::optional<QImage> decodeThumbnail(const QByteArray &bytes, int maxPixels);
inline constexpr qint64 fullDecodeLimit = 64 * 1024 * 1024;
// decodeThumbnail on a worker thread; the caller's thread resumes with the result.
QCoro::Task<std::optional<QImage>> decodeDetached(QByteArray bytes, int maxPixels);
// How many decodes run at once (the worker threads of decodeDetached).
int decodeThreadCount();

// The two artwork sessions: ordinary artwork, and prominent artwork (full-size pictures, banner).
QNetworkAccessManager *session();
QNetworkAccessManager *featureSession();
// Puts other sessions in their place (tests reach outside hosts on loopback through them); a null
// pointer restores the artwork session of that kind.
void useSessions(QNetworkAccessManager *ordinary, QNetworkAccessManager *prominent);

// The decoded-image cache: cost-limited by bytes per line × height, safe from any thread.
class ImageCache {
public:
    explicit ImageCache(qsizetype costLimit) : m_cache(costLimit) {}
    void insert(const QString &key, const QImage &image);
    std::optional<QImage> object(const QString &key);
    bool contains(const QString &key) const;
    qsizetype totalCost() const;
    qsizetype costLimit() const;
    void setCostLimit(qsizetype limit);
    qsizetype count() const;
    void clear();
    static qsizetype costOf(const QImage &image) { return qsizetype(image.bytesPerLine()) * image.height(); }

private:
    mutable QMutex m_lock;
    QCache<QString, QImage> m_cache;
};

ImageCache &images();

} // namespace mirvelta::ArtworkCache
