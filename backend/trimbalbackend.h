#pragma once

#include "desk/deskmodel.h"
#include "inspector/addressstatsmodel.h"
#include "inspector/inspectormodel.h"
#include "log/linespersecond.h"
#include "receive/osclistener.h"
#include "receive/receiveprocessor.h"
#include "sessions/replaysender.h"
#include "sessions/sessionplayer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include <memory>

class BackendLog;
class ControlValues;
class DeskDocument;
class DeskEditor;
class LogListModel;
class SessionRecording;
class SendTarget;

// The one object the window binds to: the properties, methods and signals it sees, handed to
// the objects that do the work (listening, the target, the recording and the replay, the desk's
// document, editor and model, the log) and wired together here. Following the host, encoding
// what the desk sends and showing what was sent stay here.
class TrimbalBackend : public QObject
{
    Q_OBJECT
    // The window reads these through properties, which the meta-object needs whole.
    Q_MOC_INCLUDE("desk/controlvalues.h")
    Q_MOC_INCLUDE("desk/deskdocument.h")
    Q_MOC_INCLUDE("desk/deskeditor.h")
    Q_MOC_INCLUDE("log/loglistmodel.h")
    Q_PROPERTY(QStringList availablePorts READ getAvailablePorts NOTIFY availablePortsChanged)
    Q_PROPERTY(QStringList emulatedDevices READ getEmulatedDevices NOTIFY emulatedDevicesChanged)
    Q_PROPERTY(int selectedPortIndex READ getSelectedPortIndex WRITE setSelectedPortIndex NOTIFY
                   selectedPortIndexChanged)
    Q_PROPERTY(int selectedDeviceIndex READ getSelectedDeviceIndex WRITE setSelectedDeviceIndex
                   NOTIFY selectedDeviceIndexChanged)
    Q_PROPERTY(bool isRunning READ getIsRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString statusMessage READ getStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QStringList logMessages READ getLogMessages NOTIFY logMessagesChanged)
    Q_PROPERTY(int redValue READ getRedValue NOTIFY rgbValuesChanged)
    Q_PROPERTY(int greenValue READ getGreenValue NOTIFY rgbValuesChanged)
    Q_PROPERTY(int blueValue READ getBlueValue NOTIFY rgbValuesChanged)
    Q_PROPERTY(int packetCount READ getPacketCount NOTIFY packetCountChanged)
    // Received datagrams lost since the last start: dropped by the kernel when the socket's
    // buffer was full, or by the queue behind it.
    Q_PROPERTY(qint64 droppedDatagrams READ getDroppedDatagrams NOTIFY droppedDatagramsChanged)
    Q_PROPERTY(int baudRate READ getBaudRate NOTIFY baudRateChanged)
    Q_PROPERTY(QString oscTargetHost READ getOscTargetHost WRITE setOscTargetHost NOTIFY
                   oscTargetHostChanged)
    // Why the target host cannot be used (malformed, or a name that did not resolve); empty
    // while it can.
    Q_PROPERTY(QString oscTargetHostProblem READ getOscTargetHostProblem NOTIFY
                   oscTargetHostProblemChanged)
    Q_PROPERTY(
        int oscTargetPort READ getOscTargetPort WRITE setOscTargetPort NOTIFY oscTargetPortChanged)
    Q_PROPERTY(
        bool sendIntValues READ getSendIntValues WRITE setSendIntValues NOTIFY sendIntValuesChanged)
    Q_PROPERTY(
        bool sendAsBundle READ getSendAsBundle WRITE setSendAsBundle NOTIFY sendAsBundleChanged)
    Q_PROPERTY(QVariantList fixtures READ getFixtures NOTIFY fixturesChanged)
    // The same lines as logMessages, appended and trimmed row by row, so that a view of the log
    // does not rebuild itself whole for every line.
    Q_PROPERTY(QObject *logModel READ getLogModel CONSTANT)
    // The whole channel buffer in one read, so that a view of all 512 channels costs one call
    // per update tick rather than one per channel.
    Q_PROPERTY(QByteArray oscBuffer READ getOscBuffer NOTIFY oscBufferChanged)
    // The universe that the monitor and the swatch show (0–32767), its 512 channels and its
    // first three as red, green and blue; oscBuffer and the RGB values above stay universe 0's.
    Q_PROPERTY(int monitorUniverse READ getMonitorUniverse WRITE setMonitorUniverse NOTIFY
                   monitorUniverseChanged)
    Q_PROPERTY(QByteArray monitorBuffer READ getMonitorBuffer NOTIFY monitorBufferChanged)
    Q_PROPERTY(int monitorRedValue READ getMonitorRedValue NOTIFY monitorBufferChanged)
    Q_PROPERTY(int monitorGreenValue READ getMonitorGreenValue NOTIFY monitorBufferChanged)
    Q_PROPERTY(int monitorBlueValue READ getMonitorBlueValue NOTIFY monitorBufferChanged)
    // Every packet received while listening and every packet sent, a row per message.
    Q_PROPERTY(QObject *inspectorModel READ getInspectorModel CONSTANT)
    // A row per address of the inspector's messages: count, rate and latest arguments.
    Q_PROPERTY(QObject *addressStatsModel READ getAddressStatsModel CONSTANT)
    // Whether messages of the host to the desk's controls are taken as their values
    // (hostValuesReceived) rather than refused; the controls that only show values take them
    // either way.
    Q_PROPERTY(bool followHost READ getFollowHost WRITE setFollowHost NOTIFY followHostChanged)
    // Whether every packet sent and received goes into a session file (recordingPath).
    Q_PROPERTY(bool recording READ getRecording NOTIFY recordingChanged)
    Q_PROPERTY(QString recordingPath READ getRecordingPath NOTIFY recordingChanged)
    Q_PROPERTY(int recordedPacketCount READ getRecordedPacketCount NOTIFY recordingProgressChanged)
    Q_PROPERTY(int recordingDurationMs READ getRecordingDurationMs NOTIFY recordingProgressChanged)
    // Replays a session's sent packets to the target (class SessionPlayer).
    Q_PROPERTY(QObject *sessionPlayer READ getSessionPlayer CONSTANT)
    // The fixtures as rows of strips for a view that builds only what it shows, and what each
    // control last showed.
    Q_PROPERTY(QObject *deskModel READ getDeskModel CONSTANT)
    // The desk's edits, their undo history and whether the desk differs from its file; a list
    // model of the fixtures that changes row by row.
    Q_PROPERTY(QObject *deskEditor READ getDeskEditor CONSTANT)
    // The desk's file and the questions asked before a save or before unsaved edits would be
    // lost, which the window shows and answers.
    Q_PROPERTY(QObject *deskDocument READ getDeskDocument CONSTANT)
    // What each control sends for its position and the position a host value stands for.
    Q_PROPERTY(QObject *controlValues READ getControlValues CONSTANT)
    // The example desk that comes with the program: installed beside it, or in the source tree
    // when it runs from its build folder; empty when neither is there.
    Q_PROPERTY(QString exampleDeskPath READ getExampleDeskPath CONSTANT)
    // Whether a fixtures file is being read, so that the window tells an empty desk from one
    // still on its way.
    Q_PROPERTY(bool loadingFixtures READ isLoadingFixtures NOTIFY loadingFixturesChanged)
    // Whether a save asked for is still to be written; the window waits for it before it closes.
    Q_PROPERTY(bool savingFixtures READ isSavingFixtures NOTIFY savingFixturesChanged)
    // A port of the user's own to listen on instead of the fixed ones of availablePorts, 0 while
    // none is set; startEmulation binds it while listensOnOtherPort is true.
    Q_PROPERTY(int otherListeningPort READ getOtherListeningPort WRITE setOtherListeningPort NOTIFY
                   otherListeningPortChanged)
    Q_PROPERTY(bool listensOnOtherPort READ getListensOnOtherPort WRITE setListensOnOtherPort NOTIFY
                   listensOnOtherPortChanged)
    // Why the last start could not listen: who holds the port, where the system tells, and a
    // free port to take instead (suggestedListeningPort, 0 when none was found). Empty once a
    // start succeeds.
    Q_PROPERTY(QString listeningPortProblem READ getListeningPortProblem NOTIFY
                   listeningPortProblemChanged)
    Q_PROPERTY(int suggestedListeningPort READ getSuggestedListeningPort NOTIFY
                   listeningPortProblemChanged)

public:
    explicit TrimbalBackend(QObject *parent = nullptr);
    ~TrimbalBackend() override;

    QStringList getAvailablePorts() const { return listener->getAvailablePorts(); }
    QStringList getEmulatedDevices() const { return emulatedDevices; }
    int getSelectedPortIndex() const { return listener->getSelectedPortIndex(); }
    int getSelectedDeviceIndex() const { return selectedDeviceIndex; }
    bool getIsRunning() const { return listener->getIsRunning(); }
    QString getStatusMessage() const { return listener->getStatusMessage(); }
    QStringList getLogMessages() const;
    int getRedValue() const { return listener->getRedValue(); }
    int getGreenValue() const { return listener->getGreenValue(); }
    int getBlueValue() const { return listener->getBlueValue(); }
    int getPacketCount() const { return listener->getPacketCount(); }
    qint64 getDroppedDatagrams() const { return listener->getDroppedDatagrams(); }
    int getBaudRate() const { return listener->getBaudRate(); }
    QString getOscTargetHost() const;
    QString getOscTargetHostProblem() const;
    int getOscTargetPort() const;
    bool getSendIntValues() const { return sendIntValues; }
    bool getSendAsBundle() const { return sendAsBundle; }
    QVariantList getFixtures() const;
    LogListModel *getLogModel() const;
    QByteArray getOscBuffer() const { return listener->getOscBuffer(); }
    int getMonitorUniverse() const { return listener->getMonitorUniverse(); }
    QByteArray getMonitorBuffer() const { return listener->getMonitorBuffer(); }
    int getMonitorRedValue() const { return getUniverseChannelValue(getMonitorUniverse(), 1); }
    int getMonitorGreenValue() const { return getUniverseChannelValue(getMonitorUniverse(), 2); }
    int getMonitorBlueValue() const { return getUniverseChannelValue(getMonitorUniverse(), 3); }
    InspectorModel *getInspectorModel() const { return inspector; }
    AddressStatsModel *getAddressStatsModel() const { return addressStats; }
    bool getFollowHost() const { return followHost; }
    bool getRecording() const;
    QString getRecordingPath() const;
    int getRecordedPacketCount() const;
    int getRecordingDurationMs() const;
    SessionPlayer *getSessionPlayer() const { return player; }
    DeskModel *getDeskModel() const { return deskModel; }
    DeskEditor *getDeskEditor() const { return deskEditor; }
    DeskDocument *getDeskDocument() const { return deskDocument; }
    ControlValues *getControlValues() const { return controlValues; }
    QString getExampleDeskPath() const;
    bool isLoadingFixtures() const;
    bool isSavingFixtures() const;
    int getOtherListeningPort() const { return listener->getOtherListeningPort(); }
    bool getListensOnOtherPort() const { return listener->getListensOnOtherPort(); }
    QString getListeningPortProblem() const { return listener->getListeningPortProblem(); }
    int getSuggestedListeningPort() const { return listener->getSuggestedListeningPort(); }

    void setSelectedPortIndex(int index) { listener->setSelectedPortIndex(index); }
    void setSelectedDeviceIndex(int index);
    void setOscTargetHost(const QString &text);
    void setOscTargetPort(int targetPort);
    void setSendIntValues(bool enabled);
    void setSendAsBundle(bool enabled);
    void setFollowHost(bool enabled);
    void setMonitorUniverse(int universe) { listener->setMonitorUniverse(universe); }
    void setOtherListeningPort(int number) { listener->setOtherListeningPort(number); }
    void setListensOnOtherPort(bool enabled) { listener->setListensOnOtherPort(enabled); }

    Q_INVOKABLE void refreshPorts() { listener->refreshPorts(); }
    // The form of a host text while it is typed: why it is unusable, or empty.
    Q_INVOKABLE QString checkTargetHost(const QString &text) const;
    Q_INVOKABLE void startEmulation() { listener->startEmulation(); }
    Q_INVOKABLE void stopEmulation() { listener->stopEmulation(); }
    Q_INVOKABLE int getChannelValue(int channel) const
    {
        return listener->getChannelValue(channel);
    }
    // 0 for a universe the host has not sent, or that the buffer has dropped.
    Q_INVOKABLE int getUniverseChannelValue(int universe, int channel) const
    {
        return listener->getUniverseChannelValue(universe, channel);
    }
    Q_INVOKABLE void clearLog();
    Q_INVOKABLE void forceUpdate() { listener->forceUpdate(); }
    // Reads and parses the file on a worker thread, once the saves asked for before are written;
    // the log lines, `fixturesChanged` and `errorOccurred` follow once it is done. When loads
    // overlap, the last one asked for wins.
    Q_INVOKABLE void loadFixturesFromFile(const QString &filePath);
    // Writes the fixtures as they are now on a worker thread, after every save and count asked
    // for before, so that the file ends as the last save asked for left it. The log lines,
    // `errorOccurred` and then `fixturesSaveFinished` follow once the file is written or refused.
    Q_INVOKABLE void saveFixturesToFile(const QString &filePath);
    Q_INVOKABLE void loadDefaultFixturesConfig();
    Q_INVOKABLE void saveDefaultFixturesConfig();
    // The desk saved in the default fixtures file, read and parsed on a worker thread so that a
    // large file does not hold up the window; a missing file is the usual first start and is
    // not reported. A load asked for meanwhile wins over it.
    void loadSavedDesk();
    // What a save would replace, so that the window can ask before an empty desk overwrites a
    // saved one: `fixturesCounted` brings the number of fixtures in the file, 0 when there is
    // none, -1 when it cannot be read. The file is read on a worker thread once the saves asked
    // for before are written; the path is chosen as the load and save operations choose it.
    Q_INVOKABLE void countFixturesInFile(const QString &filePath);
    Q_INVOKABLE bool lastLoadFailed(const QString &filePath) const;
    Q_INVOKABLE void sendOscChannel(int universe, int channel, int value);
    Q_INVOKABLE void sendOscToAddress(const QString &oscAddress, int value);
    Q_INVOKABLE void sendOscTyped(const QString &oscAddress, const QString &typeTags,
                                  const QVariantList &values = QVariantList());
    // Why a packet written as the log and the inspector print it cannot be sent: "column N:
    // reason", or empty.
    Q_INVOKABLE QString checkOscText(const QString &text) const;
    // Sends the packet such a text describes as the desk's controls send: a message inside a
    // bundle while sendAsBundle is set, a bundle as it is written. False, with a warning, when
    // the text does not read as a packet.
    Q_INVOKABLE bool sendOscText(const QString &text);
    // The message of the inspector's row shown at `row` sent again as it went, inside its bundle
    // with its time tag when it came in one, whatever sendAsBundle says. False for a fault's row.
    Q_INVOKABLE bool sendInspectorRowAgain(int row);
    // Into a new file with the date and time in its name, in the configuration folder's
    // "sessions" folder.
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();

signals:
    void availablePortsChanged();
    void emulatedDevicesChanged();
    void selectedPortIndexChanged();
    void selectedDeviceIndexChanged();
    void isRunningChanged();
    void statusMessageChanged();
    void logMessagesChanged();
    void oscBufferChanged();
    void monitorUniverseChanged();
    void monitorBufferChanged();
    void rgbValuesChanged();
    void packetCountChanged();
    void droppedDatagramsChanged();
    void baudRateChanged();
    void errorOccurred(QString error);
    void fixturesChanged();
    void loadingFixturesChanged();
    void oscTargetHostChanged();
    void oscTargetHostProblemChanged();
    void oscTargetPortChanged();
    void sendIntValuesChanged();
    void sendAsBundleChanged();
    void followHostChanged();
    void recordingChanged();
    void recordingProgressChanged();
    // What the host said to the desk's controls since the last emission, at most every 50 ms:
    // the control's OSC address (or "/osc/channel/<universe>/<channel>" for a control without
    // one) to {"typeTags": tags without the comma, "values": the numbers, booleans and texts}.
    // At an address of a control that only shows values (a label, an LED, a meter) it also has
    // "text", the first text or number as the decoder prints it; while the host is not followed,
    // only such controls get values, each marked "showsOnly": true.
    void hostValuesReceived(QVariantMap values);
    void savingFixturesChanged();
    // A save asked for is done: `saved` is false when the file could not be written, which
    // errorOccurred has told. `path` is the path chosen, the default file's for an empty one.
    void fixturesSaveFinished(QString path, bool saved);
    void fixturesCounted(QString path, int count);
    void otherListeningPortChanged();
    void listensOnOtherPortChanged();
    void listeningPortProblemChanged();

private slots:
    void showReplayedPackets(const QList<ReplayedPacket> &packets);

private:
    void emitHostValues(const QHash<QString, QVariantMap> &values);
    void followLoadedControls();
    void updateFollowedControls();
    void followReplayedPacket(const OscDecodedPacket &decoded);
    void shareTargetWithReplay();
    void emitReplayedValues();
    bool admitReplayedPacketLines();
    void reportUnloggedReplayedPackets(const SkippedLines &skipped);
    // False when the log folded the line into a run of the same warning.
    bool addLogMessage(const QString &message, QtMsgType level) const;
    void writeToLogFile(const QString &text) const;
    bool sendOscPacket(const QByteArray &packet, const QString &address,
                       const QString &description);
    bool sendWholeDatagram(const QByteArray &datagram, const QString &address,
                           const QString &txDescription);
    bool sendParsedText(const QByteArray &packet, bool asWritten);
    void recordAndShowSent(const QByteArray &datagram, const QString &txDescription,
                           const QString &peer, const QString &destination, qint64 sentAtUs);
    void showSent(const QByteArray &datagram, const OscDecodedPacket &decoded,
                  const QString &txDescription, const QString &peer, const QString &destination,
                  qint64 sentAtUs);
    void connectListener();
    void connectDeskDocument();
    void takeDeskRead(const QString &path, const QVariantList &read);

    // First among the children, so that it is there for everything the others report.
    BackendLog *log = nullptr;
    // Before the processor, which records every datagram it handles.
    SessionRecording *recording = nullptr;
    // Handles every received datagram on the port's delivery thread; the destructor stops
    // listening, and with it the delivery, before this goes.
    std::unique_ptr<ReceiveProcessor> processor;
    AddressStatsModel *addressStats = nullptr;
    InspectorModel *inspector = nullptr;
    OscListener *listener = nullptr;
    // What the player's timing thread sends through.
    ReplaySender replaySender;
    SendTarget *target = nullptr;
    QStringList emulatedDevices;
    int selectedDeviceIndex = 0;
    LinesPerSecond replayLines{100};
    bool sendIntValues = false;
    bool sendAsBundle = false;
    bool followHost = true;
    std::shared_ptr<const FollowedControls> loadedControls;
    // Those of the loaded controls that show the host's values, which follow it regardless;
    // null when there are none.
    std::shared_ptr<const FollowedControls> shownControls;
    // The values a replay gives the desk's controls, shown at most every update interval.
    QHash<QString, QVariantMap> pendingReplayedValues;
    QTimer *replayedValuesTimer = nullptr;
    SessionPlayer *player = nullptr;
    DeskModel *deskModel = nullptr;
    DeskEditor *deskEditor = nullptr;
    // Its outcomes reach the fixture list and the editor: what it still has to do is done as
    // this object's destructor begins, while they are all there.
    DeskDocument *deskDocument = nullptr;
    ControlValues *controlValues = nullptr;
};
