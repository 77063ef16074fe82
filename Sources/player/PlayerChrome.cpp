/*
 * Decides when the player's controls show. A change of drawer, drag or visibility sets its field,
 * then updateShowChrome() works out showChrome() anew and compares it with m_shown, so that
 * captions and listeners hear of changes only. m_chromeVisible is the timed part: reveal() sets it
 * and may start a countdown, and hideLater() clears it after the sleep, while the other conditions
 * can still keep the controls up. m_hideTask holds the one running countdown, so cancelHide() must
 * come before a new one.
 */
#include "PlayerChrome.h"

#include "Companion.h"

#include <QAccessible>
#include <QCursor>
#include <QGuiApplication>
#include <QSettings>

#include <cmath>

namespace mirvelta {

namespace {

std::function<bool()> &screenReaderSource()
{
    static std::function<bool()> source;
    return source;
}

} // namespace

PlayerChrome::PlayerChrome(QObject *parent) : QObject(parent)
{
    // A QSettings without arguments is located by the organization and application names, so both
    // must be set before a PlayerChrome is made.
    m_fill = QSettings().value(QLatin1String(fillKey), false).toBool();
}

PlayerChrome::~PlayerChrome()
{
    cancelHide();
    // The override cursor belongs to the whole application, so a blank one left behind would
    // outlive this object.
    showCursor();
}

void PlayerChrome::setScreenReaderSource(std::function<bool()> source) { screenReaderSource() = std::move(source); }

bool PlayerChrome::screenReaderActive()
{
    const auto &source = screenReaderSource();
    return source ? source() : QAccessible::isActive();
}

Clock &PlayerChrome::clock() const
{
    if (m_clock)
        return *m_clock;
    if (m_player && m_player->api())
        return m_player->api()->clock();
    return Clock::shared();
}

void PlayerChrome::setPlayer(Player *player)
{
    if (m_player == player)
        return;
    // Cuts only the links made here; otherwise the old player's signals would still reveal the
    // controls.
    for (const auto &link : std::as_const(m_playerLinks))
        disconnect(link);
    m_playerLinks.clear();
    m_player = player;
    if (m_player) {
        for (auto signal : {&Player::playingChanged, &Player::loadingChanged, &Player::upNextEpisodeChanged}) {
            m_playerLinks << connect(m_player, signal, this, &PlayerChrome::updateShowChrome);
            m_playerLinks << connect(m_player, signal, this, &PlayerChrome::reveal);
        }
        m_playerLinks << connect(m_player, &Player::errorChanged, this, &PlayerChrome::updateShowChrome);
        // A closed player is on its way out: nothing reveals any more and a small window goes.
        m_playerLinks << connect(m_player, &Player::closedChanged, this, [this] {
            if (m_player && m_player->isClosed())
                disappear();
        });
    }
    emit playerChanged();
    updateShowChrome();
}

void PlayerChrome::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    disconnect(m_windowState);
    m_window = window;
    if (m_window) {
        // Qt may report one change twice (at once and again from the window system).
        m_windowState = connect(m_window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            // Looks at full screen alone: going from normal to maximized compares false with false
            // and returns without a reveal.
            if ((state == Qt::WindowFullScreen) == m_fullScreen)
                return;
            setFullScreen(state == Qt::WindowFullScreen);
            reveal();
        });
        if (m_appeared)
            setFullScreen(m_window->windowStates().testFlag(Qt::WindowFullScreen));
    }
    emit windowChanged();
}

void PlayerChrome::componentComplete()
{
    m_appeared = true;
    if (m_window)
        setFullScreen(m_window->windowStates().testFlag(Qt::WindowFullScreen));
    // The captions take the chrome's state once at the start, then on every change.
    if (m_player)
        m_player->setCaptionClearance(showChrome());
    reveal();
}

// A paused, loading or failed player keeps the controls shown even after m_chromeVisible went
// false, and so does a running next-episode countdown. Without a player they always show.
bool PlayerChrome::showChrome() const
{
    if (m_chromeVisible || m_editing || m_panel != NoPanel)
        return true;
    if (!m_player)
        return true;
    return m_player->loading() || m_player->hasError() || !m_player->playing() || m_player->upNextEpisode();
}

void PlayerChrome::updateShowChrome()
{
    const bool shown = showChrome();
    if (shown == m_shown)
        return;
    // Stored before the calls below, so a nested updateShowChrome() compares with the new value
    // and does not announce it twice.
    m_shown = shown;
    if (m_player)
        m_player->setCaptionClearance(shown);
    emit showChromeChanged();
}

void PlayerChrome::setChromeVisible(bool visible)
{
    if (m_chromeVisible == visible)
        return;
    m_chromeVisible = visible;
    emit chromeVisibleChanged();
    updateShowChrome();
}

// The reveal() at the end works both ways: with a drawer open it cancels the countdown and starts
// none, after closing it can start a fresh one.
void PlayerChrome::setPanel(ControlPanel panel)
{
    if (m_panel == panel)
        return;
    m_panel = panel;
    emit panelChanged();
    updateShowChrome();
    reveal();
}

void PlayerChrome::setEditing(bool editing)
{
    if (m_editing == editing)
        return;
    m_editing = editing;
    emit editingChanged();
    updateShowChrome();
}

// Only records the state; toggleFullScreen() changes the window. The cursor is hidden in full
// screen alone, so leaving it brings the cursor back.
void PlayerChrome::setFullScreen(bool fullScreen)
{
    if (m_fullScreen == fullScreen)
        return;
    m_fullScreen = fullScreen;
    if (!fullScreen)
        showCursor();
    emit fullScreenChanged();
}

void PlayerChrome::setFill(bool fill)
{
    if (m_fill == fill)
        return;
    m_fill = fill;
    QSettings().setValue(QLatin1String(fillKey), fill);
    emit fillChanged();
}

void PlayerChrome::setPip(PictureInPicture *pip)
{
    if (m_pip == pip)
        return;
    for (const auto &link : std::as_const(m_pipLinks))
        disconnect(link);
    m_pipLinks.clear();
    m_pip = pip;
    // Without a controller both flags keep what they last said.
    if (m_pip) {
        m_pipLinks << connect(m_pip, &PictureInPicture::possibleChanged, this, &PlayerChrome::readPip);
        m_pipLinks << connect(m_pip, &PictureInPicture::activeChanged, this, &PlayerChrome::readPip);
        readPip();
    }
    emit pipChanged();
}

void PlayerChrome::readPip()
{
    if (!m_pip)
        return;
    if (m_pipAvailable != m_pip->isPossible()) {
        m_pipAvailable = m_pip->isPossible();
        emit pipAvailableChanged();
    }
    if (m_pipActive != m_pip->isActive()) {
        m_pipActive = m_pip->isActive();
        emit pipActiveChanged();
    }
}

// In a body of 1280 by 720 the zone is y from 590 down and x from 210 to 1070 (640 ± 430). At a
// width of 600 the smaller half, 300, applies and the zone spans the full width.
bool PlayerChrome::inControlZone(double x, double y, double width, double height)
{
    return y >= height - zoneHeight && std::abs(x - width / 2) <= std::min(width / 2, zoneHalfWidth);
}

void PlayerChrome::cancelHide()
{
    if (!m_hideTask)
        return;
    m_hideTask->cancel();
    m_hideTask.reset();
    emit hidePendingChanged();
}

void PlayerChrome::reveal()
{
    if (m_gone)
        return;
    cancelHide();
    if (m_fullScreen)
        showCursor();
    setChromeVisible(true);
    // When one of these conditions fails the controls stay without a countdown until a later call.
    // A drag is not tested here; hideLater() does that when the time is up.
    if (!m_overControls && m_panel == NoPanel && m_player && m_player->playing() && !screenReaderActive()) {
        m_hideTask = CancelToken();
        emit hidePendingChanged();
        detach(hideLater(QPointer<PlayerChrome>(this), *m_hideTask));
    }
}

// Static, with its own guarded pointer and token, because the chrome may be destroyed while the
// coroutine sleeps.
QCoro::Task<void> PlayerChrome::hideLater(QPointer<PlayerChrome> self, CancelToken token)
{
    try {
        co_await self->clock().sleep(hideAfterMs, token);
    } catch (const Cancelled &) {
        co_return;
    }
    // A cancelled token means m_hideTask is already empty or belongs to a newer countdown, which
    // must not be reset here.
    if (!self || token.isCancelled())
        co_return;
    self->m_hideTask.reset();
    emit self->hidePendingChanged();
    const Player *player = self->m_player;
    // The state may have changed during the sleep, so it is read again. The pointer zone needs no
    // test: entering it calls reveal(), which cancels this countdown.
    if (self->m_panel != NoPanel || self->m_editing || !player || !player->playing() || player->loading()
        || player->hasError())
        co_return;
    if (self->m_fullScreen)
        self->hideCursor();
    self->setChromeVisible(false);
}

void PlayerChrome::hideUnlessNeeded()
{
    if (!m_editing && m_panel == NoPanel && !screenReaderActive())
        setChromeVisible(false);
}

void PlayerChrome::pointerMoved(double x, double y, double width, double height)
{
    // A mouse move shows a cursor hidden with the chrome, but not the chrome itself. Qt Quick
    // repeats the last hover after each frame: those are no moves.
    const QPointF at(x, y);
    if (m_lastPointer != at)
        showCursor();
    m_lastPointer = at;
    const bool inside = inControlZone(x, y, width, height);
    if (inside == m_overControls)
        return;
    m_overControls = inside;
    emit overControlsChanged();
    // Reached only when the zone is entered or left: entering shows the controls without a
    // countdown, leaving can start one.
    reveal();
}

void PlayerChrome::pointerLeft()
{
    if (m_overControls) {
        m_overControls = false;
        emit overControlsChanged();
    }
    hideUnlessNeeded();
}

void PlayerChrome::escape()
{
    if (m_player && m_player->upNextEpisode()) {
        m_player->cancelUpNext();
    } else if (m_panel != NoPanel) {
        setPanel(NoPanel);
    } else if (m_fullScreen) {
        toggleFullScreen();
    } else {
        emit closeRequested();
    }
}

void PlayerChrome::toggleFullScreen()
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window)
        return;
    if (window->windowStates().testFlag(Qt::WindowFullScreen)) {
        window->setWindowStates(m_stateBeforeFullScreen);
    } else {
        // Keeps a maximized state to return to; minimized is masked out, since restoring it would
        // put the window away.
        m_stateBeforeFullScreen = window->windowStates() & ~Qt::WindowMinimized;
        window->setWindowStates(Qt::WindowFullScreen);
    }
    reveal();
}

void PlayerChrome::toggleDrawer(ControlPanel drawer)
{
    setPanel(m_panel == drawer ? NoPanel : drawer);
    reveal();
}

void PlayerChrome::togglePictureInPicture()
{
    if (!m_pip)
        return;
    if (m_pip->isActive())
        m_pip->stop();
    else if (m_pip->isPossible())
        m_pip->start();
    reveal();
}

QVariant PlayerChrome::adjacentEpisode(bool forward) const
{
    if (!m_player)
        return {};
    const std::optional<Variant> version = m_player->adjacentEpisode(forward);
    return version ? QVariant::fromValue(*version) : QVariant();
}

void PlayerChrome::selectVersion(const QVariant &version)
{
    if (m_player && version.canConvert<Variant>())
        m_player->selectVersion(version.value<Variant>());
}

void PlayerChrome::playUpNextNow()
{
    if (!m_player || !m_player->upNextEpisode())
        return;
    // Copied first, because the player may drop its next episode once the countdown is cancelled.
    const Variant next = *m_player->upNextEpisode();
    m_player->cancelUpNext();
    m_player->selectVersion(next);
}

void PlayerChrome::disappear()
{
    cancelHide();
    // Set before cancelUpNext(), since an upNextEpisodeChanged from there would otherwise reveal
    // and start a new countdown. It is never cleared.
    m_gone = true;
    if (m_player)
        m_player->cancelUpNext();
    showCursor();
    if (m_pip && m_pip->isActive())
        m_pip->stop();
}

void PlayerChrome::showCursor()
{
    if (!m_cursorHidden)
        return;
    m_cursorHidden = false;
    QGuiApplication::restoreOverrideCursor();
}

// Qt stacks override cursors, so each set needs exactly one restore. m_cursorHidden keeps the
// pairs: after two sets a single restore would leave the cursor blank.
void PlayerChrome::hideCursor()
{
    if (m_cursorHidden)
        return;
    m_cursorHidden = true;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
}

} // namespace mirvelta
