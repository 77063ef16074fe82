/*
 * Sums bytes in a ring of quarter-second buckets stamped with their tick, so old samples drop out
 * by comparing stamps and no timer has to clear them.
 */
#include "SpeedMeter.h"

#include "Async.h"

#include <cmath>

namespace mirvelta {

namespace {

qint64 tickOf(double uptime)
{
    return qint64(std::floor(uptime * 4.0));
}

int bucketOf(qint64 tick)
{
    // The remainder takes the sign of the dividend: tick -1 gives -1, which is moved to slot 11.
    const qint64 r = tick % SpeedMeter::kBuckets;
    return int(r < 0 ? r + SpeedMeter::kBuckets : r);
}

} // namespace

double engineUptime()
{
    return double(Clock::shared().monotonicMs()) / 1000.0;
}

void SpeedMeter::record(qint64 bytes, double uptime)
{
    if (bytes <= 0)
        return;
    if (!firstSampleUptime)
        firstSampleUptime = uptime;
    const qint64 t = tickOf(uptime);
    // Slots repeat every 12 ticks, so tick 17 overwrites what tick 5 left in slot 5.
    Bucket &bucket = buckets[bucketOf(t)];
    if (bucket.tick == t)
        bucket.bytes += bytes;
    else
        bucket = {t, bytes};
}

double SpeedMeter::speed(double uptime) const
{
    const qint64 t = tickOf(uptime);
    qint64 sum = 0;
    for (const Bucket &bucket : buckets) {
        if (bucket.tick <= t && bucket.tick >= t - (kBuckets - 1))
            sum += bucket.bytes;
    }
    if (sum == 0)
        return 0;
    double divisor = 3.0;
    // A run younger than the window is measured over the time it has had (at least half a second).
    if (firstSampleUptime && uptime - *firstSampleUptime < 3.0)
        divisor = std::max(uptime - *firstSampleUptime, 0.5);
    return double(sum) / divisor;
}

} // namespace mirvelta
