#pragma once
// The main view's catalogue refresh loop: a refresh at once, then one every 12 s until the first
// success and every 150 s after it, skipped while the window is inactive and the catalogue has
// been refreshed. Runs from the moment the view is complete until it goes away.
#include "Async.h"
#include "Library.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <optional>

namespace mirvelta {

class RefreshLoop : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(mirvelta::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(ControlState controlState READ controlState WRITE setControlState NOTIFY controlStateChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    // Whether the window is key (has focus), merely active (the application is active) or
    // inactive (the application is in the background).
    enum class ControlState { Key, Active, Inactive };
    Q_ENUM(ControlState)

    static constexpr qint64 kUntilFirstSuccessMs = 12'000;
    static constexpr qint64 kAfterSuccessMs = 150'000;

    explicit RefreshLoop(QObject *parent = nullptr);
    ~RefreshLoop() override;

    Library *library() const { return m_library; }
    void setLibrary(Library *library);
    ControlState controlState() const { return m_state; }
    void setControlState(ControlState state);
    bool isRunning() const { return m_token.has_value(); }

    // The loop sleeps on the store's clock unless it is given one of its own.
    void setClock(Clock *clock) { m_clock = clock; }
    Clock &clock() const { return m_clock ? *m_clock : (m_library ? m_library->clock() : Clock::shared()); }

    // Starts the loop (a running loop is left alone); done by QML when the view is complete.
    void start();
    // Cancels the loop; a refresh in flight finishes in the store but nothing follows it.
    void stop();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void libraryChanged();
    void controlStateChanged();
    void runningChanged();

private:
    static QCoro::Task<void> run(QPointer<RefreshLoop> self, QPointer<Library> library, CancelToken token);

    QPointer<Library> m_library;
    ControlState m_state = ControlState::Key;
    std::optional<CancelToken> m_token;
    Clock *m_clock = nullptr;
    bool m_complete = false;
};

} // namespace mirvelta
