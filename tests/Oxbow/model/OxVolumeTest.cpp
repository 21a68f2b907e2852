/*
 * Tests of logical volumes, their partial volumes and the physical partitions that are their
 * members. They cover capacity and end per RAID mode, partial volumes chained end to end, member
 * positions, moving and replacing members, binding members from XML children, hot spare drives and
 * id uniqueness. Sizes are given in chunks and turned into sectors by Chunks(). The fixture gives
 * a box four 20-chunk drives and carves partitions as each test needs them. Several tests check
 * that deleting a volume frees its partitions from their drives, so later steps can reuse the same
 * chunk ranges.
 */
#include "OxModelFixtures.h"

#include <gtest/gtest.h>

using namespace OxTest;

namespace {

// A box with four 20-chunk drives; partitions are made on demand.
class VolumeFixture : public ::testing::Test
{
protected:
    // Drives are added in slot order, so their ids follow their slots. The XML tests depend on
    // this: DriveId='1' finds apDrive[1], and the next drive added gets id 4.
    void SetUp() override
    {
        for (OxPhysDrive *&pDrive : apDrive)
            pDrive = AddDrive(&box, 20);
    }

    // Carves a partition of sizeChunks chunks starting at chunk startChunk on the drive in the
    // given slot. The partition belongs to that drive.
    OxPhysPartition *Part(int slot, quint64 startChunk, quint64 sizeChunks)
    {
        return AddPartition(apDrive[slot], startChunk, sizeChunks);
    }

    OxBox box;
    // Filled in SetUp; the drives belong to the box and are never deleted here.
    OxPhysDrive *apDrive[4] = {};
};

TEST_F(VolumeFixture, LayoutPerMode)
{
    struct Case
    {
        int mode;
        quint64 members[4]; // member size in chunks per position, 0: hole
        bool bEmptyMember; // position 0 holds a zero-size partition
        quint64 capacity; // sectors
        quint64 end; // sectors
    };
    // Reading the table: RAID0 with two 2-chunk members holds 4 chunks and ends a chunk before
    // that, at Chunks(3). RAID10 with four 3-chunk members holds 6 and ends at Chunks(5). RAID1
    // with only position 0 filled reports half its 4 chunks but still ends at Chunks(3). With only
    // position 1 filled, the end is 0.
    const Case cases[] = {
        { OxPartialVolume::MODE_RAID1, { 4, 4, 0, 0 }, false, Chunks(4), Chunks(3) },
        { OxPartialVolume::MODE_RAID1, { 4, 0, 0, 0 }, false, Chunks(2), Chunks(3) },
        { OxPartialVolume::MODE_RAID1, { 0, 4, 0, 0 }, false, Chunks(2), 0 },
        { OxPartialVolume::MODE_RAID0, { 2, 2, 0, 0 }, false, Chunks(4), Chunks(3) },
        { OxPartialVolume::MODE_RAID10, { 3, 3, 3, 3 }, false, Chunks(6), Chunks(5) },
        { OxPartialVolume::MODE_NORMAL, { 5, 0, 0, 0 }, false, Chunks(5), Chunks(4) },
        // Empty members end where they start rather than a chunk before.
        { OxPartialVolume::MODE_BYPASS, { 0, 0, 0, 0 }, true, 0, 0 },
        { OxPartialVolume::MODE_RAID1, { 0, 4, 0, 0 }, true, Chunks(2), Chunks(1) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(&c - cases));
        // Each case starts from an empty volume whose partial volume 0 takes the members below.
        OxLogicalVolume *pVolume = AddVolume(&box, c.mode, {});
        OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
        for (int position = 0; position < 4; ++position) {
            // Every member starts at chunk 0 of its own drive. That is why each case must free the
            // partitions it made before the next one runs.
            if (c.members[position])
                pPartial->SetMember(Part(position, 0, c.members[position]), position);
            else if (position == 0 && c.bEmptyMember)
                pPartial->SetMember(Part(position, 0, 0), position);
        }
        EXPECT_EQ(pPartial->GetStartLBA(), 0u);
        EXPECT_EQ(pPartial->GetCapacity(), c.capacity);
        EXPECT_EQ(pPartial->GetEndLBA(), c.end);
        delete pVolume; // frees the partitions for the next case
        // Guards the next case: a leftover partition at chunk 0 would clash with the new ones.
        for (const OxPhysDrive *pDrive : apDrive)
            ASSERT_EQ(pDrive->GetNumPartitions(), 0u);
    }
}

TEST_F(VolumeFixture, PartialVolumesChainEndToEnd)
{
    OxLogicalVolume *pVolume
        = AddVolume(&box, OxPartialVolume::MODE_NORMAL, { { 0, Part(0, 0, 3) } });
    // The second partial volume takes id 1, the count at the time, and is linked after partial
    // volume 0.
    OxPartialVolume *pSecond = Factory()->NewPartialVolume(pVolume);
    EXPECT_EQ(pSecond->GetId(), 1);
    pSecond->SetMode(OxPartialVolume::MODE_NORMAL);
    // Position -1 asks for the first free position, here 0, as the XML below shows.
    pSecond->SetMember(Part(1, 0, 5), -1);
    EXPECT_EQ(pSecond->GetPreviousPartialVolume(), pVolume->GetPartialVolume(0));
    // The first partial volume holds 3 chunks, so the second starts at Chunks(3). Its 5 chunks end
    // one chunk before 3 + 5, at Chunks(7). The volume totals 8 chunks, of which 5 lie on drive 1;
    // a null drive counts 0.
    EXPECT_EQ(pSecond->GetStartLBA(), Chunks(3));
    EXPECT_EQ(pSecond->GetEndLBA(), Chunks(7));
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(8));
    EXPECT_EQ(pVolume->GetCapacityOnDrive(apDrive[1]), Chunks(5));
    EXPECT_EQ(pVolume->GetCapacityOnDrive(nullptr), 0u);

    // mode='3' is MODE_NORMAL, named "Normal/Big/Concat" in the ModeNames test. A chunk is 1048576
    // sectors here, so Chunks(3) is 3145728, or 0x300000. Each member is written as a PP child
    // giving its position, drive id and start.
    EXPECT_EQ(Xml(*pSecond),
        QStringLiteral("\t\t\t<OxPartialVolume id='1' mode='3' StartLBA='3145728' "
                       "EndLBA='7340032' StartLBA_hex='0x300000' EndLBA_hex='0x700000'>\n"
                       "\t\t\t\t<PP  PVPosn='0' DriveId='1' StartLBA='0' "
                       "StartLBA_hex='0x0'/>\n\t\t\t</OxPartialVolume>\n\n"));
}

TEST_F(VolumeFixture, SetMemberTakesTheFirstFreePositionAndNeverEvicts)
{
    // RAID10 has four member positions, 0 to 3.
    OxLogicalVolume *pVolume = AddVolume(&box, OxPartialVolume::MODE_RAID10, {});
    OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
    OxPhysPartition *pLast = Part(3, 0, 1);
    // Position 3 is filled first, so that the -1 calls below must skip it and fill positions 0, 1
    // and 2 in turn.
    ASSERT_TRUE(pPartial->SetMember(pLast, 3));
    OxPhysPartition *pFirst = Part(0, 0, 1);
    ASSERT_TRUE(pPartial->SetMember(pFirst, -1));
    EXPECT_EQ(pPartial->GetMember(0), pFirst);
    ASSERT_TRUE(pPartial->SetMember(Part(1, 0, 1), -1));
    ASSERT_TRUE(pPartial->SetMember(Part(2, 0, 1), -1));
    EXPECT_EQ(pPartial->GetNumMembers(), 4u);

    // A partition on no drive, owned by the unique_ptr because nothing else takes it.
    std::unique_ptr<OxPhysPartition> pExtra(new OxPhysPartition);
    // With every position filled, -1 finds no free place and an existing member is not evicted.
    // Position 4 is out of range and is refused too.
    EXPECT_FALSE(pPartial->SetMember(pExtra.get(), -1));
    EXPECT_FALSE(pPartial->SetMember(pExtra.get(), 4));
    EXPECT_EQ(pPartial->GetMember(3), pLast);
    EXPECT_EQ(pExtra->GetPartialVolume(), nullptr);
    EXPECT_EQ(pPartial->GetMember(7), nullptr);

    // An explicit position replaces; the old member stays on its drive.
    ASSERT_TRUE(pPartial->SetMember(pExtra.get(), 3));
    EXPECT_EQ(pLast->GetPartialVolume(), nullptr);
    EXPECT_EQ(pLast->GetDrive(), apDrive[3]);
    // A null partition empties the position and detaches the member that was there.
    ASSERT_TRUE(pPartial->SetMember(nullptr, 3));
    EXPECT_EQ(pExtra->GetPartialVolume(), nullptr);
}

TEST_F(VolumeFixture, MovingAMemberMarksBothPartialVolumes)
{
    OxPhysPartition *pPartition = Part(0, 0, 2);
    OxLogicalVolume *pFrom = AddVolume(&box, OxPartialVolume::MODE_NORMAL, { { 0, pPartition } });
    OxLogicalVolume *pTo = AddVolume(&box, OxPartialVolume::MODE_NORMAL, {});
    // Clearing the box's flag first means the checks see the move marking the volumes.
    box.SetModified(false);
    // SetPartialVolume on the partition moves it. It leaves the old partial volume, which is
    // marked modified, and takes the first free position in the new one.
    ASSERT_TRUE(pPartition->SetPartialVolume(pTo->GetPartialVolume(0), -1));
    EXPECT_EQ(pFrom->GetPartialVolume(0)->GetNumMembers(), 0u);
    EXPECT_TRUE(pFrom->GetPartialVolume(0)->IsModified());
    EXPECT_EQ(pTo->GetPartialVolume(0)->GetMember(0), pPartition);
    EXPECT_EQ(pPartition->GetLogicalVolume(), pTo);

    // The daemon's rebuild puts a new partition in a failed member's place.
    OxPhysPartition *pTarget = Part(1, 0, 2);
    // ReplaceMember puts the target in the same position and detaches the old partition. Deleting
    // the old partition afterwards leaves the new member untouched.
    pTo->GetPartialVolume(0)->ReplaceMember(pPartition, pTarget);
    EXPECT_EQ(pTo->GetPartialVolume(0)->GetMember(0), pTarget);
    EXPECT_EQ(pTarget->GetPartialVolume(), pTo->GetPartialVolume(0));
    EXPECT_EQ(pPartition->GetPartialVolume(), nullptr);
    delete pPartition;
    EXPECT_EQ(pTo->GetPartialVolume(0)->GetMember(0), pTarget);
}

TEST_F(VolumeFixture, MemberChildrenBindPartitionsOfTheBox)
{
    OxPhysPartition *pFree = Part(1, 4, 2);
    OxPhysPartition *pTaken = Part(2, 0, 2);
    AddVolume(&box, OxPartialVolume::MODE_NORMAL, { { 0, pTaken } });
    // pFree starts at chunk 4 of drive 1, and this is its start in sectors. A PP element binds a
    // partition only when both its drive id and its start match.
    const QString start = QString::number(Chunks(4));
    struct Case
    {
        QXmlStreamAttributes attributes;
        int position; // where pFree lands, -1: not bound
    };
    // Expected results: an explicit PVPosn binds pFree at that position, and a missing PVPosn
    // binds it at the first free position, 0. No binding happens when the drive is unknown
    // (4294967295, or 4, which this fixture lacks), when StartLBA is missing or 0 (no partition of
    // drive 1 starts there), or when position 9 is out of range.
    const Case cases[] = {
        { Attributes({ { "PVPosn", QStringLiteral("2") }, { "DriveId", QStringLiteral("1") },
              { "StartLBA", start } }),
            2 },
        { Attributes({ { "DriveId", QStringLiteral("1") }, { "StartLBA", start } }), 0 },
        { Attributes({ { "PVPosn", QStringLiteral("1") },
              { "DriveId", QStringLiteral("4294967295") }, { "StartLBA", start } }),
            -1 },
        { Attributes({ { "PVPosn", QStringLiteral("1") }, { "DriveId", QStringLiteral("1") } }),
            -1 },
        { Attributes({ { "PVPosn", QStringLiteral("1") }, { "DriveId", QStringLiteral("1") },
              { "StartLBA", QStringLiteral("0") } }),
            -1 },
        { Attributes({ { "PVPosn", QStringLiteral("9") }, { "DriveId", QStringLiteral("1") },
              { "StartLBA", start } }),
            -1 },
        { Attributes({ { "PVPosn", QStringLiteral("1") }, { "DriveId", QStringLiteral("4") },
              { "StartLBA", start } }),
            -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(&c - cases));
        OxLogicalVolume *pVolume = AddVolume(&box, OxPartialVolume::MODE_RAID0, {});
        OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
        // A partial volume reports every child element as handled, including unknown names, unlike
        // OxSystem above.
        EXPECT_TRUE(pPartial->HandleUnknownElement(QStringLiteral("PP"), c.attributes));
        EXPECT_TRUE(pPartial->HandleUnknownElement(QStringLiteral("Other"), c.attributes));
        // A partition that already belongs to a partial volume is left alone.
        pPartial->HandleUnknownElement(QStringLiteral("PP"),
            Attributes({ { "PVPosn", QStringLiteral("3") }, { "DriveId", QStringLiteral("2") },
                { "StartLBA", QStringLiteral("0") } }));
        EXPECT_EQ(pPartial->GetMember(3), nullptr);
        for (int position = 0; position < 4; ++position)
            EXPECT_EQ(pPartial->GetMember(unsigned(position)) == pFree, position == c.position);
        // Frees pFree for the next case. The volume is taken out of the box before deletion.
        pPartial->RemoveMember(pFree);
        EXPECT_EQ(pFree->GetPartialVolume(), nullptr);
        box.RemoveLogicalVolume(pVolume);
        delete pVolume;
    }
}

TEST_F(VolumeFixture, HotSpareAttributeRegistersWithTheDrive)
{
    // A RAID1 volume of two 4-chunk members. The spare added next is a fifth drive and gets id 4.
    OxLogicalVolume *pVolume = AddVolume(
        &box, OxPartialVolume::MODE_RAID1, { { 0, Part(0, 0, 4) }, { 1, Part(1, 0, 4) } });
    pVolume->SetModified(true);
    OxPhysDrive *pSpare = AddDrive(&box, 10);
    pVolume->SetHotSpareDrive(pSpare);
    // The spare reports a capacity of 10 for this volume, while a drive that is not its spare
    // reports 0.
    EXPECT_EQ(pVolume->GetHotSpareDriveCapacity(pSpare, true), 10u);
    EXPECT_EQ(pVolume->GetHotSpareDriveCapacity(apDrive[0], false), 0u);
    const QString text = Xml(*pVolume);
    // The hot spare is written as the drive's id in the volume's own element, ahead of the partial
    // volumes.
    EXPECT_TRUE(text.startsWith(
        QLatin1String("\t\t<OxLogicalVolume id='0' hotspare='4' Modified='1'>\n\t\t\t<Ox")));
    EXPECT_TRUE(text.endsWith(QLatin1String("\t\t</OxLogicalVolume>\n\n")));
    // Clearing the hot spare removes the spare partition from the drive and drops the attribute
    // from the XML.
    pVolume->SetHotSpareDrive(nullptr);
    EXPECT_EQ(pSpare->GetNumPartitions(), 0u);
    EXPECT_FALSE(Xml(*pVolume).contains(QLatin1String("hotspare")));

    // Reading it back into a box that has drive 4 creates the hot spare.
    OxLogicalVolume *pRead = Factory()->NewLogicalVolume(nullptr);
    ASSERT_TRUE(box.AddLogicalVolume(pRead));
    // The box must already hold the volume when attributes are read, because the hotspare id is
    // looked up among the box's drives. That lookup creates a hot spare partition on drive 4 for
    // the volume.
    pRead->ReadAttributes(Attributes({ { "id", QStringLiteral("1") },
        { "hotspare", QStringLiteral("4") }, { "Modified", QStringLiteral("0") } }));
    EXPECT_EQ(pRead->GetId(), 1);
    EXPECT_EQ(pRead->GetHotSpareDrive(), pSpare);
    ASSERT_NE(pSpare->GetHotSparePartition(false), nullptr);
    EXPECT_TRUE(pSpare->GetHotSparePartition(false)->ContainsVolume(pRead));
    // Id 0 belongs to pVolume in the same box, so the read id is refused and 1 is kept.
    pRead->ReadAttributes(Attributes({ { "id", QStringLiteral("0") } })); // taken
    EXPECT_EQ(pRead->GetId(), 1);
}

TEST_F(VolumeFixture, DestroyingAVolumeFreesItsSpaceAndItsHotSpare)
{
    OxLogicalVolume *pVolume = AddVolume(
        &box, OxPartialVolume::MODE_RAID1, { { 0, Part(0, 0, 4) }, { 1, Part(1, 0, 4) } });
    // The hot spare is a partition on drive 2, separate from the two members.
    pVolume->SetHotSpareDrive(apDrive[2]);
    ASSERT_EQ(apDrive[2]->GetNumPartitions(), 1u);
    // Deleting the volume frees both members and the spare partition, and removes the volume from
    // the box.
    delete pVolume;
    EXPECT_EQ(box.GetNumLogicalVolumes(), 0u);
    for (const OxPhysDrive *pDrive : apDrive)
        EXPECT_EQ(pDrive->GetNumPartitions(), 0u);

    // Removing a partial volume re-places the hot spare for what is left.
    OxLogicalVolume *pTwoPart
        = AddVolume(&box, OxPartialVolume::MODE_NORMAL, { { 0, Part(0, 0, 4) } });
    OxPartialVolume *pSecond = Factory()->NewPartialVolume(pTwoPart);
    pSecond->SetMember(Part(0, 4, 6), 0);
    pTwoPart->SetHotSpareDrive(apDrive[3]);
    OxHotSparePartition *pSpare = apDrive[3]->GetHotSparePartition(false);
    // The spare sits at the end of the 20-chunk drive and is sized to the volume: 4 + 6 = 10
    // chunks, so it starts at chunk 20 - 10 = 10.
    EXPECT_EQ(pSpare->GetStartLBA(), Chunks(10));
    // RemovePartialVolume returns the partial volume without deleting it, so the unique_ptr owns
    // it.
    std::unique_ptr<OxPartialVolume> pRemoved(pTwoPart->RemovePartialVolume(1));
    EXPECT_EQ(pRemoved.get(), pSecond);
    // With 4 chunks left, the spare moves to chunk 20 - 4 = 16.
    EXPECT_EQ(pSpare->GetStartLBA(), Chunks(16));
}

TEST_F(VolumeFixture, IdsStayUniqueWithinTheParent)
{
    OxLogicalVolume *pVolume = AddVolume(&box, OxPartialVolume::MODE_NORMAL, {});
    EXPECT_FALSE(pVolume->SetId(0)); // its own id counts as taken
    EXPECT_TRUE(pVolume->SetId(3));
    // Like boxes, a new volume takes the count as its id: one volume exists, so the new one gets
    // id 1, free since the first moved to 3.
    EXPECT_EQ(Factory()->NewLogicalVolume(&box)->GetId(), 1);
    OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
    EXPECT_FALSE(pPartial->SetId(0));
    // A detached partial volume that is owned here; id 0 clashes with partial volume 0, so
    // AddPartialVolume refuses it and leaves it unlinked.
    std::unique_ptr<OxPartialVolume> pDuplicate(Factory()->NewPartialVolume(nullptr));
    ASSERT_TRUE(pDuplicate->SetId(0));
    EXPECT_FALSE(pVolume->AddPartialVolume(pDuplicate.get()));
    EXPECT_EQ(pDuplicate->GetLogicalVolume(), nullptr);

    // The clone keeps the id and the partial volumes but has no box.
    std::unique_ptr<OxLogicalVolume> pClone(pVolume->Clone());
    EXPECT_EQ(pClone->GetId(), 3);
    EXPECT_EQ(pClone->GetNumPartialVolumes(), 1u);
    EXPECT_EQ(pClone->GetBox(), nullptr);
}

// A partition element naming its volume when the volumes come first holds a
// reference the partial volume does not know; removing the volume clears it.
TEST(OxLogicalVolume, StrayBindingFromXmlDoesNotOutliveTheVolume)
{
    const QString text = QStringLiteral(
        "<OxBox id='0'>"
        "<OxLogicalVolume id='0'><OxPartialVolume id='0' mode='3'/></OxLogicalVolume>"
        "<OxPhysDrive id='0' Capacity='10485760'>"
        "<OxPhysPartition StartLBA='0' EndLBA='0' LogicalVolumeID='0' PartialVolumeID='0'/>"
        "</OxPhysDrive></OxBox>");
    for (const bool bRemoveFirst : { false, true }) {
        bool bOk = false;
        auto pBox = ReadAs<OxBox>(text, &bOk);
        ASSERT_TRUE(bOk && pBox);
        OxPhysPartition *pPartition = pBox->GetDrive(0)->GetPartitionAt(0);
        ASSERT_NE(pPartition->GetPartialVolume(), nullptr);
        EXPECT_EQ(pBox->GetLogicalVolume(0)->GetPartialVolume(0)->GetNumMembers(), 0u);
        OxLogicalVolume *pVolume = pBox->GetLogicalVolume(0);
        if (bRemoveFirst)
            pBox->RemoveLogicalVolume(pVolume);
        delete pVolume;
        EXPECT_EQ(pPartition->GetPartialVolume(), nullptr);
        EXPECT_EQ(pBox->GetDrive(0)->GetNumLogicalVolumes(), 0u);
    }
}

TEST(OxPartialVolume, ModeNames)
{
    // Names for modes 0 to 4, then the name given for 5, the first value past them.
    const char *const names[] = { "Bypass", "RAID0/Fast/Striping", "RAID1/Safe/Mirror",
        "Normal/Big/Concat", "RAID10/SafeAndFast/MirrorPlusStriping", "Unknown" };
    for (int mode = 0; mode < 6; ++mode)
        EXPECT_EQ(OxPartialVolume::GetModeName(mode), QLatin1String(names[mode]));
    // Negative modes get the same fallback name as modes past the end.
    EXPECT_EQ(OxPartialVolume::GetModeName(-1), QLatin1String("Unknown"));
}

} // namespace
