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
#include "net/targethost.h"
#include "net/trimbalport.h"
#include "osc/oscencoding.h"
#include "sessions/sessionplayer.h"
#include "sessions/sessionrecorder.h"

#include <QDebug>
#include <QHostAddress>
#include <QLocale>
#include <QThreadPool>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int maximumLogLines = 500;
constexpr int channelCount = 512;
// Universes are numbered in 15 bits on the lighting networks a desk feeds.
constexpr int maximumMonitorUniverse = 32767;
constexpr int updateIntervalMs = 50;
constexpr int txHexDigits = 96;
const quint16 listeningPorts[] = {9000, 9001};
// 65,535 less the IPv4 and UDP headers: anything larger cannot leave as one datagram.
constexpr int largestUdpPayload = 65507;
constexpr qsizetype maximumSendsAwaitingLookup = 1000;
constexpr int recordingProgressIntervalMs = 250;

} // namespace

TrimbalBackend::TrimbalBackend(QObject *parent)
    : QObject(parent)
    , log(new BackendLog(maximumLogLines, this))
    , recorder(new SessionRecorder(this))
    , processor(std::make_unique<ReceiveProcessor>(log, recorder))
    , port(new TrimbalPort(this))
    , updateTimer(new QTimer(this))
    , targetResolver(new TargetHostResolver(this))
    , addressStats(new AddressStatsModel(this))
    , inspector(new InspectorModel(addressStats, this))
    , replayedValuesTimer(new QTimer(this))
    , recordingTimer(new QTimer(this))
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
    oscBuffer = QByteArray(channelCount, '\0');
    updateTimer->setInterval(updateIntervalMs);
    updateTimer->setSingleShot(false);

    connect(updateTimer, &QTimer::timeout, this, &TrimbalBackend::onUpdateTimerTimeout);
    port->setDatagramHandler([this](const QList<ReceivedDatagram> &datagrams) {
        for (const ReceivedDatagram &datagram : datagrams) {
            processor->handleReceivedDatagram(datagram);
        }
    });
    connect(port, &TrimbalPort::errorOccurred, this, &TrimbalBackend::handleEmulatorPortError);
    connect(port, &TrimbalPort::targetUnreachable, this, &TrimbalBackend::handleTargetUnreachable);
    connect(port, &TrimbalPort::portOpened, this, &TrimbalBackend::handlePortOpened);
    connect(port, &TrimbalPort::portClosed, this, &TrimbalBackend::handlePortClosed);
    connect(targetResolver, &TargetHostResolver::resolved, this,
            &TrimbalBackend::handleTargetHostResolved);
    connect(targetResolver, &TargetHostResolver::failed, this,
            &TrimbalBackend::handleTargetHostFailed);
    targetResolver->setHost(oscTargetHost);
    connect(this, &TrimbalBackend::fixturesChanged, this, &TrimbalBackend::followLoadedControls);
    replayedValuesTimer->setInterval(updateIntervalMs);
    replayedValuesTimer->setSingleShot(true);
    connect(replayedValuesTimer, &QTimer::timeout, this, &TrimbalBackend::emitReplayedValues);
    // Queued also when the recorder fails on this thread, so that it is never stopped from
    // inside its own append.
    connect(recorder, &SessionRecorder::failed, this, &TrimbalBackend::handleRecordingFailed,
            Qt::QueuedConnection);
    recordingTimer->setInterval(recordingProgressIntervalMs);
    connect(recordingTimer, &QTimer::timeout, this, &TrimbalBackend::recordingProgressChanged);
    player->setPacketSender(
        [this](const QByteArray &datagram) { return sendReplayedPacket(datagram); });
    connect(player, &SessionPlayer::packetsReplayed, this, &TrimbalBackend::showReplayedPackets);
    connect(player, &SessionPlayer::stateChanged, this, [this] {
        if (!player->isPlaying()) {
            replayLines.finish(
                [this](const SkippedLines &skipped) { reportUnloggedReplayedPackets(skipped); });
        }
    });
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
    connect(deskEditor, &DeskEditor::fixturesEdited, this, &TrimbalBackend::fixturesChanged);
    connectDeskDocument();

    refreshPorts();

    statusMessage = QStringLiteral("Ready");
    emit statusMessageChanged();
}

TrimbalBackend::~TrimbalBackend()
{
    // A save asked for before the end is written whole and reported.
    deskDocument->finishFileJobsNow();
    // The player's timing thread sends through the port and records, which go before it.
    player->stop();
    if (recordingTimer->isActive()) {
        stopRecording();
    }
    stopEmulation();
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

int TrimbalBackend::getRedValue() const
{
    return bufferByte(0);
}

int TrimbalBackend::getGreenValue() const
{
    return bufferByte(1);
}

int TrimbalBackend::getBlueValue() const
{
    return bufferByte(2);
}

int TrimbalBackend::bufferByte(int index) const
{
    if (index < 0 || index >= oscBuffer.size()) {
        return 0;
    }
    return static_cast<uchar>(oscBuffer.at(index));
}

// --- Selection -------------------------------------------------------------------------------

void TrimbalBackend::setSelectedPortIndex(int index)
{
    if (index == selectedPortIndex || index < -1 || index >= availablePorts.size()) {
        return;
    }
    selectedPortIndex = index;
    emit selectedPortIndexChanged();
}

void TrimbalBackend::setSelectedDeviceIndex(int index)
{
    if (index == selectedDeviceIndex || index < 0 || index >= emulatedDevices.size()) {
        return;
    }
    selectedDeviceIndex = index;
    addLogMessage(QStringLiteral("Selected logical OSC device index: %1").arg(index), QtInfoMsg);
    emit selectedDeviceIndexChanged();
}

void TrimbalBackend::refreshPorts()
{
    availablePorts.clear();
    portNumbers.clear();
    for (const quint16 number : listeningPorts) {
        const QString displayName = QStringLiteral("UDP %1 (OSC)").arg(number);
        availablePorts.append(displayName);
        portNumbers.append(QString::number(number));
        addLogMessage(QStringLiteral("Available OSC UDP port: %1").arg(displayName), QtInfoMsg);
    }
    emit availablePortsChanged();

    if (selectedPortIndex < 0 && !portNumbers.isEmpty()) {
        selectedPortIndex = 0;
        emit selectedPortIndexChanged();
    }
}

// --- Emulation lifecycle ---------------------------------------------------------------------

void TrimbalBackend::startEmulation()
{
    if (port->isOpen() || isRunning) {
        addLogMessage(QStringLiteral("Trimbal is already running."), QtWarningMsg);
        return;
    }
    if (!listensOnOtherPort && (selectedPortIndex < 0 || selectedPortIndex >= portNumbers.size())) {
        addLogMessage(QStringLiteral("Please select an OSC UDP port."), QtWarningMsg);
        return;
    }
    bool isNumber = false;
    const quint16 number = chosenListeningPort(isNumber);
    if (!isNumber || number == 0) {
        addLogMessage(QStringLiteral("Invalid OSC UDP port selected."), QtCriticalMsg);
        return;
    }

    baudRate = number;
    emit baudRateChanged();
    processor->restart();
    ++emulationStarts;

    if (!port->openPort(number)) {
        addLogMessage(QStringLiteral("Failed to bind OSC UDP port %1.").arg(number), QtCriticalMsg);
        statusMessage = QStringLiteral("Failed to start OSC emulation");
        emit statusMessageChanged();
        lookUpListeningPortHolder(number);
        return;
    }
    setListeningPortProblem(QString(), 0);

    addLogMessage(QStringLiteral("OSC emulation started on UDP port %1.").arg(number), QtInfoMsg);
    isRunning = true;
    emit isRunningChanged();
    updateTimer->start();
    packetCount = 0;
    emit packetCountChanged();
    droppedDatagrams = droppedByKernel = droppedReported = droppedByKernelReported = 0;
    droppedReportedAgo.invalidate();
    emit droppedDatagramsChanged();
    statusMessage = QStringLiteral("Listening OSC on UDP %1").arg(number);
    emit statusMessageChanged();
    writeToLogFile(QStringLiteral("OSC emulation started - UDP Port: %1").arg(number));
    writeToLogFile(QStringLiteral("Update timer started - Interval: %1ms").arg(updateIntervalMs));
}

void TrimbalBackend::stopEmulation()
{
    if (!port->isOpen()) {
        addLogMessage(QStringLiteral("Trimbal is not running."), QtWarningMsg);
        return;
    }
    port->closePort();
    publishDroppedDatagrams();
    reportDroppedDatagrams();
    addLogMessage(QStringLiteral("OSC emulation stopped."), QtInfoMsg);
    isRunning = false;
    emit isRunningChanged();
    updateTimer->stop();
    oscBuffer.fill('\0');
    universeBuffers.clear();
    emit oscBufferChanged();
    emit rgbValuesChanged();
    emit monitorBufferChanged();
    // Messages counted since the last tick would otherwise never be shown.
    emit packetCountChanged();
    statusMessage = QStringLiteral("Stopped");
    emit statusMessageChanged();
}

int TrimbalBackend::getChannelValue(int channel) const
{
    if (channel < 1 || channel > oscBuffer.size()) {
        return 0;
    }
    return bufferByte(channel - 1);
}

int TrimbalBackend::getUniverseChannelValue(int universe, int channel) const
{
    const QByteArray channels = universeBuffers.value(universe);
    if (channel < 1 || channel > channels.size()) {
        return 0;
    }
    return static_cast<uchar>(channels.at(channel - 1));
}

QByteArray TrimbalBackend::getMonitorBuffer() const
{
    return universeBuffers.value(monitorUniverse, QByteArray(channelCount, '\0'));
}

void TrimbalBackend::setMonitorUniverse(int universe)
{
    if (universe < 0 || universe > maximumMonitorUniverse || universe == monitorUniverse) {
        return;
    }
    monitorUniverse = universe;
    emit monitorUniverseChanged();
    emit monitorBufferChanged();
}

void TrimbalBackend::forceUpdate()
{
    emit oscBufferChanged();
    emit rgbValuesChanged();
    emit monitorBufferChanged();
    emit packetCountChanged();
}

void TrimbalBackend::onUpdateTimerTimeout()
{
    publishReceived();
    publishDroppedDatagrams();
    if (!droppedReportedAgo.isValid() || droppedReportedAgo.elapsed() >= 1000) {
        reportDroppedDatagrams();
    }
    forceUpdate();
}

void TrimbalBackend::publishDroppedDatagrams()
{
    droppedByKernel = qint64(port->droppedByKernel());
    const qint64 dropped = droppedByKernel + qint64(port->droppedDatagrams());
    if (dropped != droppedDatagrams) {
        droppedDatagrams = dropped;
        emit droppedDatagramsChanged();
    }
}

// At most once a second, and only when there is something new to say.
void TrimbalBackend::reportDroppedDatagrams()
{
    if (droppedDatagrams == droppedReported) {
        return;
    }
    const QLocale english(QLocale::English);
    const qint64 byKernel = droppedByKernel - droppedByKernelReported;
    const qint64 byQueue = droppedDatagrams - droppedReported - byKernel;
    addLogMessage(QStringLiteral("%1 received datagrams dropped since the last report (%2 by the "
                                 "kernel's socket buffer, %3 by the receive queue); %4 since "
                                 "listening began")
                      .arg(english.toString(droppedDatagrams - droppedReported),
                           english.toString(byKernel), english.toString(byQueue),
                           english.toString(droppedDatagrams)),
                  QtWarningMsg);
    droppedReported = droppedDatagrams;
    droppedByKernelReported = droppedByKernel;
    droppedReportedAgo.start();
}

// --- Receiving -------------------------------------------------------------------------------

// Shows what the processor did with the datagrams since the last time, in their order. A slot of
// errorOccurred may stop the emulation: what the datagrams after the one in error did then belongs
// to a listening that has ended, even if a new one has begun since, and is not shown.
void TrimbalBackend::publishReceived()
{
    if (publishingReceived) {
        return;
    }
    ReceivedResults results = processor->takeResults();
    publishingReceived = true;
    publishedChannelMessages = 0;
    publishedRows = 0;
    const int closuresBefore = portClosures;
    inspector->countRowsNotKept(results.rowsNotKept);
    for (const ReceivedResults::LogEntry &entry : results.logEntries) {
        if (entry.kind == ReceivedResults::LogEntry::Kind::FileLine) {
            writeToLogFile(entry.text);
            continue;
        }
        if (entry.kind == ReceivedResults::LogEntry::Kind::Note) {
            addLogMessage(escapeControlCharacters(entry.text), QtInfoMsg);
            continue;
        }
        advanceReceived(entry.progress, results);
        reportProtocolError(entry);
        if (portClosures != closuresBefore) {
            publishingReceived = false;
            return;
        }
    }
    advanceReceived(results.progress, results);
    takeUniverses(results);
    publishingReceived = false;
    emitHostValues(results.hostValues);
    releaseMemoryAfterBurst(results.handledBytes);
}

// What a burst took is freed as the queue drains, but the allocator keeps it for the process
// unless told to hand it back. It is told once the datagrams stop, off this thread: trimming a
// large heap takes a while.
void TrimbalBackend::releaseMemoryAfterBurst(qint64 handledBytes)
{
#ifdef __GLIBC__
    constexpr qint64 burstBytes = 16 * 1024 * 1024;
    handledBytesSinceRelease += handledBytes;
    if (handledBytes > 0 || handledBytesSinceRelease < burstBytes) {
        return;
    }
    handledBytesSinceRelease = 0;
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#else
    Q_UNUSED(handledBytes);
#endif
}

// Counted and stored here rather than announced: the update tick publishes them at most twenty
// times a second.
void TrimbalBackend::advanceReceived(const ReceivedResults::Progress &progress,
                                     ReceivedResults &results)
{
    packetCount += int(progress.channelMessages - publishedChannelMessages);
    publishedChannelMessages = progress.channelMessages;
    oscBuffer = progress.channelBuffer;
    inspector->addRows(
        std::span(results.rows).subspan(publishedRows, progress.rows - publishedRows));
    publishedRows = progress.rows;
}

void TrimbalBackend::takeUniverses(const ReceivedResults &results)
{
    for (const int universe : results.droppedUniverses) {
        universeBuffers.remove(universe);
    }
    for (auto taken = results.universes.cbegin(); taken != results.universes.cend(); ++taken) {
        universeBuffers.insert(taken.key(), taken.value());
    }
}

// The processor folds errors by kind, so a flood of bad datagrams makes a few lines a second.
void TrimbalBackend::reportProtocolError(const ReceivedResults::LogEntry &entry)
{
    if (log->add(QStringLiteral("Protocol Error: %1").arg(escapeControlCharacters(entry.text)),
                 QtCriticalMsg)) {
        emit errorOccurred(entry.text);
    }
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
    if (!loadedControls) {
        return;
    }
    pendingReplayedValues.insert(loadedControls->valuesOfSentPacket(decoded));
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
    pendingReplayedValues.clear();
    if (!values.isEmpty()) {
        emit hostValuesReceived(values);
    }
}

// The desk model reads the list that the editor holds, and the receiving thread follows the
// controls it indexes.
void TrimbalBackend::followLoadedControls()
{
    deskModel->setFixtures(deskEditor->fixtureList());
    loadedControls = deskModel->followedControls();
    shownControls =
        loadedControls->shownAddresses.isEmpty() && loadedControls->shownChannels.isEmpty()
            ? nullptr
            : std::make_shared<const FollowedControls>(loadedControls->shownOnly());
    updateFollowedControls();
}

void TrimbalBackend::updateFollowedControls()
{
    processor->setFollowedControls(followHost ? loadedControls : shownControls);
}

void TrimbalBackend::setFollowHost(bool enabled)
{
    if (enabled == followHost) {
        return;
    }
    followHost = enabled;
    updateFollowedControls();
    addLogMessage(enabled ? QStringLiteral("Controls follow the values the host sends")
                          : QStringLiteral("Controls ignore the values the host sends"),
                  QtInfoMsg);
    emit followHostChanged();
}

void TrimbalBackend::handlePortOpened()
{
    addLogMessage(QStringLiteral("OSC UDP socket successfully bound."), QtInfoMsg);
    if (!port->listensOnIPv6()) {
        addLogMessage(QStringLiteral("IPv6 is not available; listening on IPv4 only."), QtInfoMsg);
    }
}

// The datagrams handled before the port closed are shown before it says so.
void TrimbalBackend::handlePortClosed()
{
    publishReceived();
    ++portClosures;
    addLogMessage(QStringLiteral("OSC UDP socket closed."), QtInfoMsg);
}

void TrimbalBackend::handleEmulatorPortError(QString error)
{
    addLogMessage(QStringLiteral("Emulator Port Error: %1").arg(error), QtCriticalMsg);
    stopEmulation();
    emit errorOccurred(error);
}

// --- Target settings -------------------------------------------------------------------------

void TrimbalBackend::setOscTargetHost(const QString &text)
{
    const QString host = normalizedTargetHost(text);
    if (host == oscTargetHost) {
        return;
    }
    oscTargetHost = host;
    addLogMessage(QStringLiteral("OSC target host set to %1").arg(shortenedForLog(host)),
                  QtInfoMsg);
    emit oscTargetHostChanged();
    setOscTargetHostProblem(targetHostProblem(host));
    targetResolver->setHost(host);
    shareTargetWithReplay();
}

void TrimbalBackend::setOscTargetPort(int targetPort)
{
    if (targetPort == oscTargetPort || targetPort < 1 || targetPort > 65535) {
        return;
    }
    oscTargetPort = targetPort;
    shareTargetWithReplay();
    addLogMessage(QStringLiteral("OSC target port set to %1").arg(targetPort), QtInfoMsg);
    emit oscTargetPortChanged();
}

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
    if (channel < 1 || channel > channelCount) {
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
        sendOscPacket(
            buildOscMessage(oscAddress, QStringLiteral("i"), {scaled}), oscAddress,
            QStringLiteral("%1 ,i %2").arg(shortenedForLog(oscAddress), QString::number(scaled)));
        return;
    }
    const float unit = channelValueToUnitFloat(value);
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
    if (packet.isEmpty()) {
        addLogMessage(
            QStringLiteral("Cannot send OSC %1: %2").arg(shortenedForLog(oscAddress), encoderError),
            QtWarningMsg);
        return;
    }
    QStringList valueTexts;
    for (const QVariant &value : values) {
        valueTexts.append(shortenedForLog(value.toString()));
    }
    const QString description =
        QStringLiteral("%1 ,%2 %3")
            .arg(shortenedForLog(oscAddress), shortenedForLog(typeTags), valueTexts.join(u' '))
            .trimmed();
    sendOscPacket(packet, oscAddress, description);
}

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
    if (datagram.size() > largestUdpPayload) {
        addLogMessage(QStringLiteral("Cannot send OSC %1: the datagram of %2 bytes is larger than "
                                     "UDP allows (%3)")
                          .arg(shortenedForLog(address), QString::number(datagram.size()),
                               QString::number(largestUdpPayload)),
                      QtWarningMsg);
        return false;
    }
    return sendToTarget(datagram, txDescription);
}

bool TrimbalBackend::sendToTarget(const QByteArray &datagram, const QString &txDescription)
{
    switch (targetResolver->state()) {
    case TargetHostResolver::State::Resolved:
        return transmit(datagram, txDescription, targetResolver->address());
    case TargetHostResolver::State::Pending:
        // The name is being looked up: the message leaves as soon as its address is known.
        if (sendsAwaitingLookup.size() < maximumSendsAwaitingLookup) {
            sendsAwaitingLookup.append({datagram, txDescription});
        }
        return true;
    case TargetHostResolver::State::Failed:
        break;
    }
    addLogMessage(QStringLiteral("Cannot send OSC: invalid target host '%1'.")
                      .arg(shortenedForLog(oscTargetHost)),
                  QtWarningMsg);
    return false;
}

bool TrimbalBackend::transmit(const QByteArray &datagram, const QString &txDescription,
                              const QHostAddress &target)
{
    // Taken before the send, so that no answer to the datagram can have arrived earlier.
    const qint64 sentAt = steadyClockMicroseconds();
    if (!port->sendDatagram(datagram, target, static_cast<quint16>(oscTargetPort))) {
        return false;
    }
    const QString peer = hostAndPort(target.toString(), oscTargetPort);
    recorder->append(SessionDirection::Sent, datagram, peer, sentAt);
    showSent(datagram, decodeOscPacket(datagram), txDescription, peer,
             hostAndPort(oscTargetHost, oscTargetPort), sentAt);
    return true;
}

void TrimbalBackend::showSent(const QByteArray &datagram, const OscDecodedPacket &decoded,
                              const QString &txDescription, const QString &peer,
                              const QString &destination, qint64 sentAtUs)
{
    inspector->addPacket(InspectorModel::Direction::Sent, datagram, decoded, peer, sentAtUs);
    // The address and the string arguments come from the fixtures file.
    addLogMessage(QStringLiteral("TX OSC %1, size=%2 bytes, dst=%3, hex=%4")
                      .arg(displayText(txDescription), QString::number(datagram.size()),
                           destination, hexPrefix(datagram, txHexDigits)),
                  QtInfoMsg);
}

void TrimbalBackend::handleTargetHostResolved(QString host, QHostAddress address)
{
    addLogMessage(QStringLiteral("OSC target host %1 resolved to %2").arg(host, address.toString()),
                  QtInfoMsg);
    setOscTargetHostProblem(QString());
    const QList<AwaitingSend> waiting = std::exchange(sendsAwaitingLookup, {});
    for (const AwaitingSend &send : waiting) {
        transmit(send.datagram, send.txDescription, address);
    }
    // Only now, so that a replay's packets that waited for the name leave before its next ones.
    shareTargetWithReplay();
}

void TrimbalBackend::handleTargetHostFailed(QString host, QString error)
{
    const qsizetype dropped = std::exchange(sendsAwaitingLookup, {}).size();
    addLogMessage(
        QStringLiteral("Cannot resolve OSC target host '%1': %2%3")
            .arg(shortenedForLog(host), error,
                 dropped > 0 ? QStringLiteral(" (%1 messages not sent)").arg(dropped) : QString()),
        QtWarningMsg);
    setOscTargetHostProblem(QStringLiteral("cannot be resolved: %1").arg(error));
    shareTargetWithReplay();
}

void TrimbalBackend::setOscTargetHostProblem(const QString &problem)
{
    if (problem == oscTargetHostProblem) {
        return;
    }
    oscTargetHostProblem = problem;
    emit oscTargetHostProblemChanged();
}

QString TrimbalBackend::checkTargetHost(const QString &text) const
{
    return targetHostProblem(text);
}

void TrimbalBackend::handleTargetUnreachable(QString error)
{
    addLogMessage(QStringLiteral("Nobody is listening on %1 (is Kestrava running with OSC on "
                                 "that port?) - %2")
                      .arg(hostAndPort(oscTargetHost, oscTargetPort), error),
                  QtWarningMsg);
}

// --- Log -------------------------------------------------------------------------------------

void TrimbalBackend::clearLog()
{
    log->clear();
}

bool TrimbalBackend::addLogMessage(const QString &message, QtMsgType level) const
{
    return log->add(message, level);
}

void TrimbalBackend::writeToLogFile(const QString &text) const
{
    log->writeToFile(text);
}
