/*
 * Tests LinuxDiskBackend on a 1 MiB patterned file in a temporary folder. It covers unaligned
 * writes and reads that must not disturb neighbouring bytes, short reads at end of file, and
 * refusal to open missing, folder or empty paths or to work while closed. When run as root, it
 * also checks the direct aligned path over a loop block device. CheckUnalignedRoundTrip is shared
 * by the file and loop-device tests. It hands back the contents the file should have, which each
 * test compares with the file after closing the backend.
 */
#include "LinuxDiskBackend.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Byte i is (i*7 + i/512) & 0xFF, so data shifted by a byte or by a 512-byte sector no longer
// matches; byte 0 is 0x00, byte 1 is 0x07 and byte 512 is 0x01.
QByteArray Pattern(int iSize)
{
    QByteArray bytes(iSize, Qt::Uninitialized);
    for (int i = 0; i < iSize; ++i)
        bytes[i] = char((i * 7 + i / 512) & 0xFF);
    return bytes;
}

// True only when the file opened and every byte was written.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives an empty array when the file cannot be opened.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes 512 bytes at the unaligned command-sector offset and reads them back,
// then checks that nothing around them changed.
void CheckUnalignedRoundTrip(
    LinuxDiskBackend &backend, const QByteArray &before, QByteArray &expected)
{
    // 0x241FF is one byte before 0x24200, the start of 512-byte sector 289. The write therefore
    // spans two sectors: 1 byte in sector 288 and 511 in sector 289.
    const qint64 qiOffset = 0x241FF;
    const QByteArray sector = QByteArray(512, '\xA5');
    ASSERT_EQ(backend.Seek(qiOffset), qiOffset);
    ASSERT_EQ(backend.Write(sector.constData(), 512), 512);

    QByteArray readBack(512, '\0');
    ASSERT_EQ(backend.Seek(qiOffset), qiOffset);
    ASSERT_EQ(backend.Read(readBack.data(), 512), 512);
    EXPECT_EQ(readBack, sector);

    // Handed back so the caller can compare the whole file after closing.
    expected = before;
    expected.replace(int(qiOffset), 512, sector);
    // The 1030 bytes are 3 before the written range, its 512 bytes and 515 after, reaching into
    // the sectors on both sides.
    QByteArray around(1030, '\0');
    ASSERT_EQ(backend.Seek(qiOffset - 3), qiOffset - 3);
    ASSERT_EQ(backend.Read(around.data(), 1030), 1030);
    EXPECT_EQ(around, expected.mid(int(qiOffset) - 3, 1030));
}

} // namespace

class LinuxDiskBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("disk.img"));
        // 1 << 20 is 1 MiB, well past the offsets used by the round trip.
        m_contents = Pattern(1 << 20);
        ASSERT_TRUE(WriteFile(m_path, m_contents));
    }

    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_contents;
};

// A regular file is not opened in direct mode, and after Close the file holds exactly the expected
// bytes.
TEST_F(LinuxDiskBackendTest, RegularFileIsReadAndWrittenPlainly)
{
    LinuxDiskBackend backend;
    ASSERT_TRUE(backend.Open(m_path));
    EXPECT_FALSE(backend.IsDirect());
    QByteArray expected;
    CheckUnalignedRoundTrip(backend, m_contents, expected);
    backend.Close();
    EXPECT_FALSE(backend.IsOpen());
    EXPECT_EQ(ReadFile(m_path), expected);
}

TEST_F(LinuxDiskBackendTest, EndOfFileGivesZeroBytes)
{
    LinuxDiskBackend backend;
    ASSERT_TRUE(backend.Open(m_path));
    char buffer[512];
    // 100 bytes before the end, the first read returns only those 100 and the second returns 0; a
    // negative seek is refused with -1.
    ASSERT_EQ(backend.Seek(m_contents.size() - 100), m_contents.size() - 100);
    EXPECT_EQ(backend.Read(buffer, 512), 100);
    EXPECT_EQ(backend.Read(buffer, 512), 0);
    EXPECT_EQ(backend.Seek(-1), -1);
}

// Open never creates a file and refuses a folder or an empty path. A backend that never opened
// returns -1 from Seek, Read and Write.
TEST_F(LinuxDiskBackendTest, NeverCreatesAndRefusesClosedUse)
{
    LinuxDiskBackend backend;
    const QString missing = m_dir.filePath(QStringLiteral("missing.img"));
    EXPECT_FALSE(backend.Open(missing));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(backend.Open(m_dir.path())); // a folder is no disk
    EXPECT_FALSE(backend.Open(QString()));
    char buffer[4];
    EXPECT_EQ(backend.Seek(0), -1);
    EXPECT_EQ(backend.Read(buffer, 4), -1);
    EXPECT_EQ(backend.Write(buffer, 4), -1);
}

// The O_DIRECT path needs a real block device: a loop device over a file.
TEST_F(LinuxDiskBackendTest, LoopBlockDeviceUsesDirectAlignedTransfers)
{
    // Attaching a loop device needs root, so the test skips for other users.
    if (geteuid() != 0) {
        GTEST_SKIP() << "not running as root: no loop device for the O_DIRECT path";
    }

    // --find --show picks a free loop device and prints its path.
    QProcess attach;
    attach.start(
        QStringLiteral("losetup"), { QStringLiteral("--find"), QStringLiteral("--show"), m_path });
    if (!attach.waitForFinished(10000) || attach.exitStatus() != QProcess::NormalExit
        || attach.exitCode() != 0) {
        GTEST_SKIP() << "losetup could not attach a loop device: "
                     << attach.readAllStandardError().trimmed().toStdString();
    }
    const QString device = QString::fromLocal8Bit(attach.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(device.startsWith(QStringLiteral("/dev/loop"))) << device.toStdString();

    QByteArray expected;
    {
        LinuxDiskBackend backend;
        // Opened in its own block so the backend is closed before the device is detached.
        const bool bOpened = backend.Open(device);
        if (bOpened) {
            EXPECT_TRUE(backend.IsDirect());
            EXPECT_EQ(backend.GetSectorSize() % 512, 0);
            CheckUnalignedRoundTrip(backend, m_contents, expected);
        }
        // Closed even when Open failed, before detaching below.
        backend.Close();
        EXPECT_TRUE(bOpened) << "could not open " << device.toStdString();
    }

    QProcess detach;
    detach.start(QStringLiteral("losetup"), { QStringLiteral("-d"), device });
    detach.waitForFinished(10000);
    // expected is filled only when the round trip ran, so the file is checked only then.
    if (!expected.isEmpty()) {
        EXPECT_EQ(ReadFile(m_path), expected);
    }
}
