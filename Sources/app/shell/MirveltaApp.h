#pragma once
// The application type: it creates the one store and the one updater on first use and keeps them
// for the life of the process, opens the single main window with its gated content and menu
// commands, and runs the update check whenever the window is shown and whenever the application
// becomes active.
#include "Library.h"
#include "AppUpdates.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QQmlEngine>

#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace mirvelta {

class QuitSignals;

class MirveltaApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application type is made once, by the process entry.")
    Q_PROPERTY(mirvelta::Library *library READ library CONSTANT)
    Q_PROPERTY(mirvelta::AppUpdates *updates READ updates CONSTANT)

public:
    struct Factories {
        // Each runs once, on first use; null means the production object.
        std::function<Library *()> library;
        std::function<AppUpdates *()> updates;
    };

    // Settings that must precede the QGuiApplication (names, style).
    static void prepareProcess();

    explicit MirveltaApp(Factories factories = {}, QObject *parent = nullptr);
    ~MirveltaApp() override;

    Library *library();
    AppUpdates *updates();

    // Builds the window; false when the interface did not load.
    bool show();
    QQuickWindow *window() const;
    QQmlApplicationEngine *engine() const { return m_engine.get(); }

    // The process entry: shows the window and runs the event loop.
    int exec();

    // Ctrl+Q: ends the process the way SIGTERM does, so that everything listening for the end
    // (the download engine's journal) gets its turn.
    Q_INVOKABLE void quit();

private:
    void applyProcessDefaults();
    void loadQtTranslations();
    void keepFrame();

    Factories m_factories;
    Library *m_library = nullptr;
    AppUpdates *m_updates = nullptr;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QuitSignals *m_signals = nullptr;
    // The window's last geometry while neither maximized nor full screen: what the next start
    // restores under a kept maximized state.
    QRect m_normalFrame;
};

} // namespace mirvelta
