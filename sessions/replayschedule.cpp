/*
 * Converts session times to points on a clock and back, at a speed that can change midway;
 * everything is counted from `zero`, the moment at which session time 0 falls.
 */
#include "replayschedule.h"

#include <cmath>

namespace {

// About 31 years: later than any replay ends, and small enough that the monotonic clock's
// nanoseconds still hold it.
constexpr qint64 latestReplayTimeUs = 1'000'000'000'000'000;

} // namespace

qint64 scaledReplayTimeUs(qint64 timeUs, double speed)
{
    // At speed 2, 10 s becomes 5 s; speed 0 leaves the time unscaled. The limit is applied before
    // rounding, so llround cannot overflow on a huge value.
    const double scaled = speed == 0 ? double(timeUs) : double(timeUs) / speed;
    return scaled < double(latestReplayTimeUs) ? std::llround(scaled) : latestReplayTimeUs;
}

void ReplaySchedule::startAt(Clock::time_point now, qint64 positionUs)
{
    zero = now - std::chrono::microseconds(scaledReplayTimeUs(positionUs, factor));
}

void ReplaySchedule::setSpeed(double speed, Clock::time_point now)
{
    // Must be read before `factor` changes. Going from speed 1 to 2 at position 10 s moves `zero`
    // to 5 s before now, so the position stays 10 s.
    const qint64 position = positionAt(now);
    factor = speed;
    startAt(now, position);
}

ReplaySchedule::Clock::time_point ReplaySchedule::dueAt(qint64 sessionTimeUs) const
{
    return zero + std::chrono::microseconds(scaledReplayTimeUs(sessionTimeUs, factor));
}

qint64 ReplaySchedule::positionAt(Clock::time_point now) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - zero);
    return std::llround(double(elapsed.count()) * factor);
}
