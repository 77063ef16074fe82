#pragma once
// Moving a coroutine between threads that run Qt event loops: a block runs on another thread and
// the coroutine resumes on its own one afterwards, through that thread's event queue.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include "Errors.h"

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace mirvelta {

// An object that lives as long as the calling thread's event loop, to post work to it; null on a
// thread without one.
inline QObject *currentThreadContext() { return QAbstractEventDispatcher::instance(QThread::currentThread()); }

// Resumes `handle` on the thread of `home` through its event queue; inline when `home` is null.
inline void resumeThrough(QObject *home, std::coroutine_handle<> handle)
{
    if (!home) {
        handle.resume();
        return;
    }
    QMetaObject::invokeMethod(home, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// `co_await hopToMain(guard, fn)`: runs `fn` on the main thread (the application object's) while
// `guard` still exists and resumes the caller on its own thread. The result is empty when the
// guard was gone and `fn` was skipped. Exceptions of `fn` reach the caller.
template <class R>
class MainThreadHop {
public:
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;

    MainThreadHop(QPointer<QObject> guard, std::function<R()> fn) : m_guard(std::move(guard)), m_fn(std::move(fn)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject *home = currentThreadContext();
        QObject *main = QCoreApplication::instance();
        auto body = [this, handle, home] {
            if (m_guard) {
                try {
                    if constexpr (std::is_void_v<R>) {
                        m_fn();
                        m_value = true;
                    } else {
                        m_value = m_fn();
                    }
                } catch (...) {
                    m_error = std::current_exception();
                }
            }
            resumeThrough(home, handle);
        };
        if (!main) {
            body();
            return;
        }
        QMetaObject::invokeMethod(main, std::move(body), Qt::QueuedConnection);
    }
    std::optional<Value> await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(m_value);
    }

private:
    QPointer<QObject> m_guard;
    std::function<R()> m_fn;
    std::optional<Value> m_value;
    std::exception_ptr m_error;
};

template <class F> auto hopToMain(QObject *guard, F &&fn)
{
    using R = std::invoke_result_t<F>;
    return MainThreadHop<R>(QPointer<QObject>(guard), std::function<R()>(std::forward<F>(fn)));
}

} // namespace mirvelta

namespace mirvelta {

// `co_await mainThreadTask(guard, make)`: starts the coroutine `make()` on the main thread (where
// the objects it talks to live) and resumes the caller on its own thread with its result or
// error. Throws Cancelled when the guard is gone before it starts.
template <class T>
class MainThreadTaskHop {
public:
    MainThreadTaskHop(QPointer<QObject> guard, std::function<QCoro::Task<T>()> make)
        : m_guard(std::move(guard)), m_make(std::move(make))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject *home = currentThreadContext();
        auto start = [this, handle, home] {
            if (!m_guard) {
                m_error = std::make_exception_ptr(Cancelled());
                resumeThrough(home, handle);
                return;
            }
            drive(this, handle, home);
        };
        QObject *main = QCoreApplication::instance();
        if (!main) {
            start();
            return;
        }
        QMetaObject::invokeMethod(main, std::move(start), Qt::QueuedConnection);
    }
    T await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_value);
    }

private:
    static QCoro::Task<void> drive(MainThreadTaskHop *self, std::coroutine_handle<> handle, QObject *home)
    {
        try {
            auto task = self->m_make();
            self->m_value.emplace(co_await task);
        } catch (...) {
            self->m_error = std::current_exception();
        }
        resumeThrough(home, handle);
    }

    QPointer<QObject> m_guard;
    std::function<QCoro::Task<T>()> m_make;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

template <class T> MainThreadTaskHop<T> mainThreadTask(QObject *guard, std::function<QCoro::Task<T>()> make)
{
    return MainThreadTaskHop<T>(QPointer<QObject>(guard), std::move(make));
}

} // namespace mirvelta
