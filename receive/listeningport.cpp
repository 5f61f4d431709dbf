// A listening port of the user's choice beside the fixed ones, and what the system can say about
// a port that cannot be bound.

#include "osclistener.h"

#include "net/udpportholders.h"

#include <QFutureWatcher>
#include <QtConcurrentRun>

namespace {

struct ListeningPortReport
{
    QString problem;
    quint16 freePort = 0;
};

ListeningPortReport inspectListeningPort(quint16 number)
{
    const quint16 freePort = freeUdpPortAfter(number);
    return {udpPortProblemText(number, udpPortUse(number), freePort), freePort};
}

} // namespace

void OscListener::setOtherListeningPort(int number)
{
    if (number == otherListeningPort || number < 1 || number > 65535) {
        return;
    }
    otherListeningPort = number;
    emit otherListeningPortChanged();
}

void OscListener::setListensOnOtherPort(bool enabled)
{
    if (enabled == listensOnOtherPort) {
        return;
    }
    listensOnOtherPort = enabled;
    emit listensOnOtherPortChanged();
}

// `chosen` tells whether there is a port number to bind.
quint16 OscListener::chosenListeningPort(bool &chosen) const
{
    if (listensOnOtherPort) {
        chosen = otherListeningPort > 0;
        return quint16(otherListeningPort);
    }
    return portNumbers.at(selectedPortIndex).toUShort(&chosen);
}

// The process table is read on a worker thread: on a busy machine it holds thousands of
// descriptors.
void OscListener::lookUpListeningPortHolder(quint16 number)
{
    const quint64 start = emulationStarts;
    auto *watcher = new QFutureWatcher<ListeningPortReport>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, start] {
        watcher->deleteLater();
        if (start != emulationStarts) {
            return;
        }
        const ListeningPortReport report = watcher->result();
        addLogMessage(report.problem, QtWarningMsg);
        setListeningPortProblem(report.problem, report.freePort);
    });
    watcher->setFuture(QtConcurrent::run(inspectListeningPort, number));
}

void OscListener::setListeningPortProblem(const QString &problem, int suggestedPort)
{
    if (problem == listeningPortProblem && suggestedPort == suggestedListeningPort) {
        return;
    }
    listeningPortProblem = problem;
    suggestedListeningPort = suggestedPort;
    emit listeningPortProblemChanged();
}
