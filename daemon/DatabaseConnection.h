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
// or the working directory when the directory is empty), opens it and runs
// the create statements, which must be harmless when the tables exist. Null
// when the file cannot be opened or is no usable database.
DatabaseConnection OpenDatabaseFile(const QString &connectionName, const QString &fileName,
    const QString &directory, const QStringList &createStatements);

// Runs one prepared statement with its values bound in order.
bool ExecuteStatement(
    QSqlDatabase *pDatabase, const QString &statement, const QVariantList &values = QVariantList());

// Runs the statements of one store as a single transaction: everything is
// committed or, when any step fails, nothing is.
bool RunInTransaction(QSqlDatabase *pDatabase, const std::function<bool()> &statements);

// A text to bind: a null QString would be stored as SQL NULL.
QString StoredText(const QString &text);

#endif // DATABASECONNECTION_H
