#ifndef DATABASETESTSUPPORT_H
#define DATABASETESTSUPPORT_H

#include "DatabaseConnection.h"
#include "OxClock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>

// A clock that stands still at a time the test sets.
class FixedClock : public OxClock
{
public:
    explicit FixedClock(const QDateTime &time)
        : currentTime(time)
    {
        OxClock::Install(this);
    }
    ~FixedClock() override { OxClock::Install(nullptr); }

    QDateTime currentTime;

protected:
    QDateTime DoCurrentDateTime() override { return currentTime; }
    void DoSleep(int) override { }
};

// Connection names of their own, so tests never take over each other's.
inline QString UniqueConnectionName(const char *pPrefix)
{
    static std::atomic<int> counter { 0 };
    return QString::fromLatin1(pPrefix) + QString::number(++counter);
}

// A second, independent connection to a database file, for looking at the
// raw rows and for sabotage.
inline DatabaseConnection OpenRawConnection(const QString &filePath)
{
    DatabaseConnection pDatabase(new QSqlDatabase(
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), UniqueConnectionName("raw-"))));
    pDatabase->setDatabaseName(filePath);
    pDatabase->open();
    return pDatabase;
}

// A connection of its own that holds a read open on a database file (a
// backup, a sqlite3 session inside a transaction) until End: no checkpoint
// copies what came after its snapshot into the file, nor empties the -wal.
class HeldRead
{
public:
    explicit HeldRead(const QString &filePath)
        : pReader(OpenRawConnection(filePath))
        , reading(*pReader)
    {
        bHolding = ExecuteStatement(pReader.get(), QStringLiteral("BEGIN"))
            && reading.exec(QStringLiteral("SELECT * FROM Events")) && reading.next();
    }

    bool IsHolding() const { return bHolding; }
    // Ends the read and closes the connection; true when the read ended.
    bool End()
    {
        reading.finish();
        const bool bEnded = ExecuteStatement(pReader.get(), QStringLiteral("COMMIT"));
        reading = QSqlQuery();
        pReader.reset();
        return bEnded;
    }

private:
    DatabaseConnection pReader;
    QSqlQuery reading;
    bool bHolding = false;
};

// The rows an executed query gives, each as a list of column values.
inline QList<QVariantList> QueryRows(QSqlQuery &query)
{
    QList<QVariantList> rows;
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(query.value(i));
        rows.append(row);
    }
    return rows;
}

// Every row of a query as a list of column values.
inline QList<QVariantList> SelectRows(QSqlDatabase *pDatabase, const QString &statement)
{
    QSqlQuery query(*pDatabase);
    if (!query.exec(statement))
        ADD_FAILURE() << "query failed: " << statement.toStdString();
    return QueryRows(query);
}

// Every row of a query on a database file, through a read-only connection
// of its own, opened and closed again: it never creates the file. Empty
// when there is no file or the query fails (a file being made, say), so
// that a test can wait on it.
inline QList<QVariantList> SelectFileRows(const QString &filePath, const QString &statement)
{
    QList<QVariantList> rows;
    if (!QFileInfo::exists(filePath))
        return rows;
    DatabaseConnection pDatabase(new QSqlDatabase(
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), UniqueConnectionName("read-"))));
    pDatabase->setDatabaseName(filePath);
    pDatabase->setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!pDatabase->open())
        return rows;
    QSqlQuery query(*pDatabase);
    if (!query.exec(statement))
        return rows;
    return QueryRows(query);
}

// What SQLite's integrity check finds in the file: "ok" alone when sound.
inline QStringList IntegrityCheck(const QString &filePath)
{
    QStringList findings;
    for (const QVariantList &row :
        SelectFileRows(filePath, QStringLiteral("PRAGMA integrity_check")))
        findings << row[0].toString();
    return findings;
}

// A database made at the path by the statements, with those after the
// first checkpoint only in its -wal when bInWal. Made beside it under
// another name, which goes.
inline void MakeDatabase(const QString &path, const QStringList &statements, bool bInWal)
{
    const QString source = path + QStringLiteral(".made");
    DatabaseConnection pDatabase = OpenRawConnection(source);
    const auto run
        = [&](const QString &statement) { return ExecuteStatement(pDatabase.get(), statement); };
    const QString checkpoint = QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(run(QStringLiteral("PRAGMA journal_mode = WAL")));
    ASSERT_TRUE(run(statements.first()) && run(checkpoint));
    for (const QString &statement : statements.mid(1))
        ASSERT_TRUE(run(statement)) << statement.toStdString();
    ASSERT_TRUE(bInWal || run(checkpoint));
    ASSERT_TRUE(QFile::copy(source, path));
    ASSERT_TRUE(
        !bInWal || QFile::copy(source + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
    pDatabase.reset();
    ASSERT_TRUE(QFile::remove(source));
}

// The events the system log lines say were lost: each named one, and each
// counted in a line that names none.
inline int CountToldLost(const QStringList &lines)
{
    static const QRegularExpression counted(
        QStringLiteral("Could not record (\\d+) more events? in .*(?:it is|they are) lost"));
    int iLost = 0;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Could not record an event"))
            && line.contains(QLatin1String("(it is lost)")))
            ++iLost;
        const QRegularExpressionMatch match = counted.match(line);
        if (match.hasMatch())
            iLost += match.captured(1).toInt();
    }
    return iLost;
}

#endif // DATABASETESTSUPPORT_H
