#include "sessionplayer.h"

#include <algorithm>

#include <sys/prctl.h>

namespace {

using Clock = ReplaySchedule::Clock;

constexpr int progressIntervalMs = 50;
// What the timing thread sent reaches this object's thread this many packets at a time, so that
// the event loop gets its turn between batches. As fast as possible, the timing thread waits
// while 64 batches wait. A shown window's thread is held up for whole frames (it waits for its
// render thread to take each frame), and a lead of two batches, 2 ms of sending, stopped the
// sends for each of them: the window then sent a fifth of what trimbal-replay does. 16 Ki packets
// cover a frame of 60 ms at 250,000 packets a second and hold a few MB; a pause or a stop still
// takes effect at once, as the timing thread looks at it before every packet.
constexpr qsizetype largestBatch = 256;
constexpr qsizetype mostAwaitingAsFastAsPossible = 64 * largestBatch;
constexpr double slowestSpeed = 0.25;
constexpr double fastestSpeed = 4.0;

ReplayedPacket send(const SessionPlayer::PacketSender &sender, const QByteArray &datagram)
{
    return sender ? sender(datagram) : ReplayedPacket::left(datagram);
}

} // namespace

void ReplayPackets::append(qint64 timeUs, QByteArrayView packet)
{
    bytes.append(packet);
    ends.append(bytes.size());
    timesUs.append(timeUs);
}

void ReplayPackets::squeeze()
{
    bytes.squeeze();
    ends.squeeze();
    timesUs.squeeze();
}

QByteArray ReplayPackets::packet(qsizetype index) const
{
    const qsizetype start = index == 0 ? 0 : ends.at(index - 1);
    return QByteArray(bytes.constData() + start, ends.at(index) - start);
}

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
    for (auto &[request, loader] : loaders) {
        loader.join();
    }
}

void SessionPlayer::setPacketSender(PacketSender sender)
{
    packetSender = std::move(sender);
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

qint64 SessionPlayer::positionNow() const
{
    if (state != State::Playing || asFastAsPossible) {
        return heldPositionUs;
    }
    return std::clamp(schedule.positionAt(Clock::now()), qint64(0), durationUs);
}

void SessionPlayer::setSpeed(double speed)
{
    const double chosen = speed <= 0 ? 0 : std::clamp(speed, slowestSpeed, fastestSpeed);
    {
        const std::lock_guard lock(mutex);
        if (chosen == (asFastAsPossible ? 0 : schedule.speed())) {
            return;
        }
        const qint64 position = positionNow();
        const Clock::time_point now = Clock::now();
        asFastAsPossible = chosen == 0;
        if (asFastAsPossible) {
            heldPositionUs = position;
        } else {
            schedule.setSpeed(chosen, now);
            schedule.startAt(now, position);
        }
    }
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
    const quint64 request = ++latestOpenRequest;
    loaders.emplace(
        request, std::thread([this, request, filePath] {
            const ReadSession session = readSession(filePath);
            QMetaObject::invokeMethod(
                this,
                [this, request, filePath, session] { finishOpen(request, filePath, session); },
                Qt::QueuedConnection);
        }));
}

// Only the sent packets are kept, each as it is read: the session's lines are never all in
// memory at once.
SessionPlayer::ReadSession SessionPlayer::readSession(const QString &filePath)
{
    ReadSession session;
    const SessionReadResult read = readSessionFile(filePath, [&session](SessionRecord &&record) {
        session.durationUs = record.timeUs;
        if (record.direction == SessionDirection::Sent) {
            session.packets.append(record.timeUs, record.packet);
        } else {
            ++session.receivedPacketCount;
        }
    });
    if (!read.ok()) {
        return {read.error, {}, {}, 0, 0};
    }
    session.warning = read.warning;
    session.packets.squeeze();
    return session;
}

// The reading thread has posted its result and is ending, so joining it does not wait.
void SessionPlayer::finishOpen(quint64 request, const QString &filePath, const ReadSession &session)
{
    const auto loader = loaders.find(request);
    loader->second.join();
    loaders.erase(loader);
    if (request != latestOpenRequest) {
        return;
    }
    if (!session.error.isEmpty()) {
        emit openFailed(filePath, session.error);
        return;
    }
    stop();
    packets = session.packets;
    durationUs = session.durationUs;
    receivedPacketCount = session.receivedPacketCount;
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
    timing = std::thread([this, run, sender = packetSender] { keepTime(run, sender); });
    setState(State::Playing);
    progressTimer->start();
}

void SessionPlayer::pause()
{
    if (state != State::Playing) {
        return;
    }
    stopTiming();
    handOverEveryReplayed();
    {
        const std::lock_guard lock(mutex);
        heldPositionUs = positionNow();
    }
    setState(State::Paused);
    emit progressChanged();
}

void SessionPlayer::stop()
{
    stopTiming();
    handOverEveryReplayed();
    {
        const std::lock_guard lock(mutex);
        ++currentRun;
        next = 0;
        sent = 0;
        heldPositionUs = 0;
    }
    setState(State::Stopped);
    emit progressChanged();
}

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
        packet = packets.packet(next);
        heldPositionUs = packets.timeUs(next);
        sent = ++next;
    }
    setState(State::Paused);
    emit packetsReplayed({send(packetSender, packet)});
    emit progressChanged();
}

// The timing thread. Waits until the next packet is due and sends it; at the session's end it
// starts over when looping, or ends the run.
void SessionPlayer::keepTime(quint64 run, const PacketSender &sender)
{
    // The kernel's default slack of 50 µs on timed waits would make every packet that much late.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::unique_lock lock(mutex);
    // A new thread may wait for a turn on a busy machine (a window drawing on every core): the
    // replay starts when its thread does, or the whole session would be that much late against
    // its first packet.
    schedule.startAt(Clock::now(), heldPositionUs);
    while (!timingStops) {
        const Clock::time_point now = Clock::now();
        if (next == packets.size()) {
            const Clock::time_point end = asFastAsPossible ? now : schedule.dueAt(durationUs);
            if (now < end) {
                wake.wait_until(lock, end);
            } else if (looping && !packets.isEmpty()) {
                next = 0;
                sent = 0;
                heldPositionUs = 0;
                schedule.startAt(now, 0);
            } else {
                QMetaObject::invokeMethod(
                    this, [this, run] { finishRun(run); }, Qt::QueuedConnection);
                return;
            }
            continue;
        }
        if (asFastAsPossible && awaitingHandOver.size() >= mostAwaitingAsFastAsPossible) {
            wake.wait(lock);
            continue;
        }
        if (!asFastAsPossible && now < schedule.dueAt(packets.timeUs(next))) {
            wake.wait_until(lock, schedule.dueAt(packets.timeUs(next)));
            continue;
        }
        const qsizetype index = next++;
        const bool leave = leftWaiting > 0;
        lock.unlock();
        // The packets do not change while the timing thread runs.
        const QByteArray datagram = packets.packet(index);
        ReplayedPacket replayed = leave ? ReplayedPacket::left(datagram) : send(sender, datagram);
        lock.lock();
        sent = index + 1;
        if (asFastAsPossible) {
            heldPositionUs = packets.timeUs(index);
        }
        awaitHandOver(std::move(replayed));
    }
}

void SessionPlayer::awaitHandOver(ReplayedPacket packet)
{
    if (packet.outcome == ReplayedPacket::Outcome::Left) {
        ++leftWaiting;
    }
    awaitingHandOver.append(std::move(packet));
    if (!handOverPosted) {
        handOverPosted = true;
        QMetaObject::invokeMethod(this, &SessionPlayer::handOverReplayed, Qt::QueuedConnection);
    }
}

void SessionPlayer::handOverReplayed()
{
    {
        const std::lock_guard lock(mutex);
        handOverPosted = false;
    }
    if (!handOverBatch()) {
        return;
    }
    const std::lock_guard lock(mutex);
    if (!awaitingHandOver.isEmpty() && !handOverPosted) {
        handOverPosted = true;
        QMetaObject::invokeMethod(this, &SessionPlayer::handOverReplayed, Qt::QueuedConnection);
    }
}

// Once the timing thread has stopped.
void SessionPlayer::handOverEveryReplayed()
{
    while (handOverBatch()) {
    }
}

// False when nothing was waiting.
bool SessionPlayer::handOverBatch()
{
    QList<ReplayedPacket> batch;
    {
        const std::lock_guard lock(mutex);
        batch = awaitingHandOver.first(std::min(largestBatch, awaitingHandOver.size()));
        awaitingHandOver.remove(0, batch.size());
    }
    if (batch.isEmpty()) {
        return false;
    }
    wake.notify_all();
    emit packetsReplayed(batch);
    const auto left = std::count_if(batch.cbegin(), batch.cend(), [](const ReplayedPacket &packet) {
        return packet.outcome == ReplayedPacket::Outcome::Left;
    });
    {
        const std::lock_guard lock(mutex);
        leftWaiting -= left;
    }
    emit progressChanged();
    return true;
}

void SessionPlayer::finishRun(quint64 run)
{
    if (run != currentRun) {
        return;
    }
    stopTiming();
    handOverEveryReplayed();
    {
        const std::lock_guard lock(mutex);
        heldPositionUs = durationUs;
    }
    setState(State::Stopped);
    emit progressChanged();
}

void SessionPlayer::stopTiming()
{
    if (!timing.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex);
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
