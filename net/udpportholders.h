#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Who holds a local UDP port, as far as Linux tells: /proc/net/udp and udp6 list the bound
// sockets with their inodes, and a process's /proc/<pid>/fd links name the sockets it holds.
// Another user's processes are listed only to a privileged reader. Every call reads the process
// table, which takes a while on a busy machine: call it off the window's thread.

struct UdpPortHolder
{
    qint64 pid = 0;
    // From /proc/<pid>/comm.
    QString name;
};

struct UdpPortUse
{
    // Whether the system lists a socket bound to the port, on any address.
    bool bound = false;
    // The processes found holding such a socket, by pid; empty when none could be seen.
    QList<UdpPortHolder> holders;
};

// `procRoot` is where the proc file system is mounted.
UdpPortUse udpPortUse(quint16 port, const QString &procRoot = QStringLiteral("/proc"));

// The first port after `port`, from 1024 on and going round below 65536, that a UDP socket can
// bind on every address now; 0 when none of the next `tries` can.
quint16 freeUdpPortAfter(quint16 port, int tries = 100);

// "UDP port 9000 is held by pd (pid 4242); UDP port 9002 is free", or, where the system does not
// say who holds it, "… is held by another program, which the system does not name …".
// `freePort` 0 leaves the suggestion out.
QString udpPortProblemText(quint16 port, const UdpPortUse &use, quint16 freePort);
