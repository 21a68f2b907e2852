#ifndef MONITORTESTSUPPORT_H
#define MONITORTESTSUPPORT_H

// A daemon on emulated boxes whose monitor exists but does not run: the test
// calls the monitor's decisions on its own thread, with the monitor's own
// database connections, and reads what they raised from the events table.

#include "DaemonTestSupport.h"

#include <QStringList>

#include <functional>
#include <memory>

class HardwareInterface;
class OxBox;
class OxMonitor;
class OxPhysDrive;
class OxPhysPartition;
class OxSystem;

namespace MonitorTest {

// Every event type mailed every time, with the template "$B", and no sender:
// nothing is posted, but each raised event leaves its "Sent Email for" row.
// A "%1" in the template stands for the event type's name.
void StoreEveryEvent(QSqlDatabase *pConfigDB, int iSchedule = 1,
    const QString &text = QStringLiteral("$B"), const QString &from = QString(),
    const QString &to = QString(), const QString &server = QString(), unsigned uiPort = 25);

// A mirrored volume written into every copy of the chip's map as entry
// iEntry: two members of uiChunks chunks at chunk 0 of two slots, the second
// failed when bSecondFailed.
void AddMirrorEntry(EmulatedChip &chip, int iEntry, int iVolume, int iFirst, int iSecond,
    quint32 uiChunks, bool bSecondFailed = false);
// The state bits of a member in the chip's live map: 0 normal, 1
// rebuilding, 3 failed.
unsigned MemberState(const EmulatedChip &chip, int iEntry, int iMember);

// Parts of a system by box serial, slot and partition index; null when
// missing.
OxBox *FindBox(OxSystem *pSystem, const char *serial);
OxPhysDrive *FindDrive(OxSystem *pSystem, const char *serial, int iSlot);
OxPhysPartition *FindPartition(OxSystem *pSystem, const char *serial, int iSlot, int iIndex = 0);

class MonitorFixture : public DaemonTest::DaemonFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    OxMonitor *Monitor() const;
    // The notifications raised since the last call, oldest first, as their
    // "Sent Email for" texts without that prefix: "Name': box:drive:volume".
    QStringList TakeRaised();
    // Every events-table message since the last TakeRaised or TakeMessages.
    QStringList TakeMessages();
    // The boxes read anew (a real refresh, not the cached snapshot).
    std::unique_ptr<OxSystem> Refresh();
    // Runs the function with the device of the box, under the device-list
    // lock.
    void WithDevice(int iBoxId, const std::function<void(HardwareInterface *)> &use);
    int QueueCount(int iBoxId);

private:
    QStringList TakeRows(bool bOnlySent);

    int iRowsSeen = 0;
};

} // namespace MonitorTest

#endif // MONITORTESTSUPPORT_H
