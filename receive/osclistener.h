#pragma once

#include "receiveprocessor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QtGlobal>

class BackendLog;
class InspectorModel;
class TrimbalPort;

// Listening on one of the local UDP ports the window offers: its start and stop, the status
// shown, and the update tick that publishes what the processor did with the datagrams: the
// channel buffers, the messages counted, the inspector's rows, the log lines and the datagrams
// lost on the way.
class OscListener : public QObject
{
    Q_OBJECT

public:
    // What arrived is shown at most this often, the backend's replayed values too.
    static constexpr int updateIntervalMs = 50;

    // The processor handles every datagram the port receives; it and the log must be there for
    // as long as the port listens.
    OscListener(BackendLog *log, ReceiveProcessor *processor, InspectorModel *inspector,
                QObject *parent = nullptr);

    // What sends leave through, so that replies come back to the port that listens.
    TrimbalPort *trimbalPort() const { return port; }

    QStringList getAvailablePorts() const { return availablePorts; }
    int getSelectedPortIndex() const { return selectedPortIndex; }
    bool getIsRunning() const { return isRunning; }
    QString getStatusMessage() const { return statusMessage; }
    int getRedValue() const;
    int getGreenValue() const;
    int getBlueValue() const;
    int getPacketCount() const { return packetCount; }
    qint64 getDroppedDatagrams() const { return droppedDatagrams; }
    int getBaudRate() const { return baudRate; }
    QByteArray getOscBuffer() const { return oscBuffer; }
    int getMonitorUniverse() const { return monitorUniverse; }
    int getOtherListeningPort() const { return otherListeningPort; }
    bool getListensOnOtherPort() const { return listensOnOtherPort; }
    QString getListeningPortProblem() const { return listeningPortProblem; }
    int getSuggestedListeningPort() const { return suggestedListeningPort; }
    QByteArray getMonitorBuffer() const;
    int getChannelValue(int channel) const;
    // 0 for a universe the host has not sent, or that the buffer has dropped.
    int getUniverseChannelValue(int universe, int channel) const;

    void setSelectedPortIndex(int index);
    void setMonitorUniverse(int universe);
    // A port of the user's own, 1–65535, listened on instead of the fixed ones while
    // `listensOnOtherPort`.
    void setOtherListeningPort(int number);
    void setListensOnOtherPort(bool enabled);
    void refreshPorts();
    void startEmulation();
    void stopEmulation();
    void forceUpdate();

signals:
    void availablePortsChanged();
    void selectedPortIndexChanged();
    void isRunningChanged();
    void statusMessageChanged();
    void oscBufferChanged();
    void monitorUniverseChanged();
    void monitorBufferChanged();
    void rgbValuesChanged();
    void packetCountChanged();
    void droppedDatagramsChanged();
    void baudRateChanged();
    void otherListeningPortChanged();
    void listensOnOtherPortChanged();
    void listeningPortProblemChanged();
    void errorOccurred(QString error);
    // What the host said to the desk's followed controls since the last update tick.
    void hostValuesTaken(const QHash<QString, QVariantMap> &values);

private:
    void handlePortOpened();
    void handlePortClosed();
    void handleEmulatorPortError(QString error);
    void onUpdateTimerTimeout();
    void publishReceived();
    void publishDroppedDatagrams();
    void releaseMemoryAfterBurst(qint64 handledBytes);
    void reportDroppedDatagrams();
    void advanceReceived(const ReceivedResults::Progress &progress, ReceivedResults &results);
    void takeUniverses(const ReceivedResults &results);
    void reportProtocolError(const ReceivedResults::LogEntry &entry);
    bool addLogMessage(const QString &message, QtMsgType level) const;
    void writeToLogFile(const QString &text) const;
    int bufferByte(int index) const;
    quint16 chosenListeningPort(bool &chosen) const;
    void lookUpListeningPortHolder(quint16 number);
    void setListeningPortProblem(const QString &problem, int suggestedPort);

    BackendLog *log;
    ReceiveProcessor *processor;
    InspectorModel *inspector;
    TrimbalPort *port = nullptr;
    QStringList availablePorts;
    QStringList portNumbers;
    int selectedPortIndex = -1;
    bool isRunning = false;
    QString statusMessage = QStringLiteral("Ready");
    QByteArray oscBuffer;
    // The channels of every universe the processor keeps, as of the last update.
    QHash<int, QByteArray> universeBuffers;
    int monitorUniverse = 0;
    QTimer *updateTimer = nullptr;
    int packetCount = 0;
    qint64 droppedDatagrams = 0;
    qint64 handledBytesSinceRelease = 0;
    qint64 droppedByKernel = 0;
    qint64 droppedReported = 0;
    qint64 droppedByKernelReported = 0;
    QElapsedTimer droppedReportedAgo;
    // How much of the results being published has been shown.
    qint64 publishedChannelMessages = 0;
    size_t publishedRows = 0;
    bool publishingReceived = false;
    int portClosures = 0;
    int baudRate = 8000;
    int otherListeningPort = 0;
    bool listensOnOtherPort = false;
    QString listeningPortProblem;
    int suggestedListeningPort = 0;
    // Counts the starts, so that the lookup of a failed one does not speak after a later start.
    quint64 emulationStarts = 0;
};
