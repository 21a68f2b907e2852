/*
 * Renames files without replacing whatever sits at the new name, falling back from renameat2 with
 * RENAME_NOREPLACE, to link plus unlink, to a look at the name followed by a plain rename. It also
 * swaps two names with RENAME_EXCHANGE and finds free time-stamped names by retrying on EEXIST.
 * Each call returns 0 or an errno, so callers branch on EEXIST, ENOENT or EINVAL. The only shared
 * state is a flag that makes the look-then-rename warning go out once per process, until tests
 * clear it.
 */
#include "FileRenames.h"

#include "OxClock.h"
#include "SystemEventLog.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QObject>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

QString ErrnoText(int iError)
{
    return QString::fromLocal8Bit(std::strerror(iError));
}

namespace {

// Set by the first TellNoSafeRename; exchange lets exactly one racing thread see false and report.
std::atomic<bool> s_bToldNoSafeRename { false };

// link(2)'s answer where the file system has no hard links.
bool IsNoHardLinks(int iError)
{
    return iError == EPERM || iError == EOPNOTSUPP || iError == ENOTSUP || iError == ENOSYS;
}

void TellNoSafeRename(const QString &to, int iLinkError)
{
    if (s_bToldNoSafeRename.exchange(true))
        return;
    SystemEventLog::Report(
        QObject::tr("The file system of %1 can neither rename a file without replacing one "
                    "that has the new name (renameat2 with RENAME_NOREPLACE) nor give a file a "
                    "second name (link: %2). The daemon renames its files there only to a name "
                    "it finds free just before: a file another program puts at that name at "
                    "that very moment (an events database moved back, say) would be replaced.\n")
            .arg(QFileInfo(to).absolutePath(), ErrnoText(iLinkError)),
        SystemEventLog::Warning);
}

} // namespace

int RenameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    // EINVAL or ENOSYS mean the flag or the call is unsupported; any other errno, EEXIST included,
    // is the answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a second link fails on an existing
    // name too.
    if (::link(source.constData(), target.constData()) == 0)
        return ::unlink(source.constData()) == 0 ? 0 : errno;
    const int iLinkError = errno;
    if (!IsNoHardLinks(iLinkError))
        return iLinkError;
    // Nor links: the name is looked at first, which leaves a moment between
    // the look and the rename.
    TellNoSafeRename(to, iLinkError);
    struct stat status = {};
    if (::lstat(target.constData(), &status) == 0)
        return EEXIST;
    // Only ENOENT means the name is free; any other lstat failure is returned rather than risking
    // a replacement.
    if (errno != ENOENT)
        return errno;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

void ForgetToldRenameWithoutLinks()
{
    s_bToldNoSafeRename = false;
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
        // The first try takes the bare stamp, later ones add -2 up to -100; only EEXIST moves on
        // to the next name.
        const QString name = prefix + stamp
            + (iTry == 0 ? QString() : QLatin1Char('-') + QString::number(iTry + 1));
        iError = RenameNoReplace(from, name);
        if (iError == 0)
            return name;
        if (iError != EEXIST)
            break;
    }
    // After 100 taken names pError gets EEXIST; otherwise it gets the first other errno.
    if (pError)
        *pError = iError;
    return QString();
}
