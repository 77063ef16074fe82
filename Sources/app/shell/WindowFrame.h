#pragma once
// The main window's frame (size, position, maximized) kept across starts in the user defaults.
// A frame saved on a screen that has since gone, or smaller than the window allows, is never put
// back as it was: the size is kept where it fits and the position is left to the window manager.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWindow;

namespace mirvelta {

class WindowFrame {
public:
    struct Placement {
        QSize size;
        std::optional<QPoint> position; // none: the window manager places it
    };

    // Where a saved frame goes, given the screens' available areas now; none when nothing was
    // saved or the saved frame is unusable.
    static std::optional<Placement> place(const QRect &saved, const QList<QRect> &screens, const QSize &minimum);

    // Applies the kept frame to a window not yet shown; true when it should show maximized.
    static bool restore(QWindow *window);
    // Remembers the window's frame: its normal geometry, and whether it is maximized.
    static void keep(QWindow *window, const QRect &normalGeometry);

    // The user defaults' keys, ours alone.
    static constexpr const char *geometryKey = "windowFrame";
    static constexpr const char *maximizedKey = "windowFrameMaximized";
    // The least of a frame that must lie on one screen for the frame to be put back there: enough
    // of its top to grab and move it.
    static constexpr int visibleWidth = 120;
    static constexpr int visibleHeight = 40;
};

} // namespace mirvelta
