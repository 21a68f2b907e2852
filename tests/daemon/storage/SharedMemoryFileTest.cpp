// A database's -shm on btrfs, made ready before SQLite opens the database:
// one that takes its writes in place, made anew where none is or where one
// no connection uses is not; one in use (by this process or another
// program) left as it is. Elsewhere nothing is made.

#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"
#include "LoopDisk.h"
#include "SmallDisk.h"
#include "SqliteShell.h"

#include "FileIdentity.h"
#include "SharedMemoryFile.h"
#include "SystemEventLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace DaemonTest;

namespace {

// Whether the file takes its writes in place, as lsattr shows a C.
bool IsMarked(const QString &path)
{
    const int iFile = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    int iFlags = 0;
    const bool bMarked
        = iFile >= 0 && ::ioctl(iFile, FS_IOC_GETFLAGS, &iFlags) == 0 && (iFlags & FS_NOCOW_FL);
    if (iFile >= 0)
        ::close(iFile);
    return bMarked;
}

bool Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Who has the -shm before the database is opened.
enum class Before { Nothing, Marked, LeftUnmarked, UsedByAnotherProgram, UsedByThisProcess };

struct ShmCase
{
    const char *name;
    Before before;
    bool bMadeAnew; // a new, marked, empty file has the name afterwards
    bool bToldNotMarked;
};

void PrintTo(const ShmCase &shmCase, std::ostream *pOut)
{
    *pOut << shmCase.name;
}

class SharedMemoryFileTest : public ::testing::TestWithParam<ShmCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        strFolder = tempDir.filePath(QStringLiteral("btrfs"));
        ASSERT_TRUE(QDir().mkpath(strFolder));
        pDisk = std::make_unique<LoopDisk>(strFolder, QStringLiteral("btrfs"), 128);
        if (!pDisk->IsMounted())
            GTEST_SKIP() << "cannot mount a btrfs disk: " << pDisk->Refusal().toStdString();
        SystemEventLog::SetSink(
            [this](const QString &text, SystemEventLog::MessageType, int, uint) { told << text; });
    }

    void TearDown() override { SystemEventLog::SetSink(nullptr); }

    QString Path() const { return QDir(strFolder).filePath(QStringLiteral("test.db")); }

    QTemporaryDir tempDir;
    QString strFolder;
    std::unique_ptr<LoopDisk> pDisk;
    QStringList told;
};

TEST_P(SharedMemoryFileTest, ReadiesTheShmBeforeSQLiteOpensTheDatabase)
{
    const ShmCase &shmCase = GetParam();
    const QString shm = Path() + QStringLiteral("-shm");
    MakeDatabase(Path(), { QStringLiteral("CREATE TABLE t (x)") }, true);
    ASSERT_FALSE(QFile::exists(shm));
    std::unique_ptr<SqliteShell> pShell;
    DatabaseConnection pOwn;
    switch (shmCase.before) {
    case Before::Nothing:
        break;
    case Before::Marked:
        // Made ready before, by another opening.
        SharedMemoryFile(Path()).Prepare();
        ASSERT_TRUE(IsMarked(shm));
        told.clear();
        break;
    case Before::LeftUnmarked:
        // As a daemon killed, or one of an earlier build, leaves it.
        ASSERT_TRUE(Write(shm, QByteArray(32768, 's')));
        break;
    case Before::UsedByAnotherProgram:
        pShell = std::make_unique<SqliteShell>(Path());
        ASSERT_EQ(Text(pShell->Run(QStringLiteral("SELECT count(*) FROM t;"))), "0");
        break;
    case Before::UsedByThisProcess:
        pOwn = OpenRawConnection(Path());
        ASSERT_EQ(SelectRows(pOwn.get(), QStringLiteral("SELECT count(*) FROM t")).size(), 1);
        break;
    }
    const FileIdentity before = FileIdentity::Of(shm);

    SharedMemoryFile(Path()).Prepare();

    const FileIdentity after = FileIdentity::Of(shm);
    ASSERT_TRUE(after.bValid);
    EXPECT_EQ(after != before, shmCase.bMadeAnew);
    EXPECT_EQ(IsMarked(shm), shmCase.bMadeAnew || shmCase.before == Before::Marked);
    if (shmCase.bMadeAnew) {
        EXPECT_EQ(after.iBytes, 0);
    }
    EXPECT_EQ(told.filter(QStringLiteral("could not be made to take its writes in place")).size(),
        shmCase.bToldNotMarked ? 1 : 0)
        << Text(told);
    EXPECT_EQ(
        told.filter(QStringLiteral("take their writes in place")).size(), shmCase.bMadeAnew ? 1 : 0)
        << Text(told);

    // SQLite takes the file as it is, and it keeps its mark as SQLite sizes
    // it.
    DatabaseConnection pReader = OpenRawConnection(Path());
    EXPECT_EQ(SelectRows(pReader.get(), QStringLiteral("SELECT count(*) FROM t")).size(), 1);
    if (shmCase.bMadeAnew) {
        EXPECT_EQ(FileIdentity::Of(shm), after);
        EXPECT_TRUE(IsMarked(shm));
        EXPECT_GE(QFileInfo(shm).size(), 32768);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedMemoryFileTest,
    ::testing::Values(ShmCase { "Nothing", Before::Nothing, true, false },
        ShmCase { "Marked", Before::Marked, false, false },
        ShmCase { "LeftUnmarked", Before::LeftUnmarked, true, false },
        ShmCase { "UsedByAnotherProgram", Before::UsedByAnotherProgram, false, true },
        ShmCase { "UsedByThisProcess", Before::UsedByThisProcess, false, false }),
    [](const ::testing::TestParamInfo<ShmCase> &info) { return info.param.name; });

// On any other file system nothing is made: SQLite makes the -shm itself.
TEST(SharedMemoryFileElsewhereTest, MakesNothingOffBtrfs)
{
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    const SmallDisk disk(tempDir.path(), "1m");
    if (!disk.IsMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.Refusal();
    const QString path = tempDir.filePath(QStringLiteral("test.db"));
    SharedMemoryFile(path).Prepare();
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-shm")));
}

} // namespace
