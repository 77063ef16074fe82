#pragma once
// The player window's view state: whether its chrome (the header and the control bar) shows, the
// 3 s auto-hide after each reveal, the pointer zone over the control bar, the open drawer, the seek
// bar's drag, full screen and the cursor hidden with the chrome there, the frame preference and
// the picture-in-picture controller. The view (PlayerView.qml) draws from it and forwards its
// events; the hide sleeps on the player's clock, so tests advance time instead of waiting.
//
//   PlayerChrome { id: chrome; player: view.player; window: view.Window.window }
#include "Async.h"
#include "PictureInPicture.h"
#include "Player.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace mirvelta {

// The player's type as QML sees it: made by the store, shown by the view.
struct PlayerForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::Player)
    QML_ANONYMOUS
};

class PlayerChrome : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(mirvelta::Player *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY chromeVisibleChanged)
    Q_PROPERTY(bool overControls READ overControls NOTIFY overControlsChanged)
    Q_PROPERTY(ControlPanel panel READ panel WRITE setPanel NOTIFY panelChanged)
    Q_PROPERTY(bool editing READ editing WRITE setEditing NOTIFY editingChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(mirvelta::PictureInPicture *pip READ pip WRITE setPip NOTIFY pipChanged)
    Q_PROPERTY(bool pipAvailable READ pipAvailable NOTIFY pipAvailableChanged)
    Q_PROPERTY(bool pipActive READ pipActive NOTIFY pipActiveChanged)
    Q_PROPERTY(bool showChrome READ showChrome NOTIFY showChromeChanged)
    Q_PROPERTY(bool hidePending READ hidePending NOTIFY hidePendingChanged)

public:
    enum ControlPanel { NoPanel, Settings, Subtitles };
    Q_ENUM(ControlPanel)

    static constexpr qint64 hideAfterMs = 3000;
    // The control zone: the bottom band of the window, centred, at most twice this wide.
    static constexpr double zoneHeight = 130;
    static constexpr double zoneHalfWidth = 430;
    static constexpr const char *fillKey = "playerFillsFrame";

    explicit PlayerChrome(QObject *parent = nullptr);
    ~PlayerChrome() override;

    Player *player() const { return m_player; }
    void setPlayer(Player *player);
    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);

    bool chromeVisible() const { return m_chromeVisible; }
    bool overControls() const { return m_overControls; }
    ControlPanel panel() const { return m_panel; }
    void setPanel(ControlPanel panel);
    bool editing() const { return m_editing; }
    void setEditing(bool editing);
    bool fullScreen() const { return m_fullScreen; }
    bool fill() const { return m_fill; }
    void setFill(bool fill);
    PictureInPicture *pip() const { return m_pip; }
    void setPip(PictureInPicture *pip);
    bool pipAvailable() const { return m_pipAvailable; }
    bool pipActive() const { return m_pipActive; }
    bool showChrome() const;
    bool hidePending() const { return m_hideTask.has_value(); }

    // Whether a point of the body (origin top left) lies in the control zone.
    static bool inControlZone(double x, double y, double width, double height);

    // Shows the chrome and restarts the auto-hide.
    Q_INVOKABLE void reveal();
    // Hides the chrome at once unless the seek bar is dragged, a drawer is open or a screen reader runs.
    Q_INVOKABLE void hideUnlessNeeded();
    // The pointer over the body of the given size, and the pointer leaving it.
    Q_INVOKABLE void pointerMoved(double x, double y, double width, double height);
    Q_INVOKABLE void pointerLeft();
    // Esc: cancels the countdown, else closes the drawer, else leaves full screen, else closes.
    Q_INVOKABLE void escape();
    // Toggles full screen of the focused window (nothing without one), then reveals.
    Q_INVOKABLE void toggleFullScreen();
    // The drawer button: the same drawer closes it, another one switches to it.
    Q_INVOKABLE void toggleDrawer(ControlPanel drawer);
    // The picture-in-picture button: stops a running one, starts one where possible, then reveals.
    Q_INVOKABLE void togglePictureInPicture();
    // The version of the episode before or after the one playing, undefined when there is none;
    // and the switch to one of them.
    Q_INVOKABLE QVariant adjacentEpisode(bool forward) const;
    Q_INVOKABLE void selectVersion(const QVariant &version);
    // The next-episode card's play-now: the episode counted down to, if the countdown still runs.
    Q_INVOKABLE void playUpNextNow();
    // The steps when the view goes: the hide cancelled, the countdown cancelled, the cursor shown
    // and picture in picture stopped.
    Q_INVOKABLE void disappear();

    // Tests choose the clock (else the player's service client's) and what says a screen reader runs.
    void setClock(Clock *clock) { m_clock = clock; }
    static void setScreenReaderSource(std::function<bool()> source);
    static bool screenReaderActive();
    bool cursorHidden() const { return m_cursorHidden; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void playerChanged();
    void windowChanged();
    void chromeVisibleChanged();
    void overControlsChanged();
    void panelChanged();
    void editingChanged();
    void fullScreenChanged();
    void fillChanged();
    void pipChanged();
    void pipAvailableChanged();
    void pipActiveChanged();
    void showChromeChanged();
    void hidePendingChanged();
    // Esc asked the player window to close.
    void closeRequested();

private:
    static QCoro::Task<void> hideLater(QPointer<PlayerChrome> self, CancelToken token);
    Clock &clock() const;
    void cancelHide();
    void setChromeVisible(bool visible);
    void setFullScreen(bool fullScreen);
    void showCursor();
    void hideCursor();
    void updateShowChrome();
    void readPip();

    QPointer<Player> m_player;
    QPointer<QWindow> m_window;
    QPointer<PictureInPicture> m_pip;
    QMetaObject::Connection m_windowState;
    QList<QMetaObject::Connection> m_playerLinks;
    QList<QMetaObject::Connection> m_pipLinks;
    std::optional<CancelToken> m_hideTask;
    Clock *m_clock = nullptr;
    std::optional<QPointF> m_lastPointer;
    Qt::WindowStates m_stateBeforeFullScreen = Qt::WindowNoState;
    ControlPanel m_panel = NoPanel;
    bool m_chromeVisible = true;
    bool m_overControls = false;
    bool m_editing = false;
    bool m_fullScreen = false;
    bool m_fill = false;
    bool m_pipAvailable = false;
    bool m_pipActive = false;
    bool m_shown = true;
    bool m_cursorHidden = false;
    bool m_appeared = false;
    bool m_gone = false;
};

} // namespace mirvelta
