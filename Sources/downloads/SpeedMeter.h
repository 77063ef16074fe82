#pragma once
// The run's transfer speed over the last three seconds, and one range stream's last sign of life.
// Times are system uptime in seconds.
#include <QMutex>
#include <QtGlobal>

#include <array>
#include <limits>
#include <optional>

namespace mirvelta {

// System uptime in seconds on the injectable continuous clock.
double engineUptime();

struct SpeedMeter {
    struct Bucket {
        qint64 tick = std::numeric_limits<qint64>::min();
        qint64 bytes = 0;
    };
    static constexpr int kBuckets = 12; // quarter seconds

    std::array<Bucket, kBuckets> buckets{};
    std::optional<double> firstSampleUptime;

    void record(qint64 bytes, double uptime);
    // Bytes per second.
    double speed(double uptime) const;
};

class StallClock final {
public:
    explicit StallClock(double uptime) : m_lastActivity(uptime) {}
    void touch(double uptime)
    {
        QMutexLocker locker(&m_lock);
        m_lastActivity = uptime;
    }
    double lastActivity() const
    {
        QMutexLocker locker(&m_lock);
        return m_lastActivity;
    }

private:
    mutable QMutex m_lock;
    double m_lastActivity;
};

} // namespace mirvelta
