// Opening the database files: their modes, the write-ahead log, a damaged
// file, a file that cannot be written.

#include "ConfigDatabase.h"
#include "DatabaseTestSupport.h"
#include "EventsDatabase.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777
                                                                      : mode_t(07777);
}

QString QueryValue(QSqlDatabase *pDatabase, const QString &statement)
{
    const QList<QVariantList> rows = SelectRows(pDatabase, statement);
    return rows.isEmpty() || rows[0].isEmpty() ? QString() : rows[0][0].toString();
}

// The umask for the life of the object.
class Umask
{
public:
    explicit Umask(mode_t mask)
        : previous(::umask(mask))
    {
    }
    ~Umask() { ::umask(previous); }

private:
    mode_t previous;
};

// Whether some lock of this process (or another) covers the bytes: an open
// file description lock conflicts with the process's own record locks,
// which SQLite uses. The descriptor stays open for the probe's life, since
// closing one would itself drop the process's locks on the file.
class LockProbe
{
public:
    explicit LockProbe(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~LockProbe()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool IsOpen() const { return fd >= 0; }
    bool IsLocked(off_t start, off_t length) const
    {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    }

private:
    int fd;
};

// Where SQLite locks: the shared range of the database file, which every
// connection in write-ahead-log mode holds while open, and the -shm's
// byte that tells whether any connection has the log open.
constexpr off_t SHARED_LOCK_START = 0x40000002;
constexpr off_t SHARED_LOCK_LENGTH = 510;
constexpr off_t SHM_OPEN_MARK = 128;

class DatabaseConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(tempDir.isValid()); }

    QString ConfigPath() const { return tempDir.filePath(CONFIG_DATABASE_FILE); }

    // A configuration database with a few rows, closed again.
    void MakeConfigDatabase()
    {
        DatabaseConnection pConfig
            = OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path());
        ASSERT_TRUE(pConfig);
        ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), 1, QStringLiteral("/usr/bin/notify %e")));
        // Enough rows that the table spans pages of its own.
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(ExecuteStatement(pConfig.get(),
                QStringLiteral("INSERT INTO SystemInfo (Item, Value) VALUES (?, ?)"),
                { QStringLiteral("Filler%1").arg(i), QString(40, QLatin1Char('f')) }));
    }

    // Byte changes on the closed file; false when the file is too short.
    bool Patch(qint64 offset, const QByteArray &bytes)
    {
        QFile file(ConfigPath());
        if (!file.open(QIODevice::ReadWrite) || file.size() < offset + bytes.size())
            return false;
        return file.seek(offset) && file.write(bytes) == bytes.size();
    }

    QTemporaryDir tempDir;
};

TEST_F(DatabaseConnectionTest, FilesAreReadableByTheirOwnerOnly)
{
    DatabaseConnection pEvents = OpenEventsDatabase(UniqueConnectionName("events-"), tempDir.path());
    DatabaseConnection pConfig = OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path());
    ASSERT_TRUE(pEvents && pConfig);
    EXPECT_EQ(ModeOf(tempDir.filePath(EVENTS_DATABASE_FILE)), 0600u);
    EXPECT_EQ(ModeOf(ConfigPath()), 0600u);
}

TEST_F(DatabaseConnectionTest, AnExistingFileIsTightenedAndKeepsItsData)
{
    MakeConfigDatabase();
    ASSERT_EQ(::chmod(QFile::encodeName(ConfigPath()).constData(), 0644), 0);

    DatabaseConnection pConfig = OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path());
    ASSERT_TRUE(pConfig);
    EXPECT_EQ(ModeOf(ConfigPath()), 0600u);
    int policy = 0;
    QString program;
    ReadNotifyPolicy(pConfig.get(), policy, program);
    EXPECT_EQ(policy, 1);
    EXPECT_EQ(program, QStringLiteral("/usr/bin/notify %e"));
}

// A database made before the write-ahead log (rollback journal, files of
// the umask's mode, maybe a loose -wal and -shm left by another program)
// switches on its first opening and keeps everything; the log's files are
// the owner's only.
TEST_F(DatabaseConnectionTest, AnOlderDatabaseSwitchesToTheWriteAheadLogAndKeepsItsRows)
{
    using Opener = DatabaseConnection (*)(const QString &, const QString &, QString *, QString *);
    const Opener openEvents = [](const QString &name, const QString &directory, QString *pProblem,
                                  QString *pJournalProblem) {
        DatabaseOpening opening;
        DatabaseConnection pDatabase = OpenEventsDatabase(name, directory, &opening);
        *pProblem = opening.problem;
        *pJournalProblem = opening.journalProblem;
        return pDatabase;
    };
    const struct
    {
        const char *pFile;
        Opener open;
        const char *pTable;
        const char *pColumns;
        const char *pValues; // two rows
        bool bStrayLogFiles;
    } rows[] = {
        { "Ox_Events.db", openEvents, "Events",
            "(Date, BoxSN, DriveManufacturer, DriveSN, Message)",
            "('a', 'b', 'c', 'd', 'e'), ('f', 'g', 'h', 'i', 'j')", false },
        { "Ox_Config.db", &OpenConfigDatabase, "SystemInfo", "(Item, Value)",
            "('x', 'y'), ('z', 'w')", false },
        { "Ox_Events.db", openEvents, "Events",
            "(Date, BoxSN, DriveManufacturer, DriveSN, Message)",
            "('a', 'b', 'c', 'd', 'e'), ('f', 'g', 'h', 'i', 'j')", true },
    };
    const Umask mask(022);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.pFile) + (row.bStrayLogFiles ? " with stray files" : ""));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QLatin1String(row.pFile));
        const QString table = QLatin1String(row.pTable);
        {
            DatabaseConnection pOld = OpenRawConnection(path);
            ASSERT_EQ(QueryValue(pOld.get(), QStringLiteral("PRAGMA journal_mode")), "delete");
            ASSERT_TRUE(ExecuteStatement(pOld.get(),
                QStringLiteral("CREATE TABLE %1 %2").arg(table, QLatin1String(row.pColumns))));
            ASSERT_TRUE(ExecuteStatement(pOld.get(),
                QStringLiteral("INSERT INTO %1 VALUES %2").arg(table, QLatin1String(row.pValues))));
        }
        ASSERT_EQ(ModeOf(path), 0644u);
        for (const char *pSuffix : { "-wal", "-shm" }) {
            if (!row.bStrayLogFiles)
                continue;
            QFile stray(path + QLatin1String(pSuffix));
            ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
            stray.write(QByteArray(64, '\0'));
            stray.close();
            ASSERT_EQ(ModeOf(stray.fileName()), 0644u);
        }

        QString problem;
        QString journalProblem = QStringLiteral("not set");
        DatabaseConnection pDatabase
            = row.open(UniqueConnectionName("switched-"), dir.path(), &problem, &journalProblem);
        ASSERT_TRUE(pDatabase) << problem.toStdString();
        EXPECT_TRUE(journalProblem.isEmpty()) << journalProblem.toStdString();
        EXPECT_EQ(QueryValue(pDatabase.get(), QStringLiteral("PRAGMA journal_mode")), "wal");
        // A recorded event must survive a power cut.
        EXPECT_EQ(QueryValue(pDatabase.get(), QStringLiteral("PRAGMA synchronous")), "2");
        EXPECT_EQ(
            QueryValue(pDatabase.get(), QStringLiteral("SELECT COUNT(*) FROM ") + table), "2");
        for (const char *pSuffix : { "", "-wal", "-shm" })
            EXPECT_EQ(ModeOf(path + QLatin1String(pSuffix)), 0600u) << pSuffix;
    }
}

// Closing any descriptor of a file drops every lock the process holds on it:
// a second connection's opening must not take the locks of the first, or
// another program could check the log into the file, and delete it, under
// the first connection's feet.
TEST_F(DatabaseConnectionTest, OpeningTheFileAgainKeepsTheLocksOfTheConnectionsOpen)
{
    const QString path = tempDir.filePath(EVENTS_DATABASE_FILE);
    DatabaseConnection pFirst = OpenEventsDatabase(UniqueConnectionName("first-"), tempDir.path());
    ASSERT_TRUE(pFirst);
    const LockProbe database(path);
    const LockProbe shm(path + QLatin1String("-shm"));
    ASSERT_TRUE(database.IsOpen() && shm.IsOpen());
    ASSERT_TRUE(database.IsLocked(SHARED_LOCK_START, SHARED_LOCK_LENGTH));
    ASSERT_TRUE(shm.IsLocked(SHM_OPEN_MARK, 1));

    DatabaseConnection pSecond
        = OpenEventsDatabase(UniqueConnectionName("second-"), tempDir.path());
    ASSERT_TRUE(pSecond);
    EXPECT_TRUE(database.IsLocked(SHARED_LOCK_START, SHARED_LOCK_LENGTH));
    EXPECT_TRUE(shm.IsLocked(SHM_OPEN_MARK, 1));
    pSecond.reset();
    pFirst.reset();
}

TEST_F(DatabaseConnectionTest, DamagedTablePagesAreFoundAndNamed)
{
    MakeConfigDatabase();
    // Page 1 holds the schema; the table pages behind it are overwritten.
    QFile file(ConfigPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 size = file.size();
    file.close();
    ASSERT_GT(size, 3 * 4096);
    ASSERT_TRUE(Patch(4096, QByteArray(int(size - 4096), '\x5a')));

    QString problem;
    EXPECT_FALSE(
        OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path(), &problem));
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_TRUE(problem.contains(QLatin1String("damaged"))
        || problem.contains(QLatin1String("malformed")))
        << problem.toStdString();
}

TEST_F(DatabaseConnectionTest, AFileThatIsNoDatabaseSaysWhy)
{
    QFile file(ConfigPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    QString problem;
    EXPECT_FALSE(OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path(), &problem));
    EXPECT_TRUE(problem.contains(QLatin1String("not a database"))) << problem.toStdString();
}

TEST_F(DatabaseConnectionTest, AFileThatCannotBeWrittenIsToldAndItsStoresFail)
{
    MakeConfigDatabase();
    {
        DatabaseConnection pConfig
            = OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path());
        ASSERT_TRUE(pConfig);
        EXPECT_TRUE(DatabaseWriteProblem(pConfig.get()).isEmpty());
        // The trial leaves nothing behind.
        EXPECT_TRUE(SelectRows(pConfig.get(),
            QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'OxWrite%'"))
                        .isEmpty());
    }
    // A write version above 2 in the header makes SQLite open the file read
    // only, as a read-only file would for any user but root.
    ASSERT_TRUE(Patch(18, QByteArray(1, '\x03')));

    DatabaseConnection pConfig = OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path());
    ASSERT_TRUE(pConfig);
    const QString problem = DatabaseWriteProblem(pConfig.get());
    EXPECT_TRUE(problem.contains(QLatin1String("readonly"))) << problem.toStdString();
    EXPECT_FALSE(StoreNotifyPolicy(pConfig.get(), 2, QString()));
}

} // namespace
