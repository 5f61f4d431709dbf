/*
 * Joins the listener, target, player, recording and desk objects to one set of signals, and
 * carries out sends and host following itself. A send is checked, encoded, wrapped in a bundle if
 * asked, measured and given to the target, whose sent handler then records it, adds it to the
 * inspector and logs it. Host values come from the listener, replayed ones are gathered under a
 * timer, and both leave through `hostValuesReceived`. Each `fixturesChanged` rebuilds the control
 * sets that decide which host values are taken. The order of construction and of the destructor's
 * steps matters, since other threads use some members.
 */
#include "trimbalbackend.h"

#include "desk/controlvalues.h"
#include "desk/deskdocument.h"
#include "desk/deskeditor.h"
#include "fixtures/displaytext.h"
#include "inspector/addressstatsmodel.h"
#include "inspector/inspectormodel.h"
#include "log/backendlog.h"
#include "log/logformat.h"
#include "log/loglistmodel.h"
#include "net/sendtarget.h"
#include "net/targethost.h"
#include "osc/oscencoding.h"
#include "sessions/sessionplayer.h"
#include "sessions/sessionrecorder.h"
#include "sessions/sessionrecording.h"

#include <QHostAddress>

namespace {

constexpr int maximumLogLines = 500;
constexpr int txHexDigits = 96;
// 65,535 less the IPv4 and UDP headers: anything larger cannot leave as one datagram.
constexpr int largestUdpPayload = 65507;

} // namespace

// Members are initialised in the order the class declares them, whatever the order written here,
// and several need an earlier one: the processor takes the log and the recorder, the listener
// takes the processor and the inspector, and `replaySender` and `target` ask the listener for its
// port. Moving a declaration in the class can therefore hand an uninitialised pointer to a
// constructor. The desk document gets a function rather than a list, so it reads the fixtures as
// they are when it calls it.
TrimbalBackend::TrimbalBackend(QObject *parent)
    : QObject(parent)
    , log(new BackendLog(maximumLogLines, this))
    , recording(new SessionRecording(this))
    , processor(std::make_unique<ReceiveProcessor>(log, recording->recorder()))
    , addressStats(new AddressStatsModel(this))
    , inspector(new InspectorModel(addressStats, this))
    , listener(new OscListener(log, processor.get(), inspector, this))
    , replaySender(listener->trimbalPort(), recording->recorder())
    , target(new SendTarget(listener->trimbalPort(), this))
    , replayedValuesTimer(new QTimer(this))
    , player(new SessionPlayer(this))
    , deskModel(new DeskModel(this))
    , deskEditor(new DeskEditor(this))
    , deskDocument(new DeskDocument(
          deskEditor, [this] { return deskEditor->fixtureList(); }, this))
    , controlValues(new ControlValues(this))
{
    connect(log, &BackendLog::linesChanged, this, &TrimbalBackend::logMessagesChanged);

    emulatedDevices.clear();
    emulatedDevices.append(QStringLiteral("OSC Input (/osc/channel)"));
    connectListener();
    connect(target, &SendTarget::logLine, this,
            [this](const QString &text, QtMsgType level) { addLogMessage(text, level); });
    connect(target, &SendTarget::hostChanged, this, &TrimbalBackend::oscTargetHostChanged);
    connect(target, &SendTarget::hostProblemChanged, this,
            &TrimbalBackend::oscTargetHostProblemChanged);
    connect(target, &SendTarget::portChanged, this, &TrimbalBackend::oscTargetPortChanged);
    connect(target, &SendTarget::targetChanged, this, &TrimbalBackend::shareTargetWithReplay);
    // The one `sentAtUs` goes to both the recorder and the inspector, so a packet has the same
    // time in the session file and on screen.
    target->setSentHandler([this](const QByteArray &datagram, const QString &txDescription,
                                  const QString &peer, const QString &destination,
                                  qint64 sentAtUs) {
        recordAndShowSent(datagram, txDescription, peer, destination, sentAtUs);
    });
    // `fixturesChanged` is both the window's signal and the trigger for this object's own update.
    // Direct connections run in the order they were made, and this one is made before anyone
    // outside can connect, so the desk model already holds the new fixtures when the window's
    // handlers run.
    connect(this, &TrimbalBackend::fixturesChanged, this, &TrimbalBackend::followLoadedControls);
    replayedValuesTimer->setInterval(OscListener::updateIntervalMs);
    replayedValuesTimer->setSingleShot(true);
    connect(replayedValuesTimer, &QTimer::timeout, this, &TrimbalBackend::emitReplayedValues);
    connect(recording, &SessionRecording::logLine, this,
            [this](const QString &text, QtMsgType level) { addLogMessage(text, level); });
    connect(recording, &SessionRecording::errorOccurred, this, &TrimbalBackend::errorOccurred);
    connect(recording, &SessionRecording::recordingChanged, this,
            &TrimbalBackend::recordingChanged);
    connect(recording, &SessionRecording::progressChanged, this,
            &TrimbalBackend::recordingProgressChanged);
    // Called on the player's timing thread, so it uses `replaySender` alone and touches no other
    // member. What this object does about the packets afterwards starts from `packetsReplayed`,
    // whose slot runs on this object's own thread.
    player->setPacketSender(
        [this](const QByteArray &datagram) { return replaySender.send(datagram); });
    connect(player, &SessionPlayer::packetsReplayed, this, &TrimbalBackend::showReplayedPackets);
    // Not playing means paused as well as stopped, so the count of packets left out of the log is
    // reported at either, not held until the replay ends.
    connect(player, &SessionPlayer::stateChanged, this, [this] {
        if (!player->isPlaying()) {
            replayLines.finish(
                [this](const SkippedLines &skipped) { reportUnloggedReplayedPackets(skipped); });
        }
    });
    // The connection to `targetChanged` covers later changes only; this call covers the target as
    // it stands now.
    shareTargetWithReplay();
    connect(player, &SessionPlayer::opened, this, [this](QString path, QString warning) {
        addLogMessage(QStringLiteral("Session opened: %1").arg(path), QtInfoMsg);
        if (!warning.isEmpty()) {
            addLogMessage(QStringLiteral("Session %1: %2").arg(path, warning), QtWarningMsg);
        }
    });
    connect(player, &SessionPlayer::openFailed, this, [this](QString path, QString error) {
        const QString message = QStringLiteral("Cannot open session %1: %2").arg(path, error);
        addLogMessage(message, QtCriticalMsg);
        emit errorOccurred(message);
    });
    // An edit is passed on as `fixturesChanged`, so it also runs `followLoadedControls` through
    // the connection made above.
    connect(deskEditor, &DeskEditor::fixturesEdited, this, &TrimbalBackend::fixturesChanged);
    connectDeskDocument();

    // Comes last so that whatever the listener reports while it looks for ports finds its
    // connections in place.
    refreshPorts();
}

// This body runs first, then the members are destroyed, and only then does QObject delete its
// children. The player and the listener are children and so outlive `replaySender` and
// `processor`, which their threads use. Both must be stopped here, or a thread could call into a
// member that is already gone.
TrimbalBackend::~TrimbalBackend()
{
    // A save asked for before the end is written whole and reported.
    deskDocument->finishFileJobsNow();
    // The player's timing thread sends through the port and records, which go before it.
    player->stop();
    if (recording->isActive()) {
        stopRecording();
    }
    stopEmulation();
}

// Only notifications are passed on; no value is copied. The matching getters ask the listener each
// time, so a binding that reads again on the signal gets the listener's current state.
void TrimbalBackend::connectListener()
{
    connect(listener, &OscListener::availablePortsChanged, this,
            &TrimbalBackend::availablePortsChanged);
    connect(listener, &OscListener::selectedPortIndexChanged, this,
            &TrimbalBackend::selectedPortIndexChanged);
    connect(listener, &OscListener::isRunningChanged, this, &TrimbalBackend::isRunningChanged);
    connect(listener, &OscListener::statusMessageChanged, this,
            &TrimbalBackend::statusMessageChanged);
    connect(listener, &OscListener::oscBufferChanged, this, &TrimbalBackend::oscBufferChanged);
    connect(listener, &OscListener::monitorUniverseChanged, this,
            &TrimbalBackend::monitorUniverseChanged);
    connect(listener, &OscListener::monitorBufferChanged, this,
            &TrimbalBackend::monitorBufferChanged);
    connect(listener, &OscListener::rgbValuesChanged, this, &TrimbalBackend::rgbValuesChanged);
    connect(listener, &OscListener::packetCountChanged, this, &TrimbalBackend::packetCountChanged);
    connect(listener, &OscListener::droppedDatagramsChanged, this,
            &TrimbalBackend::droppedDatagramsChanged);
    connect(listener, &OscListener::baudRateChanged, this, &TrimbalBackend::baudRateChanged);
    connect(listener, &OscListener::otherListeningPortChanged, this,
            &TrimbalBackend::otherListeningPortChanged);
    connect(listener, &OscListener::listensOnOtherPortChanged, this,
            &TrimbalBackend::listensOnOtherPortChanged);
    connect(listener, &OscListener::listeningPortProblemChanged, this,
            &TrimbalBackend::listeningPortProblemChanged);
    connect(listener, &OscListener::errorOccurred, this, &TrimbalBackend::errorOccurred);
    // The one signal that is not passed straight on: `emitHostValues` may have to mark the values
    // first.
    connect(listener, &OscListener::hostValuesTaken, this, &TrimbalBackend::emitHostValues);
}

QStringList TrimbalBackend::getLogMessages() const
{
    return log->lines();
}

QVariantList TrimbalBackend::getFixtures() const
{
    return deskEditor->fixtureList();
}

LogListModel *TrimbalBackend::getLogModel() const
{
    return log->model();
}

// --- Selection -------------------------------------------------------------------------------

void TrimbalBackend::setSelectedDeviceIndex(int index)
{
    // Choosing the current index again, or one outside the list, returns without a log line or a
    // signal, so both stand for a real change.
    if (index == selectedDeviceIndex || index < 0 || index >= emulatedDevices.size()) {
        return;
    }
    selectedDeviceIndex = index;
    addLogMessage(QStringLiteral("Selected logical OSC device index: %1").arg(index), QtInfoMsg);
    emit selectedDeviceIndexChanged();
}

// --- Following the host ----------------------------------------------------------------------

// While the host is not followed, the values come for the controls that show them alone, and
// say so: a fader may share the address of a label.
void TrimbalBackend::emitHostValues(const QHash<QString, QVariantMap> &values)
{
    if (values.isEmpty()) {
        return;
    }
    QVariantMap merged;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        QVariantMap hostValue = value.value();
        // The mark depends on `followHost` at the time of emission, not of receipt: a batch
        // gathered before following was switched off and delivered after it is marked whole. The
        // insertion changes a copy, since the incoming hash is const.
        if (!followHost) {
            hostValue.insert(QStringLiteral("showsOnly"), true);
        }
        merged.insert(value.key(), hostValue);
    }
    emit hostValuesReceived(merged);
}

// The desk shows what goes out as it would show the host's values for its controls, whether
// or not it listens.
void TrimbalBackend::followReplayedPacket(const OscDecodedPacket &decoded)
{
    // Null until the first `fixturesChanged`. The full set is used here even while the host is not
    // followed, because these values come from the replay and not from the host.
    if (!loadedControls) {
        return;
    }
    // Inserting a hash overwrites equal keys, so when several packets reach one control within an
    // interval, only the last value is shown.
    pendingReplayedValues.insert(loadedControls->valuesOfSentPacket(decoded));
    // A running timer is left alone, because starting it again would put its timeout off. With an
    // interval of 50 ms and a packet every 10 ms, restarting it each time would keep it from
    // firing until the replay paused.
    if (!pendingReplayedValues.isEmpty() && !replayedValuesTimer->isActive()) {
        replayedValuesTimer->start();
    }
}

void TrimbalBackend::emitReplayedValues()
{
    QVariantMap values;
    for (auto value = pendingReplayedValues.cbegin(); value != pendingReplayedValues.cend();
         ++value) {
        values.insert(value.key(), value.value());
    }
    // Cleared before the signal goes out, so that values added while its handlers run stay for the
    // next emission and are not wiped with this one.
    pendingReplayedValues.clear();
    if (!values.isEmpty()) {
        emit hostValuesReceived(values);
    }
}

// The desk model reads the list that the editor holds, and the receiving thread follows the
// controls it indexes.
void TrimbalBackend::followLoadedControls()
{
    // The model must have the new fixtures before it is asked for the followed controls, or the
    // sets would describe the previous desk. The result must not be null, since it is dereferenced
    // just below.
    deskModel->setFixtures(deskEditor->fixtureList());
    loadedControls = deskModel->followedControls();
    // A new object is made for each change instead of altering the old one, so whoever still holds
    // the former set can go on reading it.
    shownControls =
        loadedControls->shownAddresses.isEmpty() && loadedControls->shownChannels.isEmpty()
            ? nullptr
            : std::make_shared<const FollowedControls>(loadedControls->shownOnly());
    updateFollowedControls();
}

void TrimbalBackend::updateFollowedControls()
{
    // Three outcomes: while following, the whole set; while not following, the controls that only
    // show values; and null when the desk has none of those. Must run after a change to either
    // `followHost` or the sets.
    processor->setFollowedControls(followHost ? loadedControls : shownControls);
}

void TrimbalBackend::setFollowHost(bool enabled)
{
    if (enabled == followHost) {
        return;
    }
    // Set before `updateFollowedControls`, which reads it, and before the signal, so that handlers
    // read the new value.
    followHost = enabled;
    updateFollowedControls();
    addLogMessage(enabled ? QStringLiteral("Controls follow the values the host sends")
                          : QStringLiteral("Controls ignore the values the host sends"),
                  QtInfoMsg);
    emit followHostChanged();
}

// --- Target settings -------------------------------------------------------------------------

QString TrimbalBackend::getOscTargetHost() const
{
    return target->host();
}

QString TrimbalBackend::getOscTargetHostProblem() const
{
    return target->hostProblem();
}

int TrimbalBackend::getOscTargetPort() const
{
    return target->port();
}

void TrimbalBackend::setOscTargetHost(const QString &text)
{
    target->setHost(text);
}

void TrimbalBackend::setOscTargetPort(int targetPort)
{
    target->setPort(targetPort);
}

QString TrimbalBackend::checkTargetHost(const QString &text) const
{
    return targetHostProblem(text);
}

// Affects `sendOscToAddress` alone: `sendOscChannel` sends integers either way, and `sendOscTyped`
// uses the type tags it is given.
void TrimbalBackend::setSendIntValues(bool enabled)
{
    if (enabled == sendIntValues) {
        return;
    }
    sendIntValues = enabled;
    addLogMessage(enabled ? QStringLiteral("OSC values sent as int 0-127 (,i)")
                          : QStringLiteral("OSC values sent as float 0.0-1.0 (,f)"),
                  QtInfoMsg);
    emit sendIntValuesChanged();
}

void TrimbalBackend::setSendAsBundle(bool enabled)
{
    if (enabled == sendAsBundle) {
        return;
    }
    sendAsBundle = enabled;
    addLogMessage(enabled ? QStringLiteral("OSC messages sent inside a #bundle")
                          : QStringLiteral("OSC messages sent on their own (no bundle)"),
                  QtInfoMsg);
    emit sendAsBundleChanged();
}

// --- Sending ---------------------------------------------------------------------------------

void TrimbalBackend::sendOscChannel(int universe, int channel, int value)
{
    // Channels count from 1, so 0 is refused here, while universe 0 is valid below.
    if (channel < 1 || channel > ChannelUniverses::channelCount) {
        addLogMessage(
            QStringLiteral("Cannot send OSC: invalid channel %1 (must be 1-512).").arg(channel),
            QtWarningMsg);
        return;
    }
    if (universe < 0) {
        addLogMessage(
            QStringLiteral("Cannot send OSC: invalid universe %1 (must be >= 0).").arg(universe),
            QtWarningMsg);
        return;
    }
    // The scaled number goes into both the packet and the description, so the log shows what was
    // sent and not the `value` passed in.
    const int scaled = channelValueToMidi(value);
    sendOscPacket(
        buildOscChannelMessage(universe, channel, scaled), QStringLiteral("/osc/channel"),
        QStringLiteral("/osc/channel ,iii %1 %2 %3").arg(universe).arg(channel).arg(scaled));
}

void TrimbalBackend::sendOscToAddress(const QString &oscAddress, int value)
{
    if (oscAddress.trimmed().isEmpty()) {
        addLogMessage(QStringLiteral("Cannot send OSC: empty oscAddress."), QtWarningMsg);
        return;
    }
    if (sendIntValues) {
        const int scaled = channelValueToMidi(value);
        // Both texts go into a single `arg` call, which fills the places in one pass. With chained
        // calls, an address such as "/a%2" and the value 5 would be logged as "/a5 ,i 5".
        sendOscPacket(
            buildOscMessage(oscAddress, QStringLiteral("i"), {scaled}), oscAddress,
            QStringLiteral("%1 ,i %2").arg(shortenedForLog(oscAddress), QString::number(scaled)));
        return;
    }
    const float unit = channelValueToUnitFloat(value);
    // The packet carries the full float and only the log rounds it: 0.50196 is logged as 0.502.
    sendOscPacket(
        buildOscMessage(oscAddress, QStringLiteral("f"), {unit}), oscAddress,
        QStringLiteral("%1 ,f %2").arg(shortenedForLog(oscAddress), QString::number(unit, 'f', 3)));
}

void TrimbalBackend::sendOscTyped(const QString &oscAddress, const QString &typeTags,
                                  const QVariantList &values)
{
    if (oscAddress.trimmed().isEmpty()) {
        addLogMessage(QStringLiteral("Cannot send OSC: empty oscAddress."), QtWarningMsg);
        return;
    }
    QString encoderError;
    const QByteArray packet = buildOscMessage(oscAddress, typeTags, values, &encoderError);
    // An empty packet is how the encoder's refusal shows; `encoderError` then holds the reason for
    // the log.
    if (packet.isEmpty()) {
        addLogMessage(
            QStringLiteral("Cannot send OSC %1: %2").arg(shortenedForLog(oscAddress), encoderError),
            QtWarningMsg);
        return;
    }
    QStringList valueTexts;
    for (const QVariant &value : values) {
        // Shortened one by one, so a long text does not push the arguments after it out of the
        // description.
        valueTexts.append(shortenedForLog(value.toString()));
    }
    // Trimming drops the space left when there are no values: "/a" with the tag "T" gives "/a ,T".
    // The comma is added here, so `typeTags` comes without one.
    const QString description =
        QStringLiteral("%1 ,%2 %3")
            .arg(shortenedForLog(oscAddress), shortenedForLog(typeTags), valueTexts.join(u' '))
            .trimmed();
    sendOscPacket(packet, oscAddress, description);
}

// The send methods above ignore the result, since a datagram that is too large has already been
// logged as a warning.
bool TrimbalBackend::sendOscPacket(const QByteArray &packet, const QString &address,
                                   const QString &description)
{
    const QByteArray datagram = sendAsBundle ? wrapOscBundle(packet) : packet;
    return sendWholeDatagram(
        datagram, address, (sendAsBundle ? QStringLiteral("[bundle] ") : QString()) + description);
}

bool TrimbalBackend::sendWholeDatagram(const QByteArray &datagram, const QString &address,
                                       const QString &txDescription)
{
    // Measured after any wrapping, because a bundle adds 20 bytes: 16 for its header and time tag
    // and 4 for the message's size. A message of 65,500 bytes fits on its own but makes a bundle
    // of 65,520, which is refused.
    if (datagram.size() > largestUdpPayload) {
        addLogMessage(QStringLiteral("Cannot send OSC %1: the datagram of %2 bytes is larger than "
                                     "UDP allows (%3)")
                          .arg(shortenedForLog(address), QString::number(datagram.size()),
                               QString::number(largestUdpPayload)),
                      QtWarningMsg);
        return false;
    }
    // Nothing is recorded or logged as sent here; that is left to the handler given to the target
    // in the constructor.
    return target->send(datagram, txDescription);
}

void TrimbalBackend::recordAndShowSent(const QByteArray &datagram, const QString &txDescription,
                                       const QString &peer, const QString &destination,
                                       qint64 sentAtUs)
{
    // The recorder takes the raw bytes, so a packet goes to it whether or not it decodes. Decoding
    // serves the display only.
    recording->recorder()->append(SessionDirection::Sent, datagram, peer, sentAtUs);
    showSent(datagram, decodeOscPacket(datagram), txDescription, peer, destination, sentAtUs);
}

void TrimbalBackend::showSent(const QByteArray &datagram, const OscDecodedPacket &decoded,
                              const QString &txDescription, const QString &peer,
                              const QString &destination, qint64 sentAtUs)
{
    // The inspector gets the whole datagram, while the log line below carries only the start of it
    // in hex beside the full size.
    inspector->addPacket(InspectorModel::Direction::Sent, datagram, decoded, peer, sentAtUs);
    // The address and the string arguments come from the fixtures file.
    addLogMessage(QStringLiteral("TX OSC %1, size=%2 bytes, dst=%3, hex=%4")
                      .arg(displayText(txDescription), QString::number(datagram.size()),
                           destination, hexPrefix(datagram, txHexDigits)),
                  QtInfoMsg);
}

// --- Log -------------------------------------------------------------------------------------

void TrimbalBackend::clearLog()
{
    log->clear();
}

// Can be const because it changes the log object behind the pointer and not this one, which lets
// const methods report too.
bool TrimbalBackend::addLogMessage(const QString &message, QtMsgType level) const
{
    return log->add(message, level);
}

void TrimbalBackend::writeToLogFile(const QString &text) const
{
    log->writeToFile(text);
}
