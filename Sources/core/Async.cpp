#include "Async.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace mirvelta {

void CancelState::cancel()
{
    if (cancelled)
        return;
    cancelled = true;
    emit fired();
}

CancelToken::CancelToken() : d(std::make_shared<CancelState>()) {}

CancelToken CancelToken::child() const
{
    CancelToken c;
    if (d->cancelled) {
        c.cancel();
        return c;
    }
    // The child holds no reference to the parent; the connection dies with either state.
    std::weak_ptr<CancelState> weak = c.d;
    QObject::connect(d.get(), &CancelState::fired, c.d.get(), [weak] {
        if (auto s = weak.lock())
            s->cancel();
    });
    return c;
}

QMetaObject::Connection CancelToken::onCancel(QObject *context, std::function<void()> fn) const
{
    if (d->cancelled) {
        fn();
        return {};
    }
    return QObject::connect(d.get(), &CancelState::fired, context, std::move(fn));
}

namespace {
SystemClock &systemClock()
{
    static SystemClock clock;
    return clock;
}
Clock *g_clock = nullptr;
} // namespace

Clock &Clock::shared() { return g_clock ? *g_clock : systemClock(); }
void Clock::setShared(Clock *clock) { g_clock = clock; }

// The boot-time clock keeps counting while the machine is suspended, where the monotonic one (and
// so QElapsedTimer and QTimer) stops: a 120 s window or a 150 s pause is then measured in the time
// that passed for the user, not in the time the machine was awake.
static qint64 bootTimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint64 SystemClock::monotonicMs() const { return bootTimeNs() / 1'000'000; }

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

QCoro::Task<void> SystemClock::sleep(qint64 ms, CancelToken token)
{
    token.throwIfCancelled();
    if (ms <= 0)
        co_return;
    const qint64 deadline = bootTimeNs() + ms * 1'000'000;
    SharedDone done;
    auto connection = token.onCancel(&done, [&done] { emit done.done(); });
    const auto disconnect = qScopeGuard([&connection] { QObject::disconnect(connection); });

    // A timer on the boot-time clock, set to the absolute deadline, fires at once on resume when
    // the deadline passed during a suspend.
    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) {
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        itimerspec spec{};
        spec.it_value.tv_sec = time_t(deadline / 1'000'000'000);
        spec.it_value.tv_nsec = long(deadline % 1'000'000'000);
        if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0) {
            QSocketNotifier notifier(fd, QSocketNotifier::Read);
            QObject::connect(&notifier, &QSocketNotifier::activated, &done, [fd, &done] {
                quint64 expirations = 0;
                if (::read(fd, &expirations, sizeof expirations) == qint64(sizeof expirations))
                    emit done.done();
            });
            co_await qCoro(&done, &SharedDone::done);
            token.throwIfCancelled();
            co_return;
        }
    }

    // Without a boot-time timer, a monotonic one is re-armed from the boot-time clock each time it
    // fires, so a sleep that spans a suspend ends at most one short step after its deadline.
    constexpr qint64 kStepMs = 1000;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &done, &SharedDone::done);
    for (;;) {
        const qint64 left = (deadline - bootTimeNs() + 999'999) / 1'000'000;
        if (left <= 0)
            break;
        timer.start(int(std::min(left, kStepMs)));
        co_await qCoro(&done, &SharedDone::done);
        token.throwIfCancelled();
    }
}

struct ManualClock::Sleeper {
    qint64 deadline;
    quint64 order;
    SharedDone wake;
    bool woken = false;
};

ManualClock::ManualClock(QDateTime start) : m_wall(std::move(start)) {}

QCoro::Task<void> ManualClock::sleep(qint64 ms, CancelToken token)
{
    token.throwIfCancelled();
    // Made on the sleeping thread, so that its wake signal resumes the sleeper there.
    auto sleeper = std::make_shared<Sleeper>();
    {
        QMutexLocker lock(&m_mutex);
        m_sleeps.append(ms);
        sleeper->deadline = m_mono.load() + std::max<qint64>(ms, 0);
        sleeper->order = ++m_counter;
        m_pending.push_back(sleeper);
    }
    emit sleepRequested(ms);
    auto connection = token.onCancel(&sleeper->wake, [this, sleeper] {
        bool wake = false;
        {
            QMutexLocker lock(&m_mutex);
            std::erase(m_pending, sleeper);
            wake = !sleeper->woken;
            sleeper->woken = true;
        }
        if (wake)
            emit sleeper->wake.done();
    });
    if (token.isCancelled()) {
        // Cancelled before the wait began: its wake was emitted already.
        QObject::disconnect(connection);
        QMutexLocker lock(&m_mutex);
        std::erase(m_pending, sleeper);
        throw Cancelled();
    }
    co_await qCoro(&sleeper->wake, &SharedDone::done);
    QObject::disconnect(connection);
    token.throwIfCancelled();
}

QList<qint64> ManualClock::sleeps() const
{
    QMutexLocker lock(&m_mutex);
    return m_sleeps;
}

int ManualClock::pendingSleeps() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_pending.size());
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_mono.load() + ms;
    for (;;) {
        std::shared_ptr<Sleeper> sleeper;
        {
            QMutexLocker lock(&m_mutex);
            auto due = std::min_element(m_pending.begin(), m_pending.end(), [](const auto &a, const auto &b) {
                return a->deadline != b->deadline ? a->deadline < b->deadline : a->order < b->order;
            });
            if (due == m_pending.end() || (*due)->deadline > target)
                break;
            sleeper = *due;
            m_pending.erase(due);
            m_mono = std::max(m_mono.load(), sleeper->deadline);
            sleeper->woken = true;
        }
        // A sleeper of this thread awaits its signal already. One of another thread may not yet:
        // a signal emitted before then would be lost, so it is emitted there, from its queue.
        if (sleeper->wake.thread() == QThread::currentThread())
            emit sleeper->wake.done();
        else
            QMetaObject::invokeMethod(&sleeper->wake, [sleeper] { emit sleeper->wake.done(); }, Qt::QueuedConnection);
        // A sleeper of this thread runs up to its next suspension before the next deadline.
        QCoreApplication::processEvents();
    }
    m_mono = target;
}

bool ManualClock::waitForSleepers(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (pendingSleeps() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void KeyedTask::start(const QString &key, Body body)
{
    if (m_token && !m_token->isCancelled() && key == m_key)
        return;
    restart(key, std::move(body));
}

void KeyedTask::restart(const QString &key, Body body)
{
    cancel();
    m_key = key;
    m_token = CancelToken();
    drive(std::move(body), *m_token);
}

void KeyedTask::cancel()
{
    if (m_token)
        m_token->cancel();
    m_token.reset();
}

QCoro::Task<void> KeyedTask::drive(Body body, CancelToken token)
{
    try {
        co_await body(token);
    } catch (const Cancelled &) {
    } catch (...) {
        // A view task reports its own failures before it ends; nothing reaches here on purpose.
    }
}

namespace {
QCoro::Task<void> swallow(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}
} // namespace

void detach(QCoro::Task<void> &&task) { swallow(std::move(task)); }

} // namespace mirvelta
