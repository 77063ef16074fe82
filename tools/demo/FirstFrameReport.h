#pragma once
// A start-up probe for measuring programs from outside: writes the line "first-frame" to standard
// output once the window has swapped the first frame in which `shown()` held, nothing otherwise.
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <functional>
#include <memory>

#include <unistd.h>

namespace mirvelta::demo {

inline void reportFirstFrame(QQuickWindow *window, std::function<bool()> shown)
{
    struct State {
        std::atomic<bool> armed = false;
        std::atomic<bool> done = false;
        QMetaObject::Connection animating;
        QMetaObject::Connection swapped;
    };
    auto state = std::make_shared<State>();
    // Sampled on the main thread just before each frame is synchronised, so the frame swapped after
    // arming is one that already holds what `shown()` found.
    state->animating = QObject::connect(window, &QQuickWindow::afterAnimating, window, [state, shown] {
        if (!state->armed && shown()) {
            state->armed = true;
            QObject::disconnect(state->animating);
        }
    });
    // Direct: with the threaded render loop this runs on the render thread, right at the swap.
    state->swapped = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [state] {
            if (!state->armed || state->done.exchange(true))
                return;
            static const char line[] = "first-frame\n";
            [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, line, sizeof line - 1);
        },
        Qt::DirectConnection);
}

// The application's main view counts as shown once the window offers it (the update gate lets it in
// only after the check) and it is visible.
inline bool mainViewShown(QQuickWindow *window)
{
    auto *view = window->property("mainView").value<QQuickItem *>();
    return view && view->isVisible();
}

} // namespace mirvelta::demo
