/*
 * Tests OxPolicy::DeleteVolume and InsertVolume: which volumes may be deleted, how the remaining
 * ids are renumbered, how new partitions on a drive close up after a deletion, and how an inserted
 * volume gets its id and shifts the others. AddPlacedVolume lays a single partition at a chosen
 * chunk, with a chosen modified flag. Delete keeps each removed volume alive in m_removed so tests
 * can still inspect it, and StartChunks reads back the partition starts of a drive. Refusals are
 * expected to leave the box's XML unchanged.
 */
#include "PolicyFixture.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "ProductInfo.h"

#include <memory>

namespace {

class PolicyDeleteTest : public PolicyTest
{
protected:
    // A BIG volume whose single member is placed by hand.
    static OxLogicalVolume *AddPlacedVolume(
        OxBox *pBox, int id, int slot, quint64 startChunk, quint64 chunks, bool bModified)
    {
        // The partition is attached to the drive in the given slot and then placed exactly,
        // bypassing the policy's own placement.
        OxPhysPartition *pPartition
            = OxObjectFactory::Instance()->NewPhysPartition(pBox->GetDrive(slot));
        pPartition->SetStartLBA(Chunks(startChunk));
        pPartition->SetCapacity(Chunks(chunks));
        // The compaction cases use this flag to mark a partition as new. Unmodified partitions are
        // the ones that must keep their place.
        if (bModified)
            pPartition->SetModified(true);
        OxLogicalVolume *pVolume = OxObjectFactory::Instance()->NewLogicalVolume(nullptr);
        pVolume->SetId(id);
        pBox->AddLogicalVolume(pVolume);
        OxPartialVolume *pPartial = OxObjectFactory::Instance()->NewPartialVolume(pVolume);
        pPartial->SetMode(OxPartialVolume::MODE_NORMAL);
        pPartial->SetMember(pPartition, 0);
        return pVolume;
    }

    // Deletes and takes ownership of the removed volume.
    bool Delete(OxBox *pBox, OxLogicalVolume *pVolume, bool bRenumber)
    {
        // Ownership passes only on success. On a refusal the volume stays in its box, as pForeign
        // does in pOther.
        const bool bDeleted = policy.DeleteVolume(pBox, pVolume, errorText, bRenumber);
        if (bDeleted)
            m_removed.emplace_back(pVolume);
        return bDeleted;
    }

    // Returns the start of each partition in chunks, in the drive's partition order.
    static std::vector<quint64> StartChunks(const OxPhysDrive *pDrive)
    {
        std::vector<quint64> starts;
        for (int i = 0; i < int(pDrive->GetNumPartitions()); ++i)
            starts.push_back(SectorsToChunks(pDrive->GetPartitionAt(i)->GetStartLBA()));
        return starts;
    }

private:
    // Frees volumes removed by Delete together with the fixture, which happens after TearDown has
    // already checked the boxes.
    std::vector<std::unique_ptr<OxLogicalVolume>> m_removed;
};

TEST_F(PolicyDeleteTest, BypassVolumesGoFromTheTopDown)
{
    OxBox *pBox = MakeBox({ { 10 }, { 10 }, { 10 }, { 10 }, { 10 } });
    // JBOD puts one 10-chunk bypass volume on each of the five drives, numbered 0 to 4.
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_JBOD, errorText));
    const QString before = Xml(pBox);

    EXPECT_FALSE(Delete(pBox, pBox->GetLogicalVolume(2), true));
    EXPECT_EQ(errorText,
        "Only the highest-numbered bypassed volume can be deleted.\nTherefore, "
        "this volume can not be deleted.");
    EXPECT_EQ(Xml(pBox), before);

    EXPECT_TRUE(Delete(pBox, pBox->GetLogicalVolume(4), true));
    EXPECT_TRUE(Delete(pBox, pBox->GetLogicalVolume(3), true));
    EXPECT_EQ(VolumeIds(pBox), (std::vector<int> { 0, 1, 2 }));
    // Deleting volume 4 must remove its partition from drive 4.
    EXPECT_EQ(pBox->GetDrive(4)->GetNumPartitions(), 0u);
}

TEST_F(PolicyDeleteTest, RenumberingClosesTheGap)
{
    for (bool bRenumber : { true, false }) {
        SCOPED_TRACE(bRenumber);
        OxBox *pBox = MakeBox({ { 10 }, { 10 }, { 10 } });
        // ChunkSizes({ 0, 10 }) asks for 10 chunks on slot 1 only, so each volume sits alone on
        // its own drive.
        Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10 }));
        OxLogicalVolume *pMiddle = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 0, 10 }));
        OxLogicalVolume *pLast = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 0, 0, 10 }));

        ASSERT_TRUE(Delete(pBox, pMiddle, bRenumber));
        const std::vector<int> expected
            = bRenumber ? std::vector<int> { 0, 1 } : std::vector<int> { 0, 2 };
        EXPECT_EQ(VolumeIds(pBox), expected);
        EXPECT_EQ(pLast->GetId(), bRenumber ? 1 : 2);
        // Drive 1 held only the middle volume, so it must be empty after the delete with or
        // without renumbering.
        EXPECT_EQ(pBox->GetDrive(1)->GetNumPartitions(), 0u);
    }
}

// After inserting under a taken number the list is no longer in id order;
// renumbering must still close the gap without refusing any id.
TEST_F(PolicyDeleteTest, RenumberingFollowsIdsNotListOrder)
{
    OxBox *pBox = MakeBox({ { 100 } });
    OxLogicalVolume *pZero = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10 }));
    OxLogicalVolume *pOne = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10 }));
    OxLogicalVolume *pTwo = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10 }));
    // pNew asks for number 1 while pOne holds it. After pZero is deleted with renumbering, pNew,
    // pOne and pTwo are expected at 0, 1 and 2.
    OxLogicalVolume *pNew = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10 }), -1, 1);
    ASSERT_NE(pNew, nullptr);

    ASSERT_TRUE(Delete(pBox, pZero, true));
    EXPECT_EQ(pNew->GetId(), 0);
    EXPECT_EQ(pOne->GetId(), 1);
    EXPECT_EQ(pTwo->GetId(), 2);
}

// Gives each partition's start and size in chunks, and whether it is new (modified) or already
// present.
struct PlacedPartition
{
    quint64 startChunk;
    quint64 chunks;
    bool bModified;
};

struct CompactionCase
{
    std::vector<PlacedPartition> partitions; // one volume each, ids in order
    int deletedId;
    std::vector<quint64> startsAfter;
};

// New partitions close up behind those already on the hardware; partitions
// that exist there never move.
TEST_F(PolicyDeleteTest, NewPartitionsSlideDownBehindExistingOnes)
{
    // Case 1 deletes the new partition at 10, and the new one at 20 slides to 10. Case 2 leaves
    // the unmodified one at 20 in place, and the new one at 40 moves up behind it to 30. Case 3
    // deletes the one at 5, and the other moves to 0.
    const CompactionCase cases[] = {
        { { { 0, 10, false }, { 10, 10, true }, { 20, 10, true } }, 1, { 0, 10 } },
        { { { 0, 10, false }, { 10, 10, true }, { 20, 10, false }, { 40, 10, true } }, 1,
            { 0, 20, 30 } },
        { { { 5, 10, true }, { 20, 10, true } }, 0, { 0 } },
    };
    for (const CompactionCase &c : cases) {
        OxBox *pBox = MakeBox({ { 100 } });
        for (int i = 0; i < int(c.partitions.size()); ++i) {
            const PlacedPartition &p = c.partitions[i];
            AddPlacedVolume(pBox, i, 0, p.startChunk, p.chunks, p.bModified);
        }
        // Ids are not renumbered here, so the survivors keep the ids given by their list position.
        ASSERT_TRUE(Delete(pBox, pBox->GetLogicalVolume(c.deletedId), false));
        // `&c - cases` is the row index, printed on failure.
        EXPECT_EQ(StartChunks(pBox->GetDrive(0)), c.startsAfter) << "case " << (&c - cases);
    }
}

TEST_F(PolicyDeleteTest, LastProtectedVolumeTakesTheHotSpareAlong)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100 } });
    // A SAFE volume of 10 chunks on slots 0 and 1, with its hot spare on drive 2.
    OxLogicalVolume *pVolume = Build(pBox, OxPolicy::MODE_SAFE, ChunkSizes({ 10, 10 }), 2);
    ASSERT_NE(pBox->GetDrive(2)->GetHotSparePartition(false), nullptr);

    ASSERT_TRUE(Delete(pBox, pVolume, true));
    EXPECT_EQ(pBox->GetDrive(2)->GetHotSparePartition(false), nullptr);
    // pVolume is still readable because m_removed owns it after the delete.
    EXPECT_EQ(pVolume->GetHotSpareDrive(), nullptr);
}

TEST_F(PolicyDeleteTest, RefusalsChangeNothing)
{
    OxBox *pBox = MakeBox({ { 100 } });
    // Ids 1 and 3 are both new and lie above a gap, so any compaction or renumbering would change
    // the XML compared below.
    AddPlacedVolume(pBox, 1, 0, 10, 10, true); // a gap that compaction would close
    AddPlacedVolume(pBox, 3, 0, 20, 10, true);
    OxBox *pOther = MakeBox({ { 100 } });
    OxLogicalVolume *pForeign = Build(pOther, OxPolicy::MODE_BIG, ChunkSizes({ 10 }));
    const QString before = Xml(pBox);

    EXPECT_FALSE(Delete(pBox, nullptr, true));
    EXPECT_EQ(errorText, "No box or volume provided\n");
    // A null box is refused as well, though its message is not checked.
    EXPECT_FALSE(Delete(nullptr, pForeign, true));

    // A volume from another box must be refused and must stay in that box.
    EXPECT_FALSE(Delete(pBox, pForeign, true));
    EXPECT_EQ(errorText,
        QStringLiteral("Logical volume was not a part of the ") + ProductInfo::GetProductName()
            + QStringLiteral(", so could not delete"));
    EXPECT_EQ(Xml(pBox), before);
    EXPECT_EQ(pForeign->GetBox(), pOther);
}

struct InsertCase
{
    std::vector<int> ids;
    int insertedId;
    int newIdAfter;
    std::vector<int> oldIdsAfter; // in the order of ids
};

TEST_F(PolicyDeleteTest, InsertVolumeNumbersAndShifts)
{
    // With -1, the new volume gets 2 in {0,1,3} and 0 in an empty box. A taken id shifts it and
    // every higher id up by one: {0,1,2} + 1 gives {0,2,3}, and {2,3} + 2 gives {3,4}. A free id
    // (1 in {0,5}, or 7) shifts nothing.
    const InsertCase cases[] = {
        { { 0, 1, 3 }, -1, 2, { 0, 1, 3 } },
        { { 0, 1, 2 }, 1, 1, { 0, 2, 3 } },
        { { 2, 3 }, 2, 2, { 3, 4 } },
        { { 0, 5 }, 1, 1, { 0, 5 } },
        { { 0, 1 }, 7, 7, { 0, 1 } },
        { {}, -1, 0, {} },
    };
    for (const InsertCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids) + " + " + std::to_string(c.insertedId));
        // The box has no drives, since only the ids are checked.
        OxBox *pBox = MakeBox({});
        std::vector<OxLogicalVolume *> apOld;
        for (int id : c.ids) {
            apOld.push_back(OxObjectFactory::Instance()->NewLogicalVolume(nullptr));
            apOld.back()->SetId(id);
            ASSERT_TRUE(pBox->AddLogicalVolume(apOld.back()));
        }
        OxLogicalVolume *pNew = OxObjectFactory::Instance()->NewLogicalVolume(nullptr);
        pNew->SetId(c.insertedId);
        policy.InsertVolume(pBox, pNew);

        ASSERT_EQ(pNew->GetBox(), pBox);
        EXPECT_EQ(pNew->GetId(), c.newIdAfter);
        std::vector<int> oldIds;
        for (const OxLogicalVolume *pVolume : apOld)
            oldIds.push_back(pVolume->GetId());
        EXPECT_EQ(oldIds, c.oldIdsAfter);
    }
    // Null arguments must be accepted without a crash, and there is nothing to check afterwards.
    policy.InsertVolume(nullptr, nullptr);
}

} // namespace
