/*
 * Sends datagrams to a host and port that can change at any time, whether or not the host's name
 * is resolved yet. The resolver's state decides what send() does: transmit at once, hold the
 * datagram in sendsAwaitingLookup, or refuse it with a log line. The resolver's signals later
 * flush that list through transmit() or discard it, and a change of host discards it too. After
 * each of these events targetChanged tells listeners to read address() again.
 */
#include "sendtarget.h"

#include "log/monotonicclock.h"
#include "targethost.h"
#include "trimbalport.h"

#include "log/logformat.h"

#include <utility>

namespace {

constexpr qsizetype maximumSendsAwaitingLookup = 1000;

} // namespace

SendTarget::SendTarget(TrimbalPort *port, QObject *parent)
    : QObject(parent)
    , sendingPort(port)
    , resolver(new TargetHostResolver(this))
{
    connect(sendingPort, &TrimbalPort::targetUnreachable, this,
            &SendTarget::handleTargetUnreachable);
    connect(resolver, &TargetHostResolver::resolved, this, &SendTarget::handleTargetHostResolved);
    connect(resolver, &TargetHostResolver::failed, this, &SendTarget::handleTargetHostFailed);
    // setHost() returns early for a host equal to the current one, so the default host has to be
    // given to the resolver here.
    resolver->setHost(targetHost);
}

std::optional<QHostAddress> SendTarget::address() const
{
    if (resolver->state() != TargetHostResolver::State::Resolved) {
        return std::nullopt;
    }
    return resolver->address();
}

void SendTarget::setHost(const QString &text)
{
    // Compared in normalized form, so "[::1]" typed over "::1" counts as no change and keeps any
    // waiting sends.
    const QString host = normalizedTargetHost(text);
    if (host == targetHost) {
        return;
    }
    // Has to run before targetHost is replaced, because its log line names the host the messages
    // were meant for.
    dropSendsAwaitingLookup();
    targetHost = host;
    emit logLine(QStringLiteral("OSC target host set to %1").arg(shortenedForLog(host)), QtInfoMsg);
    emit hostChanged();
    // Covers only the form of the text. A well-formed name shows no problem while it is looked up;
    // handleTargetHostFailed() sets one if the lookup fails.
    setHostProblem(targetHostProblem(host));
    resolver->setHost(host);
    // The resolver emits nothing for a numeric address, a malformed host or a name it already
    // knows, so this is the only notice of those outcomes. It follows resolver->setHost() so that
    // address() already answers for the new host.
    emit targetChanged();
}

// Messages that waited for a name were meant for it: they are not sent to a host chosen since.
void SendTarget::dropSendsAwaitingLookup()
{
    const qsizetype dropped = std::exchange(sendsAwaitingLookup, {}).size();
    if (dropped == 0) {
        return;
    }
    emit logLine(QStringLiteral("Cannot send OSC to '%1': the target host changed before it was "
                                "resolved (%2 messages not sent)")
                     .arg(shortenedForLog(targetHost))
                     .arg(dropped),
                 QtWarningMsg);
}

// Out-of-range ports are ignored and the old one stays. Sends waiting for a lookup are kept, and
// leave for the new port, since transmit() reads targetPort only when it runs.
void SendTarget::setPort(int port)
{
    if (port == targetPort || port < 1 || port > 65535) {
        return;
    }
    targetPort = port;
    emit targetChanged();
    emit logLine(QStringLiteral("OSC target port set to %1").arg(port), QtInfoMsg);
    emit portChanged();
}

void SendTarget::setSentHandler(SentHandler handler)
{
    sentHandler = std::move(handler);
}

bool SendTarget::send(const QByteArray &datagram, const QString &txDescription)
{
    switch (resolver->state()) {
    case TargetHostResolver::State::Resolved:
        return transmit(datagram, txDescription, resolver->address());
    case TargetHostResolver::State::Pending:
        // The name is being looked up: the message leaves as soon as its address is known.
        if (sendsAwaitingLookup.size() < maximumSendsAwaitingLookup) {
            sendsAwaitingLookup.append({datagram, txDescription});
        }
        return true;
    case TargetHostResolver::State::Failed:
        break;
    }
    emit logLine(QStringLiteral("Cannot send OSC: invalid target host '%1'.")
                     .arg(shortenedForLog(targetHost)),
                 QtWarningMsg);
    return false;
}

bool SendTarget::transmit(const QByteArray &datagram, const QString &txDescription,
                          const QHostAddress &target)
{
    // Taken before the send, so that no answer to the datagram can have arrived earlier.
    const qint64 sentAt = steadyClockMicroseconds();
    if (!sendingPort->sendDatagram(datagram, target, static_cast<quint16>(targetPort))) {
        return false;
    }
    if (sentHandler) {
        sentHandler(datagram, txDescription, hostAndPort(target.toString(), targetPort),
                    hostAndPort(targetHost, targetPort), sentAt);
    }
    return true;
}

void SendTarget::handleTargetHostResolved(QString host, QHostAddress address)
{
    emit logLine(QStringLiteral("OSC target host %1 resolved to %2").arg(host, address.toString()),
                 QtInfoMsg);
    setHostProblem(QString());
    // The list is emptied before the loop, so whatever the sent handler does to
    // sendsAwaitingLookup cannot disturb the iteration. The resolver is already in its Resolved
    // state, so a new send() made meanwhile is transmitted directly.
    const QList<AwaitingSend> waiting = std::exchange(sendsAwaitingLookup, {});
    for (const AwaitingSend &send : waiting) {
        transmit(send.datagram, send.txDescription, address);
    }
    // Only now, so that a replay's packets that waited for the name leave before its next ones.
    emit targetChanged();
}

void SendTarget::handleTargetHostFailed(QString host, QString error)
{
    // Nothing is retried: the waiting messages are discarded and their number goes into the log
    // line.
    const qsizetype dropped = std::exchange(sendsAwaitingLookup, {}).size();
    emit logLine(
        QStringLiteral("Cannot resolve OSC target host '%1': %2%3")
            .arg(shortenedForLog(host), error,
                 dropped > 0 ? QStringLiteral(" (%1 messages not sent)").arg(dropped) : QString()),
        QtWarningMsg);
    setHostProblem(QStringLiteral("cannot be resolved: %1").arg(error));
    emit targetChanged();
}

void SendTarget::setHostProblem(const QString &problem)
{
    if (problem == hostProblemText) {
        return;
    }
    hostProblemText = problem;
    emit hostProblemChanged();
}

void SendTarget::handleTargetUnreachable(QString error)
{
    emit logLine(QStringLiteral("Nobody is listening on %1 (is Kestrava running with OSC on "
                                "that port?) - %2")
                     .arg(hostAndPort(targetHost, targetPort), error),
                 QtWarningMsg);
}
