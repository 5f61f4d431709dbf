/*
 * Starts and stops session recordings, and shows in the log, the inspector and the desk what
 * became of replayed packets. A recording begins with a header describing the target, the
 * listening port and the desk at that moment. Replayed packets arrive in lists, each with its
 * outcome, and only the log lines of successful sends are rationed.
 */
#include "trimbalbackend.h"

#include "desk/deskdocument.h"
#include "inspector/inspectormodel.h"
#include "log/logformat.h"
#include "net/sendtarget.h"
#include "net/targethost.h"
#include "net/trimbalport.h"
#include "sessions/sessionfile.h"
#include "sessions/sessionplayer.h"
#include "sessions/sessionrecording.h"

#include <QLocale>

// --- Recording -------------------------------------------------------------------------------

bool TrimbalBackend::getRecording() const
{
    return recording->isRecording();
}

QString TrimbalBackend::getRecordingPath() const
{
    return recording->path();
}

int TrimbalBackend::getRecordedPacketCount() const
{
    return recording->packetCount();
}

int TrimbalBackend::getRecordingDurationMs() const
{
    return recording->durationMs();
}

void TrimbalBackend::startRecording()
{
    SessionHeader header;
    header.target = hostAndPort(target->host(), target->port());
    // Port 0 records that trimbal was not listening; otherwise getBaudRate supplies the port
    // number.
    header.listenPort = getIsRunning() ? quint16(getBaudRate()) : 0;
    header.deskPath = deskDocument->filePath();
    header.deskSha256 = deskDocument->fileSha256();
    recording->start(header);
}

void TrimbalBackend::stopRecording()
{
    recording->stop();
}

// --- Replaying -------------------------------------------------------------------------------

void TrimbalBackend::shareTargetWithReplay()
{
    // The replay sender has a target of its own to send to, so this has to be called again after
    // the target changes for a replay to follow it.
    replaySender.shareTarget(target->address(), quint16(target->port()), target->host());
}

// As fast as possible a replay sends far more packets a second than the log and the console
// could take line by line without holding up the replay: the lines of at most 100 a second are
// written, then one a second with the count of the others. Every packet still reaches the
// inspector and the desk.
void TrimbalBackend::showReplayedPackets(const QList<ReplayedPacket> &packets)
{
    for (const ReplayedPacket &packet : packets) {
        const OscDecodedPacket decoded = decodeOscPacket(packet.datagram);
        // Comes before the outcome is looked at, so a failed packet and one without a log line
        // reach the desk's controls too.
        followReplayedPacket(decoded);
        // The outcome is tested first, so only sent packets use up the allowance, and a failure is
        // logged however fast the replay runs. A sent packet over the limit still gets its
        // inspector row here, then skips the text formatting below.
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
            // The size of -1 marks a send that failed, with the error beside it.
            TrimbalPort::logSend(packet.address, packet.port, -1, packet.error);
            addLogMessage(QStringLiteral("Cannot send OSC %1 to %2: %3")
                              .arg(txDescription, packet.destination, packet.error),
                          QtWarningMsg);
            break;
        case ReplayedPacket::Outcome::Left:
            // The replay did not send this packet itself, so it goes out through the ordinary
            // target.
            target->send(packet.datagram, txDescription);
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
    // The English locale fixes the digit grouping whatever the system's language: 12345 is written
    // as 12,345.
    addLogMessage(QStringLiteral("… %1 more replayed packets sent in the last second, not logged "
                                 "one by one")
                      .arg(QLocale(QLocale::English).toString(skipped.count)),
                  QtInfoMsg);
}
