#pragma once
// Picture in picture: the playing video moves into a small window of its own that stays above
// every other window, and comes back when it stops. mpv draws through one render context per
// core, so the player window's video layer lets go of the engine while this window holds it (the
// engine selects its video again when the next context attaches).
//
// `supported` says whether the window system can keep a window on top at all (not offscreen, not
// on Wayland); `possible` whether a picture can move now (an engine with video output and a ready
// item); `active` whether the small window shows it.
#include "PlaybackEngine.h"
#include "VideoLayer.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQuickWindow;

namespace mirvelta {

class PictureInPicture : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mirvelta::PlaybackEngine *engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(bool supported READ isSupported CONSTANT)
    Q_PROPERTY(bool possible READ isPossible NOTIFY possibleChanged)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)

public:
    explicit PictureInPicture(QObject *parent = nullptr);
    ~PictureInPicture() override;

    static bool isSupported();

    PlaybackEngine *engine() const { return m_engine; }
    void setEngine(PlaybackEngine *engine);
    bool fill() const { return m_fill; }
    void setFill(bool fill);
    bool isPossible() const;
    bool isActive() const { return m_active; }

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

    // The small window while active (for tests).
    QQuickWindow *window() const;
    VideoLayer *layer() const { return m_layer; }

signals:
    void engineChanged();
    void fillChanged();
    void possibleChanged();
    void activeChanged();

private:
    void attachWhenFree();
    void updatePossible();

    QPointer<PlaybackEngine> m_engine;
    QList<QMetaObject::Connection> m_engineLinks;
    QMetaObject::Connection m_waitForRelease;
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<VideoLayer> m_layer;
    bool m_fill = false;
    bool m_active = false;
    bool m_possible = false;
};

} // namespace mirvelta
