#include "VideoLayer.h"

#include "PlaybackCore.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QSGRectangleNode>
#include <QSGRendererInterface>

#include <mpv/render_gl.h>

#include <atomic>
#include <mutex>

namespace mirvelta {

// What mpv's threads may reach of a layer: a request for a new frame, posted while the layer
// lives. The layer clears `item` before it goes.
struct VideoLayerSink {
    std::mutex lock;
    QObject *item = nullptr;
    std::atomic<int> frames{0};
    std::atomic<int> contexts{0};

    static void frameReady(void *self)
    {
        auto *sink = static_cast<VideoLayerSink *>(self);
        std::lock_guard guard(sink->lock);
        if (sink->item)
            QMetaObject::invokeMethod(sink->item, "update", Qt::QueuedConnection);
    }
};

namespace {

void *procAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

bool openGLScene(const QQuickWindow *window)
{
    return window && window->rendererInterface()
           && window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
}

} // namespace

// Lives on the render thread; synchronize() runs while the main thread waits, so it may read the
// layer and its engine.
class VideoRenderer final : public QQuickFramebufferObject::Renderer {
public:
    explicit VideoRenderer(std::shared_ptr<VideoLayerSink> sink) : m_sink(std::move(sink)) {}
    ~VideoRenderer() override
    {
        // The layer or its window went: the core may draw elsewhere now.
        if (m_context && m_engine)
            QMetaObject::invokeMethod(m_engine, "renderContextAttached", Qt::QueuedConnection, Q_ARG(bool, false));
        freeContext();
    }

    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override
    {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
        return new QOpenGLFramebufferObject(size, format);
    }

    void synchronize(QQuickFramebufferObject *item) override
    {
        auto *layer = static_cast<VideoLayer *>(item);
        PlaybackEngine *engine = layer->engine();
        std::shared_ptr<PlaybackCore> core = engine && engine->hasVideoOutput() ? engine->core() : nullptr;
        if (core == m_core)
            return;
        if (m_engine)
            QMetaObject::invokeMethod(m_engine, "renderContextAttached", Qt::QueuedConnection, Q_ARG(bool, false));
        freeContext();
        m_core = core;
        m_engine = engine;
        if (!m_core)
            return;
        mpv_opengl_init_params gl{&procAddress, nullptr};
        int advanced = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_render_context_create(&m_context, m_core->handle(), params) < 0) {
            qWarning("The video layer could not attach to the playback core");
            m_context = nullptr;
            m_core.reset();
            return;
        }
        ++m_sink->contexts;
        mpv_render_context_set_update_callback(m_context, &VideoLayerSink::frameReady, m_sink.get());
        QMetaObject::invokeMethod(engine, "renderContextAttached", Qt::QueuedConnection, Q_ARG(bool, true));
    }

    void render() override
    {
        QOpenGLFramebufferObject *target = framebufferObject();
        if (!m_context) {
            QOpenGLContext::currentContext()->functions()->glClearColor(0, 0, 0, 1);
            QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        // Advanced control: frames are drawn when mpv has one, and its update flags say so.
        const uint64_t flags = mpv_render_context_update(m_context);
        mpv_opengl_fbo fbo{int(target->handle()), target->width(), target->height(), 0};
        int flipY = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flipY},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context_render(m_context, params);
        if (flags & MPV_RENDER_UPDATE_FRAME)
            ++m_sink->frames;
        // Qt's scene graph keeps its own GL state; mpv changed it.
        QQuickOpenGLUtils::resetOpenGLState();
    }

private:
    void freeContext()
    {
        if (!m_context)
            return;
        mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
        mpv_render_context_free(m_context);
        m_context = nullptr;
        m_core.reset();
    }

    std::shared_ptr<VideoLayerSink> m_sink;
    std::shared_ptr<PlaybackCore> m_core; // keeps the core until the context is freed
    QPointer<PlaybackEngine> m_engine;    // only touched in synchronize()
    mpv_render_context *m_context = nullptr;
};

VideoLayer::VideoLayer(QQuickItem *parent)
    : QQuickFramebufferObject(parent), m_sink(std::make_shared<VideoLayerSink>())
{
    m_sink->item = this;
}

VideoLayer::~VideoLayer()
{
    std::lock_guard guard(m_sink->lock);
    m_sink->item = nullptr;
}

void VideoLayer::setEngine(PlaybackEngine *engine)
{
    if (m_engine == engine)
        return;
    disconnect(m_released);
    m_engine = engine;
    if (m_engine) {
        m_engine->setFill(m_fill);
        // mpv takes one render context per core: a layer that found the core taken by another
        // (picture in picture handing it back) tries again once that one lets go.
        m_released = connect(m_engine, &PlaybackEngine::renderContextChanged, this, [this] {
            if (m_engine && !m_engine->isRenderContextAttached())
                update();
        });
    }
    emit engineChanged();
    update();
}

void VideoLayer::setFill(bool fill)
{
    if (m_fill == fill)
        return;
    m_fill = fill;
    if (m_engine)
        m_engine->setFill(fill);
    emit fillChanged();
}

int VideoLayer::framesRendered() const { return m_sink->frames.load(); }
int VideoLayer::contextsCreated() const { return m_sink->contexts.load(); }

QQuickFramebufferObject::Renderer *VideoLayer::createRenderer() const
{
    return new VideoRenderer(m_sink);
}

QSGNode *VideoLayer::updatePaintNode(QSGNode *node, UpdatePaintNodeData *data)
{
    if (openGLScene(window())) {
        return QQuickFramebufferObject::updatePaintNode(node, data);
    }
    auto *rect = static_cast<QSGRectangleNode *>(node);
    if (!rect)
        rect = window()->createRectangleNode();
    rect->setColor(Qt::black);
    rect->setRect(boundingRect());
    return rect;
}

} // namespace mirvelta
