#include "processfacts.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace receivebench {

namespace {

// A /proc file reports a size of 0, so it is read whole rather than up to its end.
QByteArray procFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 statusKiB(const QByteArray &status, const QByteArray &field)
{
    const qsizetype at = status.indexOf(field + ':');
    if (at < 0) {
        return 0;
    }
    const qsizetype end = status.indexOf('\n', at);
    return status.mid(at + field.size() + 1, end - at - field.size() - 1)
        .trimmed()
        .split(' ')
        .value(0)
        .toLongLong();
}

// The descriptor number, in the process, of the socket with this inode.
std::optional<int> descriptorOf(pid_t pid, qint64 inode)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + ']';
    const QStringList entries = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QByteArray link = QFile::encodeName(folder + QLatin1Char('/') + entry);
        char target[64] = {};
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length > 0 && QByteArray(target, length) == wanted) {
            return entry.toInt();
        }
    }
    return std::nullopt;
}

// A descriptor of this process for the process's socket on `port`, or -1.
int copyOfSocket(pid_t pid, quint16 port)
{
    const std::optional<SocketFacts> facts = udpSocket(port);
    if (!facts) {
        return -1;
    }
    const std::optional<int> descriptor = descriptorOf(pid, facts->inode);
    if (!descriptor) {
        return -1;
    }
    // Called directly: the C library's header of this release declares the wrappers without C
    // linkage.
    const int process = int(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        return -1;
    }
    const int copy = int(::syscall(SYS_pidfd_getfd, process, *descriptor, 0));
    ::close(process);
    return copy;
}

std::optional<int> receiveBufferOfDescriptor(int descriptor)
{
    int bytes = 0;
    socklen_t length = sizeof bytes;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) {
        return std::nullopt;
    }
    return bytes;
}

// The user and system time of a stat file's process or thread.
qint64 statCpuMicroseconds(const QByteArray &stat)
{
    // The fields after the command name, which may itself hold spaces and brackets.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1000000 / ::sysconf(_SC_CLK_TCK);
}

} // namespace

qint64 processCpuMicroseconds(pid_t pid)
{
    return statCpuMicroseconds(procFile(QStringLiteral("/proc/%1/stat").arg(pid)));
}

QMap<QString, qint64> threadCpuMicroseconds(pid_t pid)
{
    static const QRegularExpression number(QStringLiteral("\\d+$"));
    const QString folder = QStringLiteral("/proc/%1/task").arg(pid);
    QMap<QString, qint64> byName;
    const QStringList threads = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        const QString path = folder + QLatin1Char('/') + thread;
        QString name = QString::fromUtf8(procFile(path + QStringLiteral("/comm"))).trimmed();
        name.replace(number, QStringLiteral("#"));
        byName[name] += statCpuMicroseconds(procFile(path + QStringLiteral("/stat")));
    }
    return byName;
}

Memory processMemory(pid_t pid)
{
    const QByteArray status = procFile(QStringLiteral("/proc/%1/status").arg(pid));
    return {statusKiB(status, "VmRSS"), statusKiB(status, "VmHWM")};
}

void resetPeakMemory(pid_t pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

std::optional<SocketFacts> udpSocket(quint16 port)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ref
    // pointer drops", the addresses as hex IP:port; a socket of both families is under udp6.
    const QByteArray wantedPort = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        const QList<QByteArray> lines = procFile(QLatin1String(table)).split('\n');
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 13 || fields.at(1).split(':').value(1) != wantedPort) {
                continue;
            }
            SocketFacts facts;
            facts.queuedBytes = fields.at(4).split(':').value(1).toLongLong(nullptr, 16);
            facts.inode = fields.at(9).toLongLong();
            facts.drops = fields.at(12).toLongLong();
            return facts;
        }
    }
    return std::nullopt;
}

std::optional<int> receiveBufferOf(pid_t pid, quint16 port)
{
    const int copy = copyOfSocket(pid, port);
    if (copy < 0) {
        return std::nullopt;
    }
    const std::optional<int> bytes = receiveBufferOfDescriptor(copy);
    ::close(copy);
    return bytes;
}

std::optional<int> forceReceiveBuffer(pid_t pid, quint16 port, int bytes)
{
    const int copy = copyOfSocket(pid, port);
    if (copy < 0) {
        return std::nullopt;
    }
    // The kernel doubles what it is asked for, for its own bookkeeping, and reports the double.
    const int asked = bytes / 2;
    ::setsockopt(copy, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked);
    const std::optional<int> granted = receiveBufferOfDescriptor(copy);
    ::close(copy);
    return granted;
}

} // namespace receivebench
