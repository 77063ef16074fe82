#pragma once
// The QML side of the artwork pipeline: loaders that run the views' loading rules on the main
// thread, and a picture item that draws a decoded image (QML never decodes remote images itself).
#include "Async.h"

#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace mirvelta {

// One poster, backdrop or still: the cached picture at once, a fast picture as soon as one
// arrives, and a sharper rendition replacing it when that arrives.
class ArtworkLoader : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QUrl fallback READ fallback WRITE setFallback NOTIFY fallbackChanged)
    Q_PROPERTY(bool fullSize READ fullSize WRITE setFullSize NOTIFY fullSizeChanged)
    Q_PROPERTY(bool landscape READ landscape WRITE setLandscape NOTIFY landscapeChanged)
    Q_PROPERTY(QImage picture READ picture NOTIFY pictureChanged)
    // The picture this one replaced (drawn beneath it while it fades in).
    Q_PROPERTY(QImage previousPicture READ previousPicture NOTIFY pictureChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)
    // Whether the latest change arrived from the network (faded) rather than from the cache.
    Q_PROPERTY(bool animated READ animated NOTIFY pictureChanged)

public:
    explicit ArtworkLoader(QObject *parent = nullptr);
    ~ArtworkLoader() override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    QUrl fallback() const { return m_fallback; }
    void setFallback(const QUrl &url);
    bool fullSize() const { return m_fullSize; }
    void setFullSize(bool on);
    bool landscape() const { return m_landscape; }
    void setLandscape(bool on);

    QImage picture() const { return m_picture; }
    QImage previousPicture() const { return m_previous; }
    bool hasPicture() const { return !m_picture.isNull(); }
    bool animated() const { return m_animated; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void urlChanged();
    void fallbackChanged();
    void fullSizeChanged();
    void landscapeChanged();
    void pictureChanged();

private:
    struct Race;
    void restartIfKeyChanged();
    void setPicture(const QImage &image, bool animated);
    static QCoro::Task<void> run(QPointer<ArtworkLoader> self, CancelToken token);
    static QCoro::Task<void> child(QPointer<ArtworkLoader> self, std::shared_ptr<Race> race, QList<QUrl> list,
                                   int limit, bool prominent, bool sharp, CancelToken token);

    QUrl m_url;
    QUrl m_fallback;
    bool m_fullSize = false;
    bool m_landscape = false;
    bool m_complete = false;
    QImage m_picture;
    QImage m_previous;
    bool m_animated = false;
    KeyedTask m_task;
};

// The home page's banner art: a wide backdrop of sufficient resolution, else the poster.
class FeatureArtworkLoader : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The featured title (a Title gadget); handed to `api` when asking for another backdrop.
    Q_PROPERTY(QVariant title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QUrl posterUrl READ posterUrl WRITE setPosterUrl NOTIFY titleChanged)
    Q_PROPERTY(QUrl backdropUrl READ backdropUrl WRITE setBackdropUrl NOTIFY titleChanged)
    // The service client asked for an alternative backdrop; none is asked for without it.
    Q_PROPERTY(QObject *api READ api WRITE setApi NOTIFY apiChanged)
    Q_PROPERTY(qreal viewWidth READ viewWidth WRITE setViewWidth NOTIFY minimumWidthChanged)
    Q_PROPERTY(int minimumWidth READ minimumWidth NOTIFY minimumWidthChanged)
    Q_PROPERTY(QImage picture READ picture NOTIFY pictureChanged)
    Q_PROPERTY(bool pictureAcceptable READ pictureAcceptable NOTIFY pictureAcceptableChanged)
    Q_PROPERTY(QImage poster READ poster NOTIFY posterChanged)
    Q_PROPERTY(bool hasPoster READ hasPoster NOTIFY posterChanged)

public:
    using AlternativeBackdrop = std::function<QCoro::Task<std::optional<QUrl>>(const QVariant &title, CancelToken)>;

    explicit FeatureArtworkLoader(QObject *parent = nullptr);
    ~FeatureArtworkLoader() override;

    QVariant title() const { return m_title; }
    void setTitle(const QVariant &title);
    QUrl posterUrl() const { return m_posterUrl; }
    void setPosterUrl(const QUrl &url);
    QUrl backdropUrl() const { return m_backdropUrl; }
    void setBackdropUrl(const QUrl &url);
    QObject *api() const { return m_api; }
    void setApi(QObject *api);
    // For callers without a service client object (tests, the benchmark): the alternative backdrop.
    void setAlternativeBackdrop(AlternativeBackdrop source);

    qreal viewWidth() const { return m_viewWidth; }
    void setViewWidth(qreal width);
    int minimumWidth() const;

    QImage picture() const { return m_picture; }
    bool pictureAcceptable() const { return !m_picture.isNull() && acceptable(m_picture, minimumWidth()); }
    QImage poster() const { return m_poster; }
    bool hasPoster() const { return !m_poster.isNull(); }

    // A backdrop is good enough for a banner needing `minimumWidth` pixels.
    static bool acceptable(const QImage &image, int minimumWidth);
    // The banner's minimum backdrop width for a view `width` points wide.
    static int minimumWidthFor(qreal width);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void titleChanged();
    void apiChanged();
    void minimumWidthChanged();
    void pictureChanged();
    void pictureAcceptableChanged();
    void posterChanged();
    // A load ended with neither a backdrop nor a poster.
    void unavailable();

private:
    struct Race;
    void restart(bool force);
    void setPicture(const QImage &image);
    void setPoster(const QImage &image);
    AlternativeBackdrop alternativeSource() const;
    static QCoro::Task<void> load(QPointer<FeatureArtworkLoader> self, int minimumWidth, CancelToken token);
    static QCoro::Task<void> backdropChild(QPointer<FeatureArtworkLoader> self, std::shared_ptr<Race> race, int m,
                                           CancelToken token);
    static QCoro::Task<void> posterChild(QPointer<FeatureArtworkLoader> self, std::shared_ptr<Race> race,
                                         CancelToken token);
    static QCoro::Task<std::optional<QImage>> loadBackdrop(std::optional<QUrl> url, int minimumWidth, CancelToken token);

    QVariant m_title;
    QUrl m_posterUrl;
    QUrl m_backdropUrl;
    QPointer<QObject> m_api;
    AlternativeBackdrop m_alternative;
    qreal m_viewWidth = 0;
    bool m_complete = false;
    bool m_lastAcceptable = false;
    QImage m_picture;
    QImage m_poster;
    KeyedTask m_task;
};

// Draws one decoded picture: scaled to fill (cropped) or to fit, in a rounded shape, optionally
// blurred. The picture is scaled once per size, not on every frame.
class ArtworkPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool fit READ fit WRITE setFit NOTIFY fitChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY blurRadiusChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)

public:
    explicit ArtworkPicture(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    bool fit() const { return m_fit; }
    void setFit(bool fit);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal blurRadius() const { return m_blurRadius; }
    void setBlurRadius(qreal radius);
    bool hasImage() const { return !m_image.isNull(); }
    QSize imageSize() const { return m_image.size(); }

    void paint(QPainter *painter) override;

    // A softened copy: a box blur of `radius` pixels (of the source), computed on a reduced copy.
    static QImage blurred(const QImage &image, qreal radius);

signals:
    void imageChanged();
    void fitChanged();
    void radiusChanged();
    void blurRadiusChanged();

private:
    QImage m_image;
    bool m_fit = false;
    qreal m_radius = 0;
    qreal m_blurRadius = 0;
    // The source prepared for the last painted size.
    QImage m_prepared;
    QSize m_preparedFor;
    qint64 m_preparedKey = 0;
};

} // namespace mirvelta
