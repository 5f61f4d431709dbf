/*
 * Maps session time to clock time through zero, the moment at which position 0 falls. At speed 2,
 * starting at 10 s puts zero 5 s before now; 1 s later, 6 s have elapsed and the position is 12 s.
 */
#include "replayschedule.h"

#include <cmath>

qint64 scaledReplayTimeUs(qint64 timeUs, double speed)
{
    return speed == 0 ? timeUs : std::llround(double(timeUs) / speed);
}

void ReplaySchedule::startAt(Clock::time_point now, qint64 positionUs)
{
    zero = now - std::chrono::microseconds(scaledReplayTimeUs(positionUs, factor));
}

void ReplaySchedule::setSpeed(double speed, Clock::time_point now)
{
    // Read with the old factor, so that the position does not jump.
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
