#pragma once
// A group of child coroutines (QCoro has none): each child runs with a child of the group's token,
// results are taken in completion order, the first error cancels the rest, and the group hands
// back its error only once every child has ended.
#include "Async.h"

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mirvelta {

template<typename T>
class TaskGroup {
    struct State {
        // The one coroutine waiting in next() or drain(). A child's end resumes it directly: a
        // signal emitted by two children in one turn would reach a waiter that has gone on.
        std::coroutine_handle<> waiter;
        CancelToken token;
        int running = 0;
        std::deque<T> results;
        std::exception_ptr firstError;
        std::vector<CancelToken> children;
    };

public:
    // The group's token is a child of `parent`: cancelling the caller cancels every child.
    explicit TaskGroup(const CancelToken &parent) : m_state(std::make_shared<State>())
    {
        m_state->token = parent.child();
    }
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;
    // A group left with children running cancels them; they end on their own.
    ~TaskGroup() { cancelAll(); }

    // Starts a child with a token of its own, which is returned. A child cancelled through it ends
    // with `Cancelled`, which counts as its error like any other.
    CancelToken spawn(std::function<QCoro::Task<T>(CancelToken)> make)
    {
        CancelToken token = m_state->token.child();
        m_state->children.push_back(token);
        ++m_state->running;
        drive(m_state, std::move(make), token);
        return token;
    }

    // The next result in completion order, nullopt once every child has ended and every result
    // was taken. The first error of any child cancels the others and is thrown once all have ended.
    QCoro::Task<std::optional<T>> next()
    {
        auto state = m_state;
        for (;;) {
            if (state->firstError) {
                cancelAll();
                while (state->running > 0)
                    co_await Wait{state.get()};
                std::rethrow_exception(state->firstError);
            }
            if (!state->results.empty()) {
                T value = std::move(state->results.front());
                state->results.pop_front();
                co_return std::optional<T>(std::move(value));
            }
            if (state->running == 0)
                co_return std::nullopt;
            co_await Wait{state.get()};
        }
    }

    void cancelAll() { m_state->token.cancel(); }

    // Cancels what still runs and waits for every child to end; results and errors are dropped.
    QCoro::Task<void> drain()
    {
        auto state = m_state;
        cancelAll();
        while (state->running > 0)
            co_await Wait{state.get()};
        state->results.clear();
    }

    int running() const { return m_state->running; }

private:
    // `make` lives in this frame until the child ends, so a capturing lambda coroutine may be
    // handed in: its captures stay valid while it runs.
    static QCoro::Task<void> drive(std::shared_ptr<State> state, std::function<QCoro::Task<T>(CancelToken)> make,
                                   CancelToken token)
    {
        try {
            T value = co_await make(token);
            state->results.push_back(std::move(value));
        } catch (...) {
            if (!state->firstError)
                state->firstError = std::current_exception();
            state->token.cancel();
        }
        --state->running;
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    }

    struct Wait {
        State *state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept {}
    };

    std::shared_ptr<State> m_state;
};

} // namespace mirvelta
