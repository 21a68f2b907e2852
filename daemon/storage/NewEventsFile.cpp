#include "NewEventsFile.h"

#include "EventsDatabase.h"
#include "FileIdentity.h"
#include "FileRenames.h"
#include "SystemEventLog.h"
#include "WalFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The suffixes SQLite gives the files it keeps beside a database.
const char *const COMPANIONS[] = { "-journal", "-wal", "-shm" };

void Remove(const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
}

QString SetAsidePrefix(const QString &path)
{
    return path + QStringLiteral(".set-aside-");
}

// Whether the process that took a new file's name is gone: this process
// itself counts as gone for the names of an earlier one with its number.
bool IsGone(qint64 iPid)
{
    if (iPid == QCoreApplication::applicationPid())
        return true;
    return ::kill(pid_t(iPid), 0) != 0 && errno == ESRCH;
}

// The highest process number the kernel gives out, plus one: a number past
// it was never a process's.
qint64 ProcessNumberBound()
{
    constexpr qint64 KERNEL_LIMIT = 4194304;
    QFile bound(QStringLiteral("/proc/sys/kernel/pid_max"));
    bool bNumber = false;
    const qint64 iBound
        = bound.open(QIODevice::ReadOnly) ? bound.readAll().trimmed().toLongLong(&bNumber) : 0;
    return bNumber && iBound > 0 ? iBound : KERNEL_LIMIT;
}

// The file read alone, as it is, its -wal and -journal aside: nothing is
// written to it or beside it. Null when it cannot be opened.
sqlite3 *OpenAlone(const QString &file)
{
    const QByteArray uri = QByteArrayLiteral("file:")
        + QUrl::toPercentEncoding(QFileInfo(file).absoluteFilePath(), QByteArrayLiteral("/"))
        + QByteArrayLiteral("?immutable=1");
    sqlite3 *pDatabase = nullptr;
    if (sqlite3_open_v2(
            uri.constData(), &pDatabase, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
        == SQLITE_OK)
        return pDatabase;
    sqlite3_close(pDatabase);
    return nullptr;
}

// Whether every table of the database is empty; false when one cannot be
// read. The schema is read whole, and damage in it found, as the list's
// statement is prepared; the file is immutable meanwhile.
bool HasNoRow(sqlite3 *pDatabase)
{
    QStringList tables;
    sqlite3_stmt *pQuery = nullptr;
    bool bRead = sqlite3_prepare_v2(pDatabase,
                     "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &pQuery, nullptr)
        == SQLITE_OK;
    while (bRead && sqlite3_step(pQuery) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(pQuery, 0)));
    sqlite3_finalize(pQuery);
    for (const QString &table : std::as_const(tables)) {
        const QByteArray statement = QByteArrayLiteral("SELECT 1 FROM \"")
            + table.toUtf8().replace('"', "\"\"") + QByteArrayLiteral("\" LIMIT 1");
        bRead = bRead
            && sqlite3_prepare_v2(pDatabase, statement.constData(), -1, &pQuery, nullptr)
                == SQLITE_OK
            && sqlite3_step(pQuery) == SQLITE_DONE;
        sqlite3_finalize(pQuery);
        pQuery = nullptr;
    }
    return bRead;
}

// Whether the -wal holds frames SQLite would read: longer than its header,
// which begins as a write-ahead log's does.
bool HasFrames(const QString &wal)
{
    QFile log(wal);
    if (!log.open(QIODevice::ReadOnly) || log.size() <= WalFiles::WAL_HEADER_BYTES)
        return false;
    const QByteArray magic = log.read(4);
    return magic == QByteArray::fromHex("377f0682") || magic == QByteArray::fromHex("377f0683");
}

// Whether a file under a new file's name holds nothing: no -wal with
// frames, and no row in any table of the file itself (none when it is
// empty, which SQLite reads as a database without tables, or gone with only
// its -shm or -journal left).
bool HoldsNoRow(const QString &file)
{
    if (HasFrames(file + QLatin1String("-wal")))
        return false;
    int iError = 0;
    const FileIdentity identity = FileIdentity::Of(file, &iError);
    if (!identity.bValid)
        return iError == ENOENT;
    sqlite3 *pDatabase = OpenAlone(file);
    const bool bNoRow = pDatabase && HasNoRow(pDatabase);
    sqlite3_close(pDatabase);
    return bNoRow;
}

// Why a new file is not whole and flushed; empty when it is. SQLite's close
// tells no failure, but it removes the -wal only once its closing
// checkpoint copied every frame into the file and flushed it: a -wal left
// beside the file means a write or flush that failed (a full disk), and the
// file alone may lack its table.
QString WholeFileProblem(const QString &file)
{
    if (QFileInfo::exists(file + QLatin1String("-wal")))
        return QObject::tr("SQLite could not copy the new file's write-ahead log into it");
    return QString();
}

} // namespace

NewEventsFile::NewEventsFile(const QString &path, const QString &connectionName)
    : strPath(path)
    , strConnection(connectionName)
{
}

void NewEventsFile::RemoveLeftovers(const QString &path)
{
    const QFileInfo info(path);
    {
        static QMutex mtxSwept;
        static QSet<QString> swept;
        QMutexLocker locker(&mtxSwept);
        if (swept.contains(info.absoluteFilePath()))
            return;
        swept.insert(info.absoluteFilePath());
    }
    const QDir folder = info.absoluteDir();
    const QRegularExpression leftover(QLatin1Char('^') + QRegularExpression::escape(info.fileName())
        + QStringLiteral("\\.new-(\\d+)(?:-\\d+)?(-journal|-wal|-shm)?$"));
    const qint64 iBound = ProcessNumberBound();
    // The names files were made under, each once, whether the file itself
    // or only its companions are left.
    QStringList made;
    for (const QString &name :
        folder.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name)) {
        const QRegularExpressionMatch match = leftover.match(name);
        bool bNumber = false;
        const qint64 iPid = match.hasMatch() ? match.captured(1).toLongLong(&bNumber) : 0;
        if (!bNumber || iPid <= 0 || iPid >= iBound || !IsGone(iPid))
            continue;
        const QString file
            = folder.filePath(match.hasCaptured(2) ? name.left(match.capturedStart(2)) : name);
        if (!made.contains(file))
            made << file;
    }
    for (const QString &file : std::as_const(made))
        SettleLeftover(path, file);
}

void NewEventsFile::SettleLeftover(const QString &path, const QString &file)
{
    if (HoldsNoRow(file)) {
        for (const char *pSuffix : COMPANIONS)
            Remove(file + QLatin1String(pSuffix));
        Remove(file);
        return;
    }
    // Killed between the swap and KeepDisplaced, or someone else's: its
    // -wal goes with it, so that SQLite still finds it beside the file.
    const QString kept = RenameToStampedName(file, SetAsidePrefix(path));
    if (!kept.isEmpty()) {
        for (const char *pSuffix : COMPANIONS) {
            if (QFileInfo::exists(file + QLatin1String(pSuffix)))
                RenameNoReplace(file + QLatin1String(pSuffix), kept + QLatin1String(pSuffix));
        }
    }
    SystemEventLog::Report(
        QObject::tr("%1 has the name of a new events database, but no running process has that "
                    "number, and it holds rows or is no database: it is kept as %2, with its "
                    "-wal, -shm and -journal if any.\n")
            .arg(file, kept.isEmpty() ? file : kept),
        SystemEventLog::Warning);
}

QString NewEventsFile::Make(QString *pProblem)
{
    RemoveLeftovers(strPath);
    // A name of this process's own, taken before SQLite opens it. Its
    // earlier names went with RemoveLeftovers and it makes one at a time,
    // so a name is taken only where a removal failed.
    const QString prefix
        = strPath + QStringLiteral(".new-") + QString::number(QCoreApplication::applicationPid());
    QString made;
    constexpr int MAX_TRIES = 100;
    for (int iTry = 0; made.isEmpty(); ++iTry) {
        if (iTry == MAX_TRIES) {
            if (pProblem) {
                *pProblem = QObject::tr("no name is free beside it for a new file (%1 to %1-%2 "
                                        "are taken)")
                                .arg(prefix)
                                .arg(MAX_TRIES - 1);
            }
            return QString();
        }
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
    const bool bOpened
        = OpenEventsDatabaseFile(strConnection, made, QString(), &opening) != nullptr;
    // Only a whole file takes the path: one half made on a full disk would
    // read as damaged there.
    const QString problem = bOpened ? WholeFileProblem(made) : opening.problem;
    for (const char *pSuffix : COMPANIONS)
        Remove(made + QLatin1String(pSuffix));
    if (problem.isEmpty())
        return made;
    if (pProblem)
        *pProblem = problem;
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
        strDisplaced = RenameToStampedName(strPath, SetAsidePrefix(strPath), &iError);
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
    if (displaced.startsWith(SetAsidePrefix(strPath)))
        return displaced;
    const QString kept = RenameToStampedName(displaced, SetAsidePrefix(strPath));
    return kept.isEmpty() ? displaced : kept;
}
