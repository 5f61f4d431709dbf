/*
 * Finds out which processes hold a UDP port, looks for another port that can be bound, and words
 * both results as one message. The search goes from the port to socket inodes through two tables,
 * then from inodes to processes by comparing the target of each descriptor link. Whatever cannot
 * be read counts as nothing found, so a port can be bound and yet have no holders. No state is
 * kept between calls: each answer describes only the moment it was taken.
 */
#include "udpportholders.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QStringList>
#include <QUdpSocket>

#include <unistd.h>

#include <algorithm>

namespace {

// A line of /proc/net/udp: "sl local_address rem_address st … uid timeout inode …", with the
// local address as hex "ADDRESS:PORT".
constexpr int localAddressField = 1;
// Counted in the data rows, where the two queue sizes share one field, as do the timer's two
// values.
constexpr int inodeField = 9;

QSet<QString> socketInodesBoundTo(quint16 port, const QString &tableFile)
{
    QSet<QString> inodes;
    QFile table(tableFile);
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return inodes;
    }
    // The first line holds the column headings.
    table.readLine();
    while (!table.atEnd()) {
        const QStringList fields =
            QString::fromLatin1(table.readLine()).split(u' ', Qt::SkipEmptyParts);
        if (fields.size() <= inodeField) {
            continue;
        }
        const QString local = fields.at(localAddressField);
        bool isNumber = false;
        // The port is the hexadecimal text after the last colon: "0100007F:2328" gives 0x2328,
        // which is 9000.
        const uint localPort = local.sliced(local.lastIndexOf(u':') + 1).toUInt(&isNumber, 16);
        if (isNumber && localPort == port && fields.at(inodeField) != u"0") {
            inodes.insert(fields.at(inodeField));
        }
    }
    return inodes;
}

QString linkTarget(const QString &path)
{
    // readlink adds no terminating zero, so the length bounds the text. A longer target is cut
    // off, which cannot make it match: "socket:[" with an inode and "]" is far shorter than 128
    // bytes.
    char target[128];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length > 0 ? QString::fromLatin1(target, length) : QString();
}

bool holdsAnyOf(const QString &processFolder, const QSet<QString> &socketLinks)
{
    const QDir descriptors(processFolder + QStringLiteral("/fd"));
    // QDir::System is needed because a socket's link leads to no existing file, and QDir leaves
    // such links out otherwise. An unreadable folder gives an empty list, hence no match.
    const QStringList entries =
        descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(entries.cbegin(), entries.cend(), [&](const QString &entry) {
        return socketLinks.contains(linkTarget(descriptors.filePath(entry)));
    });
}

QString processName(const QString &processFolder)
{
    QFile comm(processFolder + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(comm.readAll()).trimmed();
}

bool bindsOnEveryAddress(quint16 port)
{
    // The probe gives the port up again on return, so another program may still take it before the
    // caller does.
    QUdpSocket probe;
    if (probe.bind(QHostAddress::Any, port)) {
        return true;
    }
    // A machine without IPv6 binds the IPv4 any-address alone, as the listening port does.
    return probe.error() == QAbstractSocket::UnsupportedSocketOperationError &&
           probe.bind(QHostAddress::AnyIPv4, port);
}

QString holdersText(const QList<UdpPortHolder> &holders)
{
    QStringList names;
    for (const UdpPortHolder &holder : holders) {
        names.append(QStringLiteral("%1 (pid %2)").arg(holder.name).arg(holder.pid));
    }
    return names.join(QStringLiteral(", "));
}

} // namespace

UdpPortUse udpPortUse(quint16 port, const QString &procRoot)
{
    UdpPortUse use;
    QSet<QString> socketLinks;
    // A socket open to both IPv4 and IPv6 appears in the udp6 table only.
    for (const QString &table : {QStringLiteral("/net/udp"), QStringLiteral("/net/udp6")}) {
        for (const QString &inode : socketInodesBoundTo(port, procRoot + table)) {
            socketLinks.insert(QStringLiteral("socket:[%1]").arg(inode));
        }
    }
    use.bound = !socketLinks.isEmpty();
    if (!use.bound) {
        return use;
    }
    const QDir proc(procRoot);
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // Only numeric entries are processes; this also passes over "self", which would list the
        // reader twice.
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && holdsAnyOf(proc.filePath(entry), socketLinks)) {
            use.holders.append({pid, processName(proc.filePath(entry))});
        }
    }
    // The folder listing is in name order, which puts 1000 before 999.
    std::sort(use.holders.begin(), use.holders.end(),
              [](const UdpPortHolder &a, const UdpPortHolder &b) { return a.pid < b.pid; });
    return use;
}

quint16 freeUdpPortAfter(quint16 port, int tries)
{
    constexpr int firstUnprivileged = 1024;
    int candidate = port;
    for (int i = 0; i < tries; ++i) {
        // From 9000 the next candidate is 9001; from 80 or from 65535 it is 1024.
        candidate =
            candidate >= 65535 ? firstUnprivileged : std::max(candidate + 1, firstUnprivileged);
        if (candidate != port && bindsOnEveryAddress(quint16(candidate))) {
            return quint16(candidate);
        }
    }
    return 0;
}

QString udpPortProblemText(quint16 port, const UdpPortUse &use, quint16 freePort)
{
    QString text;
    if (!use.holders.isEmpty()) {
        text = QStringLiteral("UDP port %1 is held by %2").arg(port).arg(holdersText(use.holders));
    } else if (use.bound) {
        text = QStringLiteral("UDP port %1 is held by another program, which the system does not "
                              "name")
                   .arg(port);
    } else {
        text = QStringLiteral("UDP port %1 cannot be bound").arg(port);
    }
    if (freePort != 0) {
        text += QStringLiteral("; UDP port %1 is free").arg(freePort);
    }
    return text;
}
