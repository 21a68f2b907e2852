#include "ProcessCpu.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

qint64 ProcessCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name may hold blanks: the fields start after its ')',
    // with the state (field 3); utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 iTicks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return iTicks * 1000 / ::sysconf(_SC_CLK_TCK);
}
