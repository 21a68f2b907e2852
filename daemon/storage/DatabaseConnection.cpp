#include "DatabaseConnection.h"

#include "SharedMemoryFile.h"
#include "WalFiles.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t OWNER_ONLY = S_IRUSR | S_IWUSR;

// Errors of a file that cannot be made or written, though it may be read.
bool IsUnwritable(int iError)
{
    return iError == ENOSPC || iError == EDQUOT || iError == EROFS || iError == EACCES
        || iError == EPERM;
}
// SQLite's primary result codes, the low byte of the codes Qt passes on.
int PrimaryCode(const QSqlError &error)
{
    bool bNumber = false;
    const int iCode = error.nativeErrorCode().toInt(&bNumber);
    return error.isValid() && bNumber ? (iCode & 0xff) : -1;
}

void SetProblem(QString *pProblem, const QString &problem)
{
    if (pProblem)
        *pProblem = problem;
}

QString ErrnoText(int iError = errno)
{
    return QString::fromLocal8Bit(std::strerror(iError));
}

// The databases hold the password hash and the mail settings: owner only.
// SQLite gives the -wal and -shm files it creates the mode of the database;
// older ones are tightened here, never created. A file that exists is
// changed by its path and never opened: closing a descriptor of a file
// drops every lock this process holds on it, those of the connections
// already open to it included.
bool MakeOwnerOnly(const QString &path, bool bCreate, DatabaseOpening &opening)
{
    QString *pProblem = &opening.problem;
    const auto failed = [&](int iError) {
        SetProblem(pProblem, ErrnoText(iError));
        opening.bUnwritable = IsUnwritable(iError);
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::stat(name.constData(), &status) != 0) {
        if (errno == ENOENT && !bCreate)
            return true;
        if (errno != ENOENT)
            return failed(errno);
        const int fd
            = ::open(name.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, OWNER_ONLY);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Made meanwhile by someone else: tightened as any existing file.
        if (errno != EEXIST || ::stat(name.constData(), &status) != 0)
            return failed(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        SetProblem(pProblem,
            S_ISDIR(status.st_mode) ? ErrnoText(EISDIR) : QStringLiteral("not a regular file"));
        return false;
    }
    if ((status.st_mode & 077) == 0 || ::chmod(name.constData(), status.st_mode & OWNER_ONLY) == 0)
        return true;
    return failed(errno);
}

// Notes what the failure says of the file, and gives its text.
QString Failure(const QSqlError &error, DatabaseOpening &opening)
{
    opening.bNoDatabase = IsNoDatabaseError(error);
    opening.bBusy = IsBusyError(error);
    const int iCode = PrimaryCode(error);
    opening.bUnwritable = !opening.bNoDatabase && !opening.bBusy
        && (iCode == SQLITE_IOERR || iCode == SQLITE_FULL || iCode == SQLITE_READONLY
            || iCode == SQLITE_CANTOPEN || iCode == SQLITE_PERM);
    return error.text();
}

// Empty when SQLite finds the file sound; otherwise what it reports, noted
// in the opening.
QString QuickCheckProblem(QSqlDatabase *pDatabase, DatabaseOpening &opening)
{
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")))
        return Failure(query.lastError(), opening);
    QStringList findings;
    while (query.next())
        findings << query.value(0).toString().split(u'\n', Qt::SkipEmptyParts);
    if (findings == QStringList { QStringLiteral("ok") })
        return QString();
    if (query.lastError().isValid())
        return Failure(query.lastError(), opening);
    if (findings.isEmpty())
        return QStringLiteral("the quick check gave no answer");
    opening.bNoDatabase = true;
    // The first few findings name the damage; the rest only repeat it.
    const qsizetype shown = qMin<qsizetype>(findings.size(), 4);
    return QStringLiteral("the file is damaged: ")
        + findings.mid(0, shown).join(QStringLiteral("; "))
        + (findings.size() > shown ? QStringLiteral("; ...") : QString());
}

// Readers and the writer then never wait for each other. The mode stays
// with the file; empty when it is in force, otherwise why not.
QString SwitchToWriteAheadLog(QSqlDatabase *pDatabase)
{
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
        return query.lastError().text();
    // The answer is the mode in force, which stays the old one when the
    // file could not be switched.
    const QString mode = query.next() ? query.value(0).toString() : QString();
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        return QString();
    return QStringLiteral("the journal mode stays '%1'").arg(mode);
}

// Whether Qt's driver runs on the SQLite library the daemon links: the module
// that holds the driver's code finds that library's functions, and they act
// on the same library (its default file-system layer is the daemon's). A
// driver built with a copy of its own makes connections that this library
// must never be handed.
bool DriverUsesLinkedSqlite(const QSqlDriver *pDriver)
{
    Dl_info module = {};
    // The driver's virtual table lies in the module that made the driver.
    const void *pTable = *reinterpret_cast<const void *const *>(pDriver);
    if (::dladdr(pTable, &module) == 0 || !module.dli_fname)
        return false;
    void *pModule = ::dlopen(module.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!pModule)
        return false;
    using VfsFind = sqlite3_vfs *(*)(const char *);
    const auto theirs = reinterpret_cast<VfsFind>(::dlsym(pModule, "sqlite3_vfs_find"));
    const bool bSame = theirs && theirs(nullptr) == sqlite3_vfs_find(nullptr);
    ::dlclose(pModule);
    return bSame;
}

} // namespace

void DatabaseConnectionCloser::operator()(QSqlDatabase *pDatabase) const
{
    if (!pDatabase)
        return;
    const QString name = pDatabase->connectionName();
    // A handle whose name was taken over by a newer connection is invalid;
    // removing the name would then close the newer one.
    const bool bStillRegistered = pDatabase->isValid();
    pDatabase->close();
    delete pDatabase;
    if (bStillRegistered)
        QSqlDatabase::removeDatabase(name);
}

DatabaseConnection OpenDatabaseFile(const QString &connectionName, const QString &fileName,
    const QString &directory, const QStringList &createStatements, DatabaseOpening *pOpening)
{
    DatabaseOpening ignored;
    DatabaseOpening &opening = pOpening ? *pOpening : ignored;
    const QString path = directory.isEmpty() ? fileName : QDir(directory).filePath(fileName);
    if (!MakeOwnerOnly(path, true, opening)
        || !MakeOwnerOnly(path + QLatin1String("-wal"), false, opening)
        || !MakeOwnerOnly(path + QLatin1String("-shm"), false, opening))
        return nullptr;
    DatabaseConnection pDatabase(
        new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName)));
    pDatabase->setDatabaseName(path);
    if (opening.iBusyTimeoutMs >= 0) {
        pDatabase->setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(opening.iBusyTimeoutMs));
    }
    // SQLite makes the -shm as the first read needs it.
    SharedMemoryFile(WalFiles::FollowLinks(path)).Prepare();
    if (!pDatabase->open()) {
        opening.problem = Failure(pDatabase->lastError(), opening);
        return nullptr;
    }
    if (opening.isTheFileLookedAt && !opening.isTheFileLookedAt()) {
        opening.problem = QStringLiteral("the file changed as it was opened");
        return nullptr;
    }
    // SQLite opens lazily: a file that is no database only fails here. A
    // damaged table would otherwise read as empty, its settings as defaults.
    const QString damage = QuickCheckProblem(pDatabase.get(), opening);
    if (!damage.isEmpty()) {
        opening.problem = damage;
        return nullptr;
    }
    opening.journalProblem = SwitchToWriteAheadLog(pDatabase.get());
    for (const QString &statement : createStatements) {
        QSqlQuery query(*pDatabase);
        if (!query.exec(statement)) {
            opening.problem = Failure(query.lastError(), opening);
            return nullptr;
        }
    }
    return pDatabase;
}

QString DatabaseWriteProblem(QSqlDatabase *pDatabase)
{
    if (!pDatabase)
        return QStringLiteral("no database");
    // With the write-ahead log nothing reaches the disk before a commit: the
    // trial commits the schema's user version as it is, which changes nothing
    // but is written all the same. Through a query, whose errors keep
    // SQLite's code.
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("BEGIN")))
        return query.lastError().text();
    bool bWritten = query.exec(QStringLiteral("PRAGMA user_version")) && query.next();
    const qint64 iVersion = bWritten ? query.value(0).toLongLong() : 0;
    bWritten = bWritten && query.exec(QStringLiteral("PRAGMA user_version = %1").arg(iVersion))
        && query.exec(QStringLiteral("COMMIT"));
    const QSqlError error = query.lastError();
    if (bWritten)
        return QString();
    query.exec(QStringLiteral("ROLLBACK"));
    // A file another program holds at the moment may well be writable.
    return IsBusyError(error) ? QString() : error.text();
}

bool SkipCheckpointOnClose(QSqlDatabase *pDatabase)
{
    const QVariant handle = pDatabase ? pDatabase->driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0
        || !DriverUsesLinkedSqlite(pDatabase->driver()))
        return false;
    sqlite3 *pHandle = *static_cast<sqlite3 *const *>(handle.constData());
    int iSkipping = 0;
    return pHandle
        && sqlite3_db_config(pHandle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &iSkipping) == SQLITE_OK
        && iSkipping == 1;
}

bool IsNoDatabaseError(const QSqlError &error)
{
    const int iCode = PrimaryCode(error);
    return iCode == SQLITE_NOTADB || iCode == SQLITE_CORRUPT;
}

bool ExecuteStatement(QSqlDatabase *pDatabase, const QString &statement, const QVariantList &values)
{
    if (!pDatabase)
        return false;
    QSqlQuery query(*pDatabase);
    if (!query.prepare(statement))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

bool IsBusyError(const QSqlError &error)
{
    const int iCode = PrimaryCode(error);
    return iCode == SQLITE_BUSY || iCode == SQLITE_LOCKED;
}

bool RunInTransaction(QSqlDatabase *pDatabase, const std::function<bool()> &statements)
{
    if (!pDatabase || !pDatabase->transaction())
        return false;
    if (statements() && pDatabase->commit())
        return true;
    pDatabase->rollback();
    return false;
}

QString StoredText(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}
