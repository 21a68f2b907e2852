/*
 * Tests for OxPhysDrive, OxPhysPartition and OxHotSparePartition. On the drive side they cover the
 * first-fit FindSpace search and free-capacity sums that never wrap, keeping partitions sorted by
 * start, XML text and id checks, and cloning. On the partition side they cover extent arithmetic,
 * availability and RAID10 mirror partners. For hot spares they cover how capacity is sized from
 * the protected volumes, how the spare is placed at the end of its drive, and the rule that a hot
 * spare never becomes a volume member.
 */
#include "OxModelFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace OxTest;

namespace {

constexpr quint64 MAX_SECTOR = std::numeric_limits<quint64>::max();

// A drive of the given size in chunks with partitions {start, size} in chunks.
std::unique_ptr<OxPhysDrive> MakeDrive(
    quint64 capacityChunks, std::initializer_list<std::pair<quint64, quint64>> extents)
{
    // Both capacities are set equal, so only the partitions decide the free space.
    auto pDrive = std::make_unique<OxPhysDrive>();
    pDrive->SetPluggedIn(true);
    pDrive->SetCapacity(Chunks(capacityChunks));
    pDrive->SetActualCapacity(Chunks(capacityChunks));
    for (const auto &[start, size] : extents)
        AddPartition(pDrive.get(), start, size);
    return pDrive;
}

TEST(OxPhysDrive, FindSpaceIsFirstFitInStartOrder)
{
    struct Case
    {
        quint64 capacity;
        std::initializer_list<std::pair<quint64, quint64>> extents;
        quint64 size; // sectors
        bool bFound;
        quint64 start;
    };
    // With partitions at chunks 0-2 and 4-6 on a 10-chunk drive, 2 chunks fit in the gap at 2, 3
    // chunks skip to 6, and 5 chunks fit nowhere. An empty drive fits exactly its capacity but not
    // one sector more.
    const Case cases[] = {
        { 10, { { 0, 2 }, { 4, 2 } }, Chunks(2), true, Chunks(2) },
        { 10, { { 0, 2 }, { 4, 2 } }, Chunks(3), true, Chunks(6) },
        { 10, { { 0, 2 }, { 4, 2 } }, Chunks(5), false, 0 },
        { 10, {}, Chunks(10), true, 0 },
        { 10, {}, Chunks(10) + 1, false, 0 },
        // An overlapping partition inside another never moves the search back.
        { 10, { { 0, 6 }, { 1, 1 } }, Chunks(2), true, Chunks(6) },
        // A partition reaching past the end leaves no room, without wrapping.
        { 10, { { 8, 4 } }, Chunks(1), true, 0 },
        { 10, { { 0, 12 } }, Chunks(1), false, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        auto pDrive = MakeDrive(c.capacity, c.extents);
        // 12345 is a sentinel: a failed search must leave start untouched.
        quint64 start = 12345;
        EXPECT_EQ(pDrive->FindSpace(c.size, start, false, false), c.bFound);
        EXPECT_EQ(start, c.bFound ? c.start : 12345u);
    }
}

TEST(OxPhysDrive, FindSpaceCanDropTheHotSpare)
{
    for (const bool bDrop : { false, true }) {
        SCOPED_TRACE(bDrop);
        OxBox box;
        OxPhysDrive *pSource = AddDrive(&box, 10);
        OxPhysDrive *pSecond = AddDrive(&box, 10);
        OxPhysDrive *pSpare = AddDrive(&box, 10);
        // The spare drive has a 6-chunk partition plus a 2-chunk hot spare at chunks 8-10, leaving
        // 6-8 free.
        AddPartition(pSpare, 0, 6);
        OxLogicalVolume *pVolume = AddVolume(&box, OxPartialVolume::MODE_RAID1,
            { { 0, AddPartition(pSource, 0, 2) }, { 1, AddPartition(pSecond, 0, 2) } });
        pVolume->SetHotSpareDrive(pSpare);
        ASSERT_EQ(pSpare->GetHotSpareCapacity(), Chunks(2));

        quint64 start = 0;
        EXPECT_TRUE(pSpare->FindSpace(Chunks(2), start, bDrop, false));
        EXPECT_EQ(start, Chunks(6));
        EXPECT_NE(pSpare->GetHotSparePartition(false), nullptr);

        start = 0;
        // 3 chunks fit only when the third argument allows dropping the hot spare. Doing so
        // deletes the spare partition and unlinks the volume.
        EXPECT_EQ(pSpare->FindSpace(Chunks(3), start, bDrop, false), bDrop);
        EXPECT_EQ(start, bDrop ? Chunks(6) : 0u);
        EXPECT_EQ(pSpare->GetHotSparePartition(false) == nullptr, bDrop);
        EXPECT_EQ(pVolume->GetHotSpareDrive() == nullptr, bDrop);
    }
}

TEST(OxPhysDrive, CapacitiesNeverWrap)
{
    auto pDrive = MakeDrive(10, { { 0, 4 } });
    // Chunks 0-4 are used, so 6 of 10 remain. A partition running to chunk 14 then leaves 0, not a
    // wrapped huge value.
    EXPECT_EQ(pDrive->GetCapacityAfterLastPartition(), Chunks(6));
    EXPECT_EQ(pDrive->GetFreeCapacity(false), Chunks(6));
    AddPartition(pDrive.get(), 6, 8); // reaches past the end
    EXPECT_EQ(pDrive->GetCapacityAfterLastPartition(), 0u);
    EXPECT_EQ(pDrive->GetFreeCapacity(false), 0u);

    // The empty partition of an unplugged JBOD drive ends where it starts.
    auto pEmpty = MakeDrive(10, {});
    AddPartition(pEmpty.get(), 0, 0);
    // A zero-size partition's end is start minus one chunk taken as unsigned (0 - Chunks(1)), yet
    // the free space after it is still the full 10 chunks.
    EXPECT_EQ(pEmpty->GetPartitionAt(0)->GetEndLBA(), MAX_SECTOR - Chunks(1) + 1);
    EXPECT_EQ(pEmpty->GetCapacityAfterLastPartition(), Chunks(10));
    EXPECT_EQ(MakeDrive(10, {})->GetCapacityAfterLastPartition(), Chunks(10));
}

TEST(OxPhysDrive, PartitionsStaySortedByStart)
{
    auto pDrive = MakeDrive(20, {});
    OxPhysPartition *pFirst = AddPartition(pDrive.get(), 4, 1);
    OxPhysPartition *pSecond = AddPartition(pDrive.get(), 4, 2);
    OxPhysPartition *pLow = AddPartition(pDrive.get(), 0, 1);
    EXPECT_EQ(pDrive->GetPartitionIndex(pLow), 0);
    // Insertion is stable: equal starts keep the order in which they were added.
    EXPECT_EQ(pDrive->GetPartitionIndex(pFirst), 1); // equal starts keep their order
    EXPECT_EQ(pDrive->GetPartitionIndex(pSecond), 2);

    // Moving a start re-sorts the drive: the partition moves from index 0 to index 2.
    pLow->SetStartLBA(Chunks(10));
    EXPECT_EQ(pDrive->GetPartitionAt(2), pLow);
    EXPECT_EQ(pDrive->FindPartition(Chunks(10)), pLow);
    EXPECT_EQ(pDrive->FirstPartition(), pFirst);
    EXPECT_EQ(pDrive->NextPartition(), pSecond);
    EXPECT_EQ(pDrive->NextPartition(), pLow);
    EXPECT_EQ(pDrive->NextPartition(), nullptr);
    EXPECT_EQ(pDrive->GetPartitionIndex(nullptr), -1);
}

TEST(OxPhysDrive, FreshDriveWritesItsExactElement)
{
    OxPhysDrive drive;
    EXPECT_EQ(Xml(drive),
        QStringLiteral("\t\t<OxPhysDrive id='4294967295' SerialNumber='' "
                       "ExpectedSerialNumber='' ModelName='' PluggedIn='0' "
                       "ReadyForAction='0' Capacity='0' ActualCapacity='0' Capacity_GB='0' "
                       "ActualCapacity_GB='0' Modified='0'>\n\n\t\t</OxPhysDrive>\n\n"));
}

// Drive ids from XML: in range, unique and contiguous in document order.
TEST(OxPhysDrive, ReadAttributesRefusesBadSlots)
{
    struct Case
    {
        // Each case gives the id attribute to try, whether reading it succeeds, and the id the
        // drive is left with.
        const char *id; // null: no id attribute
        bool bOk;
        int finalId;
    };
    // The box holds drive 0 and 1; the new drive is attached third (id -1).
    const Case cases[] = {
        { "2", true, 2 },
        { " 2 ", true, 2 },
        { "1", false, -1 },
        { "3", false, -1 },
        { "5", false, -1 },
        { "4294967295", false, -1 },
        { "junk", false, -1 },
        { nullptr, false, -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id ? c.id : "none");
        OxBox box;
        AddDrive(&box, 1);
        AddDrive(&box, 1);
        OxPhysDrive *pDrive = Factory()->NewPhysDrive(nullptr);
        // The drive sits in position 2, so only id 2 is accepted. Id 1 is taken, 3 leaves a gap,
        // and 5 and 4294967295 are past the slots.
        ASSERT_TRUE(box.AddDrive(pDrive));
        QXmlStreamAttributes attributes = Attributes({ { "SerialNumber", QStringLiteral("83") },
            { "Capacity", QStringLiteral("18446744073709551615") } });
        if (c.id)
            attributes.append(QStringLiteral("id"), QString::fromLatin1(c.id));
        // Even when the id is refused, the other attributes are read: serial "83" decodes to "S",
        // and Capacity takes the largest quint64.
        EXPECT_EQ(pDrive->ReadAttributes(attributes), c.bOk);
        EXPECT_EQ(pDrive->GetId(), c.finalId);
        EXPECT_EQ(pDrive->GetSerialNumber(), QStringLiteral("S"));
        EXPECT_EQ(pDrive->GetCapacity(), MAX_SECTOR);
    }

    OxPhysDrive loose;
    // A drive with no box accepts any slot up to 4, refuses 5, and keeps its last good id.
    EXPECT_TRUE(loose.ReadAttributes(Attributes({ { "id", QStringLiteral("4") } })));
    EXPECT_FALSE(loose.ReadAttributes(Attributes({ { "id", QStringLiteral("5") } })));
    EXPECT_EQ(loose.GetId(), 4);
}

TEST(OxPhysDrive, BoxWithGappedDriveIdsIsRefusedWhenRead)
{
    auto pBox = std::make_unique<OxBox>();
    AddDrive(pBox.get(), 1);
    AddDrive(pBox.get(), 1);
    const QString text = Xml(*pBox);
    bool bOk = false;
    ReadModel(text, &bOk);
    EXPECT_TRUE(bOk);
    QString gapped = text;
    // Renaming drive 1 to 3 leaves slot 1 empty, so reading the whole model fails.
    gapped.replace(QLatin1String("<OxPhysDrive id='1'"), QLatin1String("<OxPhysDrive id='3'"));
    ReadModel(gapped, &bOk);
    EXPECT_FALSE(bOk);
}

TEST(OxPhysDrive, CloneCopiesPartitionsWithoutMembership)
{
    OxBox box;
    OxPhysDrive *pDrive = AddDrive(&box, 20);
    pDrive->SetSerialNumber(QStringLiteral("S1"));
    OxPhysPartition *pMember = AddPartition(pDrive, 0, 2);
    AddPartition(pDrive, 2, 3)->SetStatus(OxPhysPartition::STATUS_REBUILDING);
    AddPartition(pDrive, 5, 1);
    AddVolume(&box, OxPartialVolume::MODE_NORMAL, { { 0, pMember } });

    // The clone has no box, id -1 and copies of the partitions without their volume links. The
    // source still has its volume.
    std::unique_ptr<OxPhysDrive> pClone(pDrive->Clone());
    EXPECT_EQ(pClone->GetBox(), nullptr);
    EXPECT_EQ(pClone->GetId(), -1);
    EXPECT_EQ(pClone->GetSerialNumber(), QStringLiteral("S1"));
    ASSERT_EQ(pClone->GetNumPartitions(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(
            pClone->GetPartitionAt(i)->GetStartLBA(), pDrive->GetPartitionAt(i)->GetStartLBA());
        EXPECT_EQ(pClone->GetPartitionAt(i)->GetEndLBA(), pDrive->GetPartitionAt(i)->GetEndLBA());
        EXPECT_EQ(pClone->GetPartitionAt(i)->GetPartialVolume(), nullptr);
    }
    EXPECT_EQ(pClone->GetRebuildingPartition(), pClone->GetPartitionAt(1));
    EXPECT_EQ(pDrive->GetNumLogicalVolumes(), 1u);
    EXPECT_EQ(pClone->GetNumLogicalVolumes(), 0u);
    // A drive with nothing rebuilding reports 100 percent.
    EXPECT_DOUBLE_EQ(MakeDrive(1, {})->GetRebuildProgress(), 100.0);
}

TEST(OxPhysPartition, ExtentAndElement)
{
    OxPhysPartition partition;
    partition.SetStartLBA(Chunks(2));
    partition.SetCapacity(Chunks(3));
    // EndLBA is the start of the last chunk: 2 + 3 - 1 = chunk 4.
    EXPECT_EQ(partition.GetEndLBA(), Chunks(4));
    EXPECT_EQ(partition.GetCapacity(), Chunks(3));

    partition.SetStatus(OxPhysPartition::STATUS_REBUILDING);
    partition.SetRebuildProgress(12.3456789);
    const QString text = Xml(partition);
    // Chunks(2) is 1 GB, and the 3-chunk capacity is 1.5 GB. A partition with no volume writes -1
    // for both volume ids.
    EXPECT_EQ(text,
        QStringLiteral("\t\t\t<OxPhysPartition StartLBA='2097152' EndLBA='4194304' "
                       "StartLBA_GB='1' EndLBA_GB='2' Capacity_GB='1.5' Status='1' "
                       "RebuildProgress='12.3457' Modified='0' LogicalVolumeID='-1' "
                       "PartialVolumeID='-1'/>\n"));
    bool bOk = false;
    auto pRead = ReadAs<OxPhysPartition>(text, &bOk);
    ASSERT_TRUE(bOk && pRead);
    EXPECT_EQ(pRead->GetCapacity(), Chunks(3));
    EXPECT_EQ(pRead->GetStatus(), 1);
    EXPECT_EQ(pRead->GetPartialVolume(), nullptr);
}

TEST(OxPhysPartition, AvailabilityAndMirrorPartner)
{
    OxBox box;
    OxPhysDrive *apDrive[4];
    for (OxPhysDrive *&pDrive : apDrive)
        pDrive = AddDrive(&box, 10);
    OxPhysPartition *apPart[4];
    for (int i = 0; i < 4; ++i)
        apPart[i] = AddPartition(apDrive[i], 0, 2);
    OxLogicalVolume *pVolume = AddVolume(&box, OxPartialVolume::MODE_RAID10,
        { { 0, apPart[0] }, { 1, apPart[1] }, { 2, apPart[2] }, { 3, apPart[3] } });
    OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
    // In RAID10, slots pair as 0-1 and 2-3; RAID0 and NORMAL have no partners.
    EXPECT_EQ(apPart[2]->GetMirrorPartner(), apPart[3]);
    EXPECT_EQ(apPart[1]->GetMirrorPartner(), apPart[0]);
    for (const int mode : { OxPartialVolume::MODE_RAID0, OxPartialVolume::MODE_NORMAL }) {
        pPartial->SetMode(mode);
        EXPECT_EQ(apPart[2]->GetMirrorPartner(), nullptr);
    }

    // A partition is unavailable if it has failed, if its drive is unplugged, or if it has no
    // drive at all.
    EXPECT_TRUE(apPart[0]->IsAvailable());
    apPart[0]->SetStatus(OxPhysPartition::STATUS_FAILED);
    EXPECT_FALSE(apPart[0]->IsAvailable());
    apDrive[1]->SetPluggedIn(false);
    EXPECT_FALSE(apPart[1]->IsAvailable());
    EXPECT_FALSE(OxPhysPartition().IsAvailable());
}

TEST(OxHotSparePartition, CapacityIsTheLargestShareOfOneDrive)
{
    struct Case
    {
        // {slot, chunks} members of two mirrored volumes
        std::initializer_list<std::pair<int, quint64>> first;
        std::initializer_list<std::pair<int, quint64>> second;
        quint64 chunks;
    };
    // Two volumes on the same drives add up per drive (4 + 3 = 7). On separate drives the larger
    // drive wins (max of 4 and 6 is 6). No volumes give 0.
    const Case cases[] = {
        { { { 0, 4 }, { 1, 4 } }, {}, 4 },
        { { { 0, 4 }, { 1, 4 } }, { { 2, 6 }, { 3, 6 } }, 6 },
        { { { 0, 4 }, { 1, 4 } }, { { 0, 3 }, { 1, 3 } }, 7 },
        { {}, {}, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chunks);
        OxBox box;
        OxPhysDrive *apDrive[5];
        for (OxPhysDrive *&pDrive : apDrive)
            pDrive = AddDrive(&box, 100);
        for (const auto &members : { c.first, c.second }) {
            if (members.size() == 0)
                continue;
            OxLogicalVolume *pVolume = AddVolume(&box, OxPartialVolume::MODE_RAID1, {});
            for (const auto &[slot, chunks] : members) {
                // Each new partition starts at the drive's used size, so partitions on a drive are
                // placed back to back.
                const quint64 start = SectorsToChunks(
                    apDrive[slot]->GetCapacity() - apDrive[slot]->GetFreeCapacity(false));
                pVolume->GetPartialVolume(0)->SetMember(
                    AddPartition(apDrive[slot], start, chunks), -1);
            }
            pVolume->SetHotSpareDrive(apDrive[4]);
        }
        OxHotSparePartition *pSpare = apDrive[4]->GetHotSparePartition(true);
        EXPECT_EQ(pSpare->GetCapacity(), Chunks(c.chunks));
        // The spare sits at the end of the 100-chunk drive: for 6 chunks it starts at chunk 94 and
        // ends at chunk 99.
        EXPECT_EQ(pSpare->GetStartLBA(), Chunks(100 - c.chunks));
        EXPECT_EQ(pSpare->GetEndLBA(), Chunks(99));
    }
}

TEST(OxHotSparePartition, PlacementClampsWhenTheDriveIsTooSmall)
{
    OxBox box;
    OxPhysDrive *apDrive[3];
    for (OxPhysDrive *&pDrive : apDrive)
        pDrive = AddDrive(&box, 10);
    OxLogicalVolume *pVolume = AddVolume(&box, OxPartialVolume::MODE_RAID1,
        { { 0, AddPartition(apDrive[0], 0, 8) }, { 1, AddPartition(apDrive[1], 0, 8) } });
    pVolume->SetHotSpareDrive(apDrive[2]);
    OxHotSparePartition *pSpare = apDrive[2]->GetHotSparePartition(false);
    // The 8-chunk members place the spare at chunk 2 of a 10-chunk drive.
    EXPECT_EQ(pSpare->GetStartLBA(), Chunks(2));

    // Unplugged: capacity 0. The spare stays, clamped, and is not offered as
    // room by the space search.
    apDrive[2]->SetCapacity(0);
    EXPECT_EQ(pSpare->GetStartLBA(), 0u);
    EXPECT_EQ(pSpare->GetEndLBA(), 0u);
    // On a 5-chunk drive, the 8-chunk spare is clamped to the whole drive, from chunk 0 to chunk
    // 4, and the volume keeps it.
    apDrive[2]->SetCapacity(Chunks(5));
    EXPECT_EQ(pSpare->GetStartLBA(), 0u);
    EXPECT_EQ(pSpare->GetEndLBA(), Chunks(4));
    quint64 start = 0;
    EXPECT_TRUE(apDrive[2]->FindSpace(Chunks(5), start, false, false));
    EXPECT_EQ(apDrive[2]->GetFreeCapacity(false), 0u);
    EXPECT_EQ(pVolume->GetHotSpareDrive(), apDrive[2]);
}

TEST(OxHotSparePartition, ElementListsTheProtectedVolumes)
{
    OxBox box;
    OxPhysDrive *pData = AddDrive(&box, 10);
    OxPhysDrive *pSpare = AddDrive(&box, 10);
    OxLogicalVolume *apVolume[3];
    for (int i = 0; i < 3; ++i)
        apVolume[i] = AddVolume(
            &box, OxPartialVolume::MODE_NORMAL, { { 0, AddPartition(pData, quint64(i), 1) } });
    apVolume[0]->SetHotSpareDrive(pSpare);
    apVolume[2]->SetHotSpareDrive(pSpare);
    OxHotSparePartition *pHotSpare = pSpare->GetHotSparePartition(false);
    // Volumes 0 and 2 give the spare 2 chunks: start Chunks(8) = 8388608 and end Chunks(9) =
    // 9437184. Adding volume 0 again counts its chunk a second time, giving 3.
    EXPECT_EQ(pHotSpare->GetCapacityWithVolume(apVolume[0]), Chunks(3)); // counted twice
    EXPECT_EQ(pHotSpare->GetCapacityWithVolume(nullptr), Chunks(2));

    const QString text = Xml(*pHotSpare);
    EXPECT_EQ(text,
        QStringLiteral("\t\t\t<OxHotSparePartition StartLBA='8388608' EndLBA='9437184' "
                       "Status='0' RebuildProgress='0' Modified='0'>\n"
                       "\t\t\t\t<Volumes id='0' />\n\t\t\t\t<Volumes id='2' />\n"
                       "\t\t\t</OxHotSparePartition>\n"));
    bool bOk = false;
    auto pRead = ReadAs<OxHotSparePartition>(text, &bOk);
    ASSERT_TRUE(bOk && pRead);
    // A spare read on its own does not relink the volumes named in its Volumes children.
    EXPECT_EQ(pRead->GetNumVolumes(), 0u);

    // The last volume leaving deletes the partition; a stranger changes nothing.
    pSpare->SetModified(false);
    // Volume 1 is not protected by this spare, so removing it neither changes nor marks the drive.
    pSpare->RemoveProtectedVolume(apVolume[1]);
    EXPECT_FALSE(pSpare->IsModified());
    apVolume[0]->SetHotSpareDrive(nullptr);
    apVolume[2]->SetHotSpareDrive(nullptr);
    EXPECT_EQ(pSpare->GetHotSparePartition(false), nullptr);
    EXPECT_TRUE(pSpare->IsModified());
}

TEST(OxHotSparePartition, NeverAMemberAndOnlyOnePerDrive)
{
    OxBox box;
    OxPhysDrive *pDrive = AddDrive(&box, 10);
    // Only one hot spare per drive: a second one is returned without a drive and freed by its
    // unique_ptr.
    OxHotSparePartition *pHotSpare = pDrive->GetHotSparePartition(true);
    std::unique_ptr<OxHotSparePartition> pSecond(Factory()->NewHotSparePartition(pDrive));
    EXPECT_EQ(pSecond->GetDrive(), nullptr);

    OxLogicalVolume *pVolume = AddVolume(&box, OxPartialVolume::MODE_NORMAL, {});
    OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
    // Three routes try to make the hot spare a member, and each is refused.
    EXPECT_FALSE(pPartial->SetMember(pHotSpare, -1));
    EXPECT_FALSE(pHotSpare->SetPartialVolume(pPartial, 0));
    EXPECT_FALSE(pHotSpare->BindToVolume(0, 0));
    EXPECT_EQ(pPartial->GetNumMembers(), 0u);
    // A member child naming the hot spare's start binds nothing.
    pPartial->HandleUnknownElement(QStringLiteral("PP"),
        Attributes(
            { { "DriveId", QStringLiteral("0") }, { "StartLBA", QString::number(Chunks(10)) } }));
    EXPECT_EQ(pPartial->GetNumMembers(), 0u);
}

} // namespace
