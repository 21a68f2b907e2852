/*
 * Opens SQLite connections through Qt's SQL module and runs statements on them. OpenDatabaseFile
 * registers a named connection, opens it and runs its create statements, then hands back a
 * unique_ptr whose closer closes the handle and frees the name in Qt's registry. ExecuteStatement
 * prepares and binds values by position. RunInTransaction wraps a callback in begin and commit,
 * rolling back on any failure.
 */
#include "DatabaseConnection.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

void DatabaseConnectionCloser::operator()(QSqlDatabase *pDatabase) const
{
    if (!pDatabase)
        return;
    const QString name = pDatabase->connectionName();
    // A handle whose name was taken over by a newer connection is invalid;
    // removing the name would then close the newer one.
    const bool bStillRegistered = pDatabase->isValid();
    // The handle is deleted before the name is removed, so that no copy of it is still alive when
    // the registry drops the connection.
    pDatabase->close();
    delete pDatabase;
    if (bStillRegistered)
        QSqlDatabase::removeDatabase(name);
}

DatabaseConnection OpenDatabaseFile(const QString &connectionName, const QString &fileName,
    const QString &directory, const QStringList &createStatements)
{
    // addDatabase replaces any connection already registered under this name, and that is what
    // leaves an older handle invalid for the closer.
    DatabaseConnection pDatabase(
        new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName)));
    pDatabase->setDatabaseName(directory.isEmpty() ? fileName : QDir(directory).filePath(fileName));
    // Returning null destroys the unique_ptr, so the closer still runs and the name is freed for
    // the next try.
    if (!pDatabase->open())
        return nullptr;
    // SQLite opens lazily: a file that is no database only fails here.
    for (const QString &statement : createStatements) {
        if (!ExecuteStatement(pDatabase.get(), statement))
            return nullptr;
    }
    return pDatabase;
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

bool RunInTransaction(QSqlDatabase *pDatabase, const std::function<bool()> &statements)
{
    if (!pDatabase || !pDatabase->transaction())
        return false;
    // commit is tried only when the callback succeeded, and a refused commit is rolled back like a
    // failed step.
    if (statements() && pDatabase->commit())
        return true;
    pDatabase->rollback();
    return false;
}

QString StoredText(const QString &text)
{
    // A null QString becomes an empty literal; an empty but non-null text passes unchanged.
    return text.isNull() ? QStringLiteral("") : text;
}
