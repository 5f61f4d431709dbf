#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>

#include <mutex>

class LogListModel;

// Everything trimbal reports, in one place: the lines the window shows (at most a fixed number,
// oldest dropped first), the same lines on the console, and the debug log file, which also
// takes lines that are too detailed for the window.
//
// A host that floods the port must neither drown the window nor fill the disk: a run of the
// same warning is written once and then counted, the details of received datagrams are written
// for a limited number a second, and the file is split into parts of which only the newest are
// kept.
class BackendLog : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultMaximumFileBytes = 64 * 1024 * 1024;
    static constexpr int keptFileParts = 4;
    static constexpr int detailedDatagramsPerSecond = 100;

    BackendLog(int maximumLines, QObject *parent = nullptr);
    ~BackendLog() override;

    // False when the line repeats the warning just written and was only counted. A warning
    // given `times` over counts the times after the first as repeats.
    bool add(const QString &message, QtMsgType level, qint64 times = 1);
    void writeToFile(const QString &text);
    void clear();

    // Whether the file may take the detail lines of one more received datagram in this second;
    // those it may not are summed up in one line a second. Safe to call from any thread.
    bool admitDatagramDetails(qsizetype datagramBytes);

    QStringList lines() const;
    LogListModel *model() const { return lineModel; }
    QString fileName() const { return file.fileName(); }

    // Tests reach the part rotation without writing 64 MiB.
    void setMaximumFileBytes(qint64 bytes) { maximumFileBytes = bytes; }

signals:
    void linesChanged();

private:
    struct Repeats
    {
        QString message;
        QtMsgType level = QtInfoMsg;
        qint64 count = 0;
    };

    struct SkippedDatagrams
    {
        qint64 count = 0;
        qint64 bytes = 0;
    };

    void show(const QString &message, QtMsgType level);
    bool isRepeat(const QString &message, QtMsgType level) const;
    void reportRepeats();
    void reportSkippedDatagrams();
    void onSecondElapsed();
    void keepReportTimerRunning();
    void startReportTimerFromAnyThread();
    void openFile();
    void startNextPart();
    void writeLine(const QByteArray &line);
    void closeFile();

    LogListModel *lineModel = nullptr;
    QFile file;
    QString firstFileName;
    int filePart = 1;
    qint64 maximumFileBytes = defaultMaximumFileBytes;

    Repeats repeats;
    QElapsedTimer repeatsReported;
    // The datagram details are admitted on the thread that handles received datagrams.
    mutable std::mutex detailMutex;
    QElapsedTimer detailSecond;
    int detailedInThisSecond = 0;
    SkippedDatagrams skipped;
    bool reportTimerRequested = false;
    QTimer reportTimer;
};
