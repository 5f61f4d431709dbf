#pragma once

// What the kernel says about a receiving process and its UDP socket: the whole process's CPU time
// and resident memory, and the socket's queued bytes, drops and receive buffer. None of it relies
// on the receiver's own account.

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <sys/types.h>

namespace receivebench {

// User and system time of every thread of the process, from /proc/PID/stat.
qint64 processCpuMicroseconds(pid_t pid);

// The same for each thread of the process by its name (/proc/PID/task/TID/stat), the threads of
// one name but for a number at its end together: "llvmpipe-#".
QMap<QString, qint64> threadCpuMicroseconds(pid_t pid);

struct Memory
{
    qint64 residentKiB = 0;
    qint64 peakResidentKiB = 0;
};

// VmRSS and VmHWM from /proc/PID/status.
Memory processMemory(pid_t pid);

// Starts the process's peak resident memory (VmHWM) afresh from what it holds now.
void resetPeakMemory(pid_t pid);

struct SocketFacts
{
    qint64 inode = 0;
    qint64 queuedBytes = 0;
    qint64 drops = 0;
};

// The UDP socket bound to `port`, from /proc/net/udp: the drops are the socket's own, datagrams
// the kernel had no room for in its receive buffer.
std::optional<SocketFacts> udpSocket(quint16 port);

// The receive buffer (SO_RCVBUF, as the kernel reports it) of the process's UDP socket on
// `port`, read through a copy of its descriptor (pidfd_getfd; needs the right to trace it).
std::optional<int> receiveBufferOf(pid_t pid, quint16 port);

// Gives the process's UDP socket on `port` the receive buffer `bytes` (as the kernel reports
// it), whatever the system's limit; returns what the socket has then.
std::optional<int> forceReceiveBuffer(pid_t pid, quint16 port, int bytes);

} // namespace receivebench
