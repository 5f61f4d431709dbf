#pragma once

#include <QtGlobal>

#include <chrono>

// A session time scaled by a replay speed: 2 plays twice as fast, 0 ("as fast as possible")
// leaves the time as it is. Times beyond some 31 years are held there, however slow the speed.
qint64 scaledReplayTimeUs(qint64 timeUs, double speed);

// When each packet of a replay is due on the monotonic clock. Every due time is counted from
// the replay's zero, never from the packet before, so lateness does not add up; a pause or a
// new speed moves the zero so that the session's position carries on from where it was.
class ReplaySchedule
{
public:
    using Clock = std::chrono::steady_clock;

    // `speed` is a factor above 0.
    explicit ReplaySchedule(double speed = 1.0)
        : factor(speed)
    {}

    // The session's `positionUs` is at `now`.
    void startAt(Clock::time_point now, qint64 positionUs);
    void setSpeed(double speed, Clock::time_point now);
    double speed() const { return factor; }

    Clock::time_point dueAt(qint64 sessionTimeUs) const;
    qint64 positionAt(Clock::time_point now) const;

private:
    Clock::time_point zero = Clock::now();
    double factor;
};
