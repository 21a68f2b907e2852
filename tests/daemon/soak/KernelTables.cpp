/*
 * Reads Linux /proc to describe a process and this machine's TCP sockets. TcpTable parses
 * /proc/net/tcp and /proc/net/tcp6 into entries, and FdTargets lists where each of a process's
 * descriptors links. DaemonConnections joins the two through socket inode numbers. The Describe
 * overloads turn a descriptor summary, or a list of connections, into text for failure messages.
 * Every call rereads /proc, so each result is a fresh snapshot.
 */
#include "KernelTables.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <unistd.h>

namespace SoakTest {

namespace {

// The state code that /proc/net/tcp shows for a listening socket, as listed in the header's table.
constexpr int TCP_LISTEN = 10;

// Reads the hex digits after the last colon of an address:port field, so "00000000:1F90" gives
// 0x1F90 = 8080. A field that does not parse gives 0.
quint16 HexPort(const QByteArray &address)
{
    return quint16(address.mid(address.lastIndexOf(':') + 1).toUInt(nullptr, 16));
}

QStringList FdTargets(qint64 pid)
{
    QStringList targets;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System also lists broken symlinks, which is what socket and pipe descriptors are,
    // since their targets are not paths.
    for (const QString &entry : QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        char buffer[4096];
        const QByteArray path = (fdDir + QLatin1Char('/') + entry).toLocal8Bit();
        // readlink does not terminate the buffer, so the length is passed on explicitly. A
        // descriptor closed in the meantime returns -1 and is skipped.
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        if (length > 0)
            targets << QString::fromLocal8Bit(buffer, int(length));
    }
    return targets;
}

} // namespace

QList<TcpEntry> TcpTable()
{
    QList<TcpEntry> entries;
    for (const char *table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile file { QString::fromLatin1(table) };
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            // sl local remote state tx:rx tr:when retransmits uid timeout inode
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            if (fields.size() < 10)
                continue;
            // The tx:rx column holds two hex counts, which become the send and receive queues.
            const QList<QByteArray> queues = fields.at(4).split(':');
            // The inode stays as decimal text so that it compares directly with the number inside
            // a "socket:[n]" descriptor target.
            entries.append({ HexPort(fields.at(1)), HexPort(fields.at(2)),
                int(fields.at(3).toUInt(nullptr, 16)), queues.value(0).toLongLong(nullptr, 16),
                queues.value(1).toLongLong(nullptr, 16), fields.at(9) });
        }
    }
    return entries;
}

const TcpEntry *FindEnd(const QList<TcpEntry> &table, quint16 localPort, quint16 remotePort)
{
    // Returns the first match, as a pointer into table that is valid only while table lives.
    // Called with the ports swapped, it finds the other end of a loopback connection.
    for (const TcpEntry &entry : table) {
        if (entry.localPort == localPort && entry.remotePort == remotePort)
            return &entry;
    }
    return nullptr;
}

QMap<QString, int> FdSummary(qint64 pid)
{
    static const QRegularExpression transient(QStringLiteral("-(journal|wal|shm)$"));
    static const QRegularExpression kind(QStringLiteral("^(socket|pipe):\\[\\d+\\]$"));
    QMap<QString, int> summary;
    // Sockets and pipes are counted by kind, so two snapshots compare regardless of inode numbers;
    // every other target is counted by its full path.
    for (const QString &target : FdTargets(pid)) {
        const QRegularExpressionMatch match = kind.match(target);
        if (match.hasMatch())
            ++summary[match.captured(1)];
        else if (!transient.match(target).hasMatch())
            ++summary[target];
    }
    return summary;
}

QString Describe(const QMap<QString, int> &summary)
{
    QString text;
    for (auto it = summary.constBegin(); it != summary.constEnd(); ++it)
        text += QStringLiteral("%1 x%2; ").arg(it.key()).arg(it.value());
    return text;
}

QStringList ThreadNames(qint64 pid)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread that exits while the list is being read cannot be opened, and is skipped.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    return names;
}

QList<TcpEntry> DaemonConnections(qint64 pid)
{
    QSet<QByteArray> inodes;
    static const QRegularExpression socket(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    for (const QString &target : FdTargets(pid)) {
        const QRegularExpressionMatch match = socket.match(target);
        if (match.hasMatch())
            inodes.insert(match.captured(1).toLatin1());
    }
    QList<TcpEntry> connections;
    for (const TcpEntry &entry : TcpTable()) {
        // Only entries whose inode belongs to one of the process's own descriptors are kept, and
        // listening sockets are left out.
        if (entry.iState != TCP_LISTEN && inodes.contains(entry.inode))
            connections.append(entry);
    }
    return connections;
}

QString Describe(const QList<TcpEntry> &connections)
{
    const QList<TcpEntry> table = TcpTable();
    QString text;
    for (const TcpEntry &entry : connections) {
        // A fresh table is read for the peers, and the daemon's ports are swapped to find the
        // client's end, which shows as "gone" when no entry is left.
        const TcpEntry *pPeer = FindEnd(table, entry.remotePort, entry.localPort);
        // The daemon end's remote port is the client's port, which is why it labels the line.
        text += QStringLiteral("port %1: state %2, %3 unread; the client's end: %4\n")
                    .arg(entry.remotePort)
                    .arg(entry.iState)
                    .arg(entry.iReceiveQueue)
                    .arg(pPeer ? QStringLiteral("state %1").arg(pPeer->iState)
                               : QStringLiteral("gone"));
    }
    return text;
}

} // namespace SoakTest
