#ifndef KERNELTABLES_H
#define KERNELTABLES_H

// The daemon's process as /proc shows it: its descriptors and the TCP sockets
// of this machine's network namespace.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace SoakTest {

struct TcpEntry
{
    quint16 localPort = 0;
    quint16 remotePort = 0;
    int iState = 0; // 1 established, 8 close-wait, 10 listening, ...
    qint64 iSendQueue = 0; // sent, not yet acknowledged
    qint64 iReceiveQueue = 0; // received, not yet read
    QByteArray inode; // "0" while no process holds the socket
};

// Every TCP socket of this machine's network namespace, IPv4 and IPv6.
QList<TcpEntry> TcpTable();
const TcpEntry *FindEnd(const QList<TcpEntry> &table, quint16 localPort, quint16 remotePort);

// Descriptors by what they lead to; sockets and pipes by kind, SQLite's
// transient journal files left out.
QMap<QString, int> FdSummary(qint64 pid);
QString Describe(const QMap<QString, int> &summary);

// The names of the daemon's threads, as the system shows them.
QStringList ThreadNames(qint64 pid);

// The daemon's TCP connections: its sockets in any state but listening.
QList<TcpEntry> DaemonConnections(qint64 pid);
QString Describe(const QList<TcpEntry> &connections);

} // namespace SoakTest

#endif // KERNELTABLES_H
