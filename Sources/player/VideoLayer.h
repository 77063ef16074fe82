#pragma once
// The picture of one playback engine in a Qt Quick scene: mpv's OpenGL render API drawing into the
// layer's framebuffer object on the render thread. The render context is made and freed on that
// thread; the engine holds its first load until the context exists (mpv drops the video track when
// it finds none). On a scene graph that is not OpenGL (the software renderer) the layer draws
// black and the engine plays without video.
//
//   VideoLayer { anchors.fill: parent; engine: player.av; fill: settings.fillsFrame }
#include "PlaybackEngine.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace mirvelta {

struct VideoLayerSink;

// The engine as QML sees it: a type that the layer's property takes, made elsewhere.
struct PlaybackEngineForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::PlaybackEngine)
    QML_ANONYMOUS
};

class VideoLayer : public QQuickFramebufferObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mirvelta::PlaybackEngine *engine READ engine WRITE setEngine NOTIFY engineChanged)
    // Fill the frame (cropping the picture) instead of fitting it whole.
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)

public:
    explicit VideoLayer(QQuickItem *parent = nullptr);
    ~VideoLayer() override;

    PlaybackEngine *engine() const { return m_engine; }
    void setEngine(PlaybackEngine *engine);
    bool fill() const { return m_fill; }
    void setFill(bool fill);
    // Video frames drawn so far and render contexts made so far (for tests and diagnostics; the
    // render thread counts them).
    Q_INVOKABLE int framesRendered() const;
    Q_INVOKABLE int contextsCreated() const;

    Renderer *createRenderer() const override;

signals:
    void engineChanged();
    void fillChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

private:
    friend class VideoRenderer;
    QPointer<PlaybackEngine> m_engine;
    bool m_fill = false;
    QMetaObject::Connection m_released;
    std::shared_ptr<VideoLayerSink> m_sink;
};

} // namespace mirvelta
