// A look at the events file's header that fails (a disk's read error) says
// nothing of what the file holds: the file is neither set aside nor made
// anew, and its rows go on into it.

#include "EventsConnectionFixture.h"
#include "FailingHeaderReads.h"
#include "SqliteShell.h"

#include <cerrno>

namespace {

class EventsFileReadErrorTest : public EventsConnectionFixture
{
protected:
    // The file is the one it was, nothing was set aside, nothing told of a
    // file that is no database.
    void ExpectTheFileKept(const char *pMessages)
    {
        EXPECT_EQ(Text(Messages(Path())), pMessages);
        EXPECT_TRUE(KeptFiles().isEmpty()) << Text(KeptFiles());
        EXPECT_TRUE(Reports(QStringLiteral("is no database")).isEmpty()) << Text(reports);
        EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
    }
};

// As rows are written: the look before each write fails.
TEST_F(EventsFileReadErrorTest, AFailedReadBeforeAWriteKeepsTheFile)
{
    Record(pMain.get(), "before");
    {
        FailingHeaderReads failing(FileIdentity::Of(Path()), EIO);
        Record(pMain.get(), "during");
        pMonitor->Maintain();
        Record(pMonitor.get(), "during too");
        ASSERT_GT(failing.Count(), 0);
    }
    Record(pMain.get(), "after");
    ExpectTheFileKept("before|during|during too|after");
}

// As a connection opens the file, read through another connection's
// descriptor.
TEST_F(EventsFileReadErrorTest, AFailedReadAtOpeningKeepsTheFile)
{
    Record(pMain.get(), "before");
    pMain.reset();
    {
        FailingHeaderReads failing(FileIdentity::Of(Path()), EIO);
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        ASSERT_NE(pMain, nullptr);
        ASSERT_GT(failing.Count(), 0);
        Record(pMain.get(), "during");
    }
    Record(pMonitor.get(), "after");
    ExpectTheFileKept("before|during|after");
}

// The look that fails never falls back to a descriptor of its own while
// SQLite has the file open: closing it would drop the lock by which SQLite
// keeps another program from deleting the -wal and -shm still in use as
// that program lets go of the file.
TEST_F(EventsFileReadErrorTest, AFailedReadLeavesSQLitesLockOnTheFile)
{
    Record(pMain.get(), "before");
    {
        FailingHeaderReads failing(FileIdentity::Of(Path()), EIO);
        Record(pMain.get(), "during");
        ASSERT_GT(failing.Count(), 0);
    }
    SqliteShell shell(Path());
    ASSERT_TRUE(shell.IsRunning());
    EXPECT_EQ(Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;"))), "2");
    ASSERT_TRUE(shell.Quit());
    EXPECT_TRUE(LogFilesAreTheConnections());
    Record(pMonitor.get(), "after");
    EXPECT_TRUE(Reports(QStringLiteral("lost its name while open")).isEmpty()) << Text(reports);
    ExpectTheFileKept("before|during|after");
}

} // namespace
