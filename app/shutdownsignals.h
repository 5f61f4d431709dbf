#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a normal end of the event loop with exit code 0, so that
// everything owned by the application is destroyed as when the window is closed. A second
// signal finds the default action again and ends a program that no longer reacts.
class ShutdownSignals : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

private slots:
    void handleSignalPipeReadable();

private:
    static void writeToSignalPipe(int signalNumber);

    QSocketNotifier *notifier = nullptr;
};
