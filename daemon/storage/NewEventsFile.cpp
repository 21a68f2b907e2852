#include "NewEventsFile.h"

#include "EventsDatabase.h"
#include "FileIdentity.h"
#include "FileRenames.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

void Remove(const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
}

} // namespace

NewEventsFile::NewEventsFile(const QString &path, const QString &connectionName)
    : strPath(path)
    , strConnection(connectionName)
{
}

QString NewEventsFile::Make(QString *pProblem)
{
    // A name of this process's own, taken before SQLite opens it.
    const QString prefix
        = strPath + QStringLiteral(".new-") + QString::number(QCoreApplication::applicationPid());
    QString made;
    constexpr int MAX_TRIES = 100;
    for (int iTry = 0; iTry < MAX_TRIES && made.isEmpty(); ++iTry) {
        const QString name = iTry == 0 ? prefix : prefix + QLatin1Char('-') + QString::number(iTry);
        const int iFile = ::open(QFile::encodeName(name).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (iFile >= 0) {
            ::close(iFile);
            made = name;
        } else if (errno != EEXIST) {
            if (pProblem)
                *pProblem = ErrnoText(errno);
            return QString();
        }
    }
    DatabaseOpening opening;
    // Closed at once: the last connection copies the -wal into the file and
    // removes it and the -shm.
    const bool bMade = OpenEventsDatabaseFile(strConnection, made, QString(), &opening) != nullptr;
    for (const char *pSuffix : { "-wal", "-shm" })
        Remove(made + QLatin1String(pSuffix));
    if (bMade)
        return made;
    if (pProblem)
        *pProblem = opening.problem;
    Remove(made);
    return QString();
}

NewEventsFile::Placed NewEventsFile::Put(bool bReplace, QString *pProblem)
{
    strDisplaced.clear();
    const QString made = Make(pProblem);
    if (made.isEmpty())
        return Placed::Failed;
    if (bReplace)
        return Exchange(made, pProblem);
    const int iError = RenameNoReplace(made, strPath);
    if (iError == 0)
        return Placed::InPlace;
    Remove(made);
    if (iError == EEXIST)
        return Placed::PathTaken;
    if (pProblem)
        *pProblem = ErrnoText(iError);
    return Placed::Failed;
}

NewEventsFile::Placed NewEventsFile::Exchange(const QString &made, QString *pProblem)
{
    int iError = ExchangeNames(made, strPath);
    if (iError == 0) {
        strDisplaced = made;
        return Placed::InPlace;
    }
    if (iError == EINVAL || iError == ENOSYS) {
        // A file system that cannot swap two names: the file goes aside
        // first, so the path names no file for a moment.
        strDisplaced
            = RenameToStampedName(strPath, strPath + QStringLiteral(".set-aside-"), &iError);
        if (!strDisplaced.isEmpty() || iError == ENOENT) {
            iError = RenameNoReplace(made, strPath);
            if (iError == 0)
                return Placed::InPlace;
        }
    }
    Remove(made);
    if (iError == ENOENT || iError == EEXIST)
        return Placed::PathTaken;
    if (pProblem)
        *pProblem = ErrnoText(iError);
    return Placed::Failed;
}

QString NewEventsFile::KeepDisplaced()
{
    const QString displaced = std::exchange(strDisplaced, QString());
    const FileIdentity file = FileIdentity::Of(displaced);
    if (!file.bValid)
        return QString();
    if (file.iBytes == 0) {
        Remove(displaced);
        return QString();
    }
    if (displaced.startsWith(strPath + QStringLiteral(".set-aside-")))
        return displaced;
    const QString kept = RenameToStampedName(displaced, strPath + QStringLiteral(".set-aside-"));
    return kept.isEmpty() ? displaced : kept;
}
