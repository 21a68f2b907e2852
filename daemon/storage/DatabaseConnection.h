#ifndef DATABASECONNECTION_H
#define DATABASECONNECTION_H

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QSqlDatabase;

// Closes the connection and takes its name out of Qt's registry, so that the
// name can be opened again (a restarted monitor, the next test).
struct DatabaseConnectionCloser
{
    void operator()(QSqlDatabase *pDatabase) const;
};

// One SQLite connection, owned by the object that opened it and used only on
// the thread that opened it.
using DatabaseConnection = std::unique_ptr<QSqlDatabase, DatabaseConnectionCloser>;

// Adds a "QSQLITE" connection under the name for the file (in the directory,
// or the working directory when the directory is empty), opens it, checks it
// (SQLite's quick check) and runs the create statements, which must be
// harmless when the tables exist. The file is created readable by its owner
// only, and an existing file is made so. Null when the file cannot be opened
// or is damaged or no usable database; pProblem then says why.
DatabaseConnection OpenDatabaseFile(const QString &connectionName, const QString &fileName,
    const QString &directory, const QStringList &createStatements, QString *pProblem = nullptr);

// Why nothing can be stored through the connection (a read-only file or
// folder, a full file system...); empty when a trial write succeeds. Nothing
// of the trial stays.
QString DatabaseWriteProblem(QSqlDatabase *pDatabase);

// Runs one prepared statement with its values bound in order.
bool ExecuteStatement(
    QSqlDatabase *pDatabase, const QString &statement, const QVariantList &values = QVariantList());
// Why the calling thread's last ExecuteStatement failed; empty after success.
QString LastStatementError();

// Runs the statements of one store as a single transaction: everything is
// committed or, when any step fails, nothing is.
bool RunInTransaction(QSqlDatabase *pDatabase, const std::function<bool()> &statements);

// A text to bind: a null QString would be stored as SQL NULL.
QString StoredText(const QString &text);

#endif // DATABASECONNECTION_H
