#include "trimbalbackend.h"

#include "addressstatsmodel.h"
#include "backendlog.h"
#include "deskeditor.h"
#include "inspectormodel.h"
#include "logformat.h"
#include "loglistmodel.h"
#include "net/trimbalport.h"
#include "osc/oscencoding.h"
#include "osc/oscprotocolhandler.h"
#include "targethost.h"

#include <QDebug>
#include <QHostAddress>

#include <algorithm>

namespace {

constexpr int maximumLogLines = 500;
constexpr int channelCount = 512;
constexpr int updateIntervalMs = 50;
constexpr int rawDatagramHexDigits = 64;
constexpr int dataReportHexDigits = 80;
constexpr int txHexDigits = 96;
const quint16 listeningPorts[] = {9000, 9001};
// 65,535 less the IPv4 and UDP headers: anything larger cannot leave as one datagram.
constexpr int largestUdpPayload = 65507;
constexpr qsizetype maximumSendsAwaitingLookup = 1000;

QString hexPrefix(const QByteArray &bytes, int digits)
{
    return QString::fromLatin1(bytes.toHex().left(digits));
}

int clampToByte(int value)
{
    return qBound(0, value, 255);
}

// Integer steps that receivers of this tool rely on: 1 gives 0, 128 gives 63, 255 gives 127.
int scaleToMidiRange(int value)
{
    return (clampToByte(value) * 127 + 63) / 255;
}

float scaleToUnitFloat(int value)
{
    return static_cast<float>(clampToByte(value)) / 255.0f;
}

qint64 channelKey(int universe, int channel)
{
    return (qint64(universe) << 32) | quint32(channel);
}

QString channelHostKey(int universe, int channel)
{
    return QStringLiteral("/osc/channel/%1/%2").arg(universe).arg(channel);
}

// The arguments a control can take: numbers, booleans and texts; the type tags say the rest.
QVariantList hostValueList(const OscMessage &message)
{
    QVariantList values;
    for (const OscArgument &argument : message.arguments) {
        switch (argument.tag) {
        case 'i':
            values.append(int(argument.integer));
            break;
        case 'h':
            values.append(qlonglong(argument.integer));
            break;
        case 'f':
        case 'd':
            values.append(argument.real);
            break;
        case 'T':
            values.append(true);
            break;
        case 'F':
            values.append(false);
            break;
        case 's':
        case 'S':
            values.append(QString::fromUtf8(argument.bytes));
            break;
        default:
            break;
        }
    }
    return values;
}

QVariantMap hostValue(const QString &typeTags, const QVariantList &values)
{
    return {{QStringLiteral("typeTags"), typeTags}, {QStringLiteral("values"), values}};
}

} // namespace

TrimbalBackend::TrimbalBackend(QObject *parent)
    : QObject(parent)
    , log(new BackendLog(maximumLogLines, this))
    , port(new TrimbalPort(this))
    , protocolHandler(new OscProtocolHandler(this))
    , updateTimer(new QTimer(this))
    , targetResolver(new TargetHostResolver(this))
    , addressStats(new AddressStatsModel(this))
    , inspector(new InspectorModel(addressStats, this))
    , hostValuesTimer(new QTimer(this))
    , deskEditor(new DeskEditor(this))
{
    connect(log, &BackendLog::linesChanged, this, &TrimbalBackend::logMessagesChanged);

    emulatedDevices.clear();
    emulatedDevices.append(QStringLiteral("OSC Input (/osc/channel)"));
    oscBuffer = QByteArray(channelCount, '\0');
    updateTimer->setInterval(updateIntervalMs);
    updateTimer->setSingleShot(false);

    connect(updateTimer, &QTimer::timeout, this, &TrimbalBackend::onUpdateTimerTimeout);
    connect(port, &TrimbalPort::datagramsReceived, this,
            &TrimbalBackend::handlePortDatagramsReceived);
    connect(port, &TrimbalPort::errorOccurred, this, &TrimbalBackend::handleEmulatorPortError);
    connect(port, &TrimbalPort::targetUnreachable, this, &TrimbalBackend::handleTargetUnreachable);
    connect(port, &TrimbalPort::portOpened, this, &TrimbalBackend::handlePortOpened);
    connect(port, &TrimbalPort::portClosed, this, &TrimbalBackend::handlePortClosed);
    connect(targetResolver, &TargetHostResolver::resolved, this,
            &TrimbalBackend::handleTargetHostResolved);
    connect(targetResolver, &TargetHostResolver::failed, this,
            &TrimbalBackend::handleTargetHostFailed);
    targetResolver->setHost(oscTargetHost);
    connect(protocolHandler, &OscProtocolHandler::oscDataReceived, this,
            &TrimbalBackend::handleOscDataReceived);
    connect(protocolHandler, &OscProtocolHandler::oscChannelReceived, this,
            &TrimbalBackend::handleOscChannelReceived);
    connect(protocolHandler, &OscProtocolHandler::protocolError, this,
            &TrimbalBackend::handleProtocolError);
    hostValuesTimer->setInterval(updateIntervalMs);
    hostValuesTimer->setSingleShot(true);
    connect(hostValuesTimer, &QTimer::timeout, this, &TrimbalBackend::emitHostValues);
    // Gathered when the host's messages are next looked at rather than at every change: an
    // editor changes a desk of thousands of fixtures once per edit.
    connect(this, &TrimbalBackend::fixturesChanged, this, [this] { followedControlsStale = true; });
    connect(deskEditor, &DeskEditor::fixturesEdited, this, &TrimbalBackend::handleFixturesEdited);

    refreshPorts();

    statusMessage = QStringLiteral("Ready");
    emit statusMessageChanged();
}

TrimbalBackend::~TrimbalBackend()
{
    stopEmulation();
}

QStringList TrimbalBackend::getLogMessages() const
{
    return log->lines();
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
    if (selectedPortIndex < 0 || selectedPortIndex >= portNumbers.size()) {
        addLogMessage(QStringLiteral("Please select an OSC UDP port."), QtWarningMsg);
        return;
    }
    bool isNumber = false;
    const quint16 number = portNumbers.at(selectedPortIndex).toUShort(&isNumber);
    if (!isNumber || number == 0) {
        addLogMessage(QStringLiteral("Invalid OSC UDP port selected."), QtCriticalMsg);
        return;
    }

    baudRate = number;
    emit baudRateChanged();
    protocolHandler->setProtocolType(OscProtocolHandler::ProtocolType(0));

    if (!port->openPort(number)) {
        addLogMessage(QStringLiteral("Failed to bind OSC UDP port %1.").arg(number), QtCriticalMsg);
        statusMessage = QStringLiteral("Failed to start OSC emulation");
        emit statusMessageChanged();
        return;
    }

    addLogMessage(QStringLiteral("OSC emulation started on UDP port %1.").arg(number), QtInfoMsg);
    isRunning = true;
    emit isRunningChanged();
    updateTimer->start();
    packetCount = 0;
    emit packetCountChanged();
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
    addLogMessage(QStringLiteral("OSC emulation stopped."), QtInfoMsg);
    isRunning = false;
    emit isRunningChanged();
    updateTimer->stop();
    oscBuffer.fill('\0');
    emit oscBufferChanged();
    emit rgbValuesChanged();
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

void TrimbalBackend::forceUpdate()
{
    emit oscBufferChanged();
    emit rgbValuesChanged();
    emit packetCountChanged();
}

void TrimbalBackend::onUpdateTimerTimeout()
{
    forceUpdate();
}

// --- Receiving -------------------------------------------------------------------------------

// Handling a datagram can stop the emulation (through a slot of errorOccurred); the rest of the
// batch then belongs to a listening that has ended, even if a new one has begun since.
void TrimbalBackend::handlePortDatagramsReceived(QList<ReceivedDatagram> datagrams)
{
    const int closuresBefore = portClosures;
    for (const ReceivedDatagram &datagram : datagrams) {
        if (portClosures != closuresBefore) {
            return;
        }
        handleReceivedDatagram(datagram);
    }
}

void TrimbalBackend::handleReceivedDatagram(const ReceivedDatagram &datagram)
{
    const QByteArray &data = datagram.data;
    OscDecodedPacket decoded = decodeOscPacket(data);
    const std::vector<qsizetype> feedback = takeHostValues(decoded);
    inspector->addPacket(InspectorModel::Direction::Received, data, std::move(decoded),
                         peerText(datagram.sender, datagram.senderPort),
                         datagram.receivedAtMicroseconds);

    datagramDetailsLogged = log->admitDatagramDetails(data.size());
    if (datagramDetailsLogged) {
        // A bundle's time tag is shown, not waited for: its elements are handled at once.
        const QString timeTag = OscProtocolHandler::timeTagDescription(data);
        writeToLogFile(QStringLiteral("Raw OSC datagram received - Size: %1 bytes, Hex: %2%3")
                           .arg(QString::number(data.size()), hexPrefix(data, rawDatagramHexDigits),
                                timeTag.isEmpty() ? QString() : QStringLiteral(", ") + timeTag));
    }
    protocolHandler->parseDatagram(data, [&feedback](qsizetype messageOffset) {
        return std::find(feedback.cbegin(), feedback.cend(), messageOffset) != feedback.cend();
    });
}

const QString &TrimbalBackend::peerText(const QHostAddress &address, quint16 peerPort)
{
    if (peerPort != latestPeerPort || address != latestPeerAddress || latestPeerText.isEmpty()) {
        latestPeerAddress = address;
        latestPeerPort = peerPort;
        latestPeerText = hostAndPort(address.toString(), peerPort);
    }
    return latestPeerText;
}

// --- Following the host ----------------------------------------------------------------------

std::vector<qsizetype> TrimbalBackend::takeHostValues(const OscDecodedPacket &decoded)
{
    std::vector<qsizetype> offsets;
    followLoadedControls();
    if (!followHost || followedAddresses.isEmpty()) {
        return offsets;
    }
    for (const OscMessage &message : decoded.messages) {
        if (!followedAddresses.contains(message.address)) {
            continue;
        }
        offsets.push_back(message.offset);
        noteHostValue(message.address,
                      hostValue(QString::fromLatin1(message.typeTags), hostValueList(message)));
    }
    return offsets;
}

void TrimbalBackend::noteHostValue(const QString &key, const QVariantMap &value)
{
    pendingHostValues.insert(key, value);
    if (!hostValuesTimer->isActive()) {
        hostValuesTimer->start();
    }
}

void TrimbalBackend::emitHostValues()
{
    if (pendingHostValues.isEmpty()) {
        return;
    }
    QVariantMap values;
    for (auto value = pendingHostValues.cbegin(); value != pendingHostValues.cend(); ++value) {
        values.insert(value.key(), value.value());
    }
    pendingHostValues.clear();
    emit hostValuesReceived(values);
}

// The controls the desk shows: one per channel of each fixture's range.
void TrimbalBackend::followLoadedControls()
{
    if (!followedControlsStale) {
        return;
    }
    followedControlsStale = false;
    followedAddresses.clear();
    followedChannels.clear();
    for (const QVariant &entry : std::as_const(fixtures)) {
        const QVariantMap fixture = entry.toMap();
        const int universe = fixture.value(QStringLiteral("universe")).toInt();
        const int first = fixture.value(QStringLiteral("startChannel")).toInt();
        const int count = fixture.value(QStringLiteral("channelCount")).toInt();
        const QVariantMap channels = fixture.value(QStringLiteral("capabilities"))
                                         .toMap()
                                         .value(QStringLiteral("channels"))
                                         .toMap();
        for (int channel = first; channel < first + count && channel <= channelCount; ++channel) {
            const QString address = channels.value(QString::number(channel))
                                        .toMap()
                                        .value(QStringLiteral("oscAddress"))
                                        .toString();
            if (address.isEmpty()) {
                followedChannels.insert(channelKey(universe, channel));
            } else {
                followedAddresses.insert(address);
            }
        }
    }
}

void TrimbalBackend::setFollowHost(bool enabled)
{
    if (enabled == followHost) {
        return;
    }
    followHost = enabled;
    if (!enabled) {
        pendingHostValues.clear();
    }
    addLogMessage(enabled ? QStringLiteral("Controls follow the values the host sends")
                          : QStringLiteral("Controls ignore the values the host sends"),
                  QtInfoMsg);
    emit followHostChanged();
}

void TrimbalBackend::handleOscChannelReceived(int universe, int channel, uchar value)
{
    // Counted here rather than announced: under a flood the update tick publishes the count at
    // most twenty times a second.
    ++packetCount;
    followLoadedControls();
    if (followHost && followedChannels.contains(channelKey(universe, channel))) {
        noteHostValue(channelHostKey(universe, channel),
                      hostValue(QStringLiteral("i"), {int(value)}));
    }
    if (universe != 0 || channel < 1 || channel > channelCount) {
        return;
    }
    oscBuffer[channel - 1] = static_cast<char>(value);
    if (channel > 3) {
        return;
    }
    emit rgbValuesChanged();
    if (!datagramDetailsLogged) {
        return;
    }
    writeToLogFile(QStringLiteral("OSC Channel Received - Universe: %1, Channel: %2, Value: %3")
                       .arg(universe)
                       .arg(channel)
                       .arg(static_cast<int>(value)));
    writeToLogFile(QStringLiteral("Current RGB Buffer - R: %1, G: %2, B: %3")
                       .arg(bufferByte(0))
                       .arg(bufferByte(1))
                       .arg(bufferByte(2)));
}

void TrimbalBackend::handleOscDataReceived(int universe, QByteArray data)
{
    ++packetCount;
    emit packetCountChanged();

    const QString hex = hexPrefix(data, dataReportHexDigits);
    const QString size = QString::number(data.size());
    const QString count = QString::number(packetCount);
    const QString universeText = QString::number(universe);
    addLogMessage(QStringLiteral("RX OSC datagram -> universe=%1, size=%2 bytes, packet#%3, hex=%4")
                      .arg(universeText, size, count, hex),
                  QtInfoMsg);
    writeToLogFile(QStringLiteral("OSC Data Received - Universe: %1, Size: %2 bytes, Packet #%3, "
                                  "Hex=%4")
                       .arg(universeText, size, count, hex));
    if (data.size() >= 3) {
        writeToLogFile(QStringLiteral("First 3 bytes (RGB): R=%1, G=%2, B=%3")
                           .arg(static_cast<uchar>(data.at(0)))
                           .arg(static_cast<uchar>(data.at(1)))
                           .arg(static_cast<uchar>(data.at(2))));
    }
    if (universe != 0 || data.size() > oscBuffer.size()) {
        return;
    }
    oscBuffer.replace(0, data.size(), data);
    writeToLogFile(QStringLiteral("Buffer updated - Size: %1, First 3 bytes: R=%2, G=%3, B=%4")
                       .arg(oscBuffer.size())
                       .arg(bufferByte(0))
                       .arg(bufferByte(1))
                       .arg(bufferByte(2)));
    emit oscBufferChanged();
    emit rgbValuesChanged();
}

void TrimbalBackend::handleProtocolError(QString error)
{
    // A host that keeps sending the same bad datagram gets one report, not one per datagram.
    if (addLogMessage(QStringLiteral("Protocol Error: %1").arg(escapeControlCharacters(error)),
                      QtCriticalMsg)) {
        emit errorOccurred(error);
    }
}

void TrimbalBackend::handlePortOpened()
{
    addLogMessage(QStringLiteral("OSC UDP socket successfully bound."), QtInfoMsg);
    if (!port->listensOnIPv6()) {
        addLogMessage(QStringLiteral("IPv6 is not available; listening on IPv4 only."), QtInfoMsg);
    }
}

void TrimbalBackend::handlePortClosed()
{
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
}

void TrimbalBackend::setOscTargetPort(int targetPort)
{
    if (targetPort == oscTargetPort || targetPort < 1 || targetPort > 65535) {
        return;
    }
    oscTargetPort = targetPort;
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
    const int scaled = scaleToMidiRange(value);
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
        const int scaled = scaleToMidiRange(value);
        sendOscPacket(
            buildOscMessage(oscAddress, QStringLiteral("i"), {scaled}), oscAddress,
            QStringLiteral("%1 ,i %2").arg(shortenedForLog(oscAddress), QString::number(scaled)));
        return;
    }
    const float unit = scaleToUnitFloat(value);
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
    if (datagram.size() > largestUdpPayload) {
        addLogMessage(QStringLiteral("Cannot send OSC %1: the datagram of %2 bytes is larger than "
                                     "UDP allows (%3)")
                          .arg(shortenedForLog(address), QString::number(datagram.size()),
                               QString::number(largestUdpPayload)),
                      QtWarningMsg);
        return false;
    }
    const QString txDescription =
        (sendAsBundle ? QStringLiteral("[bundle] ") : QString()) + description;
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
    if (!port->sendDatagram(datagram, target, static_cast<quint16>(oscTargetPort))) {
        return false;
    }
    inspector->addPacket(InspectorModel::Direction::Sent, datagram, decodeOscPacket(datagram),
                         hostAndPort(target.toString(), oscTargetPort), steadyClockMicroseconds());
    addLogMessage(QStringLiteral("TX OSC %1, size=%2 bytes, dst=%3, hex=%4")
                      .arg(txDescription, QString::number(datagram.size()),
                           hostAndPort(oscTargetHost, oscTargetPort),
                           hexPrefix(datagram, txHexDigits)),
                  QtInfoMsg);
    return true;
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
