#include "trimbalbackend.h"

#include "logformat.h"
#include "loglistmodel.h"
#include "net/trimbalport.h"
#include "osc/oscencoding.h"
#include "osc/oscprotocolhandler.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QTime>

namespace {

constexpr int maximumLogLines = 500;
constexpr int channelCount = 512;
constexpr int updateIntervalMs = 50;
constexpr int rawDatagramHexDigits = 64;
constexpr int dataReportHexDigits = 80;
constexpr int txHexDigits = 96;
constexpr int maximumLogFileSuffix = 999;
const quint16 listeningPorts[] = {9000, 9001};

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

QString logFileName(const QString &stamp, int suffix)
{
    if (suffix == 1) {
        return QStringLiteral("trimbal_debug_%1.log").arg(stamp);
    }
    return QStringLiteral("trimbal_debug_%1_%2.log").arg(stamp).arg(suffix);
}

} // namespace

TrimbalBackend::TrimbalBackend(QObject *parent)
    : QObject(parent)
    , port(new TrimbalPort(this))
    , protocolHandler(new OscProtocolHandler(this))
    , updateTimer(new QTimer(this))
    , logModel(new LogListModel(maximumLogLines, this))
{
    openLogFile();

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
    connect(protocolHandler, &OscProtocolHandler::oscDataReceived, this,
            &TrimbalBackend::handleOscDataReceived);
    connect(protocolHandler, &OscProtocolHandler::oscChannelReceived, this,
            &TrimbalBackend::handleOscChannelReceived);
    connect(protocolHandler, &OscProtocolHandler::protocolError, this,
            &TrimbalBackend::handleProtocolError);

    refreshPorts();

    statusMessage = QStringLiteral("Ready");
    emit statusMessageChanged();
}

TrimbalBackend::~TrimbalBackend()
{
    stopEmulation();
    closeLogFile();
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
        handlePortDataReceived(datagram.data);
    }
}

void TrimbalBackend::handlePortDataReceived(QByteArray data)
{
    writeToLogFile(QStringLiteral("Raw OSC datagram received - Size: %1 bytes, Hex: %2")
                       .arg(QString::number(data.size()), hexPrefix(data, rawDatagramHexDigits)));
    protocolHandler->parseData(data);
}

void TrimbalBackend::handleOscChannelReceived(int universe, int channel, uchar value)
{
    // Counted here rather than announced: under a flood the update tick publishes the count at
    // most twenty times a second.
    ++packetCount;
    if (universe != 0 || channel < 1 || channel > channelCount) {
        return;
    }
    oscBuffer[channel - 1] = static_cast<char>(value);
    if (channel > 3) {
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
    emit rgbValuesChanged();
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
    addLogMessage(QStringLiteral("Protocol Error: %1").arg(escapeControlCharacters(error)),
                  QtCriticalMsg);
    emit errorOccurred(error);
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

void TrimbalBackend::setOscTargetHost(const QString &host)
{
    if (host == oscTargetHost) {
        return;
    }
    oscTargetHost = host;
    addLogMessage(QStringLiteral("OSC target host set to %1").arg(host), QtInfoMsg);
    emit oscTargetHostChanged();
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
        buildOscChannelMessage(universe, channel, scaled),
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
        sendOscPacket(buildOscMessage(oscAddress, QStringLiteral("i"), {scaled}),
                      QStringLiteral("%1 ,i %2").arg(oscAddress, QString::number(scaled)));
        return;
    }
    const float unit = scaleToUnitFloat(value);
    sendOscPacket(buildOscMessage(oscAddress, QStringLiteral("f"), {unit}),
                  QStringLiteral("%1 ,f %2").arg(oscAddress, QString::number(unit, 'f', 3)));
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
        addLogMessage(QStringLiteral("Cannot send OSC %1: %2").arg(oscAddress, encoderError),
                      QtWarningMsg);
        return;
    }
    QStringList valueTexts;
    for (const QVariant &value : values) {
        valueTexts.append(value.toString());
    }
    const QString description =
        QStringLiteral("%1 ,%2 %3").arg(oscAddress, typeTags, valueTexts.join(u' ')).trimmed();
    sendOscPacket(packet, description);
}

bool TrimbalBackend::sendOscPacket(const QByteArray &packet, const QString &description)
{
    QHostAddress target;
    if (!target.setAddress(oscTargetHost)) {
        addLogMessage(
            QStringLiteral("Cannot send OSC: invalid target host '%1'.").arg(oscTargetHost),
            QtWarningMsg);
        return false;
    }
    const QByteArray datagram = sendAsBundle ? wrapOscBundle(packet) : packet;
    if (!port->sendDatagram(datagram, target, static_cast<quint16>(oscTargetPort))) {
        return false;
    }
    addLogMessage(QStringLiteral("TX OSC %1%2, size=%3 bytes, dst=%4:%5, hex=%6")
                      .arg(sendAsBundle ? QStringLiteral("[bundle] ") : QString(), description,
                           QString::number(datagram.size()), oscTargetHost,
                           QString::number(oscTargetPort), hexPrefix(datagram, txHexDigits)),
                  QtInfoMsg);
    return true;
}

void TrimbalBackend::handleTargetUnreachable(QString error)
{
    addLogMessage(QStringLiteral("Nobody is listening on %1:%2 (is Kestrava running with OSC on "
                                 "that port?) - %3")
                      .arg(oscTargetHost, QString::number(oscTargetPort), error),
                  QtWarningMsg);
}

// --- Log -------------------------------------------------------------------------------------

void TrimbalBackend::clearLog()
{
    logMessages.clear();
    logModel->clear();
    emit logMessagesChanged();
}

void TrimbalBackend::addLogMessage(const QString &message, QtMsgType level) const
{
    const QString line = formatLogLine(QTime::currentTime(), level, message);
    logMessages.append(line);
    if (logMessages.size() > maximumLogLines) {
        logMessages.removeFirst();
    }
    logModel->appendLine(line);
    // The log belongs to the backend's observable state even when a const operation writes it.
    emit const_cast<TrimbalBackend *>(this)->logMessagesChanged();
    qDebug() << line;
    writeToLogFile(line);
}

void TrimbalBackend::writeToLogFile(const QString &text) const
{
    if (logStream == nullptr || logFile == nullptr || !logFile->isOpen()) {
        return;
    }
    *logStream << '[' << QDateTime::currentDateTime().toString(u"yyyy-MM-dd hh:mm:ss.zzz") << "] "
               << text << '\n';
    logStream->flush();
}

void TrimbalBackend::openLogFile()
{
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd_hhmmss");
    logFile = new QFile(this);
    // Another run started in the same second owns the plain name: take the next free one
    // instead of truncating that run's log.
    for (int suffix = 1; suffix <= maximumLogFileSuffix; ++suffix) {
        logFile->setFileName(logFileName(stamp, suffix));
        if (logFile->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly)) {
            logStream = new QTextStream(logFile);
            writeToLogFile(QStringLiteral("=== Trimbal Debug Log Started ==="));
            writeToLogFile(QStringLiteral("Log file: %1").arg(logFile->fileName()));
            return;
        }
        if (!logFile->exists()) {
            break;
        }
    }
    qWarning() << "Failed to open log file:" << logFile->fileName();
}

void TrimbalBackend::closeLogFile()
{
    if (logStream != nullptr) {
        writeToLogFile(QStringLiteral("=== Trimbal Debug Log Ended ==="));
        logStream->flush();
        delete logStream;
        logStream = nullptr;
    }
    if (logFile != nullptr) {
        logFile->close();
        delete logFile;
        logFile = nullptr;
    }
}
