/*
 * Tests for OxBox, built on the OxModelFixtures helpers (AddDrive, AddPartition, AddVolume,
 * Chunks, Xml, ReadAs, Factory). They check the exact XML text a box writes and that ReadAs
 * rebuilds the same text and links from it. They also cover attribute parsing, the HowChanged bit
 * mask, drive slot rules, moving drives between boxes, and removing volumes. The last group covers
 * how the modified flag spreads up and is cleared down, shallow copies against deep clones, and
 * deleting any part of the model in any order.
 */
#include "OxModelFixtures.h"

#include <gtest/gtest.h>

using namespace OxTest;

namespace {

// The char-code list a fresh box writes for both microcode versions; the tests only compare it as
// text.
const QString UNKNOWN_CODES = QStringLiteral("85, 110, 107, 110, 111, 119, 110");

// A box with a concatenated volume on drive 0, protected by a hot spare on
// drive 1; its exact text below.
std::unique_ptr<OxBox> MakeSmallBox()
{
    // The numbers in SMALL_BOX_TEXT follow from these calls: Chunks(1) is 0x100000 sectors, so the
    // 10-chunk drives have Capacity 10485760 and Capacity_GB 5 (10485760 / 2^21).
    auto pBox = std::make_unique<OxBox>();
    pBox->SetId(0);
    pBox->SetSerialNumber(QStringLiteral("A"));
    pBox->SetCommandID(7);
    pBox->SetTemperature(-3);
    pBox->SetPowerSupplyFanSpeedOK(false);
    OxPhysDrive *pDrive = AddDrive(pBox.get(), 10);
    // One sector over the nominal size, so the text shows ActualCapacity 10485761 next to Capacity
    // 10485760 and the two fields cannot be swapped unnoticed.
    pDrive->SetActualCapacity(Chunks(10) + 1);
    OxPhysDrive *pSpare = AddDrive(pBox.get(), 10);
    // A 4-chunk partition at chunk 0 ends at Chunks(3) = 3145728, since EndLBA is the start of the
    // last chunk. Its Capacity_GB is 2 and its EndLBA_GB is 1.5.
    OxLogicalVolume *pVolume = AddVolume(
        pBox.get(), OxPartialVolume::MODE_NORMAL, { { 0, AddPartition(pDrive, 0, 4) } });
    // The spare takes the protected volume's 4 chunks at the end of its 10-chunk drive: StartLBA
    // Chunks(6) = 6291456, EndLBA Chunks(9) = 9437184.
    pVolume->SetHotSpareDrive(pSpare);
    return pBox;
}

// The serial number "A" is written as its code, 65, and mode 3 is what MODE_NORMAL writes. All
// Modified flags are 0 because the test clears the box before comparing.
const char SMALL_BOX_TEXT[]
    = "\t<OxBox id='0' SerialNumber='65' HowChanged='0' cCommandID='7' "
      "MicrocodeVersion0='85, 110, 107, 110, 111, 119, 110' "
      "MicrocodeVersion1='85, 110, 107, 110, 111, 119, 110' ICRevisionNum='' Temperature='-3' "
      "SystemFanSpeedOK='1' PowerSupplyFanSpeedOK='0' Modified='0'>\n"
      "\t\t<OxPhysDrive id='0' SerialNumber='' ExpectedSerialNumber='' ModelName='' "
      "PluggedIn='1' ReadyForAction='1' Capacity='10485760' ActualCapacity='10485761' "
      "Capacity_GB='5' ActualCapacity_GB='5' Modified='0'>\n\n"
      "\t\t\t<OxPhysPartition StartLBA='0' EndLBA='3145728' StartLBA_GB='0' EndLBA_GB='1.5' "
      "Capacity_GB='2' Status='0' RebuildProgress='0' Modified='0' LogicalVolumeID='0' "
      "PartialVolumeID='0'/>\n"
      "\t\t</OxPhysDrive>\n\n"
      "\t\t<OxPhysDrive id='1' SerialNumber='' ExpectedSerialNumber='' ModelName='' "
      "PluggedIn='1' ReadyForAction='1' Capacity='10485760' ActualCapacity='10485760' "
      "Capacity_GB='5' ActualCapacity_GB='5' Modified='0'>\n\n"
      "\t\t\t<OxHotSparePartition StartLBA='6291456' EndLBA='9437184' Status='0' "
      "RebuildProgress='0' Modified='0'>\n"
      "\t\t\t\t<Volumes id='0' />\n"
      "\t\t\t</OxHotSparePartition>\n"
      "\t\t</OxPhysDrive>\n\n"
      "\t\t<OxLogicalVolume id='0' hotspare='1' Modified='0'>\n"
      "\t\t\t<OxPartialVolume id='0' mode='3' StartLBA='0' EndLBA='3145728' StartLBA_hex='0x0' "
      "EndLBA_hex='0x300000'>\n"
      "\t\t\t\t<PP  PVPosn='0' DriveId='0' StartLBA='0' StartLBA_hex='0x0'/>\n"
      "\t\t\t</OxPartialVolume>\n\n"
      "\t\t</OxLogicalVolume>\n\n"
      "\t</OxBox>\n";

// A default box has id -1, written as the unsigned 4294967295 and read back as -1.
TEST(OxBox, FreshBoxWritesItsExactElementAndReadsBack)
{
    OxBox box;
    const QString text = Xml(box);
    EXPECT_EQ(text,
        QStringLiteral("\t<OxBox id='4294967295' SerialNumber='' HowChanged='0' "
                       "cCommandID='0' MicrocodeVersion0='")
            + UNKNOWN_CODES + QStringLiteral("' MicrocodeVersion1='") + UNKNOWN_CODES
            + QStringLiteral("' ICRevisionNum='' Temperature='0' SystemFanSpeedOK='1' "
                             "PowerSupplyFanSpeedOK='1' Modified='0'>\n\t</OxBox>\n"));
    bool bOk = false;
    auto pRead = ReadAs<OxBox>(text, &bOk);
    ASSERT_TRUE(bOk && pRead);
    EXPECT_EQ(pRead->GetId(), -1);
    EXPECT_EQ(Xml(*pRead), text);
}

TEST(OxBox, WholeBoxTextRoundTrips)
{
    auto pBox = MakeSmallBox();
    // Building the box marks it modified; clearing it here gives the Modified='0' that the
    // expected text holds.
    pBox->SetModified(false);
    ASSERT_EQ(Xml(*pBox), QString::fromLatin1(SMALL_BOX_TEXT));

    bool bOk = false;
    auto pRead = ReadAs<OxBox>(QString::fromLatin1(SMALL_BOX_TEXT), &bOk);
    ASSERT_TRUE(bOk && pRead);
    // The command id does not travel.
    EXPECT_EQ(pRead->GetCommandID(), 0);
    // Setting the command id back to 7 makes the rest of the text comparable with the source.
    pRead->SetCommandID(7);
    EXPECT_EQ(Xml(*pRead), QString::fromLatin1(SMALL_BOX_TEXT));
    // Reading must rebuild the object links, not just the text: the member is drive 0's partition,
    // and the hot spare is drive 1.
    const OxPartialVolume *pPartial = pRead->GetLogicalVolume(0)->GetPartialVolume(0);
    EXPECT_EQ(pPartial->GetMember(0), pRead->GetDrive(0)->GetPartitionAt(0));
    EXPECT_EQ(pRead->GetLogicalVolume(0)->GetHotSpareDrive(), pRead->GetDrive(1));
}

// cCommandID is ignored, HowChanged 128 (0x80) is the drive 0 plugged-in bit, and ICRevisionNum is
// decoded from codes ("66" is "B"). The lowercase "modified" does not override "Modified".
TEST(OxBox, ReadAttributesTakesEveryFieldButTheCommandId)
{
    OxBox box;
    EXPECT_TRUE(box.ReadAttributes(
        Attributes({ { "id", QStringLiteral("3") }, { "cCommandID", QStringLiteral("9") },
            { "HowChanged", QStringLiteral("128") }, { "ICRevisionNum", QStringLiteral("66") },
            { "Temperature", QStringLiteral("-40") }, { "SystemFanSpeedOK", QStringLiteral("0") },
            { "Modified", QStringLiteral("1") }, { "modified", QStringLiteral("0") } })));
    EXPECT_EQ(box.GetId(), 3);
    EXPECT_EQ(box.GetCommandID(), 0);
    EXPECT_TRUE(box.IsDrivePluggedIn(0));
    EXPECT_EQ(box.GetICRevisionNum(), QStringLiteral("B"));
    EXPECT_EQ(box.GetTemperature(), -40);
    EXPECT_FALSE(box.GetSystemFanSpeedOK());
    EXPECT_TRUE(box.IsModified());
}

// In these cases, unplugging drive n sets 0x4 << n (drive 2 gives 0x10) and plugging in sets 0x80
// << n (drive 4 gives 0x800). Slot 5 is past the five slots, so it sets nothing.
TEST(OxBox, ChangeMaskBits)
{
    struct Case
    {
        void (*set)(OxBox &);
        unsigned mask;
    };
    const Case cases[] = {
        { [](OxBox &b) { b.SetStatusChanged(); }, 0x1 },
        { [](OxBox &b) { b.SetReconfigured(); }, 0x2 },
        { [](OxBox &b) { b.SetDriveUnplugged(2); }, 0x10 },
        { [](OxBox &b) { b.SetDrivePluggedIn(0); }, 0x80 },
        { [](OxBox &b) { b.SetDrivePluggedIn(4); }, 0x800 },
        { [](OxBox &b) { b.SetDriveUnplugged(5); }, 0x0 },
    };
    for (const Case &c : cases) {
        OxBox box;
        c.set(box);
        EXPECT_EQ(box.GetHowChanged(), c.mask);
    }

    OxBox box;
    box.ReadAttributes(Attributes({ { "HowChanged", QStringLiteral("128") } }));
    EXPECT_TRUE(box.IsAnyDrivePluggedIn());
    EXPECT_FALSE(box.IsAnyDriveUnplugged());
    // All 32 bits set still says nothing about slot 5, since it has no bits.
    box.ReadAttributes(Attributes({ { "HowChanged", QStringLiteral("4294967295") } }));
    EXPECT_FALSE(box.IsDriveUnplugged(5));
    EXPECT_FALSE(box.IsDrivePluggedIn(5));
    box.ClearHowChanged();
    EXPECT_TRUE(box.IsUnchanged());
}

// New drives take ids 0, 1 and 2 in turn. Re-adding a drive already in the box succeeds without
// counting it twice.
TEST(OxBox, DrivesKeepDistinctSlotsAndAtMostFive)
{
    OxBox box;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Factory()->NewPhysDrive(&box)->GetId(), i);
    OxPhysDrive *pDrive = box.GetDrive(1);
    EXPECT_TRUE(box.AddDrive(pDrive));
    EXPECT_EQ(box.GetNumDrives(), 3u);

    // A drive made with no box is owned by the test, so the unique_ptr frees it after AddDrive
    // refuses it for reusing id 1.
    std::unique_ptr<OxPhysDrive> pDuplicate(Factory()->NewPhysDrive(nullptr));
    ASSERT_TRUE(pDuplicate->SetId(1));
    EXPECT_FALSE(box.AddDrive(pDuplicate.get()));
    EXPECT_EQ(pDuplicate->GetBox(), nullptr);

    // These fill slots 3 and 4. The sixth drive is refused, stays without a box, and is freed by
    // its unique_ptr.
    Factory()->NewPhysDrive(&box);
    Factory()->NewPhysDrive(&box);
    std::unique_ptr<OxPhysDrive> pSixth(Factory()->NewPhysDrive(&box));
    EXPECT_EQ(pSixth->GetBox(), nullptr);
    EXPECT_EQ(box.GetNumDrives(), 5u);
}

TEST(OxBox, WritesOnlyTheSlotsBelowTheDriveCount)
{
    OxBox box;
    AddDrive(&box, 1);
    // With two drives, the drive renumbered to 2 lies at or above the count, so it is left out of
    // the written text.
    ASSERT_TRUE(AddDrive(&box, 2)->SetId(2));
    const QString text = Xml(box);
    EXPECT_TRUE(text.contains(QLatin1String("<OxPhysDrive id='0'")));
    EXPECT_FALSE(text.contains(QLatin1String("<OxPhysDrive id='2'")));
}

TEST(OxBox, MovingADriveForgetsItsHotSpareDuties)
{
    // Moving the spare always marks the box it leaves. The receiving box takes on only the drive's
    // own modified flag.
    for (const bool bDriveModified : { false, true }) {
        SCOPED_TRACE(bDriveModified);
        auto pFirst = MakeSmallBox();
        OxBox second;
        OxPhysDrive *pSpare = pFirst->GetDrive(1);
        pFirst->SetModified(false);
        pSpare->SetModified(bDriveModified);
        second.SetModified(false);

        ASSERT_TRUE(second.AddDrive(pSpare));
        EXPECT_TRUE(pFirst->IsModified());
        EXPECT_EQ(second.IsModified(), bDriveModified);
        EXPECT_EQ(pFirst->GetNumDrives(), 1u);
        // The first box's volume loses its hot spare. The spare partition travels with the drive
        // but protects no volumes.
        EXPECT_EQ(pFirst->GetLogicalVolume(0)->GetHotSpareDrive(), nullptr);
        ASSERT_NE(pSpare->GetHotSparePartition(false), nullptr);
        EXPECT_EQ(pSpare->GetHotSparePartition(false)->GetNumVolumes(), 0u);
    }
}

// Error 1 is for a null volume and error 2 for a volume owned by another box or by none. Both
// return null and leave the volume where it was.
TEST(OxBox, RemoveLogicalVolumeReportsWhyItRefused)
{
    OxBox box;
    OxBox other;
    std::unique_ptr<OxLogicalVolume> pLoose(Factory()->NewLogicalVolume(nullptr));
    OxLogicalVolume *pForeign = Factory()->NewLogicalVolume(&other);
    struct Case
    {
        OxLogicalVolume *pVolume;
        int error;
    };
    const Case cases[] = { { nullptr, 1 }, { pForeign, 2 }, { pLoose.get(), 2 } };
    for (const Case &c : cases) {
        int error = -1;
        EXPECT_EQ(box.RemoveLogicalVolume(c.pVolume, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    OxLogicalVolume *pOwn = Factory()->NewLogicalVolume(&box);
    int error = -1;
    // On success the error is 0, and the caller owns the returned volume, which no longer points
    // to a box.
    std::unique_ptr<OxLogicalVolume> pRemoved(box.RemoveLogicalVolume(pOwn, &error));
    EXPECT_EQ(pRemoved.get(), pOwn);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(pRemoved->GetBox(), nullptr);
    EXPECT_EQ(box.GetLogicalVolumeAt(0), nullptr);
}

TEST(OxBox, DeletingAllDrivesMarksTheBoxEvenWhenEmpty)
{
    OxSystem system;
    OxBox *pBox = Factory()->NewBox(&system);
    // Clearing a box with no drives still marks the box and its system as modified.
    pBox->DeleteAllDrives();
    EXPECT_TRUE(pBox->IsModified());
    EXPECT_TRUE(system.IsModified());
}

TEST(OxBox, ModifiedTravelsUpFromAnyLevelAndClearsDownward)
{
    // The enum order matters: "level <= VOLUME" picks the partition, partial-volume and volume
    // levels, whose change reaches the volume.
    enum Level { PARTITION, PARTIAL_VOLUME, VOLUME, DRIVE, BOX };
    for (const Level level : { PARTITION, PARTIAL_VOLUME, VOLUME, DRIVE, BOX }) {
        SCOPED_TRACE(level);
        OxSystem system;
        OxBox *pBox = Factory()->NewBox(&system);
        OxPhysDrive *pDrive = AddDrive(pBox, 10);
        OxPhysPartition *pPartition = AddPartition(pDrive, 0, 4);
        OxLogicalVolume *pVolume
            = AddVolume(pBox, OxPartialVolume::MODE_NORMAL, { { 0, pPartition } });
        OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
        OxObject *const levels[] = { pPartition, pPartial, pVolume, pDrive, pBox };
        system.SetModified(false);

        // SetModified returns true only when the flag actually changes, so the second call returns
        // false.
        EXPECT_TRUE(levels[level]->SetModified(true));
        EXPECT_FALSE(levels[level]->SetModified(true));
        EXPECT_TRUE(system.IsModified());
        EXPECT_TRUE(pBox->IsModified());
        // A partition marks both its owners.
        EXPECT_EQ(pDrive->IsModified(), level == PARTITION || level == DRIVE);
        EXPECT_EQ(pVolume->IsModified(), level <= VOLUME);

        for (OxObject *pObject : levels)
            pObject->SetModified(true);
        // Clearing the box clears every level below it but leaves the system marked.
        pBox->SetModified(false);
        for (OxObject *pObject : levels)
            EXPECT_FALSE(pObject->IsModified());
        EXPECT_TRUE(system.IsModified()); // false travels down only
    }
}

// CopyBox copies only the box's own fields: no drives, no volumes and no system, but it keeps the
// command id and the modified flag.
TEST(OxBox, CopyBoxIsShallow)
{
    auto pBox = MakeSmallBox();
    pBox->SetDriveUnplugged(3);
    pBox->SetMicrocodeVersion1(QStringLiteral("v2"));
    pBox->SetICRevisionNum(QStringLiteral("B1"));
    pBox->SetModified(true);
    OxSystem system;
    system.AddBox(pBox.get());
    std::unique_ptr<OxBox> pCopy(Factory()->CopyBox(*pBox));
    system.RemoveBox(pBox.get());
    EXPECT_EQ(pCopy->GetNumDrives(), 0u);
    EXPECT_EQ(pCopy->GetNumLogicalVolumes(), 0u);
    EXPECT_EQ(pCopy->GetSystem(), nullptr);
    // A copy-constructed box, given the source's modified flag, is the reference for the fields
    // the shallow copy should carry.
    OxBox bare(*pBox);
    bare.SetModified(pBox->IsModified());
    EXPECT_EQ(Xml(*pCopy), Xml(bare));
    EXPECT_TRUE(Xml(*pCopy).contains(QLatin1String("cCommandID='7'")));
    EXPECT_TRUE(pCopy->IsModified());
}

// Members keep their positions, holes included, and land on the copied
// partitions; the hot spare protects the copied volumes.
TEST(OxBox, CloneRelinksMembersAndHotSpares)
{
    OxSystem system;
    OxBox *pBox = Factory()->NewBox(&system);
    OxPhysDrive *apDrive[4];
    for (OxPhysDrive *&pDrive : apDrive)
        pDrive = AddDrive(pBox, 20);
    // A mirror that lost the members at 0 and 2, and a two-part BIG volume.
    OxLogicalVolume *pMirror = AddVolume(pBox, OxPartialVolume::MODE_RAID10,
        { { 1, AddPartition(apDrive[0], 0, 4) }, { 3, AddPartition(apDrive[1], 0, 4) } });
    // The BIG volume has a 3-chunk part on drive 0 and a 5-chunk part on drive 1.
    OxLogicalVolume *pBig
        = AddVolume(pBox, OxPartialVolume::MODE_NORMAL, { { 0, AddPartition(apDrive[0], 4, 3) } });
    OxPartialVolume *pSecond = Factory()->NewPartialVolume(pBig);
    pSecond->SetMode(OxPartialVolume::MODE_NORMAL);
    pSecond->SetMember(AddPartition(apDrive[1], 4, 5), -1);
    // The spare's share is the most any one drive holds: drive 0 has 4 + 3 = 7 chunks and drive 1
    // has 4 + 5 = 9, hence Chunks(9) below.
    pMirror->SetHotSpareDrive(apDrive[3]);
    pBig->SetHotSpareDrive(apDrive[3]);
    apDrive[2]->SetModified(true);
    pBox->SetCommandID(3);

    // Unlike reading XML, Clone keeps the command id and each drive's modified flag, but leaves
    // the clone outside any system.
    std::unique_ptr<OxBox> pClone(pBox->Clone());
    EXPECT_EQ(Xml(*pClone), Xml(*pBox));
    EXPECT_EQ(pClone->GetSystem(), nullptr);
    EXPECT_EQ(pClone->GetCommandID(), 3);
    EXPECT_TRUE(pClone->GetDrive(2)->IsModified());

    const OxPartialVolume *pCopiedMirror = pClone->GetLogicalVolume(0)->GetPartialVolume(0);
    // Slot 0 of the mirror stays an empty hole, and slots 1 and 3 keep their positions.
    EXPECT_EQ(pCopiedMirror->GetMember(0), nullptr);
    EXPECT_EQ(pCopiedMirror->GetMember(1), pClone->GetDrive(0)->GetPartitionAt(0));
    EXPECT_EQ(pCopiedMirror->GetMember(3), pClone->GetDrive(1)->GetPartitionAt(0));
    OxHotSparePartition *pCopiedSpare = pClone->GetDrive(3)->GetHotSparePartition(false);
    ASSERT_NE(pCopiedSpare, nullptr);
    EXPECT_EQ(pCopiedSpare->GetNumVolumes(), 2u);
    EXPECT_EQ(pCopiedSpare->GetCapacity(), Chunks(9));
    EXPECT_EQ(pClone->GetLogicalVolume(1)->GetHotSpareDrive(), pClone->GetDrive(3));
    // Nothing of the source is shared.
    EXPECT_NE(pCopiedMirror->GetMember(1), pMirror->GetPartialVolume(0)->GetMember(1));
}

// Each order deletes one object directly; the objects that referred to it must detach it, which
// the checks after each delete confirm.
TEST(OxBox, DestroyingPartsInAnyOrderIsClean)
{
    // Under the sanitizers: every owner may go first, nothing is freed twice.
    for (int order = 0; order < 6; ++order) {
        SCOPED_TRACE(order);
        auto pBox = MakeSmallBox();
        OxPhysDrive *pDrive = pBox->GetDrive(0);
        OxPhysDrive *pSpare = pBox->GetDrive(1);
        OxLogicalVolume *pVolume = pBox->GetLogicalVolume(0);
        OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
        OxPhysPartition *pMember = pPartial->GetMember(0);
        switch (order) {
        case 0:
            delete pDrive;
            EXPECT_EQ(pPartial->GetNumMembers(), 0u);
            break;
        case 1:
            delete pVolume;
            EXPECT_EQ(pDrive->GetNumPartitions(), 0u);
            EXPECT_EQ(pSpare->GetNumPartitions(), 0u);
            break;
        case 2:
            delete pMember;
            EXPECT_EQ(pDrive->GetNumPartitions(), 0u);
            EXPECT_EQ(pPartial->GetNumMembers(), 0u);
            break;
        case 3:
            delete pPartial;
            EXPECT_EQ(pVolume->GetNumPartialVolumes(), 0u);
            EXPECT_EQ(pDrive->GetNumPartitions(), 0u);
            break;
        case 4:
            delete pSpare;
            EXPECT_EQ(pVolume->GetHotSpareDrive(), nullptr);
            break;
        case 5:
            // Deleting only the hot spare partition also clears the volume's hot spare drive.
            delete pSpare->GetHotSparePartition(false);
            EXPECT_EQ(pVolume->GetHotSpareDrive(), nullptr);
            break;
        }
        // What is left still clones (slot 0 gone leaves a hole: not cloned).
        if (order != 0)
            delete pBox->Clone();
    }
}

} // namespace
