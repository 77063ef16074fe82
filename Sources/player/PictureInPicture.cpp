#include "PictureInPicture.h"

#include "VideoLayer.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

namespace mirvelta {

namespace {

constexpr QSize kWindowSize{480, 270};
constexpr int kMargin = 24;

// The small window: black, above the others, never taking the keyboard from the player window;
// the window manager's close button stops picture in picture.
class PipWindow final : public QQuickWindow {
public:
    std::function<void()> closed;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Close && closed) {
            event->ignore();
            QMetaObject::invokeMethod(this, closed, Qt::QueuedConnection);
            return true;
        }
        return QQuickWindow::event(event);
    }
};

} // namespace

PictureInPicture::PictureInPicture(QObject *parent) : QObject(parent) {}

PictureInPicture::~PictureInPicture()
{
    disconnect(m_waitForRelease);
    m_window.reset();
}

bool PictureInPicture::isSupported()
{
    // Offscreen has no screen to stay on; Wayland lets no client keep itself above the others.
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")
           && !platform.startsWith(QLatin1String("wayland"));
}

void PictureInPicture::setEngine(PlaybackEngine *engine)
{
    if (m_engine == engine)
        return;
    stop();
    for (const auto &link : std::as_const(m_engineLinks))
        disconnect(link);
    m_engineLinks.clear();
    m_engine = engine;
    if (m_engine) {
        m_engineLinks << connect(m_engine, &PlaybackEngine::itemStatusChanged, this, &PictureInPicture::updatePossible);
        m_engineLinks << connect(m_engine, &QObject::destroyed, this, [this] { stop(); });
    }
    emit engineChanged();
    updatePossible();
}

void PictureInPicture::setFill(bool fill)
{
    if (m_fill == fill)
        return;
    m_fill = fill;
    if (m_layer)
        m_layer->setFill(fill);
    emit fillChanged();
}

bool PictureInPicture::isPossible() const
{
    return isSupported() && m_engine && m_engine->hasVideoOutput() && m_engine->currentItem() != 0
           && m_engine->status() == PlaybackEngine::ItemStatus::ready;
}

void PictureInPicture::updatePossible()
{
    const bool possible = isPossible();
    if (possible == m_possible)
        return;
    m_possible = possible;
    emit possibleChanged();
}

QQuickWindow *PictureInPicture::window() const { return m_window.get(); }

void PictureInPicture::start()
{
    if (m_active || !isPossible())
        return;
    m_active = true;
    // The player window's layer lets go of the engine on this signal; the small window takes it
    // once the engine reports the old context gone.
    emit activeChanged();
    attachWhenFree();
}

void PictureInPicture::attachWhenFree()
{
    if (!m_active || !m_engine)
        return;
    if (m_engine->isRenderContextAttached()) {
        if (!m_waitForRelease)
            m_waitForRelease = connect(m_engine, &PlaybackEngine::renderContextChanged, this, [this] {
                if (m_engine && !m_engine->isRenderContextAttached()) {
                    disconnect(m_waitForRelease);
                    attachWhenFree();
                }
            });
        return;
    }
    auto *window = new PipWindow;
    window->closed = [this] { stop(); };
    window->setFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window->setTitle(QStringLiteral("تصویر در تصویر"));
    window->setColor(Qt::black);
    window->resize(kWindowSize);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.left() + kMargin, area.bottom() - kMargin - kWindowSize.height());
    }
    m_window.reset(window);
    m_layer = new VideoLayer(window->contentItem());
    m_layer->setObjectName(QStringLiteral("pipLayer"));
    m_layer->setSize(window->size());
    connect(window, &QWindow::widthChanged, m_layer, [window, layer = m_layer] { layer->setSize(window->size()); });
    connect(window, &QWindow::heightChanged, m_layer, [window, layer = m_layer] { layer->setSize(window->size()); });
    m_layer->setFill(m_fill);
    m_layer->setEngine(m_engine);
    window->show();
}

void PictureInPicture::stop()
{
    disconnect(m_waitForRelease);
    if (!m_active)
        return;
    // Deleting the window frees its render context on its render thread before this returns, so
    // the player window's layer finds the core free when it takes it back.
    m_window.reset();
    m_active = false;
    emit activeChanged();
}

} // namespace mirvelta
