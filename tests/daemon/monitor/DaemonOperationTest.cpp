// The daemon's own operations, called directly: options, the device list,
// the snapshot and the firmware service.

#include "DaemonTestSupport.h"

#include "EmulatedStateFile.h"
#include "SystemEventLog.h"

#include "HardwareInterface.h"
#include "OxBlob.h"
#include "OxBox.h"
#include "OxMonitor.h"
#include "OxObjectFactory.h"
#include "OxPhysDrive.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <unistd.h>

using namespace DaemonTest;

namespace {

// ---- options ----------------------------------------------------------------------------

struct OptionRow
{
    QStringList words;
    unsigned uiDevices;
    int iPollingTime; // what the monitor gets: 0 keeps its default
    int iSkipCycles; // below 0 keeps the default
    bool bDebug;
    bool bHLBA;
};

// Each row runs a fresh daemon over its words. The expected values show that unknown or miscased
// words are ignored, that a value word is itself read as an option, and that a repeated option
// keeps its last value.
TEST(DaemonOptionsTest, WordsAreReadInTurnAndLaterOnesWin)
{
    // Worked rows: "-polling-time 500 -polling-time 700" ends at 700. "-num-devices-to-scan 280"
    // is taken, but 281 leaves the default 30. A non-numeric value such as "zero" or "many"
    // becomes 0 rather than keeping the default.
    const OptionRow rows[] = {
        { {}, 30, 0, -1, false, false },
        { { "-polling-time", "500" }, 30, 500, -1, false, false },
        { { "-polling-time", "0" }, 30, 0, -1, false, false },
        { { "-polling-time", "-5" }, 30, -5, -1, false, false },
        { { "-num-skip-cycles", "0" }, 30, 0, 0, false, false },
        { { "-num-skip-cycles", "-1" }, 30, 0, -1, false, false },
        { { "-num-skip-cycles", "many" }, 30, 0, 0, false, false },
        { { "-num-devices-to-scan", "281" }, 30, 0, -1, false, false },
        { { "-num-devices-to-scan", "280" }, 280, 0, -1, false, false },
        { { "-num-devices-to-scan", "zero" }, 0, 0, -1, false, false },
        { { "-show-debug", "-polling-time", "500" }, 30, 500, -1, true, false },
        // The value word is examined too: it sets the flag, not the time.
        { { "-polling-time", "-show-debug" }, 30, 0, -1, true, false },
        { { "-polling-time", "500", "-polling-time", "700" }, 30, 700, -1, false, false },
        // A value option as the last word has no value.
        { { "-use-HLBA", "-num-skip-cycles" }, 30, 0, -1, false, true },
        // Compared exactly.
        { { "-Show-Debug", "-mode", "1", "-full-close" }, 30, 0, -1, false, false },
    };
    for (const OptionRow &row : rows) {
        SCOPED_TRACE(row.words.join(QLatin1Char(' ')).toStdString());
        // The show-debug flag lives on HardwareInterface, not on the daemon, so it is cleared
        // before each row; otherwise a previous row's -show-debug would leak into this one.
        HardwareInterface::SetShowDebug(false);
        // A new daemon per row, so no option set by an earlier row can carry over.
        OxDaemon daemon;
        daemon.ReadOptions(row.words);
        EXPECT_EQ(daemon.GetNumDevicesToScan(), row.uiDevices);
        EXPECT_EQ(daemon.GetOptionPollingTime(), row.iPollingTime);
        EXPECT_EQ(daemon.GetOptionNumSkipCycles(), row.iSkipCycles);
        EXPECT_EQ(HardwareInterface::IsShowDebug(), row.bDebug);
        EXPECT_EQ(daemon.GetUseHLBA(), row.bHLBA);
    }
    // Cleared again so tests that run later do not start with debug output on.
    HardwareInterface::SetShowDebug(false);
}

TEST(DaemonOptionsTest, ServiceNameAndDescriptionFollowTheProductName)
{
    // The product name is process-wide; it is saved here and put back at the end so other tests
    // see their usual name.
    const QString saved = ProductInfo::GetProductName();
    ProductInfo::SetProductName(QStringLiteral("Acme Store"));
    {
        // Scoped so that its destructor runs before the check that the global daemon pointer is
        // cleared.
        OxDaemon daemon;
        EXPECT_EQ(daemon.serviceName(), QStringLiteral("Acme Store"));
        EXPECT_EQ(daemon.serviceDescription(),
            QStringLiteral("Acme Store daemon (build date: 2006-02-20)"));
        // The unit name follows the product name with its space turned into an underscore.
        EXPECT_EQ(daemon.unitName(), QStringLiteral("Acme_Store"));
        // Constructing a daemon registers it as the global pDaemon, and destroying it resets that
        // pointer to null.
        EXPECT_EQ(pDaemon, &daemon);
    }
    EXPECT_EQ(pDaemon, nullptr);
    ProductInfo::SetProductName(saved);
}

// ---- start-up failures ---------------------------------------------------------------------

struct StartUpFailureRow
{
    const char *blocked; // a folder in the database file's place
    const char *report; // the syslog line
    bool bConfigExists; // the configuration database is not opened after a failure
};

TEST(DaemonStartUpTest, ADatabaseThatCannotBeOpenedStopsStartUpWithOneReport)
{
    // The first row shows the events database is opened before the config database: once it fails,
    // Ox_Config.db is never created. In the second row the path exists only because the blocking
    // folder sits there.
    const StartUpFailureRow rows[] = {
        { "Ox_Events.db", "Could not open events database (Ox_Events.db)", false },
        { "Ox_Config.db", "Could not open config database (Ox_Config.db)", true },
    };
    for (const StartUpFailureRow &row : rows) {
        SCOPED_TRACE(row.blocked);
        // Each row gets its own folder, removed when the iteration ends.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A directory bearing the database's file name makes opening that database fail. The
        // reported cause is expected to mention "directory".
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("boxes/") + QLatin1String(row.blocked)));
        // The database and box files are named relative to the working directory, so it is
        // switched into boxes and restored at the end of the row.
        const QString old = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.filePath(QStringLiteral("boxes"))));
        // A box the daemon would find, were it to probe.
        qputenv("OXDAEMON_DEVICES", "emu:.");
        {
            EmulatedBoxState state;
            ASSERT_TRUE(state.GetChip().Build(MirrorSpec(QStringLiteral("BOX00001"))));
            ASSERT_TRUE(EmulatedStateFile::Create(QStringLiteral("box0.img"), state, false));
        }
        // Collects every system-log report in place of the real log, checking each one's type, id
        // and category.
        QStringList reports;
        SystemEventLog::SetSink([&reports](const QString &text, SystemEventLog::MessageType type,
                                    int id, uint category) {
            reports << text;
            EXPECT_EQ(type, SystemEventLog::Success);
            EXPECT_EQ(id, 0);
            EXPECT_EQ(category, 0u);
        });
        {
            OxDaemon daemon;
            // After the failure nothing started: no device was opened, and neither the monitor nor
            // the server was created.
            EXPECT_FALSE(daemon.StartUp({}));
            EXPECT_EQ(daemon.GetNumDevices(), 0);
            EXPECT_EQ(daemon.GetMonitor(), nullptr);
            EXPECT_EQ(pServer, nullptr);
        }
        // Detached before the row ends, because the sink captures the local reports list by
        // reference.
        SystemEventLog::SetSink(nullptr);
        // One report, with the cause.
        ASSERT_EQ(reports.size(), 1);
        // The report is the fixed text, then ": ", then the cause.
        EXPECT_TRUE(reports[0].startsWith(QLatin1String(row.report) + QLatin1String(": ")))
            << reports[0].toStdString();
        EXPECT_TRUE(reports[0].contains(QLatin1String("directory"))) << reports[0].toStdString();
        EXPECT_EQ(QFileInfo::exists(QStringLiteral("Ox_Config.db")), row.bConfigExists);
        // An empty log for the box file means the daemon never talked to the box before stopping.
        EXPECT_TRUE(EmulatedStateFile::ReadLog(QStringLiteral("box0.img")).isEmpty());
        qunsetenv("OXDAEMON_DEVICES");
        QDir::setCurrent(old);
    }
}

// ---- device list and snapshot -------------------------------------------------------------

class DaemonOperationTest : public DaemonFixture
{
protected:
    // Forces an update and takes ownership of the snapshot the daemon returns.
    std::unique_ptr<OxSystem> Refresh()
    {
        return std::unique_ptr<OxSystem>(pTheDaemon->UpdateSystemSnapshot(true));
    }
};

TEST_F(DaemonOperationTest, RefreshRightAfterAScanReturnsTheScansSnapshot)
{
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().PullDrive(2); });
    // The first refresh after the fixture's scan hands back that scan's snapshot, so the pulled
    // drive still counts: 3 drives.
    std::unique_ptr<OxSystem> pFresh = Refresh();
    ASSERT_NE(pFresh, nullptr);
    EXPECT_EQ(
        pFresh->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->GetNumPluggedInDrives(), 3u);
    // The next refresh reads the chips and sees the pull: 2 drives.
    std::unique_ptr<OxSystem> pRead = Refresh();
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(
        pRead->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->GetNumPluggedInDrives(), 2u);
}

TEST_F(DaemonOperationTest, AFailedDeviceClosesEveryDeviceButTheOtherBoxesStay)
{
    Refresh(); // the scan's own snapshot
    // Enough injected failures that every read of box 0 fails for the rest of this part.
    ChangeBox(0, [](EmulatedBoxState &state) { state.SetFailNextTransfers(1000); });
    // The box that failed is left out; the other one is found again within
    // the same refresh, in this one and every later one.
    for (int iRefresh = 0; iRefresh < 2; ++iRefresh) {
        SCOPED_TRACE(iRefresh);
        std::unique_ptr<OxSystem> pPartial = Refresh();
        ASSERT_NE(pPartial, nullptr);
        EXPECT_EQ(pPartial->GetNumBoxes(), 1u);
        EXPECT_NE(pPartial->FindBoxBySerialNumber(QStringLiteral("BOX00002")), nullptr);
        // The failed device is dropped from the device list, leaving only the other box's device.
        EXPECT_EQ(pTheDaemon->GetNumDevices(), 1);
    }
    EXPECT_TRUE(HasEvent(QStringLiteral("Found failed device, ID/SN of 0/BOX00001\n")));
    EXPECT_TRUE(HasEvent(QStringLiteral("Closing all devices.\n")));

    ChangeBox(0, [](EmulatedBoxState &state) { state.SetFailNextTransfers(0); });
    // Once the box answers again, a probe lists it as one new device.
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 1);
    std::unique_ptr<OxSystem> pBack = Refresh();
    ASSERT_NE(pBack, nullptr);
    EXPECT_EQ(pBack->GetNumBoxes(), 2u);
}

// Each try at a failing box costs one injected failure: its probe read.
TEST_F(DaemonOperationTest, ABoxThatKeepsFailingIsTriedAfterGrowingPausesAndNeverTakenForADisk)
{
    Refresh(); // the scan's own snapshot
    const quint32 uiFailures = 1000;
    ChangeBox(0, [&](EmulatedBoxState &state) { state.SetFailNextTransfers(uiFailures); });
    Refresh();
    // Each try at box 0 uses up one injected failure, so the falling count shows which probes
    // tried it.
    const auto failuresLeft = [this] { return LoadBox(0).GetFailNextTransfers(); };
    quint32 uiLeft = failuresLeft();
    // The refresh above has already used at least one failure.
    ASSERT_LT(uiLeft, uiFailures);

    // The monitor refreshes at every fifth probe (skip count 4): the pause
    // doubles up to that and stays there.
    QList<int> tried;
    for (int iProbe = 1; iProbe <= 18; ++iProbe) {
        EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 0);
        const quint32 uiNow = failuresLeft();
        // A probe tries the failing box at most once.
        EXPECT_LE(uiLeft - uiNow, 1u);
        if (uiNow < uiLeft)
            tried << iProbe;
        uiLeft = uiNow;
        if (iProbe == 9) {
            // A client's rescan meanwhile does not take it for a disk either.
            std::unique_ptr<OxSystem> pScanned(pTheDaemon->ScanForDevices(true, true));
            Refresh(); // the scan's own snapshot
            uiLeft = failuresLeft();
        }
        // Staying at one device shows the failing box was not listed as a plain disk, which would
        // add a device as DaemonScanTest shows.
        EXPECT_EQ(pTheDaemon->GetNumDevices(), 1);
    }
    // The gaps between tries are 2, 4, 5 and 5 probes. The rescan at probe 9 does not reset the
    // schedule, because 12 still follows 7 by five.
    EXPECT_EQ(tried, (QList<int> { 1, 3, 7, 12, 17 }));

    // Answering again, it is listed at its next try and read.
    ChangeBox(0, [](EmulatedBoxState &state) { state.SetFailNextTransfers(0); });
    // Probes until one finds a new device, up to five probes, since the next try may be that far
    // off.
    int iProbes = 1;
    while (pTheDaemon->ProbeForNewDevices() == 0 && iProbes < 5)
        ++iProbes;
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
    std::unique_ptr<OxSystem> pBack = Refresh();
    ASSERT_NE(pBack, nullptr);
    EXPECT_EQ(pBack->GetNumBoxes(), 2u);
}

TEST_F(DaemonOperationTest, AReadThatFailsOnceIsTriedAgainWithinTheRefresh)
{
    Refresh(); // the scan's own snapshot
    // A single failure: the read is retried in the same refresh, so both boxes appear even though
    // the devices were closed once.
    ChangeBox(1, [](EmulatedBoxState &state) { state.SetFailNextTransfers(1); });
    std::unique_ptr<OxSystem> pSystem = Refresh();
    ASSERT_NE(pSystem, nullptr);
    EXPECT_EQ(pSystem->GetNumBoxes(), 2u);
    EXPECT_TRUE(HasEvent(QStringLiteral("Closing all devices.\n")));
}

// Whether the thread of this process sleeps on a lock (a futex), as the
// system shows it.
bool WaitsOnALock(pid_t iThread)
{
    // The kernel's wchan entry names where the thread sleeps. A thread id of 0 means the watched
    // thread has not stored its id yet.
    QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(iThread));
    return iThread != 0 && wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("futex");
}

TEST_F(DaemonOperationTest, SnapshotReadersDoNotWaitForARefreshReadingTheChips)
{
    Refresh(); // the scan's own snapshot
    // The refresh waits for the device-list lock as it would wait for the
    // chips; the snapshot stays readable meanwhile, and the refresh swaps
    // its result in when it has read.
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().PullDrive(2); });
    // Holding the device-list lock makes the refresh block just as it would while reading the
    // chips.
    pTheDaemon->LockDeviceList();
    std::unique_ptr<OxSystem> pRefreshed;
    // Atomic because the refresh thread writes it while this thread polls it.
    std::atomic<pid_t> iRefreshThread { 0 };
    std::unique_ptr<QThread> pRefresh(QThread::create([&] {
        iRefreshThread = ::gettid();
        pRefreshed = Refresh();
    }));
    pRefresh->start();
    QDeadlineTimer deadline(WAIT_MS);
    // Polls each millisecond until the refresh thread sleeps on a lock or WAIT_MS runs out.
    while (!WaitsOnALock(iRefreshThread) && !deadline.hasExpired())
        QThread::msleep(1);
    EXPECT_TRUE(WaitsOnALock(iRefreshThread)) << "the refresh did not wait for the lock";
    std::unique_ptr<OxSystem> pRead;
    // Reads the snapshot while the refresh is still blocked; finishing within WAIT_MS shows
    // readers do not wait for it.
    std::unique_ptr<QThread> pReader(QThread::create([&] { pRead = Snapshot(); }));
    pReader->start();
    const bool bReaderDone = pReader->wait(WAIT_MS);
    // Confirms the refresh had not got past the lock while the reader ran.
    EXPECT_FALSE(pRefresh->isFinished());
    // Unlocked before the ASSERTs below, so a failing assertion cannot return while the refresh
    // thread is still blocked on the lock.
    pTheDaemon->UnlockDeviceList();
    ASSERT_TRUE(pRefresh->wait(WAIT_MS));
    ASSERT_TRUE(bReaderDone);
    ASSERT_TRUE(pReader->wait(WAIT_MS));

    ASSERT_NE(pRead, nullptr);
    // The reader saw the old snapshot, from before the refresh read the chips.
    EXPECT_EQ(
        pRead->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->GetNumPluggedInDrives(), 3u);
    ASSERT_NE(pRefreshed, nullptr);
    EXPECT_EQ(
        pRefreshed->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->GetNumPluggedInDrives(), 2u);
    // After the refresh, the daemon's snapshot is the swapped-in one with the pull.
    EXPECT_EQ(
        Snapshot()->FindBoxBySerialNumber(QStringLiteral("BOX00001"))->GetNumPluggedInDrives(), 2u);
}

TEST_F(DaemonOperationTest, AfterAnInstallTheDevicesAreListedBeforeItReturns)
{
    Refresh(); // the scan's own snapshot
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_NE(pSystem, nullptr);
    OxBox *pBox = pSystem->FindBoxBySerialNumber(QStringLiteral("BOX00002"));
    ASSERT_TRUE(pTheDaemon->InstallBoxConfiguration(pBox));
    // Installing one box's configuration restarts its chip once and closes all devices.
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 1);
    EXPECT_TRUE(HasEvent(QStringLiteral("Closing all devices.\n")));
    // Chip memory is reachable at once.
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
    // Reading 16 bytes works right after the install returns, without waiting for a probe.
    EXPECT_EQ(pTheDaemon->ReadFromDevice(QStringLiteral("BOX00002"), 0, 0, 16).size(), 16);
    // The monitor still learns of them as new devices, once.
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 2);
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 0);

    ASSERT_TRUE(pTheDaemon->InstallSystemConfiguration(pSystem.get()));
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
    // A system install again reports both devices as new to the next probe.
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 2);
}

TEST_F(DaemonOperationTest, AFirmwareInstallShowsTheNewVersionAtOnce)
{
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_NE(pSystem, nullptr);
    // These version bytes read as "410.9a", as the version-text test below shows.
    quint8 aVersion[4] = { 0x04, 0x10, 0x00, 0x9A };
    std::unique_ptr<OxBlob> pImage(OxObjectFactory::Instance()->NewBlob());
    pImage->SetData(MakeFirmwareImage(aVersion));
    ASSERT_TRUE(pTheDaemon->InstallMicrocode(pImage.get(), pSystem.get(), 1));
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 2);
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);

    std::unique_ptr<OxSystem> pVersions(pTheDaemon->GetMicrocodeVersions());
    ASSERT_NE(pVersions, nullptr);
    ASSERT_EQ(pVersions->GetNumBoxes(), 2u);
    for (unsigned i = 0; i < pVersions->GetNumBoxes(); ++i)
        EXPECT_EQ(pVersions->GetBoxAt(int(i))->GetMicrocodeVersion1(), QStringLiteral("410.9a"));
}

TEST_F(DaemonOperationTest, ProbeOpensOnlyIndexesNoListedDeviceHolds)
{
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 0);
    CreateBox(3, JbodSpec(QStringLiteral("BOX00004"), 1));
    // Only the newly created index is opened, so the count rises from 2 to 3, and a repeated probe
    // finds nothing.
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 1);
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 3);
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 0);
}

TEST_F(DaemonOperationTest, InstallOfAnythingButABoxOrSystemFails)
{
    std::unique_ptr<OxPhysDrive> pDrive(OxObjectFactory::Instance()->NewPhysDrive());
    // A physical drive is refused, and so is a system holding no boxes.
    EXPECT_FALSE(pTheDaemon->InstallConfiguration(pDrive.get()));
    std::unique_ptr<OxSystem> pEmpty(OxObjectFactory::Instance()->NewSystem());
    EXPECT_FALSE(pTheDaemon->InstallConfiguration(pEmpty.get()));
}

TEST_F(DaemonOperationTest, SystemInstallWhoseBoxesHaveNoDeviceChangesNothing)
{
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_NE(pSystem, nullptr);
    // Renamed so that no listed device matches any box in the system.
    for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i)
        pSystem->GetBoxAt(int(i))->SetSerialNumber(QStringLiteral("GONE%1").arg(i));
    // The install succeeds without restarting any chip, but does not count as every box
    // reconfigured.
    EXPECT_TRUE(pTheDaemon->InstallSystemConfiguration(pSystem.get()));
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
    EXPECT_FALSE(pTheDaemon->GetAllBoxesReconfigured());
}

TEST_F(DaemonOperationTest, ShortFirmwareImagesAreRefusedBeforeAnyBoxIsTried)
{
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    // Every size here is smaller than the 0x10000-byte image used in the version-text test.
    for (const int iSize : { 0, 0xDFFF, 0xFFFF }) {
        SCOPED_TRACE(iSize);
        std::unique_ptr<OxBlob> pImage(OxObjectFactory::Instance()->NewBlob());
        pImage->SetData(QByteArray(iSize, '\x11'));
        // Refused before any box is touched: no restart pause and no Microcode events.
        EXPECT_FALSE(pTheDaemon->InstallMicrocode(pImage.get(), pSystem.get(), 0));
    }
    EXPECT_EQ(clock.CountSleeps(OxDaemon::CHIP_RESTART_PAUSE_MS), 0);
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 2);
    EXPECT_TRUE(EventTexts().filter(QStringLiteral("Microcode")).isEmpty());
}

TEST(MicrocodeVersionTextTest, VersionBytesAreTwoUnsignedHexNumbers)
{
    const struct
    {
        quint8 aBytes[4];
        const char *text;
    } rows[] = {
        { { 0x04, 0x10, 0x00, 0x9A }, "410.9a" },
        { { 0x00, 0x01, 0x00, 0x00 }, "1.0" },
        { { 0x80, 0x00, 0x00, 0xFF }, "8000.ff" },
    };
    // Bytes at 0xFFF8..0xFFFB form two 16-bit hex numbers with leading zeros dropped. For example,
    // 04 10 gives "410" and 00 9A gives "9a". 80 00 gives "8000", read unsigned.
    for (const auto &row : rows) {
        QByteArray image(0x10000, '\0');
        for (int i = 0; i < 4; ++i)
            image[0xFFF8 + i] = char(row.aBytes[i]);
        EXPECT_EQ(GetMicrocodeVersionText(image), QLatin1String(row.text));
    }
    // An image that ends before the version bytes gives empty text.
    EXPECT_TRUE(GetMicrocodeVersionText(QByteArray(0xFFFB, '\0')).isEmpty());
}

// Two devices of one box (the same serial) and a disk without the chip.
class DaemonScanTest : public DaemonOperationTest
{
protected:
    // Adds a second device carrying BOX00001's serial at index 2, and a 256 KiB all-zero file with
    // no chip at index 3.
    void CreateBoxes() override
    {
        DaemonOperationTest::CreateBoxes();
        CreateBox(2, MirrorSpec(QStringLiteral("BOX00001")));
        QFile plain(BoxPath(3));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        ASSERT_EQ(plain.write(QByteArray(256 * 1024, '\0')), 256 * 1024);
    }
};

TEST_F(DaemonScanTest, DuplicatesAndPlainDisksAreListedButReadOnce)
{
    // All four devices are listed, but only two distinct boxes are read into the snapshot.
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 4);
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_NE(pSystem, nullptr);
    EXPECT_EQ(pSystem->GetNumBoxes(), 2u);
    EXPECT_TRUE(HasEvent(QStringLiteral("Device 2/BOX00001 found; it's a duplicate...\n")));
    EXPECT_TRUE(HasEvent(QStringLiteral("Device 3/ found, but it's not ")
        + ProductInfo::GetProductName() + QStringLiteral(" box\n")));
    // The plain disk keeps its index: a probe does not open it again.
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 0);
}

class DaemonWithoutDevicesTest : public DaemonOperationTest
{
protected:
    QStringList Options() const override
    {
        // Scanning zero devices leaves the daemon with no device and no snapshot.
        return { QStringLiteral("-num-devices-to-scan"), QStringLiteral("0") };
    }
};

TEST_F(DaemonWithoutDevicesTest, ProbeCountZeroFindsNothing)
{
    EXPECT_EQ(pTheDaemon->GetNumDevices(), 0);
    EXPECT_EQ(Snapshot(), nullptr);
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 0);
}

// ---- locks ----------------------------------------------------------------------------------

TEST(DaemonLockTest, TakingTheSnapshotLockAfterTheDeviceListLockIsCaught)
{
    OxDaemon daemon;
    // The lock order is snapshot first, then device list; taking them the other way round asserts.
    EXPECT_DEATH(
        {
            daemon.LockDeviceList();
            daemon.LockSnapshot();
        },
        "Assertion failure");
}

TEST(DaemonLockTest, OperationsThatExpectTheDeviceListLockCheckForIt)
{
    OxDaemon daemon;
    // FindDeviceByBoxId asserts that the device-list lock is held. With the lock held, box 0 on a
    // daemon with no devices gives null.
    EXPECT_DEATH(daemon.FindDeviceByBoxId(0), "Assertion failure");
    daemon.LockDeviceList();
    EXPECT_EQ(daemon.FindDeviceByBoxId(0), nullptr);
    daemon.UnlockDeviceList();
}

} // namespace
