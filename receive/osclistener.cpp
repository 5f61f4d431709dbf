/*
 * Opens and closes the UDP port and publishes what arrives on it. Datagrams go from the port
 * straight to the processor; the update timer later takes the processor's results, passes them to
 * the log, the inspector and the channel buffers, and then announces the changes. Closing the port
 * publishes once more before the buffers are cleared. Slots of the signals sent on the way may
 * stop or restart the listening, so publishReceived guards against being entered twice and watches
 * the count of port closures.
 */
#include "osclistener.h"

#include "inspector/inspectormodel.h"
#include "log/backendlog.h"
#include "log/logformat.h"
#include "net/trimbalport.h"

#include <QLocale>
#include <QThreadPool>

#include <span>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int channelCount = ChannelUniverses::channelCount;
// Universes are numbered in 15 bits on the lighting networks a desk feeds.
constexpr int maximumMonitorUniverse = 32767;
const quint16 listeningPorts[] = {9000, 9001};

} // namespace

OscListener::OscListener(BackendLog *log, ReceiveProcessor *processor, InspectorModel *inspector,
                         QObject *parent)
    : QObject(parent)
    , log(log)
    , processor(processor)
    , inspector(inspector)
    , port(new TrimbalPort(this))
    , updateTimer(new QTimer(this))
{
    // At full size from the start, so the getters return 0 for each channel before the first
    // message.
    oscBuffer = QByteArray(channelCount, '\0');
    updateTimer->setInterval(OscListener::updateIntervalMs);
    updateTimer->setSingleShot(false);

    connect(updateTimer, &QTimer::timeout, this, &OscListener::onUpdateTimerTimeout);
    // The handler captures only the processor, which must therefore outlive the port's use of it.
    // Nothing is shown here: the results wait for the next publishReceived.
    port->setDatagramHandler([processor](const QList<ReceivedDatagram> &datagrams) {
        for (const ReceivedDatagram &datagram : datagrams) {
            processor->handleReceivedDatagram(datagram);
        }
    });
    connect(port, &TrimbalPort::errorOccurred, this, &OscListener::handleEmulatorPortError);
    connect(port, &TrimbalPort::portOpened, this, &OscListener::handlePortOpened);
    connect(port, &TrimbalPort::portClosed, this, &OscListener::handlePortClosed);
}

int OscListener::getRedValue() const
{
    return bufferByte(0);
}

int OscListener::getGreenValue() const
{
    return bufferByte(1);
}

int OscListener::getBlueValue() const
{
    return bufferByte(2);
}

int OscListener::bufferByte(int index) const
{
    if (index < 0 || index >= oscBuffer.size()) {
        return 0;
    }
    // Through uchar, because char may be signed: a stored 200 would otherwise come out as -56.
    return static_cast<uchar>(oscBuffer.at(index));
}

void OscListener::setSelectedPortIndex(int index)
{
    // -1 is accepted and means that no port is selected; startEmulation then asks for one.
    if (index == selectedPortIndex || index < -1 || index >= availablePorts.size()) {
        return;
    }
    selectedPortIndex = index;
    emit selectedPortIndexChanged();
}

void OscListener::refreshPorts()
{
    // Both lists are filled in step, so one index serves for the name and the number.
    availablePorts.clear();
    portNumbers.clear();
    for (const quint16 number : listeningPorts) {
        const QString displayName = QStringLiteral("UDP %1 (OSC)").arg(number);
        availablePorts.append(displayName);
        portNumbers.append(QString::number(number));
        addLogMessage(QStringLiteral("Available OSC UDP port: %1").arg(displayName), QtInfoMsg);
    }
    emit availablePortsChanged();

    // Done after the list is announced, so that the index points into a list its receivers already
    // know. A selection made earlier is kept.
    if (selectedPortIndex < 0 && !portNumbers.isEmpty()) {
        selectedPortIndex = 0;
        emit selectedPortIndexChanged();
    }
}

void OscListener::startEmulation()
{
    if (port->isOpen() || isRunning) {
        addLogMessage(QStringLiteral("Trimbal is already running."), QtWarningMsg);
        return;
    }
    // The index matters only for the fixed ports. This check also protects chosenListeningPort,
    // which looks the number up by index without a test of its own.
    if (!listensOnOtherPort && (selectedPortIndex < 0 || selectedPortIndex >= portNumbers.size())) {
        addLogMessage(QStringLiteral("Please select an OSC UDP port."), QtWarningMsg);
        return;
    }
    bool isNumber = false;
    const quint16 number = chosenListeningPort(isNumber);
    // 0 is refused because binding to it would let the system pick a port.
    if (!isNumber || number == 0) {
        addLogMessage(QStringLiteral("Invalid OSC UDP port selected."), QtCriticalMsg);
        return;
    }

    // baudRate carries the UDP port number, 9000 for example, and is set even when the bind below
    // fails.
    baudRate = number;
    emit baudRateChanged();
    // Before openPort, as datagrams can reach the processor as soon as the port is open.
    processor->restart();
    // Failed starts count as well: lookUpListeningPortHolder compares this number to discard an
    // answer that belongs to an earlier attempt.
    ++emulationStarts;

    if (!port->openPort(number)) {
        addLogMessage(QStringLiteral("Failed to bind OSC UDP port %1.").arg(number), QtCriticalMsg);
        statusMessage = QStringLiteral("Failed to start OSC emulation");
        emit statusMessageChanged();
        // The answer comes later from a worker thread. isRunning is still false here, so another
        // start can be tried meanwhile.
        lookUpListeningPortHolder(number);
        return;
    }
    // A successful bind clears the problem and the suggested port left by an earlier failure.
    setListeningPortProblem(QString(), 0);

    addLogMessage(QStringLiteral("OSC emulation started on UDP port %1.").arg(number), QtInfoMsg);
    isRunning = true;
    emit isRunningChanged();
    updateTimer->start();
    packetCount = 0;
    emit packetCountChanged();
    // Totals and reported marks are reset together, or the differences in reportDroppedDatagrams
    // would go negative. With the clock invalid, the first drops are reported at the next tick
    // without a wait.
    droppedDatagrams = droppedByKernel = droppedReported = droppedByKernelReported = 0;
    droppedReportedAgo.invalidate();
    emit droppedDatagramsChanged();
    statusMessage = QStringLiteral("Listening OSC on UDP %1").arg(number);
    emit statusMessageChanged();
    writeToLogFile(QStringLiteral("OSC emulation started - UDP Port: %1").arg(number));
    writeToLogFile(
        QStringLiteral("Update timer started - Interval: %1ms").arg(OscListener::updateIntervalMs));
}

void OscListener::stopEmulation()
{
    // A port error also leads here, so this may run when nothing is open; it then only logs.
    if (!port->isOpen()) {
        addLogMessage(QStringLiteral("Trimbal is not running."), QtWarningMsg);
        return;
    }
    port->closePort();
    // Read after closing, so the last drops are included, and reported at once because no tick
    // will follow. This counts on the port keeping its numbers after closePort.
    publishDroppedDatagrams();
    reportDroppedDatagrams();
    addLogMessage(QStringLiteral("OSC emulation stopped."), QtInfoMsg);
    isRunning = false;
    emit isRunningChanged();
    updateTimer->stop();
    // Cleared only after closePort, since the handling of the closing publishes the remaining
    // results into these same buffers.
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

int OscListener::getChannelValue(int channel) const
{
    if (channel < 1 || channel > oscBuffer.size()) {
        return 0;
    }
    return bufferByte(channel - 1);
}

int OscListener::getUniverseChannelValue(int universe, int channel) const
{
    // An unknown universe gives an empty array, so the check below returns 0 for any channel of
    // it.
    const QByteArray channels = universeBuffers.value(universe);
    if (channel < 1 || channel > channels.size()) {
        return 0;
    }
    return static_cast<uchar>(channels.at(channel - 1));
}

QByteArray OscListener::getMonitorBuffer() const
{
    // The fallback has all 512 channels, so a reader gets the same size whether or not the
    // universe has been sent to.
    return universeBuffers.value(monitorUniverse, QByteArray(channelCount, '\0'));
}

void OscListener::setMonitorUniverse(int universe)
{
    if (universe < 0 || universe > maximumMonitorUniverse || universe == monitorUniverse) {
        return;
    }
    monitorUniverse = universe;
    // Both signals are needed: the buffer's content depends on the universe, so it changes without
    // any new datagram.
    emit monitorUniverseChanged();
    emit monitorBufferChanged();
}

void OscListener::forceUpdate()
{
    // Sent whether or not anything changed, and without fetching new results; onUpdateTimerTimeout
    // calls publishReceived first so that readers find the new values.
    emit oscBufferChanged();
    emit rgbValuesChanged();
    emit monitorBufferChanged();
    emit packetCountChanged();
}

void OscListener::onUpdateTimerTimeout()
{
    publishReceived();
    publishDroppedDatagrams();
    // An invalid clock means no report since the start, so the first one does not wait out the
    // second.
    if (!droppedReportedAgo.isValid() || droppedReportedAgo.elapsed() >= 1000) {
        reportDroppedDatagrams();
    }
    forceUpdate();
}

void OscListener::publishDroppedDatagrams()
{
    // The kernel's share is kept apart from the sum because the report splits the two.
    droppedByKernel = qint64(port->droppedByKernel());
    const qint64 dropped = droppedByKernel + qint64(port->droppedDatagrams());
    if (dropped != droppedDatagrams) {
        droppedDatagrams = dropped;
        emit droppedDatagramsChanged();
    }
}

// At most once a second, and only when there is something new to say.
void OscListener::reportDroppedDatagrams()
{
    if (droppedDatagrams == droppedReported) {
        return;
    }
    const QLocale english(QLocale::English);
    // If the last report stood at 100 with 30 by the kernel, and now it is 150 with 40, then 10
    // are the kernel's and 150 - 100 - 10 = 40 the queue's.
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
    // Started only after a report, so ticks with nothing to say do not put off the next one.
    droppedReportedAgo.start();
}

// Shows what the processor did with the datagrams since the last time, in their order. A slot of
// errorOccurred may stop the emulation: what the datagrams after the one in error did then belongs
// to a listening that has ended, even if a new one has begun since, and is not shown.
void OscListener::publishReceived()
{
    // A slot of errorOccurred that closes the port leads back here through handlePortClosed. A
    // second run inside the loop would reset the counters below while the outer one still uses
    // them.
    if (publishingReceived) {
        return;
    }
    ReceivedResults results = processor->takeResults();
    publishingReceived = true;
    // The progress figures count from the start of one batch, so these marks start again at 0 for
    // each.
    publishedChannelMessages = 0;
    publishedRows = 0;
    // A count, not isRunning: after a stop and a new start isRunning would be true again and hide
    // the closing.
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
        // The state is brought up to this error before it is announced, so a slot sees the buffer
        // and rows as they were at that point.
        advanceReceived(entry.progress, results);
        reportProtocolError(entry);
        if (portClosures != closuresBefore) {
            // Must be cleared on this early exit too, or no later results would be published. The
            // universes and host values of the batch are left out.
            publishingReceived = false;
            return;
        }
    }
    // Covers what came after the last error, or the whole batch if there was none.
    advanceReceived(results.progress, results);
    takeUniverses(results);
    publishingReceived = false;
    emit hostValuesTaken(results.hostValues);
    releaseMemoryAfterBurst(results.handledBytes);
}

// What a burst took is freed as the queue drains, but the allocator keeps it for the process
// unless told to hand it back. It is told once the datagrams stop, off this thread: trimming a
// large heap takes a while.
void OscListener::releaseMemoryAfterBurst(qint64 handledBytes)
{
#ifdef __GLIBC__
    constexpr qint64 burstBytes = 16 * 1024 * 1024;
    handledBytesSinceRelease += handledBytes;
    // Ticks of 10 MiB, 8 MiB and 0 bytes: the first two only add up, the third finds 18 MiB and
    // trims. Smaller amounts carry over from tick to tick until they reach the limit.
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
void OscListener::advanceReceived(const ReceivedResults::Progress &progress,
                                  ReceivedResults &results)
{
    // The progress holds running totals, so only the difference is added: an error at 5 messages
    // and an end at 8 add 5, then 3.
    packetCount += int(progress.channelMessages - publishedChannelMessages);
    publishedChannelMessages = progress.channelMessages;
    oscBuffer = progress.channelBuffer;
    // Hands over only the rows since the last call. progress.rows must not decrease within a
    // batch, or the length would be wrong.
    inspector->addRows(
        std::span(results.rows).subspan(publishedRows, progress.rows - publishedRows));
    publishedRows = progress.rows;
}

void OscListener::takeUniverses(const ReceivedResults &results)
{
    // Removal comes first, so a universe that is in both lists, dropped and then sent to again,
    // ends up kept.
    for (const int universe : results.droppedUniverses) {
        universeBuffers.remove(universe);
    }
    for (auto taken = results.universes.cbegin(); taken != results.universes.cend(); ++taken) {
        universeBuffers.insert(taken.key(), taken.value());
    }
}

// The processor folds errors by kind, so a flood of bad datagrams makes a few lines a second.
void OscListener::reportProtocolError(const ReceivedResults::LogEntry &entry)
{
    // The signal follows only if the log's add returns true; it carries the text without the
    // prefix and the log's escaping.
    if (log->add(QStringLiteral("Protocol Error: %1").arg(escapeControlCharacters(entry.text)),
                 QtCriticalMsg)) {
        emit errorOccurred(entry.text);
    }
}

void OscListener::handlePortOpened()
{
    addLogMessage(QStringLiteral("OSC UDP socket successfully bound."), QtInfoMsg);
    if (!port->listensOnIPv6()) {
        addLogMessage(QStringLiteral("IPv6 is not available; listening on IPv4 only."), QtInfoMsg);
    }
}

// The datagrams handled before the port closed are shown before it says so.
void OscListener::handlePortClosed()
{
    // When a slot closes the port in the middle of publishing, this call returns at once and the
    // raised count makes the outer loop end. The count is therefore raised after it, and on every
    // closing.
    publishReceived();
    ++portClosures;
    addLogMessage(QStringLiteral("OSC UDP socket closed."), QtInfoMsg);
}

void OscListener::handleEmulatorPortError(QString error)
{
    addLogMessage(QStringLiteral("Emulator Port Error: %1").arg(error), QtCriticalMsg);
    // Stopped before the signal goes out, so its slots find the listening already ended and may
    // start it anew.
    stopEmulation();
    emit errorOccurred(error);
}

bool OscListener::addLogMessage(const QString &message, QtMsgType level) const
{
    return log->add(message, level);
}

void OscListener::writeToLogFile(const QString &text) const
{
    log->writeToFile(text);
}
