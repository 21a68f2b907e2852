/*
 * Checks how RawDiskDevice turns a drive number into a device path, with and without an
 * OXDAEMON_DEVICES pattern. It also checks how the open state, the file handle and the status gate
 * Seek, Read and Write. The file tests write a real 4096-byte image into a temporary directory and
 * point the pattern at it, so Open, Reopen and the transfers run against an ordinary file.
 */
#include "RawDiskDevice.h"
#include "HwTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(RawDiskDeviceTest, KernelDiskNames)
{
    // With the variable given an empty value, names follow the /dev/sd letters. Numbers 0 to 25
    // take one letter and later numbers take two: 52 is 26 + 26, which gives first letter b and
    // second letter a, so /dev/sdba. Number 677 is expected to give an empty name.
    ScopedEnv env("OXDAEMON_DEVICES", QByteArray());
    RawDiskDevice device;
    const struct
    {
        uint n;
        const char *name;
    } cases[] = { { 0, "/dev/sda" }, { 1, "/dev/sdb" }, { 25, "/dev/sdz" }, { 26, "/dev/sdaa" },
        { 51, "/dev/sdaz" }, { 52, "/dev/sdba" }, { 675, "/dev/sdyz" }, { 676, "/dev/sdza" },
        { 677, "" } };
    for (const auto &c : cases)
        EXPECT_EQ(device.GetDeviceName(c.n), QString::fromLatin1(c.name)) << c.n;
}

TEST(RawDiskDeviceTest, DevicePatterns)
{
    RawDiskDevice device;
    {
        ScopedEnv env("OXDAEMON_DEVICES", "/tmp/disk%1.img");
        EXPECT_EQ(device.GetDeviceName(7), QStringLiteral("/tmp/disk7.img"));
        // Number 677 still yields an empty name when a pattern is set.
        EXPECT_EQ(device.GetDeviceName(677), QString());
    }
    {
        ScopedEnv env("OXDAEMON_DEVICES", "emu:/var/tmp/boxes");
        // An emu: prefix names a directory and the device becomes box<n>.img inside it; a trailing
        // slash, as in the next case, is not doubled.
        EXPECT_EQ(device.GetDeviceName(3), QStringLiteral("emu:/var/tmp/boxes/box3.img"));
    }
    {
        ScopedEnv env("OXDAEMON_DEVICES", "emu:/var/tmp/boxes/");
        EXPECT_EQ(device.GetDeviceName(12), QStringLiteral("emu:/var/tmp/boxes/box12.img"));
    }
}

class RawDiskDeviceFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("disk3.img")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is constructed after the directory and destroyed before it; each
    // test then sets its real pattern with qputenv.
    ScopedEnv m_env { "OXDAEMON_DEVICES", QByteArray() };
};

TEST_F(RawDiskDeviceFileTest, OpenReleasesTheHandleAndTransfersNeedReopen)
{
    qputenv("OXDAEMON_DEVICES", m_dir.filePath(QStringLiteral("disk%1.img")).toUtf8());
    RawDiskDevice device;
    char buffer[16] = {};
    // Never opened: refused at the guard.
    EXPECT_EQ(device.Seek(0), -1);
    EXPECT_EQ(device.Read(buffer, 16), -1);
    EXPECT_EQ(device.Write(buffer, 16), -1);

    ASSERT_TRUE(device.Open(3));
    EXPECT_EQ(device.GetStatus(), DEVICE_VALID);
    EXPECT_EQ(device.GetDriveNumber(), 3);
    // Open checks the file and leaves the status valid, but it does not keep the handle, so a
    // Reopen must come before any transfer.
    EXPECT_FALSE(device.IsHandleOpen());
    EXPECT_EQ(device.Read(buffer, 16), -1); // the handle was released

    ASSERT_TRUE(device.Reopen());
    EXPECT_EQ(device.Seek(100), 100);
    EXPECT_EQ(device.Read(buffer, 16), 16);
    EXPECT_EQ(buffer[0], 'x');
    device.ReleaseHandle();
    EXPECT_EQ(device.GetStatus(), DEVICE_VALID);

    device.Close();
    EXPECT_EQ(device.GetStatus(), DEVICE_CLOSED);
    EXPECT_EQ(device.Seek(0), -1);
}

TEST_F(RawDiskDeviceFileTest, FailedOpensLeaveStatusZeroAndCreateNothing)
{
    qputenv("OXDAEMON_DEVICES", m_dir.filePath(QStringLiteral("disk%1.img")).toUtf8());
    RawDiskDevice device;
    // There is no disk4.img, so the open fails, and it must not create the file as a side effect.
    EXPECT_FALSE(device.Open(4));
    EXPECT_EQ(device.GetStatus(), DEVICE_NOT_OPEN);
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("disk4.img"))));
    EXPECT_FALSE(device.Open(677));
    EXPECT_EQ(device.GetStatus(), DEVICE_NOT_OPEN);
    EXPECT_FALSE(device.Open(-1));
}

TEST_F(RawDiskDeviceFileTest, StatusOtherThanValidRefusesTransfers)
{
    qputenv("OXDAEMON_DEVICES", m_dir.filePath(QStringLiteral("disk%1.img")).toUtf8());
    RawDiskDevice device;
    ASSERT_TRUE(device.Open(3));
    ASSERT_TRUE(device.Reopen());
    device.SetStatus(DEVICE_FAILED);
    char buffer[4];
    EXPECT_EQ(device.Seek(0), -1);
    EXPECT_EQ(device.Read(buffer, 4), -1);
    // Only a new open leaves the failed state.
    ASSERT_TRUE(device.Open(3));
    EXPECT_EQ(device.GetStatus(), DEVICE_VALID);
}
