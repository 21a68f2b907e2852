/*
 * Helpers for tests of the monitor. The fixture builds on DaemonFixture and opens the monitor's
 * connections without running its thread, so the test calls its decisions itself. It stores mail
 * settings for every event type and reads the events table a little at a time: TakeRows keeps a
 * count of the rows it has already read, so TakeRaised and TakeMessages each return only the rows
 * added since the last call of either. Free functions write mirrored volumes into an emulated
 * chip's map copies, read member state bits back, and look up boxes, drives and partitions by
 * serial, giving null as soon as a step finds nothing.
 */
#include "MonitorTestSupport.h"

#include "ConfigDatabase.h"
#include "EmulatedChipLayout.h"
#include "HardwareInterface.h"
#include "OxBox.h"
#include "OxCharCodes.h"
#include "OxEmailNotifyCmd.h"
#include "OxMonitor.h"
#include "OxNotifyEvent.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSystem.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace MonitorTest {

namespace {

// A mailed notification's events row starts with this. TakeRows(true) keeps only those rows and
// strips it off.
const QString SENT_PREFIX = QStringLiteral("Sent Email for '");

} // namespace

// Builds one command with an event for each type from 0 up to but not including EVENT_UNKNOWN,
// then stores it. ASSERT_TRUE returns only from this helper, so a caller that must stop after a
// failure checks HasFatalFailure itself.
void StoreEveryEvent(QSqlDatabase *pConfigDB, int iSchedule, const QString &text,
    const QString &from, const QString &to, const QString &server, unsigned uiPort)
{
    OxEmailNotifyCmd command;
    command.SetSMTPServer(server);
    command.SetSMTPPort(uiPort);
    command.SetFromAddress(from);
    command.SetToAddress(to);
    for (unsigned uiType = 0; uiType < OxNotifyEvent::EVENT_UNKNOWN; ++uiType)
        command.SetEvent(new OxNotifyEvent(uiType,
            QString(text).replace(QLatin1String("%1"), OxNotifyEvent::TypeName(uiType)),
            iSchedule));
    ASSERT_TRUE(StoreEmailNotifySettings(pConfigDB, &command));
}

void MonitorFixture::SetUp()
{
    DaemonFixture::SetUp();
    // After a fatal failure in the base setup, the rest is skipped.
    if (HasFatalFailure())
        return;
    ASSERT_NE(Monitor(), nullptr);
    ASSERT_FALSE(Monitor()->isRunning());
    // The monitor must not be running, because its decisions are called on this thread. Its
    // connections are opened here and closed in TearDown.
    ASSERT_TRUE(Monitor()->OpenConnections());
    StoreEveryEvent(pTheDaemon->GetConfigDatabase());
    // Right after the scan a refresh hands out the scan's snapshot: used up
    // here, so that Refresh reads the boxes.
    delete pTheDaemon->UpdateSystemSnapshot(true);
    // Reads and discards every row already in the table, so the first TakeRaised or TakeMessages
    // sees only what the test caused.
    TakeRows(false);
}

void MonitorFixture::TearDown()
{
    // Both are checked because SetUp may have stopped before either existed.
    if (pTheDaemon && Monitor())
        Monitor()->CloseConnections();
    DaemonFixture::TearDown();
}

OxMonitor *MonitorFixture::Monitor() const
{
    return pTheDaemon ? pTheDaemon->GetMonitor() : nullptr;
}

// Reads the whole table in rowid order and skips the first iRowsSeen rows. For example, with 5
// seen and 8 present, rows 6 to 8 are examined and iRowsSeen becomes 8. Rows skipped for not being
// sent still count, so a later TakeMessages never returns them.
QStringList MonitorFixture::TakeRows(bool bOnlySent)
{
    QStringList messages;
    QSqlQuery query(*pTheDaemon->GetEventsDatabase()->Database());
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT Message FROM Events ORDER BY rowid")));
    int iRow = 0;
    while (query.next()) {
        if (iRow++ < iRowsSeen)
            continue;
        const QString message = DecodeCharCodes(query.value(0).toString());
        if (!bOnlySent)
            messages << message;
        else if (message.startsWith(SENT_PREFIX))
            messages << message.mid(SENT_PREFIX.size());
    }
    iRowsSeen = iRow;
    return messages;
}

QStringList MonitorFixture::TakeRaised()
{
    return TakeRows(true);
}

QStringList MonitorFixture::TakeMessages()
{
    return TakeRows(false);
}

std::unique_ptr<OxSystem> MonitorFixture::Refresh()
{
    return std::unique_ptr<OxSystem>(pTheDaemon->UpdateSystemSnapshot(true));
}

void MonitorFixture::WithDevice(int iBoxId, const std::function<void(HardwareInterface *)> &use)
{
    // The lock is held across both the lookup and the call of use.
    OxDaemonLocks lock(pTheDaemon.get(), OxDaemonLocks::DEVICE_LIST);
    HardwareInterface *pDevice = pTheDaemon->FindDeviceByBoxId(iBoxId);
    EXPECT_NE(pDevice, nullptr);
    if (pDevice)
        use(pDevice);
}

int MonitorFixture::QueueCount(int iBoxId)
{
    // Stays -1 when the box has no device, which WithDevice also reports as a test failure.
    int iCount = -1;
    WithDevice(iBoxId,
        [&iCount](HardwareInterface *pDevice) { iCount = pDevice->GetRebuildQueueCount(); });
    return iCount;
}

void AddMirrorEntry(EmulatedChip &chip, int iEntry, int iVolume, int iFirst, int iSecond,
    quint32 uiChunks, bool bSecondFailed)
{
    using namespace EmulatedChipLayout;
    const quint32 uiFlags
        = 12u | (1u << 4) | (bSecondFailed ? 3u << MemberStatusShift(1) : 0u); // two, Raid1
    // Word 0 holds the volume in its top four bits. Word 1 holds the valid flag and the chunk
    // count less one (100 chunks gives 99). Words 2 and 3 hold the slots in their top bits, and
    // words 4 and 5 hold no member.
    const quint32 words[8] = { quint32(iVolume) << 28, MAP_VALID | (uiChunks - 1),
        quint32(iFirst) << 28, quint32(iSecond) << 28, MAP_NO_MEMBER, MAP_NO_MEMBER, uiFlags, 0 };
    // The same eight words go into the live map and both EEPROM copies.
    for (const auto copy : { EmulatedChip::MAP_LIVE, EmulatedChip::MAP_EEPROM_COPY1,
             EmulatedChip::MAP_EEPROM_COPY2 }) {
        for (int iWord = 0; iWord < 8; ++iWord)
            chip.SetMapWord(copy, iEntry, iWord, words[iWord]);
    }
}

unsigned MemberState(const EmulatedChip &chip, int iEntry, int iMember)
{
    const quint32 uiFlags = chip.GetMapWord(EmulatedChip::MAP_LIVE, iEntry, 6);
    // Reads only the live map's word 6, two bits at the member's shift. For example, it gives 3
    // for a second member that AddMirrorEntry marked failed.
    return (uiFlags >> EmulatedChipLayout::MemberStatusShift(iMember)) & 3;
}

OxBox *FindBox(OxSystem *pSystem, const char *serial)
{
    // A null system gives null, so FindDrive and FindPartition also pass null on without
    // dereferencing it.
    return pSystem ? pSystem->FindBoxBySerialNumber(QLatin1String(serial)) : nullptr;
}

OxPhysDrive *FindDrive(OxSystem *pSystem, const char *serial, int iSlot)
{
    OxBox *pBox = FindBox(pSystem, serial);
    return pBox ? pBox->GetDrive(iSlot) : nullptr;
}

OxPhysPartition *FindPartition(OxSystem *pSystem, const char *serial, int iSlot, int iIndex)
{
    OxPhysDrive *pDrive = FindDrive(pSystem, serial, iSlot);
    return pDrive ? pDrive->GetPartitionAt(iIndex) : nullptr;
}

} // namespace MonitorTest
