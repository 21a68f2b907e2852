#include "DatabaseConnection.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t OWNER_ONLY = S_IRUSR | S_IWUSR;

void SetProblem(QString *pProblem, const QString &problem)
{
    if (pProblem)
        *pProblem = problem;
}

// The databases hold the password hash and the mail settings: owner only.
// SQLite gives its journal the mode of the database file.
bool MakeOwnerOnly(const QString &path, QString *pProblem)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, OWNER_ONLY);
    if (fd < 0) {
        SetProblem(pProblem, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status = {};
    const bool bTight = ::fstat(fd, &status) == 0 && (status.st_mode & 077) == 0;
    const bool bMade = bTight || ::fchmod(fd, status.st_mode & OWNER_ONLY) == 0;
    ::close(fd);
    if (!bMade) {
        SetProblem(pProblem, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// Empty when SQLite finds the file sound; otherwise what it reports.
QString QuickCheckProblem(QSqlDatabase *pDatabase)
{
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")))
        return query.lastError().text();
    QStringList findings;
    while (query.next())
        findings << query.value(0).toString().split(u'\n', Qt::SkipEmptyParts);
    if (findings == QStringList { QStringLiteral("ok") })
        return QString();
    if (findings.isEmpty())
        return QStringLiteral("the quick check gave no answer");
    // The first few findings name the damage; the rest only repeat it.
    const qsizetype shown = qMin<qsizetype>(findings.size(), 4);
    return QStringLiteral("the file is damaged: ") + findings.mid(0, shown).join(QStringLiteral("; "))
        + (findings.size() > shown ? QStringLiteral("; ...") : QString());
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
    const QString &directory, const QStringList &createStatements, QString *pProblem)
{
    const QString path = directory.isEmpty() ? fileName : QDir(directory).filePath(fileName);
    if (!MakeOwnerOnly(path, pProblem))
        return nullptr;
    DatabaseConnection pDatabase(
        new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName)));
    pDatabase->setDatabaseName(path);
    if (!pDatabase->open()) {
        SetProblem(pProblem, pDatabase->lastError().text());
        return nullptr;
    }
    // SQLite opens lazily: a file that is no database only fails here. A
    // damaged table would otherwise read as empty, its settings as defaults.
    const QString damage = QuickCheckProblem(pDatabase.get());
    if (!damage.isEmpty()) {
        SetProblem(pProblem, damage);
        return nullptr;
    }
    for (const QString &statement : createStatements) {
        QSqlQuery query(*pDatabase);
        if (!query.exec(statement)) {
            SetProblem(pProblem, query.lastError().text());
            return nullptr;
        }
    }
    return pDatabase;
}

QString DatabaseWriteProblem(QSqlDatabase *pDatabase)
{
    if (!pDatabase)
        return QStringLiteral("no database");
    if (!pDatabase->transaction())
        return pDatabase->lastError().text();
    // A new table changes the schema page, so the journal must be written too.
    QSqlQuery query(*pDatabase);
    const bool bWritten = query.exec(QStringLiteral("CREATE TABLE OxWriteTrial (Item)"));
    const QString problem = bWritten ? QString() : query.lastError().text();
    query.finish();
    pDatabase->rollback();
    return problem;
}

thread_local QString t_lastStatementError;

bool ExecuteStatement(QSqlDatabase *pDatabase, const QString &statement, const QVariantList &values)
{
    t_lastStatementError.clear();
    if (!pDatabase) {
        t_lastStatementError = QStringLiteral("no database");
        return false;
    }
    QSqlQuery query(*pDatabase);
    if (!query.prepare(statement)) {
        t_lastStatementError = query.lastError().text();
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (query.exec())
        return true;
    t_lastStatementError = query.lastError().text();
    return false;
}

QString LastStatementError()
{
    return t_lastStatementError;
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
