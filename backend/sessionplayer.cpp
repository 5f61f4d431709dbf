/*
 * Replays the sent packets of a session file at their recorded times, scaled by a speed, or as
 * fast as possible. A loader thread reads the file and a timing thread decides when packets are
 * due; both post their results to the player's own thread, which emits the packets. The mutex
 * guards what the timing thread shares: the next index, the schedule, the held position and the
 * batch count. The packet list is replaced only once the timing thread has been joined. A run
 * number lets the player drop calls queued before a stop.
 */
#include "sessionplayer.h"

#include <algorithm>

#include <sys/prctl.h>

namespace {

using Clock = ReplaySchedule::Clock;

constexpr int progressIntervalMs = 50;
// As fast as possible, packets go to the sending thread this many at a time, with at most two
// batches waiting there, so that a pause or a stop takes effect at once.
constexpr qsizetype largestBatch = 256;
constexpr int batchesAhead = 2;
constexpr double slowestSpeed = 0.25;
constexpr double fastestSpeed = 4.0;

} // namespace

SessionPlayer::SessionPlayer(QObject *parent)
    : QObject(parent)
    , progressTimer(new QTimer(this))
{
    progressTimer->setInterval(progressIntervalMs);
    connect(progressTimer, &QTimer::timeout, this, &SessionPlayer::progressChanged);
}

SessionPlayer::~SessionPlayer()
{
    stopTiming();
    if (loader.joinable()) {
        loader.join();
    }
}

double SessionPlayer::getSpeed() const
{
    const std::lock_guard lock(mutex);
    return asFastAsPossible ? 0 : schedule.speed();
}

bool SessionPlayer::getLoop() const
{
    const std::lock_guard lock(mutex);
    return looping;
}

qint64 SessionPlayer::getPositionUs() const
{
    const std::lock_guard lock(mutex);
    return positionNow();
}

int SessionPlayer::getSentCount() const
{
    const std::lock_guard lock(mutex);
    return int(sent);
}

// Called with the mutex held. The schedule keeps counting past the last packet, hence the clamp to
// the session's length.
qint64 SessionPlayer::positionNow() const
{
    if (state != State::Playing || asFastAsPossible) {
        return heldPositionUs;
    }
    return std::clamp(schedule.positionAt(Clock::now()), qint64(0), durationUs);
}

void SessionPlayer::setSpeed(double speed)
{
    // Zero or less means as fast as possible; 0.1 becomes 0.25 and 10 becomes 4.
    const double chosen = speed <= 0 ? 0 : std::clamp(speed, slowestSpeed, fastestSpeed);
    {
        const std::lock_guard lock(mutex);
        if (chosen == (asFastAsPossible ? 0 : schedule.speed())) {
            return;
        }
        // Taken before the mode changes, because positionNow chooses between the schedule and the
        // held position by that mode.
        const qint64 position = positionNow();
        const Clock::time_point now = Clock::now();
        asFastAsPossible = chosen == 0;
        if (asFastAsPossible) {
            heldPositionUs = position;
        } else {
            schedule.setSpeed(chosen, now);
            // Sets the position again: after a spell as fast as possible the schedule has not
            // followed the packets, and its own position would be wrong.
            schedule.startAt(now, position);
        }
    }
    // The timing thread may be asleep until a time worked out at the old speed.
    wake.notify_all();
    emit speedChanged();
}

void SessionPlayer::setLoop(bool enabled)
{
    {
        const std::lock_guard lock(mutex);
        if (enabled == looping) {
            return;
        }
        looping = enabled;
    }
    wake.notify_all();
    emit loopChanged();
}

void SessionPlayer::open(const QString &filePath)
{
    // Assigning to a joinable std::thread terminates the program, so a second open first waits for
    // the earlier read to end.
    if (loader.joinable()) {
        loader.join();
    }
    loader = std::thread([this, filePath] {
        const SessionReadResult session = readSessionFile(filePath);
        QMetaObject::invokeMethod(
            this, [this, filePath, session] { finishOpen(filePath, session); },
            Qt::QueuedConnection);
    });
}

void SessionPlayer::finishOpen(const QString &filePath, const SessionReadResult &session)
{
    if (!session.ok()) {
        emit openFailed(filePath, session.error);
        return;
    }
    // Must come before the lists are cleared: it joins the thread that reads them and outdates
    // queued batches, whose indices refer to the old packets.
    stop();
    packets.clear();
    timesUs.clear();
    for (const SessionRecord &record : session.records) {
        if (record.direction == SessionDirection::Sent) {
            packets.append(record.packet);
            timesUs.append(record.timeUs);
        }
    }
    // Received records count as well: with the last packet sent at 1 s and the last one received
    // at 4 s, the run ends at 4 s.
    durationUs = session.records.isEmpty() ? 0 : session.records.last().timeUs;
    sessionPath = filePath;
    emit sessionChanged();
    emit progressChanged();
    emit opened(filePath, session.warning);
}

void SessionPlayer::play()
{
    if (!isLoaded() || state == State::Playing) {
        return;
    }
    quint64 run = 0;
    {
        const std::lock_guard lock(mutex);
        if (state == State::Stopped) {
            next = 0;
            sent = 0;
            heldPositionUs = 0;
        }
        schedule.startAt(Clock::now(), heldPositionUs);
        timingStops = false;
        run = currentRun;
    }
    // The previous thread is already joined, as pause, stop and finishRun each do so before
    // leaving Playing.
    timing = std::thread([this, run] { keepTime(run); });
    setState(State::Playing);
    progressTimer->start();
}

void SessionPlayer::pause()
{
    if (state != State::Playing) {
        return;
    }
    stopTiming();
    {
        const std::lock_guard lock(mutex);
        // The state must still be Playing here, or positionNow would return the old held position.
        heldPositionUs = positionNow();
    }
    setState(State::Paused);
    emit progressChanged();
}

void SessionPlayer::stop()
{
    stopTiming();
    {
        const std::lock_guard lock(mutex);
        ++currentRun;
        next = 0;
        sent = 0;
        heldPositionUs = 0;
        // Batches of the outdated run return early from sendBatch without counting themselves off.
        batchesInFlight = 0;
    }
    setState(State::Stopped);
    emit progressChanged();
}

// Sends a single packet and stays paused. From Stopped, or at the end when looping, it begins
// again at the first packet; at the end without looping it sends nothing.
void SessionPlayer::step()
{
    if (!isLoaded()) {
        return;
    }
    pause();
    QByteArray packet;
    {
        const std::lock_guard lock(mutex);
        if (state == State::Stopped || (next == packets.size() && looping)) {
            next = 0;
            sent = 0;
            heldPositionUs = 0;
        }
        if (next == packets.size()) {
            return;
        }
        packet = packets.at(next);
        heldPositionUs = timesUs.at(next);
        // With next at 4, packet 4 goes out and both counts become 5, so play continues with
        // packet 5.
        sent = ++next;
    }
    setState(State::Paused);
    emit packetDue(packet);
    emit progressChanged();
}

// The timing thread. Waits until the next packet is due, then hands every packet due by then to
// the player's thread; at the session's end it starts over when looping, or ends the run.
void SessionPlayer::keepTime(quint64 run)
{
    // The kernel's default slack of 50 µs on timed waits would make every packet that much late.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::unique_lock lock(mutex);
    while (!timingStops) {
        const Clock::time_point now = Clock::now();
        if (next == packets.size()) {
            const Clock::time_point end = asFastAsPossible ? now : schedule.dueAt(durationUs);
            if (now < end) {
                wake.wait_until(lock, end);
            } else if (batchesInFlight > 0) {
                // Waits for sendBatch to finish the last packets; otherwise a restart's sent count
                // of 0 could be overwritten by a late batch.
                wake.wait(lock);
            } else if (looping && !packets.isEmpty()) {
                next = 0;
                sent = 0;
                heldPositionUs = 0;
                schedule.startAt(now, 0);
            } else {
                // Queued, because finishRun joins this thread, which cannot join itself.
                QMetaObject::invokeMethod(
                    this, [this, run] { finishRun(run); }, Qt::QueuedConnection);
                return;
            }
            continue;
        }
        if (batchesInFlight >= batchesAhead) {
            wake.wait(lock);
            continue;
        }
        if (!asFastAsPossible && now < schedule.dueAt(timesUs.at(next))) {
            // The due time is worked out anew after waking, since the speed may have changed
            // meanwhile.
            wake.wait_until(lock, schedule.dueAt(timesUs.at(next)));
            continue;
        }
        const qsizetype from = next;
        // As fast as possible, 600 packets go as 0 to 255, 256 to 511 and, once one of these
        // batches is done, 512 to 599.
        while (next < packets.size() && next - from < largestBatch &&
               (asFastAsPossible || schedule.dueAt(timesUs.at(next)) <= now)) {
            ++next;
        }
        ++batchesInFlight;
        const qsizetype to = next;
        lock.unlock();
        QMetaObject::invokeMethod(
            this, [this, run, from, to] { sendBatch(run, from, to); }, Qt::QueuedConnection);
        lock.lock();
    }
}

void SessionPlayer::sendBatch(quint64 run, qsizetype from, qsizetype to)
{
    if (run != currentRun) {
        return;
    }
    for (qsizetype index = from; index < to; ++index) {
        // Emitted without the mutex, which is not recursive: a connected slot that asks for the
        // position would otherwise deadlock.
        emit packetDue(packets.at(index));
    }
    {
        const std::lock_guard lock(mutex);
        --batchesInFlight;
        sent = to;
        if (asFastAsPossible) {
            heldPositionUs = timesUs.at(to - 1);
        }
    }
    wake.notify_all();
    emit progressChanged();
}

void SessionPlayer::finishRun(quint64 run)
{
    if (run != currentRun) {
        return;
    }
    stopTiming();
    {
        const std::lock_guard lock(mutex);
        // Leaves the position shown at the end; the next play starts from 0 because the state is
        // Stopped.
        heldPositionUs = durationUs;
    }
    setState(State::Stopped);
    emit progressChanged();
}

// Call it without holding the mutex, which it takes itself and which the timing thread needs in
// order to leave its wait.
void SessionPlayer::stopTiming()
{
    if (!timing.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex);
        // Set under the mutex, so that the change cannot fall between the thread's check and its
        // wait and leave it asleep.
        timingStops = true;
    }
    wake.notify_all();
    timing.join();
}

void SessionPlayer::setState(State nextState)
{
    if (nextState != State::Playing) {
        progressTimer->stop();
    }
    if (nextState == state) {
        return;
    }
    state = nextState;
    emit stateChanged();
}
