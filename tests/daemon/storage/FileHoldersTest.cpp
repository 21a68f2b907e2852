// Who else holds a file, read from the kernel's table of file locks.

#include "FileHolders.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The database file of the table below, on device fe:00.
EventsFile::Identity File(ino_t inode)
{
    return { makedev(0xfe, 0x00), inode, true };
}

const QByteArray LOCKS = QByteArrayLiteral(
    "1: POSIX  ADVISORY  READ 5254 fe:00:10954205 128 128\n"
    "2: POSIX  ADVISORY  READ 5254 fe:00:10954202 1073741826 1073742335\n"
    "3: POSIX  ADVISORY  READ 77 fe:00:10954202 1073741826 1073742335\n"
    "3: -> POSIX  ADVISORY  WRITE 6001 fe:00:10954202 1073741826 1073742335\n"
    "4: OFDLCK ADVISORY  READ -1 fe:00:10954202 0 0\n"
    "5: POSIX  ADVISORY  READ 5300 fe:01:10954202 0 EOF\n"
    "6: FLOCK  ADVISORY  WRITE 5301 08:02:10954202 0 EOF\n"
    "garbage line\n");

TEST(FileHoldersTest, TheHoldersOfAFileAreTheOtherProcessesThatLockIt)
{
    const FileHolders holders(LOCKS, 77);
    // This process (77) is left out; a waiter and an open file description
    // count; the same inode on other devices does not.
    EXPECT_EQ(holders.Of(File(10954202)), (std::set<qint64> { -1, 5254, 6001 }));
    EXPECT_EQ(holders.Of(File(10954205)), (std::set<qint64> { 5254 }));
    EXPECT_TRUE(holders.Of(File(1)).empty());
    EXPECT_TRUE(holders.Of(EventsFile::Identity()).empty());
    EXPECT_TRUE(FileHolders(QByteArray(), 77).Of(File(10954202)).empty());
}

// Whether a file this process has open is still named: a descriptor is
// followed, never opened or closed.
TEST(FileHoldersTest, AnOpenFileIsNamedUntilItIsDeleted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("held")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const EventsFile::Identity identity = EventsFile::Identity::Of(file.fileName());
    EXPECT_TRUE(FileHolders::IsNamed(identity));
    ASSERT_TRUE(QFile::rename(file.fileName(), dir.filePath(QStringLiteral("moved"))));
    EXPECT_TRUE(FileHolders::IsNamed(identity));
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("moved"))));
    EXPECT_FALSE(FileHolders::IsNamed(identity));
    file.close();
    EXPECT_FALSE(FileHolders::IsNamed(identity));
}

} // namespace
