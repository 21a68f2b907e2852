// Opening the database files: their modes, a damaged file, a file that
// cannot be written.

#include "ConfigDatabase.h"
#include "DatabaseTestSupport.h"
#include "EventsDatabase.h"

#include <QFile>

#include <sys/stat.h>

namespace {

mode_t ModeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777
                                                                      : mode_t(07777);
}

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
