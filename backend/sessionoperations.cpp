#include "trimbalbackend.h"

#include "desk/deskdocument.h"
#include "inspector/inspectormodel.h"
#include "log/logformat.h"
#include "net/targethost.h"
#include "net/trimbalport.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionplayer.h"
#include "sessions/sessionrecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

// --- Recording -------------------------------------------------------------------------------

bool TrimbalBackend::getRecording() const
{
    return recorder->isRecording();
}

QString TrimbalBackend::getRecordingPath() const
{
    return recorder->path();
}

int TrimbalBackend::getRecordedPacketCount() const
{
    return int(std::min<qint64>(recorder->packetCount(), std::numeric_limits<int>::max()));
}

int TrimbalBackend::getRecordingDurationMs() const
{
    if (!recorder->isRecording()) {
        return 0;
    }
    return int((steadyClockMicroseconds() - recordingStartUs) / 1000);
}

// "session_20240501_123000.jsonl", with "_2", "_3"… when a session began in the same second.
QString TrimbalBackend::newSessionFilePath() const
{
    const QDir folder(QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                          .filePath(QStringLiteral("sessions")));
    // A folder that cannot be made shows up, with the path, when the file is created.
    folder.mkpath(QStringLiteral("."));
    const QString stem = QStringLiteral("session_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    QString path = folder.filePath(stem + QStringLiteral(".jsonl"));
    for (int suffix = 2; QFile::exists(path); ++suffix) {
        path = folder.filePath(QStringLiteral("%1_%2.jsonl").arg(stem).arg(suffix));
    }
    return path;
}

void TrimbalBackend::startRecording()
{
    if (recorder->isRecording()) {
        addLogMessage(QStringLiteral("A session is being recorded already."), QtWarningMsg);
        return;
    }
    SessionHeader header;
    header.started = sessionStartText(QDateTime::currentDateTime());
    header.target = hostAndPort(oscTargetHost, oscTargetPort);
    header.listenPort = isRunning ? quint16(baudRate) : 0;
    header.deskPath = deskDocument->filePath();
    header.deskSha256 = deskDocument->fileSha256();
    const QString path = newSessionFilePath();
    recordingStartUs = steadyClockMicroseconds();
    if (!recorder->start(path, header, recordingStartUs)) {
        const QString error = QStringLiteral("Cannot record a session: %1").arg(recorder->stop());
        addLogMessage(error, QtCriticalMsg);
        emit errorOccurred(error);
        return;
    }
    addLogMessage(QStringLiteral("Recording the session to %1").arg(path), QtInfoMsg);
    recordingTimer->start();
    emit recordingChanged();
    emit recordingProgressChanged();
}

void TrimbalBackend::stopRecording()
{
    if (!recordingTimer->isActive()) {
        addLogMessage(QStringLiteral("No session is being recorded."), QtWarningMsg);
        return;
    }
    const qint64 packets = recorder->packetCount();
    const QString error = recorder->stop();
    recordingTimer->stop();
    if (error.isEmpty()) {
        addLogMessage(
            QStringLiteral("Session recorded: %1 packets in %2").arg(packets).arg(recorder->path()),
            QtInfoMsg);
    } else {
        reportRecordingFailure(error);
    }
    emit recordingChanged();
    emit recordingProgressChanged();
}

void TrimbalBackend::handleRecordingFailed(QString error)
{
    // A recording stopped meanwhile has had its fault reported by the stop.
    if (!recordingTimer->isActive()) {
        return;
    }
    recordingTimer->stop();
    recorder->stop();
    reportRecordingFailure(error);
    emit recordingChanged();
    emit recordingProgressChanged();
}

void TrimbalBackend::reportRecordingFailure(const QString &error)
{
    const QString message = QStringLiteral("Recording stopped: %1").arg(error);
    addLogMessage(message, QtCriticalMsg);
    emit errorOccurred(message);
}

// --- Replaying -------------------------------------------------------------------------------

void TrimbalBackend::shareTargetWithReplay()
{
    ReplayTarget target;
    target.known = targetResolver->state() == TargetHostResolver::State::Resolved;
    if (target.known) {
        target.address = targetResolver->address();
        target.port = quint16(oscTargetPort);
        target.peer = hostAndPort(target.address.toString(), oscTargetPort);
        target.destination = hostAndPort(oscTargetHost, oscTargetPort);
    }
    const std::lock_guard lock(replayTargetMutex);
    replayTarget = std::move(target);
}

// Sent and recorded here, at its time; shown later, on this object's thread, the console's line
// too, which a slow terminal or disk could otherwise hold the next packet up with.
ReplayedPacket TrimbalBackend::sendReplayedPacket(const QByteArray &datagram)
{
    ReplayTarget target;
    {
        const std::lock_guard lock(replayTargetMutex);
        target = replayTarget;
    }
    ReplayedPacket replayed = ReplayedPacket::left(datagram);
    if (!target.known) {
        return replayed;
    }
    replayed.address = target.address;
    replayed.port = target.port;
    replayed.destination = target.destination;
    // Taken before the send, so that no answer to the packet can have arrived earlier.
    const qint64 sendingAtUs = steadyClockMicroseconds();
    if (!port->sendDatagramFromAnyThread(datagram, target.address, target.port, &replayed.error)) {
        replayed.outcome = ReplayedPacket::Outcome::Failed;
        return replayed;
    }
    replayed.outcome = ReplayedPacket::Outcome::Sent;
    replayed.sentAtUs = sendingAtUs;
    replayed.peer = target.peer;
    recorder->append(SessionDirection::Sent, datagram, target.peer, replayed.sentAtUs);
    return replayed;
}

// As fast as possible a replay sends far more packets a second than the log and the console
// could take line by line without holding up the replay: the lines of at most 100 a second are
// written, then one a second with the count of the others. Every packet still reaches the
// inspector and the desk.
void TrimbalBackend::showReplayedPackets(const QList<ReplayedPacket> &packets)
{
    for (const ReplayedPacket &packet : packets) {
        const OscDecodedPacket decoded = decodeOscPacket(packet.datagram);
        followReplayedPacket(decoded);
        if (packet.outcome == ReplayedPacket::Outcome::Sent && !admitReplayedPacketLines()) {
            inspector->addPacket(InspectorModel::Direction::Sent, packet.datagram, decoded,
                                 packet.peer, packet.sentAtUs);
            continue;
        }
        const QString txDescription =
            QStringLiteral("[replay] ") + shortenedForLog(sessionPacketText(packet.datagram));
        switch (packet.outcome) {
        case ReplayedPacket::Outcome::Sent:
            TrimbalPort::logSend(packet.address, packet.port, packet.datagram.size());
            showSent(packet.datagram, decoded, txDescription, packet.peer, packet.destination,
                     packet.sentAtUs);
            break;
        case ReplayedPacket::Outcome::Failed:
            TrimbalPort::logSend(packet.address, packet.port, -1, packet.error);
            addLogMessage(QStringLiteral("Cannot send OSC %1 to %2: %3")
                              .arg(txDescription, packet.destination, packet.error),
                          QtWarningMsg);
            break;
        case ReplayedPacket::Outcome::Left:
            sendToTarget(packet.datagram, txDescription);
            break;
        }
    }
}

bool TrimbalBackend::admitReplayedPacketLines()
{
    return replayLines.admit(
        0, [this](const SkippedLines &skipped) { reportUnloggedReplayedPackets(skipped); });
}

void TrimbalBackend::reportUnloggedReplayedPackets(const SkippedLines &skipped)
{
    addLogMessage(QStringLiteral("… %1 more replayed packets sent in the last second, not logged "
                                 "one by one")
                      .arg(QLocale(QLocale::English).toString(skipped.count)),
                  QtInfoMsg);
}
