#pragma once
// Runs a task to its end from a test's synchronous code. QCoro::waitFor never returns when the task
// throws (its helper skips the loop's quit), so tests use this: the task's exception is rethrown
// here, and a task that does not end within `timeoutMs` throws TaskTimedOut.
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace mirvelta::test {

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("the task did not end in time") {}
};

namespace detail {
template<typename T>
struct TaskOutcome {
    QEventLoop *loop = nullptr;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}
} // namespace detail

template<typename T>
T awaitTask(QCoro::Task<T> &&task, int timeoutMs = 30000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::drive<T>(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done)
        throw TaskTimedOut();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Runs a task in the background; `done` turns true when it ends, with `value` or `error`.
template<typename T>
struct Background {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    void run(QCoro::Task<T> task) { drive(this, std::move(task)); }

private:
    static QCoro::Task<void> drive(Background *self, QCoro::Task<T> task)
    {
        try {
            self->value.emplace(co_await std::move(task));
        } catch (...) {
            self->error = std::current_exception();
        }
        self->done = true;
    }
};

} // namespace mirvelta::test
