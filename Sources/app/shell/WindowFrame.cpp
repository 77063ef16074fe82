/*
 * Keeps the main window's frame in QSettings. restore hands the stored rectangle and the current
 * screens to place, which decides size and position without touching a window; keep writes what
 * the next restore reads.
 */
#include "WindowFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace mirvelta {

std::optional<WindowFrame::Placement> WindowFrame::place(const QRect &saved, const QList<QRect> &screens,
                                                         const QSize &minimum)
{
    if (!saved.isValid() || saved.width() <= 0 || saved.height() <= 0)
        return std::nullopt;
    // Width and height grow separately: a saved 900x400 with a minimum of 800x600 becomes 900x600.
    Placement placement{saved.size().expandedTo(minimum), std::nullopt};
    const QRect frame(saved.topLeft(), placement.size);
    // The top band (where the title bar sits) must be reachable on one screen.
    const QRect top(frame.topLeft(), QSize(frame.width(), visibleHeight));
    for (const QRect &screen : screens) {
        const QRect shown = top.intersected(screen);
        // The band is itself 40 high, so its full height must be on the screen. A frame at x 1850
        // on a 1920-wide screen shows 70 across, under 120, and gets no position from that screen.
        if (shown.width() >= visibleWidth && shown.height() >= visibleHeight) {
            placement.position = frame.topLeft();
            break;
        }
    }
    return placement;
}

bool WindowFrame::restore(QWindow *window)
{
    QSettings settings;
    const QRect saved = settings.value(QLatin1String(geometryKey)).toRect();
    QList<QRect> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const auto placement = place(saved, screens, window->minimumSize());
    if (!placement)
        return false;
    if (placement->position)
        window->setGeometry(QRect(*placement->position, placement->size));
    else
        window->resize(placement->size);
    return settings.value(QLatin1String(maximizedKey)).toBool();
}

void WindowFrame::keep(QWindow *window, const QRect &normalGeometry)
{
    // An invalid rectangle, such as a default QRect, leaves the previously stored frame and
    // maximized state untouched.
    if (!normalGeometry.isValid())
        return;
    QSettings settings;
    settings.setValue(QLatin1String(geometryKey), normalGeometry);
    settings.setValue(QLatin1String(maximizedKey), bool(window->windowStates() & Qt::WindowMaximized));
}

} // namespace mirvelta
