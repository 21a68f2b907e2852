#ifndef DATABASECONNECTION_H
#define DATABASECONNECTION_H

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QSqlDatabase;
class QSqlError;

// Closes the connection and takes its name out of Qt's registry, so that the
// name can be opened again (a restarted monitor, the next test).
struct DatabaseConnectionCloser
{
    void operator()(QSqlDatabase *pDatabase) const;
};

// One SQLite connection, owned by the object that opened it and used only on
// the thread that opened it.
using DatabaseConnection = std::unique_ptr<QSqlDatabase, DatabaseConnectionCloser>;

// What an opening may be given, and what it tells beside the connection.
struct DatabaseOpening
{
    // Asked once SQLite has opened the file and before anything is read from
    // it, which opens the -wal and -shm by their names: false gives the
    // opening up.
    std::function<bool()> isTheFileLookedAt;
    // How long a statement waits for another connection's lock, from the
    // first statement on; negative leaves Qt's default (5 s).
    int iBusyTimeoutMs = -1;

    // Why the opening failed.
    QString problem;
    // Why the write-ahead log is not in force; empty when it is.
    QString journalProblem;
    // The opening failed because the file is no database, or a damaged one.
    bool bNoDatabase = false;
    // The opening failed because another connection held a lock just then.
    bool bBusy = false;
    // The opening failed because the file, or what SQLite keeps beside it,
    // could not be made or written (a full disk, a read-only file system, no
    // right to write): the file may still be read.
    bool bUnwritable = false;
};

// Adds a "QSQLITE" connection under the name for the file (in the directory,
// or the working directory when the directory is empty), opens it, checks it
// (SQLite's quick check), puts it in write-ahead-log mode and runs the create
// statements, which must be harmless when the tables exist. The file is
// created readable by its owner only, and an existing file, -wal and -shm are
// made so. Null when the file cannot be opened or is damaged or no usable
// database; the opening then says why. A file that cannot be switched to the
// write-ahead log (another program holds it locked) is still opened, and the
// opening's journalProblem says why; the next opening tries again.
DatabaseConnection OpenDatabaseFile(const QString &connectionName, const QString &fileName,
    const QString &directory, const QStringList &createStatements, DatabaseOpening *pOpening);

// Why nothing can be stored through the connection (a read-only file or
// folder, a full file system...); empty when a trial write succeeds, or
// when another connection holds the file. The trial commits, but changes
// nothing.
QString DatabaseWriteProblem(QSqlDatabase *pDatabase);

// Has SQLite close the connection without copying its -wal into the file,
// which it does as the last connection of the process to the file closes:
// for a file whose pages must stay as they are (one emptied in place). False
// when it could not be asked: the connection is no SQLite one, or Qt's
// driver was built with an SQLite library of its own, which the daemon never
// calls with a connection made by another.
bool SkipCheckpointOnClose(QSqlDatabase *pDatabase);

// Whether the failure says the file is no database, or a damaged one
// (SQLite's "not a database" or "malformed"), rather than that it could not
// be read, written or locked.
bool IsNoDatabaseError(const QSqlError &error);

// Runs one prepared statement with its values bound in order.
bool ExecuteStatement(
    QSqlDatabase *pDatabase, const QString &statement, const QVariantList &values = QVariantList());

// Whether the statement failed only because another connection held the
// file (SQLite's busy or locked): trying again later can succeed.
bool IsBusyError(const QSqlError &error);

// Runs the statements of one store as a single transaction: everything is
// committed or, when any step fails, nothing is.
bool RunInTransaction(QSqlDatabase *pDatabase, const std::function<bool()> &statements);

// A text to bind: a null QString would be stored as SQL NULL.
QString StoredText(const QString &text);

#endif // DATABASECONNECTION_H
