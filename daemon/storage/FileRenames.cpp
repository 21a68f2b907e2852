#include "FileRenames.h"

#include "OxClock.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

QString ErrnoText(int iError)
{
    return QString::fromLocal8Bit(std::strerror(iError));
}

int RenameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a second link fails on an existing
    // name too.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    return ::unlink(source.constData()) == 0 ? 0 : errno;
}

int ExchangeNames(const QString &first, const QString &second)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD,
               QFile::encodeName(second).constData(), RENAME_EXCHANGE)
            == 0
        ? 0
        : errno;
}

QString RenameToStampedName(const QString &from, const QString &prefix, int *pError)
{
    const QString stamp
        = QLocale::c().toString(OxClock::CurrentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    constexpr int MAX_TRIES = 100;
    int iError = 0;
    for (int iTry = 0; iTry < MAX_TRIES; ++iTry) {
        const QString name = prefix + stamp
            + (iTry == 0 ? QString() : QLatin1Char('-') + QString::number(iTry + 1));
        iError = RenameNoReplace(from, name);
        if (iError == 0)
            return name;
        if (iError != EEXIST)
            break;
    }
    if (pError)
        *pError = iError;
    return QString();
}
