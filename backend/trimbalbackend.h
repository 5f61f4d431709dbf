#pragma once

#include "desk/deskmodel.h"
#include "inspector/addressstatsmodel.h"
#include "inspector/inspectormodel.h"
#include "log/linespersecond.h"
#include "receive/receiveprocessor.h"
#include "sessions/sessionplayer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

template <typename T> class QFutureWatcher;
class BackendLog;
class ControlValues;
class DeskEditor;
struct FixturesFileContent;
class LogListModel;
class SessionRecorder;
class TargetHostResolver;
class TrimbalPort;

// The one controller the user interface binds to: listening on a local UDP port, the channel
// buffer it fills, sending OSC to the target, the fixture list and the log of everything done.
class TrimbalBackend : public QObject
{
    Q_OBJECT
    // The window reads these through properties, which the meta-object needs whole.
    Q_MOC_INCLUDE("desk/controlvalues.h")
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
    // Every packet received while listening and every packet sent, a row per message.
    Q_PROPERTY(QObject *inspectorModel READ getInspectorModel CONSTANT)
    // A row per address of the inspector's messages: count, rate and latest arguments.
    Q_PROPERTY(QObject *addressStatsModel READ getAddressStatsModel CONSTANT)
    // Whether messages of the host to the desk's controls are taken as their values
    // (hostValuesReceived) rather than refused.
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

public:
    explicit TrimbalBackend(QObject *parent = nullptr);
    ~TrimbalBackend() override;

    QStringList getAvailablePorts() const { return availablePorts; }
    QStringList getEmulatedDevices() const { return emulatedDevices; }
    int getSelectedPortIndex() const { return selectedPortIndex; }
    int getSelectedDeviceIndex() const { return selectedDeviceIndex; }
    bool getIsRunning() const { return isRunning; }
    QString getStatusMessage() const { return statusMessage; }
    QStringList getLogMessages() const;
    int getRedValue() const;
    int getGreenValue() const;
    int getBlueValue() const;
    int getPacketCount() const { return packetCount; }
    qint64 getDroppedDatagrams() const { return droppedDatagrams; }
    int getBaudRate() const { return baudRate; }
    QString getOscTargetHost() const { return oscTargetHost; }
    QString getOscTargetHostProblem() const { return oscTargetHostProblem; }
    int getOscTargetPort() const { return oscTargetPort; }
    bool getSendIntValues() const { return sendIntValues; }
    bool getSendAsBundle() const { return sendAsBundle; }
    QVariantList getFixtures() const;
    LogListModel *getLogModel() const;
    QByteArray getOscBuffer() const { return oscBuffer; }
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
    ControlValues *getControlValues() const { return controlValues; }
    QString getExampleDeskPath() const;
    bool isLoadingFixtures() const { return fixturesFilesBeingRead > 0; }
    bool isSavingFixtures() const { return unfinishedFixturesSaves > 0; }

    void setSelectedPortIndex(int index);
    void setSelectedDeviceIndex(int index);
    void setOscTargetHost(const QString &text);
    void setOscTargetPort(int targetPort);
    void setSendIntValues(bool enabled);
    void setSendAsBundle(bool enabled);
    void setFollowHost(bool enabled);

    Q_INVOKABLE void refreshPorts();
    // The form of a host text while it is typed: why it is unusable, or empty.
    Q_INVOKABLE QString checkTargetHost(const QString &text) const;
    Q_INVOKABLE void startEmulation();
    Q_INVOKABLE void stopEmulation();
    Q_INVOKABLE int getChannelValue(int channel) const;
    Q_INVOKABLE void clearLog();
    Q_INVOKABLE void forceUpdate();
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
    void hostValuesReceived(QVariantMap values);
    void savingFixturesChanged();
    // A save asked for is done: `saved` is false when the file could not be written, which
    // errorOccurred has told. `path` is the path chosen, the default file's for an empty one.
    void fixturesSaveFinished(QString path, bool saved);
    void fixturesCounted(QString path, int count);

private slots:
    void handlePortOpened();
    void handlePortClosed();
    void handleEmulatorPortError(QString error);
    void onUpdateTimerTimeout();
    void handleTargetUnreachable(QString error);
    void handleTargetHostResolved(QString host, QHostAddress address);
    void handleTargetHostFailed(QString host, QString error);
    void handleRecordingFailed(QString error);
    void showReplayedPackets(const QList<ReplayedPacket> &packets);

private:
    void publishReceived();
    void publishDroppedDatagrams();
    void releaseMemoryAfterBurst(qint64 handledBytes);
    void reportDroppedDatagrams();
    void advanceReceived(const ReceivedResults::Progress &progress, ReceivedResults &results);
    void reportProtocolError(const ReceivedResults::LogEntry &entry);
    void emitHostValues(const QHash<QString, QVariantMap> &values);
    void followLoadedControls();
    void updateFollowedControls();
    void followReplayedPacket(const OscDecodedPacket &decoded);
    // On the player's timing thread.
    ReplayedPacket sendReplayedPacket(const QByteArray &datagram);
    void shareTargetWithReplay();
    void emitReplayedValues();
    bool admitReplayedPacketLines();
    void reportUnloggedReplayedPackets(const SkippedLines &skipped);
    void rememberDeskFile(const QString &path, const QString &sha256);
    QString newSessionFilePath() const;
    void reportRecordingFailure(const QString &error);
    // False when the log folded the line into a run of the same warning.
    bool addLogMessage(const QString &message, QtMsgType level) const;
    void writeToLogFile(const QString &text) const;
    bool sendOscPacket(const QByteArray &packet, const QString &address,
                       const QString &description);
    bool sendToTarget(const QByteArray &datagram, const QString &txDescription);
    bool transmit(const QByteArray &datagram, const QString &txDescription,
                  const QHostAddress &target);
    void showSent(const QByteArray &datagram, const OscDecodedPacket &decoded,
                  const QString &txDescription, const QString &peer, const QString &destination,
                  qint64 sentAtUs);
    void setOscTargetHostProblem(const QString &problem);
    int bufferByte(int index) const;
    QString defaultFixturesFilePath() const;
    QString chosenFixturesFilePath(const QString &filePath) const;
    void readFixturesFileInBackground(const QString &path,
                                      std::function<void(FixturesFileContent)> take);
    void takeFixturesFileContent(const QString &path, FixturesFileContent content);
    void reportFixturesLoadFailure(const QString &path, const FixturesFileContent &content);
    // Saves and counts of fixtures files, each run on a worker thread once the one before is
    // done, so that writes to a file never overlap and land in the order asked for. A job
    // returns what its outcome does on this object's thread.
    using FixturesFileOutcome = std::function<void()>;
    using FixturesFileJob = std::function<FixturesFileOutcome()>;
    void queueFixturesFileJob(FixturesFileJob job);
    void startNextFixturesFileJob();
    void finishFixturesFileJob();
    FixturesFileOutcome takeRunningFixturesFileJob();
    void finishFixturesFileJobsNow();
    struct FixturesSave;
    void takeFixturesSave(const FixturesSave &save);

    // First among the children, so that it is there for everything the others report.
    BackendLog *log = nullptr;
    // Before the processor, which records every datagram it handles.
    SessionRecorder *recorder = nullptr;
    // Handles every received datagram on the port's delivery thread; the port, a child, stops
    // delivering before this goes.
    std::unique_ptr<ReceiveProcessor> processor;
    TrimbalPort *port = nullptr;
    QStringList availablePorts;
    QStringList portNumbers;
    QStringList emulatedDevices;
    int selectedPortIndex = -1;
    int selectedDeviceIndex = 0;
    bool isRunning = false;
    QString statusMessage;
    QByteArray oscBuffer;
    QTimer *updateTimer = nullptr;
    int packetCount = 0;
    qint64 droppedDatagrams = 0;
    qint64 handledBytesSinceRelease = 0;
    LinesPerSecond replayLines{100};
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
    QString oscTargetHost = QStringLiteral("127.0.0.1");
    int oscTargetPort = 8000;
    bool sendIntValues = false;
    bool sendAsBundle = false;
    TargetHostResolver *targetResolver = nullptr;
    QString oscTargetHostProblem;
    struct AwaitingSend
    {
        QByteArray datagram;
        QString txDescription;
    };
    QList<AwaitingSend> sendsAwaitingLookup;
    // Paths whose latest load failed after the file had been found.
    QSet<QString> failedFixturesFiles;
    // Counts the loads the user asked for, so that a background load older than one of them
    // does not replace its desk.
    quint64 requestedFixturesLoads = 0;
    int fixturesFilesBeingRead = 0;
    std::deque<FixturesFileJob> queuedFixturesFileJobs;
    QFutureWatcher<FixturesFileOutcome> *runningFixturesFileJob = nullptr;
    int unfinishedFixturesSaves = 0;
    AddressStatsModel *addressStats = nullptr;
    InspectorModel *inspector = nullptr;
    bool followHost = true;
    std::shared_ptr<const FollowedControls> loadedControls;
    // The values a replay gives the desk's controls, shown at most every update interval.
    QHash<QString, QVariantMap> pendingReplayedValues;
    QTimer *replayedValuesTimer = nullptr;
    QTimer *recordingTimer = nullptr;
    qint64 recordingStartUs = 0;
    SessionPlayer *player = nullptr;
    // The target as the player's timing thread sends to it: a copy of this thread's, renewed
    // whenever it changes. Unknown while a name is looked up or cannot be used: the window's
    // thread then sends, as it does for the desk.
    struct ReplayTarget
    {
        bool known = false;
        QHostAddress address;
        quint16 port = 0;
        QString peer;
        QString destination;
    };
    std::mutex replayTargetMutex;
    ReplayTarget replayTarget;
    // The file the desk was last loaded from or saved to, for a session's header.
    QString deskFilePath;
    QString deskFileSha256;
    DeskModel *deskModel = nullptr;
    DeskEditor *deskEditor = nullptr;
    ControlValues *controlValues = nullptr;
};
