#pragma once
// Cancellation, time and one-in-flight sharing for coroutines (QCoro has no task cancellation).
#include "Errors.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QMutex>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace mirvelta {

class CancelState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
    void cancel();
signals:
    void fired();
};

// A cancellation handle shared by copies. A default-constructed token can still be cancelled;
// `CancelToken::none()` is a token nobody holds the other end of.
class CancelToken {
public:
    CancelToken();
    static CancelToken none() { return CancelToken(); }

    bool isCancelled() const { return d->cancelled; }
    void throwIfCancelled() const
    {
        if (d->cancelled)
            throw Cancelled();
    }
    void cancel() const { d->cancel(); }

    // A token that fires when this one fires (and can also be cancelled on its own).
    CancelToken child() const;

    // Runs `fn` on `context`'s thread when the token fires; at once when it already has.
    QMetaObject::Connection onCancel(QObject *context, std::function<void()> fn) const;

    // The object whose `fired` signal announces cancellation.
    CancelState *state() const { return d.get(); }

private:
    std::shared_ptr<CancelState> d;
};

// The one injectable clock and sleeper: a continuous (monotonic) clock, the wall clock, and sleeps.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a continuous clock; only differences mean anything.
    virtual qint64 monotonicMs() const = 0;
    virtual QDateTime now() const = 0;
    // Sleeps `ms`; throws Cancelled when the token fires first.
    virtual QCoro::Task<void> sleep(qint64 ms, CancelToken token = CancelToken::none()) = 0;

    // The process clock (the system one unless a test installed another).
    static Clock &shared();
    static void setShared(Clock *clock); // nullptr restores the system clock
};

class SystemClock final : public Clock {
public:
    qint64 monotonicMs() const override;
    QDateTime now() const override;
    QCoro::Task<void> sleep(qint64 ms, CancelToken token = CancelToken::none()) override;
};

// A clock that tests advance by hand; every requested sleep is recorded.
class ManualClock final : public QObject, public Clock {
    Q_OBJECT
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    qint64 monotonicMs() const override { return m_mono.load(); }
    QDateTime now() const override { return m_wall.addMSecs(m_mono.load()); }
    QCoro::Task<void> sleep(qint64 ms, CancelToken token = CancelToken::none()) override;

    // Moves time forward, waking due sleepers in deadline order (each one's continuation runs
    // before the next wakes).
    void advance(qint64 ms);
    // Every sleep requested so far, in order.
    QList<qint64> sleeps() const;
    int pendingSleeps() const;
    // Resolves once some coroutine is sleeping (pending > count).
    bool waitForSleepers(int count = 1, int timeoutMs = 5000);

signals:
    void sleepRequested(qint64 ms);

private:
    struct Sleeper;
    // Sleepers may sleep on any thread: the lists are guarded, and each sleeper wakes on its own
    // thread (its wake signal lives there and its continuation is queued to it).
    std::atomic<qint64> m_mono = 0;
    QDateTime m_wall;
    mutable QMutex m_mutex;
    QList<qint64> m_sleeps;
    std::vector<std::shared_ptr<Sleeper>> m_pending;
    quint64 m_counter = 0;
};

// Signal carrier for SharedOperation (templates cannot hold signals).
class SharedDone : public QObject {
    Q_OBJECT
signals:
    void done();
};

// One operation in flight; every concurrent caller awaits the same outcome.
template<typename T>
class SharedOperation {
    static constexpr bool isVoid = std::is_void_v<T>;
    struct State {
        SharedDone signal;
        bool finished = false;
        // Unused for an operation without a value.
        std::optional<std::conditional_t<isVoid, std::monostate, T>> value;
        std::exception_ptr error;
    };

public:
    bool isRunning() const { return m_state && !m_state->finished; }
    void reset() { m_state.reset(); }

    // Joins the running operation, or starts `make()` when none runs.
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> make)
    {
        if (!isRunning()) {
            auto state = std::make_shared<State>();
            m_state = state;
            drive(state, std::move(make));
        }
        return await(m_state);
    }

private:
    static QCoro::Task<void> drive(std::shared_ptr<State> state, std::function<QCoro::Task<T>()> make)
    {
        try {
            if constexpr (isVoid)
                co_await make();
            else
                state->value.emplace(co_await make());
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
        emit state->signal.done();
    }
    static QCoro::Task<T> await(std::shared_ptr<State> state)
    {
        if (!state->finished)
            co_await qCoro(&state->signal, &SharedDone::done);
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!isVoid) {
            // A copy for each awaiter: QCoro moves from an lvalue handed to co_return, which would
            // leave nothing for the next one.
            T copy = *state->value;
            co_return copy;
        }
    }
    std::shared_ptr<State> m_state;
};

// A view-bound task keyed by its subject: a new key cancels the previous run, and a cancelled run
// applies nothing (it should check `token` before applying, or let `Cancelled` escape).
class KeyedTask {
public:
    using Body = std::function<QCoro::Task<void>(CancelToken)>;
    // Starts `body` for `key` unless a run for the same key is already going on.
    void start(const QString &key, Body body);
    // Starts a fresh run whatever the key.
    void restart(const QString &key, Body body);
    void cancel();
    ~KeyedTask() { cancel(); }
    const QString &key() const { return m_key; }

private:
    static QCoro::Task<void> drive(Body body, CancelToken token);
    QString m_key;
    std::optional<CancelToken> m_token;
};

// Fire-and-forget of a task whose failure nobody awaits (cancellation included).
void detach(QCoro::Task<void> &&task);

} // namespace mirvelta
