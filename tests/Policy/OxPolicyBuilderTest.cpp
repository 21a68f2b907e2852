/*
 * Tests building one volume at a time through the policy, mostly via the fixture's Build. Build
 * takes per-slot sizes in chunks, where 0 leaves a slot out, plus an optional hot spare slot and
 * an optional volume number. A successful build is checked by its partial volumes, member places
 * (drive, start chunk, size in chunks), capacity, mode and ids. A refusal must return null with an
 * exact message and leave the box's Xml snapshot and modified flag as they were. Some partial
 * successes return a volume and leave a warning in errorText.
 */
#include "PolicyFixture.h"

#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

namespace {

using Places = std::vector<MemberPlace>;

class PolicyBuilderTest : public PolicyTest
{
protected:
    // Five drives of 100 chunks holding a committed layout: a 20-chunk mirror
    // on slots 0 and 1 spared by slot 4 (volume 0) and 60 chunks of BIG on
    // slot 3 (volume 1). Free: slots 0 and 1 80, slot 2 100, slot 3 40,
    // slot 4 80 in front of its hot spare.
    OxBox *MakeCommittedBox()
    {
        // Committing lets the refusal test expect IsModified to stay false, since a successful
        // build marks the box modified.
        OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100 }, { 100 }, { 100 } });
        EXPECT_NE(Build(pBox, OxPolicy::MODE_SAFE, ChunkSizes({ 20, 20 }), 4), nullptr);
        EXPECT_NE(Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 0, 0, 0, 60 })), nullptr);
        Commit(pBox);
        return pBox;
    }
};

struct RefusalCase
{
    const char *name;
    int mode;
    // One size per slot in chunks; 0 leaves that slot out of the volume.
    std::vector<quint64> chunks;
    // Slot to spare the volume with, or -1 for none.
    int hotSpareDrive;
    // Expected errorText, compared exactly.
    const char *message;
};

// Refusals come back as null with their message and leave the box exactly
// as it was: no partition, no renumbered volume, no modified flag.
TEST_F(PolicyBuilderTest, RefusalsLeaveTheBoxUntouched)
{
    // Sizes are judged against the committed box. "safe second drive full" asks 50 of slot 3,
    // which has 40 free, and "fast five full" asks 88 of slots 0 and 1, which have 80. The
    // spare-too-small cases name slot 3, whose 40 free chunks are fewer than the 50 or 45 each
    // member takes. The jbod case fails because the box already holds volumes that are not bypass
    // volumes.
    const RefusalCase cases[] = {
        { "no size", OxPolicy::MODE_SAFE, { 0, 0, 0, 0, 0 }, -1,
            "None of the drives have a size specified.  Unable to create\na new volume." },
        { "unknown mode", OxPolicy::MODE_NONE, { 0, 0, 10 }, -1, "Unknown volume type" },
        { "jbod over other volumes", OxPolicy::MODE_JBOD, { 0, 0, 10 }, -1,
            "Using each drive separately requires that logical volumes\nof the Box also be in "
            "Bypass mode, but that is not .\nthe case.  Unable to create new volume(s)." },
        { "safe count", OxPolicy::MODE_SAFE, { 0, 0, 10, 10, 10 }, -1,
            "SAFE mode requires 2 drives, but 3 drives were specified." },
        { "safe sizes", OxPolicy::MODE_SAFE, { 0, 0, 10, 20 }, -1,
            "SAFE mode requires that the drives have the same volume size." },
        { "safe spare in use", OxPolicy::MODE_SAFE, { 0, 0, 10, 10 }, 3,
            "The hot spare drive is required to be a different drive than\nthose drives used in "
            "the volume." },
        { "safe second drive full", OxPolicy::MODE_SAFE, { 0, 0, 50, 50 }, -1,
            "Could not create a partition in SAFE mode \nbecause insufficient drive capacity." },
        { "safe spare too small", OxPolicy::MODE_SAFE, { 0, 0, 50, 0, 50 }, 3,
            "Unable to create a hot spare for Volume #0 because\nthe extra drive does not have "
            "enough capacity." },
        { "fast count", OxPolicy::MODE_FAST, { 0, 0, 10, 10, 10 }, -1,
            "FAST mode requires 2 or 4 or 5 drives; you specified 3.                             "
            " " },
        { "fast sizes", OxPolicy::MODE_FAST, { 10, 20 }, -1,
            "FAST mode requires that the drives have the same volume size." },
        { "fast two full", OxPolicy::MODE_FAST, { 0, 0, 50, 50 }, -1,
            "Could not create a partition in FAST mode \nbecause insufficient drive capacity." },
        { "fast five full", OxPolicy::MODE_FAST, { 88, 88, 88, 88, 88 }, -1,
            "Could not create a partition in FAST mode\nbecause insufficient drive capacity." },
        { "big nothing fits", OxPolicy::MODE_BIG, { 0, 0, 0, 50 }, -1,
            "Could not create a partition in BIG mode \nbecause insufficient drive capacity." },
        { "safe fast count", OxPolicy::MODE_SAFE_FAST, { 10, 10, 10 }, -1,
            "SAFE and FAST mode requires 4 drives, but 3 drives were specified." },
        { "safe big count", OxPolicy::MODE_SAFE_BIG, { 10, 10, 10, 10, 10 }, -1,
            "SAFE and BIG mode requires 4 drives, but 5 drives were specified." },
        { "safe fast sizes", OxPolicy::MODE_SAFE_FAST, { 10, 10, 10, 20 }, -1,
            "SAFE and FAST mode requires that the drives have the same volume size." },
        { "safe big sizes", OxPolicy::MODE_SAFE_BIG, { 10, 10, 10, 20 }, -1,
            "SAFE and BIG mode requires that the drives have the same volume size." },
        { "safe big spare in use", OxPolicy::MODE_SAFE_BIG, { 10, 10, 10, 10 }, 0,
            "The hot spare drive is required to be a different drive than\nthose drives used in "
            "the volume." },
        { "safe fast full", OxPolicy::MODE_SAFE_FAST, { 50, 50, 50, 50 }, -1,
            "Could not create a partition in FAST mode \nbecause insufficient drive capacity." },
        { "safe big full", OxPolicy::MODE_SAFE_BIG, { 50, 50, 50, 50 }, -1,
            "Could not create a partition in SAFE and BIG mode \nbecause insufficient drive "
            "capacity." },
        { "safe fast spare too small", OxPolicy::MODE_SAFE_FAST, { 45, 45, 45, 0, 45 }, 3,
            "Unable to create a hot spare for SAFE and FAST volume because\nthe extra drive does "
            "not have enough capacity." },
        { "safe big spare too small", OxPolicy::MODE_SAFE_BIG, { 45, 45, 45, 0, 45 }, 3,
            "Unable to create a hot spare for SAFE and BIG volume because\nthe extra drive does "
            "not "
            "have enough capacity." },
    };

    OxBox *pBox = MakeCommittedBox();
    const QString before = Xml(pBox);
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both -1 and 0 are tried because number 0 would move the existing volumes up; the
        // snapshot comparison shows a refusal renumbers nothing.
        for (int volumeNumber : { -1, 0 }) {
            // Cleared each round so a message left by the previous case cannot pass the
            // comparison.
            errorText.clear();
            EXPECT_EQ(
                Build(pBox, c.mode, ChunkSizes(c.chunks), c.hotSpareDrive, volumeNumber), nullptr);
            EXPECT_EQ(errorText, QString::fromLatin1(c.message));
            EXPECT_EQ(Xml(pBox), before);
            EXPECT_FALSE(pBox->IsModified());
        }
    }
}

TEST_F(PolicyBuilderTest, FifteenthVolumeIsRefused)
{
    // Three earlier boxes make this one's id 3, which the message must name.
    MakeBox({});
    MakeBox({});
    MakeBox({});
    OxBox *pBox = MakeBox({ { 100 } });
    ASSERT_EQ(pBox->GetId(), 3);
    // Fourteen one-chunk BIG volumes fit easily on the 100-chunk drive, so the fifteenth is
    // refused by the volume limit, not by capacity.
    for (int i = 0; i < 14; ++i)
        ASSERT_NE(Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 1 })), nullptr) << i;

    EXPECT_EQ(Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 1 })), nullptr);
    EXPECT_EQ(errorText, "The box #3 already has the maximum number of volumes.");
    EXPECT_EQ(pBox->GetNumLogicalVolumes(), 14u);
}

TEST_F(PolicyBuilderTest, CheckedCreationRefusesNullBox)
{
    const Sizes sizes = ChunkSizes({ 10 });
    EXPECT_EQ(
        policy.CreateVolumeChecked(nullptr, errorText, OxPolicy::MODE_BIG, sizes.data(), -1, -1),
        nullptr);
    EXPECT_EQ(errorText, "No box provided to create a volume.");
}

TEST_F(PolicyBuilderTest, BigWithMissingDriveNamesItAndFails)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100 }, { 100 } });
    // Slot 4 names a drive the four-slot box lacks. As it has the only nonzero size, the message
    // both names the drive and reports that no working drive is left.
    EXPECT_EQ(Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 0, 0, 0, 0, 10 })), nullptr);
    EXPECT_EQ(errorText,
        "There was a problem retrieving drive #4. There were no working drives "
        "specified to create a BIG volume.");
}

TEST_F(PolicyBuilderTest, SafeMirrorsTwoSlotsWithHotSpare)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100 }, { 100 }, { 100 } });
    OxLogicalVolume *pVolume = Build(pBox, OxPolicy::MODE_SAFE, ChunkSizes({ 50, 50 }), 2);
    ASSERT_NE(pVolume, nullptr) << errorText.toStdString();

    EXPECT_EQ(pVolume->GetNumPartialVolumes(), 1u);
    // Both mirror halves start at chunk 0 of their drives and take the full 50 chunks.
    EXPECT_EQ(Members(pVolume->GetPartialVolume(0)), (Places { { 0, 0, 50 }, { 1, 0, 50 } }));
    EXPECT_EQ(pVolume->GetHotSpareDrive(), pBox->GetDrive(2));
    // The hot spare partition matches the 50-chunk member size.
    EXPECT_EQ(pBox->GetDrive(2)->GetHotSparePartition(false)->GetCapacity(), Chunks(50));
    EXPECT_TRUE(pBox->IsModified());
}

TEST_F(PolicyBuilderTest, SafeWithFourEqualSizesBuildsSafeAndBig)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100 }, { 100 }, { 100 } });
    OxLogicalVolume *pVolume = Build(pBox, OxPolicy::MODE_SAFE, ChunkSizes({ 10, 10, 10, 10 }), 4);
    ASSERT_NE(pVolume, nullptr);
    // Four equal sizes under SAFE come back as SAFE and BIG: two mirrored pairs of 10, 20 chunks
    // in all, with slots 2 and 3 as the second pair.
    EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_SAFE_BIG);
    EXPECT_EQ(Members(pVolume->GetPartialVolume(1)), (Places { { 2, 0, 10 }, { 3, 0, 10 } }));
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(20));
    EXPECT_EQ(pVolume->GetHotSpareDrive(), pBox->GetDrive(4));
}

TEST_F(PolicyBuilderTest, SafeAndFastStripesMirroredPairs)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100 }, { 100 } });
    OxLogicalVolume *pVolume
        = Build(pBox, OxPolicy::MODE_SAFE_FAST, ChunkSizes({ 10, 10, 10, 10 }));
    ASSERT_NE(pVolume, nullptr);
    EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_SAFE_FAST);
    // Four members of 10 mirrored in pairs and striped give half of 40, that is 20 chunks.
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(20));
}

TEST_F(PolicyBuilderTest, FastOverFiveDrivesLaysOutQuarterPieces)
{
    OxBox *pBox = MakeBox({ { 200 }, { 200 }, { 200 }, { 200 }, { 200 } });
    OxLogicalVolume *pVolume
        = Build(pBox, OxPolicy::MODE_FAST, ChunkSizes({ 102, 102, 102, 102, 102 }));
    ASSERT_NE(pVolume, nullptr) << errorText.toStdString();

    EXPECT_EQ(pVolume->GetNumPartialVolumes(), 5u);
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(500));
    EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_FAST);
    for (int slot = 0; slot < 5; ++slot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(slot);
        ASSERT_EQ(pDrive->GetNumPartitions(), 4u) << slot;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pDrive->GetPartitionAt(i)->GetCapacity(), Chunks(25));
            EXPECT_EQ(pDrive->GetPartitionAt(i)->GetStartLBA(), Chunks(25 * i));
        }
    }
}

TEST_F(PolicyBuilderTest, BigConcatenatesSizesThatDiffer)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100 } });
    // Slot 1 is skipped; the second partial volume starts where the first 10 chunks end.
    OxLogicalVolume *pVolume = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10, 0, 20 }));
    ASSERT_NE(pVolume, nullptr);
    ASSERT_EQ(pVolume->GetNumPartialVolumes(), 2u);
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(30));
    EXPECT_EQ(pVolume->GetPartialVolume(1)->GetStartLBA(), Chunks(10));
}

TEST_F(PolicyBuilderTest, BigKeepsTheMembersThatFit)
{
    OxBox *pBox = MakeBox({ { 100 }, { 10 }, { 100 } });
    // Slot 1 has only 10 chunks for the 20 asked, so it is dropped. The volume keeps slots 0 and 2
    // for 10 + 30 = 40 chunks, and errorText carries the capacity message as a warning.
    OxLogicalVolume *pVolume = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10, 20, 30 }));
    ASSERT_NE(pVolume, nullptr);
    EXPECT_EQ(errorText,
        "Could not create a partition in BIG mode \nbecause insufficient drive capacity.");
    EXPECT_EQ(pVolume->GetNumPartialVolumes(), 2u);
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(40));
}

TEST_F(PolicyBuilderTest, NumberedVolumeMovesTheOthersUp)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 } });
    OxLogicalVolume *pFirst = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10 }));
    OxLogicalVolume *pSecond = Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 10 }));
    // Number 0 puts the new volume first, and each existing id rises by one.
    OxLogicalVolume *pNew = Build(pBox, OxPolicy::MODE_SAFE, ChunkSizes({ 10, 10 }), -1, 0);
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(pNew->GetId(), 0);
    EXPECT_EQ(pFirst->GetId(), 1);
    EXPECT_EQ(pSecond->GetId(), 2);
}

// ---- bypass volumes -------------------------------------------------------

TEST_F(PolicyBuilderTest, JbodBuildsSuccessiveBypassVolumes)
{
    OxBox *pBox = MakeBox({ { 100 }, { 80, true, 9 }, { 100 }, { 100 }, { 100 } });
    // With number 0, JBOD builds a bypass volume for each sized slot from 0 on and returns the
    // last one, id 1.
    OxLogicalVolume *pLast = Build(pBox, OxPolicy::MODE_JBOD, ChunkSizes({ 1, 1 }), -1, 0);
    ASSERT_NE(pLast, nullptr) << errorText.toStdString();
    EXPECT_EQ(pLast->GetId(), 1);
    EXPECT_EQ(VolumeIds(pBox), (std::vector<int> { 0, 1 }));

    // Built with number -1 the volumes keep taking their drive's slot.
    pLast = Build(pBox, OxPolicy::MODE_JBOD, ChunkSizes({ 0, 0, 1, 1, 1 }));
    ASSERT_NE(pLast, nullptr) << errorText.toStdString();
    EXPECT_EQ(pLast->GetId(), 4);
    EXPECT_EQ(VolumeIds(pBox), (std::vector<int> { 0, 1, 2, 3, 4 }));
    for (int id = 0; id < 5; ++id)
        EXPECT_TRUE(policy.IsBypassVolume(pBox->GetLogicalVolume(id))) << id;
}

TEST_F(PolicyBuilderTest, JbodStopsAtTheFirstSlotLeftOut)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100 } });
    // Slot 1 is left out, so only slot 0 gets a volume; the build still returns it, with a warning
    // that counts one volume.
    OxLogicalVolume *pLast = Build(pBox, OxPolicy::MODE_JBOD, ChunkSizes({ 1, 0, 1 }));
    ASSERT_NE(pLast, nullptr);
    EXPECT_EQ(pLast->GetId(), 0);
    EXPECT_EQ(errorText,
        "Created 1 volumes, but did not create volumes for all \ndrives specified "
        "because bypass mode requires successive\ndrives.");
    EXPECT_EQ(VolumeIds(pBox), (std::vector<int> { 0 }));
}

struct JbodRefusalCase
{
    const char *name;
    std::vector<quint64> chunks;
    const char *message;
};

TEST_F(PolicyBuilderTest, JbodRefusals)
{
    // Drive 0 already has a partition in both cases. Leaving slots 0 to 2 out is refused because
    // the volume's drive is unused. Sizing slots 0 and 1 creates no volume at all and returns null
    // with a count of 0.
    const JbodRefusalCase cases[] = {
        { "next slot not used", { 0, 0, 0, 1 },
            "Using each drive separately requires that the drive \nfor the volume being created be "
            "used.  Unable\nto create new volume(s)" },
        { "drive already partitioned", { 1, 1 },
            "Created 0 volumes, but did not create volumes for all \ndrives specified because "
            "bypass mode requires successive\ndrives." },
    };
    OxBox *pBox = MakeBox({ { 100 }, { 100 } });
    // A partition of no volume on drive 0, as left by an unfinished layout.
    ASSERT_NE(policy.CreatePartition(pBox->GetDrive(0), Chunks(10), false), nullptr);
    // Committed so the snapshot and each refusal start from the same saved state.
    Commit(pBox);
    const QString before = Xml(pBox);
    for (const JbodRefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Build(pBox, OxPolicy::MODE_JBOD, ChunkSizes(c.chunks), -1, 0), nullptr);
        EXPECT_EQ(errorText, QString::fromLatin1(c.message));
        EXPECT_EQ(Xml(pBox), before);
    }
}

// A drive that reports no capacity, or too little for the layout, would get
// members of size 0: refused with the drive named, the box as it was.
TEST_F(PolicyBuilderTest, MembersOfSizeZeroAreRefused)
{
    // Zero-size members arise from a plugged-in drive with capacity 0 or a size too small to
    // split. Five 3-chunk drives under FAST, or five sizes of 3, give quarters of 3 / 4 = 0, so
    // drive 0 is named first.
    const struct
    {
        const char *name;
        std::vector<quint64> capacities;
        int mode;
        // True runs the whole-box recipe through ApplyMode; false runs Build with the sizes below.
        bool bRecipe;
        std::vector<quint64> chunks; // the builder's sizes
        // Slot the message must name.
        int culprit;
    } cases[] = {
        { "jbod recipe", { 100, 0, 100 }, OxPolicy::MODE_JBOD, true, {}, 1 },
        { "safe recipe", { 100, 0, 100 }, OxPolicy::MODE_SAFE, true, {}, 1 },
        { "big recipe", { 100, 100, 0 }, OxPolicy::MODE_BIG, true, {}, 2 },
        { "fast recipe", { 100, 0 }, OxPolicy::MODE_FAST, true, {}, 1 },
        { "fast recipe over five small drives", { 3, 3, 3, 3, 3 }, OxPolicy::MODE_FAST, true, {},
            0 },
        { "safe and fast recipe", { 100, 100, 0, 100 }, OxPolicy::MODE_SAFE_FAST, true, {}, 2 },
        { "safe and big recipe", { 100, 100, 100, 0 }, OxPolicy::MODE_SAFE_BIG, true, {}, 3 },
        { "jbod volume", { 0, 100 }, OxPolicy::MODE_JBOD, false, { 5, 5 }, 0 },
        { "fast volume over five drives", { 100, 100, 100, 100, 100 }, OxPolicy::MODE_FAST,
            false, { 3, 3, 3, 3, 3 }, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OxBox *pBox = nullptr;
        // MakeBox takes a braced list, so each drive count is spelled out; the cases have 2 to 5
        // drives, and the default covers five.
        switch (c.capacities.size()) {
        case 2:
            pBox = MakeBox({ { c.capacities[0] }, { c.capacities[1] } });
            break;
        case 3:
            pBox = MakeBox({ { c.capacities[0] }, { c.capacities[1] }, { c.capacities[2] } });
            break;
        case 4:
            pBox = MakeBox({ { c.capacities[0] }, { c.capacities[1] }, { c.capacities[2] },
                { c.capacities[3] } });
            break;
        default:
            pBox = MakeBox({ { c.capacities[0] }, { c.capacities[1] }, { c.capacities[2] },
                { c.capacities[3] }, { c.capacities[4] } });
        }
        ASSERT_NE(pBox, nullptr);
        Commit(pBox);
        const QString before = Xml(pBox);
        errorText.clear();
        // Recipes report failure as false and builds as null; either way the message and the
        // untouched box are checked alike.
        if (c.bRecipe)
            EXPECT_FALSE(policy.ApplyMode(pBox, c.mode, errorText));
        else
            EXPECT_EQ(Build(pBox, c.mode, ChunkSizes(c.chunks)), nullptr);
        EXPECT_TRUE(errorText.startsWith(QStringLiteral("Drive #%1 has too little capacity").arg(c.culprit)))
            << errorText.toStdString();
        EXPECT_TRUE(errorText.contains(QLatin1String("size of 0"))) << errorText.toStdString();
        EXPECT_EQ(Xml(pBox), before);
        EXPECT_FALSE(pBox->IsModified());
    }
}

} // namespace
