#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QtGlobal>

class LogListModel;

// Everything trimbal reports, in one place: the lines the window shows (at most a fixed number,
// oldest dropped first), the same lines on the console, and the debug log file, which also
// takes lines that are too detailed for the window.
class BackendLog : public QObject
{
    Q_OBJECT

public:
    BackendLog(int maximumLines, QObject *parent = nullptr);
    ~BackendLog() override;

    void add(const QString &message, QtMsgType level);
    void writeToFile(const QString &text);
    void clear();

    QStringList lines() const;
    LogListModel *model() const { return lineModel; }
    QString fileName() const { return file.fileName(); }

signals:
    void linesChanged();

private:
    void openFile();
    void closeFile();

    LogListModel *lineModel = nullptr;
    QFile file;
    QTextStream stream;
};
