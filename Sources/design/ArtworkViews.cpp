/*
 * Turns artwork URLs into decoded pictures for QML and paints them. Both loaders share one
 * pattern: a keyed task launches two child coroutines around a shared Race, and each child stores
 * its image through a setter that emits a change signal. ArtworkLoader races sharp against fast
 * candidates for one picture, while FeatureArtworkLoader races a wide backdrop against the poster.
 * The coroutines are static and hold their loader through a QPointer, so after a wait they check
 * that it still exists and that their token is not cancelled before storing anything.
 * ArtworkPicture scales, blurs and clips whatever image it is given.
 */
#include "ArtworkViews.h"

#include "ArtworkCache.h"
#include "BackdropSource.h"
#include "Title.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <cmath>

namespace mirvelta {

namespace {
// An empty QUrl is how an unset property looks; the candidate builder expects an absent optional
// instead.
std::optional<QUrl> present(const QUrl &url)
{
    if (url.isEmpty())
        return std::nullopt;
    return url;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// ArtworkLoader

struct ArtworkLoader::Race {
    // Children still running. Each lowers this as it finishes, with or without an image, and the
    // one that reaches zero emits done.
    int pending = 2;
    // Set once a sharp picture has been shown, so that a fast one arriving later cannot replace
    // it.
    bool ended = false;
    SharedDone done;
    // One token per child, both derived from the task's token, so the fast load can be stopped
    // without touching the sharp one.
    CancelToken sharpToken;
    CancelToken fastToken;
};

ArtworkLoader::ArtworkLoader(QObject *parent) : QObject(parent) {}
ArtworkLoader::~ArtworkLoader() { m_task.cancel(); }

void ArtworkLoader::setUrl(const QUrl &url)
{
    if (m_url == url)
        return;
    m_url = url;
    emit urlChanged();
    restartIfKeyChanged();
}

// While a url is set the key is built from it alone, so a new fallback leaves the key unchanged
// and is read by the next load.
void ArtworkLoader::setFallback(const QUrl &url)
{
    if (m_fallback == url)
        return;
    m_fallback = url;
    emit fallbackChanged();
    restartIfKeyChanged();
}

// Not part of the key, and no load is started here: run reads the value when it begins. The same
// holds for landscape.
void ArtworkLoader::setFullSize(bool on)
{
    if (m_fullSize == on)
        return;
    m_fullSize = on;
    emit fullSizeChanged();
}

void ArtworkLoader::setLandscape(bool on)
{
    if (m_landscape == on)
        return;
    m_landscape = on;
    emit landscapeChanged();
}

// QML assigns properties one at a time. Waiting until all are set means the first load sees the
// final url, fallback, fullSize and landscape together.
void ArtworkLoader::componentComplete()
{
    m_complete = true;
    restartIfKeyChanged();
}

void ArtworkLoader::restartIfKeyChanged()
{
    if (!m_complete)
        return;
    // Keyed by the record's URL, or by the fallback without one (an absent key is a key too).
    const QString key = QString::fromUtf8((m_url.isEmpty() ? m_fallback : m_url).toEncoded());
    QPointer<ArtworkLoader> self(this);
    // The lambda is not a coroutine itself; it passes its capture by value into run, whose frame
    // then owns the pointer for as long as it is suspended.
    m_task.start(key, [self](CancelToken token) { return run(self, token); });
}

void ArtworkLoader::setPicture(const QImage &image, bool animated)
{
    // The same picture again (a cache hit answering a second time) changes nothing on screen.
    if (image.isNull() ? m_picture.isNull() : image.cacheKey() == m_picture.cacheKey())
        return;
    // Keeps the outgoing picture for the cross-fade. With A on screen, a new load's reset gives
    // previous A and no picture, a fast F gives previous null and picture F, and a sharp S gives
    // previous F and picture S.
    m_previous = m_picture;
    m_picture = image;
    m_animated = animated;
    emit pictureChanged();
}

// Clears the old picture, answers from the cache if possible, and otherwise lets the two children
// compete. It ends only after both have finished, so the task covers all of their work.
QCoro::Task<void> ArtworkLoader::run(QPointer<ArtworkLoader> self, CancelToken token)
{
    if (!self)
        co_return;
    self->setPicture(QImage(), false);
    const auto [sharp, fast] =
        ArtworkCache::choices(present(self->m_url), present(self->m_fallback), self->m_fullSize, self->m_landscape);
    const int limit = self->m_fullSize ? ArtworkCache::fullSizePixels : ArtworkCache::ordinaryPixels;
    const bool prominent = self->m_fullSize;

    // Sharp candidates lead the joined list, so a sharp entry is found before a fast one. A hit
    // from the fast list alone is shown, and the race still runs to improve on it.
    if (const auto hit = ArtworkCache::cached(sharp + fast, limit)) {
        self->setPicture(*hit, false);
        // The sharpest available picture is already on screen.
        if (ArtworkCache::cached(sharp, limit))
            co_return;
    }

    auto race = std::make_shared<Race>();
    race->sharpToken = token.child();
    race->fastToken = token.child();
    detach(child(self, race, sharp, limit, prominent, true, token));
    detach(child(self, race, fast, limit, prominent, false, token));
    // Both children may already have finished by now, for example on cache hits. Their done signal
    // would then be in the past, and waiting for it would never end.
    if (race->pending > 0)
        co_await qCoro(&race->done, &SharedDone::done);
}

QCoro::Task<void> ArtworkLoader::child(QPointer<ArtworkLoader> self, std::shared_ptr<Race> race, QList<QUrl> list,
                                       int limit, bool prominent, bool sharp, CancelToken token)
{
    const auto image = co_await ArtworkCache::image(list, limit, prominent, {}, sharp ? race->sharpToken : race->fastToken);
    // The token has to be checked even when an image came back, because a cache hit can still be
    // returned after cancellation. Without the check, an old record's picture could appear under
    // the new one.
    if (image && self && !token.isCancelled() && !race->ended) {
        self->setPicture(*image, true);
        if (sharp) {
            // A sharp picture ends the race; the fast one is no longer wanted.
            race->ended = true;
            race->fastToken.cancel();
        }
    }
    // Reached on failure and cancellation too; skipping it on any path would leave run waiting
    // forever.
    if (--race->pending == 0)
        emit race->done.done();
}

// ---------------------------------------------------------------------------------------------
// FeatureArtworkLoader

struct FeatureArtworkLoader::Race {
    int pending = 2;
    // Set when a backdrop is shown; from then on a late poster is ignored.
    bool ended = false;
    SharedDone done;
    CancelToken posterToken;
};

FeatureArtworkLoader::FeatureArtworkLoader(QObject *parent) : QObject(parent) {}
FeatureArtworkLoader::~FeatureArtworkLoader() { m_task.cancel(); }

// Starts no load. The title is read only when an alternative backdrop is requested, whereas the
// two URL setters restart the load.
void FeatureArtworkLoader::setTitle(const QVariant &title)
{
    m_title = title;
    emit titleChanged();
}

void FeatureArtworkLoader::setPosterUrl(const QUrl &url)
{
    if (m_posterUrl == url)
        return;
    m_posterUrl = url;
    emit titleChanged();
    restart(true);
}

void FeatureArtworkLoader::setBackdropUrl(const QUrl &url)
{
    if (m_backdropUrl == url)
        return;
    m_backdropUrl = url;
    emit titleChanged();
    restart(true);
}

void FeatureArtworkLoader::setApi(QObject *api)
{
    if (m_api == api)
        return;
    m_api = api;
    emit apiChanged();
}

void FeatureArtworkLoader::setAlternativeBackdrop(AlternativeBackdrop source) { m_alternative = std::move(source); }

void FeatureArtworkLoader::setViewWidth(qreal width)
{
    if (qFuzzyCompare(m_viewWidth, width))
        return;
    // The width matters only through the minimum derived from it, so resizing within one step
    // reloads nothing.
    const int before = minimumWidth();
    m_viewWidth = width;
    if (minimumWidth() != before) {
        emit minimumWidthChanged();
        // The same picture can become acceptable or stop being so when the minimum moves, without
        // a new image arriving.
        if (pictureAcceptable() != m_lastAcceptable) {
            m_lastAcceptable = pictureAcceptable();
            emit pictureAcceptableChanged();
        }
        restart(false);
    }
}

// Caps the requirement at 1440 pixels: a view whose banner width is 2240 still accepts a 1440
// pixel backdrop, while one at 960 needs just 960.
int FeatureArtworkLoader::minimumWidthFor(qreal width) { return qMin(ArtworkCache::bannerWidth(width), 1440); }
int FeatureArtworkLoader::minimumWidth() const { return minimumWidthFor(m_viewWidth); }

bool FeatureArtworkLoader::acceptable(const QImage &image, int minimumWidth)
{
    if (image.isNull())
        return false;
    // With a minimum of 1280, a 1280×720 image passes at a ratio of 1.78, but 1280×900 fails at
    // 1.42 as too tall for a banner.
    return image.width() >= minimumWidth && image.height() >= 480
        && double(image.width()) / double(qMax(image.height(), 1)) >= 1.45;
}

void FeatureArtworkLoader::componentComplete()
{
    m_complete = true;
    restart(false);
}

void FeatureArtworkLoader::restart(bool titleChanged)
{
    if (!m_complete)
        return;
    if (titleChanged) {
        // Another title is another banner: what the previous one found does not belong to it.
        setPicture(QImage());
        setPoster(QImage());
        // The key below holds just the minimum width, which a new title does not change.
        // Cancelling first lets the load start again under the same key.
        m_task.cancel();
    }
    QPointer<FeatureArtworkLoader> self(this);
    const int m = minimumWidth();
    m_task.start(QString::number(m), [self, m](CancelToken token) { return load(self, m, token); });
}

void FeatureArtworkLoader::setPicture(const QImage &image)
{
    if (image.isNull() && m_picture.isNull())
        return;
    m_picture = image;
    emit pictureChanged();
    if (pictureAcceptable() != m_lastAcceptable) {
        m_lastAcceptable = pictureAcceptable();
        emit pictureAcceptableChanged();
    }
}

void FeatureArtworkLoader::setPoster(const QImage &image)
{
    if (image.isNull() && m_poster.isNull())
        return;
    m_poster = image;
    emit posterChanged();
}

FeatureArtworkLoader::AlternativeBackdrop FeatureArtworkLoader::alternativeSource() const
{
    // An explicitly supplied source takes precedence over the api object. An empty function is
    // returned when neither is usable, and the caller tests for that.
    if (m_alternative)
        return m_alternative;
    if (qobject_cast<BackdropSource *>(m_api.data())) {
        QPointer<QObject> api(m_api.data());
        return [api](const QVariant &title, CancelToken token) -> QCoro::Task<std::optional<QUrl>> {
            // The object may be destroyed between creating this function and running it, so the
            // guarded pointer is cast again here.
            auto *source = qobject_cast<BackdropSource *>(api.data());
            if (!source || !title.canConvert<Title>())
                co_return std::nullopt;
            co_return co_await source->backdrop(title.value<Title>(), token);
        };
    }
    return {};
}

QCoro::Task<std::optional<QImage>> FeatureArtworkLoader::loadBackdrop(std::optional<QUrl> url, int minimumWidth,
                                                                      CancelToken token)
{
    const auto [sharp, fast] = ArtworkCache::choices(url, std::nullopt, true, true);
    // Candidates that are too small or too narrow are rejected by the predicate, and the search
    // moves on to the next one.
    co_return co_await ArtworkCache::image(
        sharp + fast, ArtworkCache::bannerPixels, true,
        [minimumWidth](const QImage &image) { return acceptable(image, minimumWidth); }, token);
}

QCoro::Task<void> FeatureArtworkLoader::load(QPointer<FeatureArtworkLoader> self, int m, CancelToken token)
{
    if (!self)
        co_return;
    auto race = std::make_shared<Race>();
    race->posterToken = token.child();
    detach(backdropChild(self, race, m, token));
    detach(posterChild(self, race, token));
    if (race->pending > 0)
        co_await qCoro(&race->done, &SharedDone::done);
    // Pictures kept from an earlier width count as well, so a failed reload after a resize does
    // not report the banner as unavailable.
    if (self && !token.isCancelled() && self->m_picture.isNull() && self->m_poster.isNull())
        emit self->unavailable();
}

// Tries the title's own backdrop first and asks for an alternative only if that yields no
// acceptable image. A success ends the race and cancels the poster load.
QCoro::Task<void> FeatureArtworkLoader::backdropChild(QPointer<FeatureArtworkLoader> self, std::shared_ptr<Race> race,
                                                      int m, CancelToken token)
{
    const std::optional<QUrl> own = present(self->m_backdropUrl);
    std::optional<QImage> image = co_await loadBackdrop(own, m, token);
    if (!image && !token.isCancelled() && self) {
        // The function object must outlive the wait below, because a coroutine lambda reads its
        // captures from the closure and not from its own frame.
        if (const auto source = self->alternativeSource()) {
            std::optional<QUrl> alternative;
            try {
                alternative = co_await source(self->m_title, token);
            } catch (...) {
                // A failing answer counts as no alternative.
            }
            // An alternative equal to the title's own URL has just failed, so it is not loaded
            // again.
            if (alternative && (!own || *alternative != *own))
                image = co_await loadBackdrop(alternative, m, token);
        }
    }
    if (image && self && !token.isCancelled() && !race->ended) {
        self->setPicture(*image);
        race->ended = true;
        race->posterToken.cancel();
    }
    if (--race->pending == 0)
        emit race->done.done();
}

QCoro::Task<void> FeatureArtworkLoader::posterChild(QPointer<FeatureArtworkLoader> self, std::shared_ptr<Race> race,
                                                    CancelToken token)
{
    const auto [sharp, fast] = ArtworkCache::choices(present(self->m_posterUrl), std::nullopt, false, false);
    const auto image = co_await ArtworkCache::image(sharp + fast, ArtworkCache::ordinaryPixels, true, {}, race->posterToken);
    if (image && self && !token.isCancelled() && !race->ended)
        self->setPoster(*image);
    if (--race->pending == 0)
        emit race->done.done();
}

// ---------------------------------------------------------------------------------------------
// ArtworkPicture

ArtworkPicture::ArtworkPicture(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
}

void ArtworkPicture::setImage(const QImage &image)
{
    if (image.cacheKey() == m_image.cacheKey() && image.isNull() == m_image.isNull())
        return;
    m_image = image;
    m_prepared = QImage();
    emit imageChanged();
    update();
}

void ArtworkPicture::setFit(bool fit)
{
    if (m_fit == fit)
        return;
    m_fit = fit;
    m_prepared = QImage();
    emit fitChanged();
    update();
}

// The prepared image stays valid, since the radius affects only the clip shape built on each
// paint.
void ArtworkPicture::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void ArtworkPicture::setBlurRadius(qreal radius)
{
    if (qFuzzyCompare(m_blurRadius, radius))
        return;
    m_blurRadius = radius;
    // Must be dropped by hand: paint compares the size and the image key, neither of which
    // reflects the blur radius.
    m_prepared = QImage();
    emit blurRadiusChanged();
    update();
}

QImage ArtworkPicture::blurred(const QImage &image, qreal radius)
{
    if (image.isNull() || radius <= 0)
        return image;
    // Blur a small copy: the result is drawn enlarged, which softens it further and costs little.
    const int side = 96;
    QImage small = image.scaled(QSize(side, side), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double factor = double(small.width()) / image.width();
    // Converts the radius to the small copy's scale. For a 960×540 image and radius 40 the copy is
    // 96×54, the factor 0.1 and r is 2, a window of five pixels. At least 1 keeps a tiny radius
    // visible.
    const int r = qMax(1, int(std::lround(radius * factor / 2)));
    const int w = small.width(), h = small.height();
    QImage tmp(w, h, QImage::Format_ARGB32_Premultiplied);
    // Averages along one axis. Running it horizontally and then vertically equals a square box at
    // far lower cost.
    auto pass = [r](const QImage &src, QImage &dst, bool horizontal) {
        const int w = src.width(), h = src.height();
        const int lines = horizontal ? h : w, length = horizontal ? w : h;
        for (int l = 0; l < lines; ++l) {
            for (int i = 0; i < length; ++i) {
                int sum[4] = {0, 0, 0, 0};
                int n = 0;
                // The window is cut off at the borders and n counts only the pixels inside, so
                // edges do not darken.
                for (int k = qMax(0, i - r); k <= qMin(length - 1, i + r); ++k, ++n) {
                    const QRgb px = horizontal ? reinterpret_cast<const QRgb *>(src.constScanLine(l))[k]
                                               : reinterpret_cast<const QRgb *>(src.constScanLine(k))[l];
                    sum[0] += qRed(px);
                    sum[1] += qGreen(px);
                    sum[2] += qBlue(px);
                    sum[3] += qAlpha(px);
                }
                const QRgb out = qRgba(sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n);
                if (horizontal)
                    reinterpret_cast<QRgb *>(dst.scanLine(l))[i] = out;
                else
                    reinterpret_cast<QRgb *>(dst.scanLine(i))[l] = out;
            }
        }
    };
    // Repeating a box blur three times comes close to a Gaussian. Each round ends with its result
    // back in small.
    for (int round = 0; round < 3; ++round) {
        pass(small, tmp, true);
        pass(tmp, small, false);
    }
    Q_UNUSED(w);
    Q_UNUSED(h);
    return small;
}

void ArtworkPicture::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSizeF frame(width(), height());
    const QSizeF source = m_image.size();

    // Where the whole picture lands: covering the frame (cropped) or inside it (fitted), centred.
    const qreal scale = m_fit ? qMin(frame.width() / source.width(), frame.height() / source.height())
                              : qMax(frame.width() / source.width(), frame.height() / source.height());
    const QSizeF drawn = source * scale;
    const QRectF target((frame.width() - drawn.width()) / 2, (frame.height() - drawn.height()) / 2, drawn.width(),
                        drawn.height());

    const QSize pixels(qMax(1, qCeil(drawn.width() * dpr)), qMax(1, qCeil(drawn.height() * dpr)));
    // Smooth scaling is the costly step, so it is repeated only for a new image, a new device
    // pixel size or a cleared copy.
    if (m_prepared.isNull() || m_preparedFor != pixels || m_preparedKey != m_image.cacheKey()) {
        const QImage base = m_blurRadius > 0 ? blurred(m_image, m_blurRadius) : m_image;
        m_prepared = base.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_preparedFor = pixels;
        m_preparedKey = m_image.cacheKey();
    }

    QPainterPath shape;
    const QRectF frameRect(QPointF(0, 0), frame);
    if (m_radius > 0)
        shape.addRoundedRect(frameRect, m_radius, m_radius);
    else
        shape.addRect(frameRect);
    QPainterPath picture;
    picture.addRect(target);
    // A texture brush repeats beyond its image. Clipping to the target keeps a fitted picture from
    // tiling into the margins.
    shape = shape.intersected(picture);

    QBrush brush(m_prepared);
    QTransform transform;
    transform.translate(target.x(), target.y());
    // Maps device pixels back to item units and absorbs the rounding up: 600 prepared pixels over
    // a 300 wide target give a factor of 0.5.
    transform.scale(target.width() / m_prepared.width(), target.height() / m_prepared.height());
    brush.setTransform(transform);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->fillPath(shape, brush);
}

} // namespace mirvelta
