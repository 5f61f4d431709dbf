/*
 * Carries a signal from its handler to the event loop through a socket pair: the handler writes a
 * byte to one end, and a notifier on the other end asks the loop to exit. A byte written before
 * the loop runs waits in the socket. If no pair can be made, both signals keep their previous
 * action.
 */
#include "shutdownsignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may only do async-signal-safe work, so it writes one byte into a socket pair
// and the event loop reacts to that byte.
int signalPipe[2] = {-1, -1};

void installHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action once the handler is entered; SA_RESTART resumes
    // restartable system calls the signal interrupted.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

ShutdownSignals::ShutdownSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning() << "Cannot watch for SIGINT and SIGTERM:" << strerror(errno);
        return;
    }
    notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this,
            &ShutdownSignals::handleSignalPipeReadable);
    installHandler(SIGINT, &ShutdownSignals::writeToSignalPipe);
    installHandler(SIGTERM, &ShutdownSignals::writeToSignalPipe);
}

ShutdownSignals::~ShutdownSignals()
{
    if (notifier == nullptr) {
        return;
    }
    // The handlers go before the sockets close, so that a late signal cannot write to a closed
    // descriptor.
    installHandler(SIGINT, SIG_DFL);
    installHandler(SIGTERM, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void ShutdownSignals::writeToSignalPipe(int signalNumber)
{
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

void ShutdownSignals::handleSignalPipeReadable()
{
    char byte = 0;
    [[maybe_unused]] const ssize_t received = ::read(signalPipe[1], &byte, 1);
    QCoreApplication::exit(0);
}
