/*
 * Tests ApplyMode, which replaces a box's volumes with the layout a mode prescribes for its
 * plugged-in drives. It also tests CreatePartition and AssignHotSpare, the steps those layouts are
 * built from. Success is judged by volume ids, members as (drive, start chunk, size in chunks),
 * capacities, modes and hot spare placement. Failure is judged by the false result, the exact
 * errorText and the volumes left in the box. MakeBox entries give a capacity in chunks and, where
 * present, whether the drive is plugged in.
 */
#include "PolicyFixture.h"

#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

namespace {

using Places = std::vector<MemberPlace>;

class PolicyConfigurationTest : public PolicyTest
{
protected:
    static quint64 HotSpareChunks(OxPhysDrive *pDrive)
    {
        // A drive without a hot spare partition counts as 0 chunks.
        const OxHotSparePartition *pHotSpare = pDrive->GetHotSparePartition(false);
        return pHotSpare ? SectorsToChunks(pHotSpare->GetCapacity()) : 0;
    }
};

TEST_F(PolicyConfigurationTest, JbodGivesEverySlotItsBypassVolume)
{
    // Slot 2 is unplugged with no capacity; JBOD still gives it a volume, whose single member is
    // an empty partition at sector 0.
    OxBox *pBox = MakeBox({ { 100 }, { 80, true, 5 }, { 0, false }, { 120 }, { 60 } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_JBOD, errorText)) << errorText.toStdString();

    EXPECT_EQ(VolumeIds(pBox), (std::vector<int> { 0, 1, 2, 3, 4 }));
    for (int id = 0; id < 5; ++id) {
        const OxLogicalVolume *pVolume = pBox->GetLogicalVolume(id);
        EXPECT_TRUE(policy.IsBypassVolume(pVolume)) << id;
        EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_JBOD) << id;
    }
    const OxPhysPartition *pEmpty = pBox->GetLogicalVolume(2)->GetPartialVolume(0)->GetMember(0);
    EXPECT_EQ(pEmpty->GetDriveId(), 2);
    EXPECT_EQ(pEmpty->GetStartLBA(), 0u);
    EXPECT_EQ(pEmpty->GetCapacity(), 0u);
}

TEST_F(PolicyConfigurationTest, JbodWithoutDrivesFails)
{
    OxBox *pBox = MakeBox({});
    EXPECT_FALSE(policy.ApplyMode(pBox, OxPolicy::MODE_JBOD, errorText));
    // With no drives at all, the first slot counts as unplugged.
    EXPECT_EQ(errorText, "Could not create JBOD partitions because the first\ndrive is unplugged.");
    EXPECT_EQ(pBox->GetNumLogicalVolumes(), 0u);
}

struct TooFewDrivesCase
{
    int mode;
    int numPluggedIn;
    const char *message;
};

TEST_F(PolicyConfigurationTest, TooFewDrivesAreRefusedAndLeaveNoVolume)
{
    const TooFewDrivesCase cases[] = {
        { OxPolicy::MODE_FAST, 1,
            "Unable to create a FAST configuration because \nthere are not enough drives (2 or 4 "
            "required)" },
        { OxPolicy::MODE_SAFE, 1,
            "Unable to create a SAFE configuration because \nthere are not enough drives (2 or "
            "more required)" },
        { OxPolicy::MODE_SAFE_FAST, 3,
            "Unable to create a SAFE and FAST configuration because \nthere are not enough drives "
            "(4 or more required)" },
        { OxPolicy::MODE_SAFE_BIG, 3,
            "Unable to create a SAFE and BIG configuration because \nthere are not enough drives "
            "(4 or more required)" },
    };
    for (const TooFewDrivesCase &c : cases) {
        SCOPED_TRACE(c.mode);
        // The first numPluggedIn slots are plugged in, one too few for each mode.
        OxBox *pBox = MakeBox({ { 100, c.numPluggedIn > 0 }, { 100, c.numPluggedIn > 1 },
            { 100, c.numPluggedIn > 2 }, { 100, false }, { 100, false } });
        // A BIG layout is applied first, so finding zero volumes shows that a refused mode also
        // removes what was there.
        ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_BIG, errorText));
        EXPECT_FALSE(policy.ApplyMode(pBox, c.mode, errorText));
        EXPECT_EQ(errorText, QString::fromLatin1(c.message));
        EXPECT_EQ(pBox->GetNumLogicalVolumes(), 0u);
    }
}

TEST_F(PolicyConfigurationTest, UnknownModeDropsTheVolumesWithoutMessage)
{
    OxBox *pBox = MakeBox({ { 100 }, { 100 } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_BIG, errorText));
    errorText = QStringLiteral("untouched");
    // MODE_NONE clears volumes and partitions but returns false and leaves errorText as it was.
    EXPECT_FALSE(policy.ApplyMode(pBox, OxPolicy::MODE_NONE, errorText));
    EXPECT_EQ(errorText, QStringLiteral("untouched"));
    EXPECT_EQ(pBox->GetNumLogicalVolumes(), 0u);
    EXPECT_EQ(pBox->GetDrive(0)->GetNumPartitions(), 0u);
}

TEST_F(PolicyConfigurationTest, SafeMirrorsPairsAndSparesTheOddDrive)
{
    // Only slots 0 (100), 2 (80) and 4 (120) are plugged in. The first two are mirrored at the
    // smaller 80 chunks, and the odd third spares them.
    OxBox *pBox = MakeBox({ { 100 }, { 100, false }, { 80 }, { 100, false }, { 120 } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_SAFE, errorText));
    EXPECT_TRUE(errorText.isEmpty()) << errorText.toStdString();

    ASSERT_EQ(VolumeIds(pBox), (std::vector<int> { 0 }));
    const OxLogicalVolume *pVolume = pBox->GetLogicalVolume(0);
    EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_SAFE);
    EXPECT_EQ(Members(pVolume->GetPartialVolume(0)), (Places { { 0, 0, 80 }, { 2, 0, 80 } }));
    EXPECT_EQ(pVolume->GetHotSpareDrive(), pBox->GetDrive(4));
    const OxHotSparePartition *pHotSpare = pBox->GetDrive(4)->GetHotSparePartition(false);
    ASSERT_NE(pHotSpare, nullptr);
    EXPECT_EQ(pHotSpare->GetCapacity(), Chunks(80));
    // The spare sits at the end of drive 4: 120 - 80 = 40.
    EXPECT_EQ(pHotSpare->GetStartLBA(), Chunks(40));
}

TEST_F(PolicyConfigurationTest, SafeWithFiveDrivesSparesForBothVolumes)
{
    OxBox *pBox = MakeBox({ { 100 }, { 90 }, { 120 }, { 110 }, { 200 } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_SAFE, errorText));

    ASSERT_EQ(VolumeIds(pBox), (std::vector<int> { 0, 1 }));
    // Each pair takes its smaller drive: min(100, 90) = 90 and min(120, 110) = 110.
    EXPECT_EQ(Members(pBox->GetLogicalVolume(0)->GetPartialVolume(0)),
        (Places { { 0, 0, 90 }, { 1, 0, 90 } }));
    EXPECT_EQ(Members(pBox->GetLogicalVolume(1)->GetPartialVolume(0)),
        (Places { { 2, 0, 110 }, { 3, 0, 110 } }));
    EXPECT_EQ(pBox->GetLogicalVolume(0)->GetHotSpareDrive(), pBox->GetDrive(4));
    EXPECT_EQ(pBox->GetLogicalVolume(1)->GetHotSpareDrive(), pBox->GetDrive(4));
    // One spare partition on drive 4 serves both volumes, sized for the larger member, 110 chunks.
    EXPECT_EQ(HotSpareChunks(pBox->GetDrive(4)), 110u);
}

struct SafeSpareCase
{
    quint64 spareChunks;
    const char *message;
};

TEST_F(PolicyConfigurationTest, SafeSpareTooSmallLeavesNoHotSparePartition)
{
    // The mirrors are 60 and 80 chunks. A 50-chunk spare fits neither and a 70-chunk spare fits
    // volume 0 only; either way ApplyMode succeeds and only reports it.
    const SafeSpareCase cases[] = {
        { 50,
            "Unable to create a hot spare for either volume because\nthe extra drive does not have "
            "enough capacity." },
        { 70,
            "Unable to create a hot spare for Volume #1because\nthe extra drive does not have "
            "enough capacity." },
    };
    for (const SafeSpareCase &c : cases) {
        SCOPED_TRACE(c.spareChunks);
        OxBox *pBox = MakeBox({ { 60 }, { 60 }, { 80 }, { 80 }, { c.spareChunks } });
        errorText.clear();
        ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_SAFE, errorText));
        EXPECT_EQ(errorText, QString::fromLatin1(c.message));
        EXPECT_EQ(pBox->GetLogicalVolume(1)->GetHotSpareDrive(), nullptr);
        // Drive 4 holds a hot spare partition exactly when volume 0 got a spare.
        EXPECT_EQ(pBox->GetDrive(4)->GetHotSparePartition(false) != nullptr,
            pBox->GetLogicalVolume(0)->GetHotSpareDrive() != nullptr);
    }
}

class PolicyFastRotationTest : public PolicyConfigurationTest,
                               public ::testing::WithParamInterface<quint64>
{
};

// Each of the five stripes takes a quarter-sized piece from four successive
// drives, so partial volume k holds drive (k + r) mod 5 at position r.
TEST_P(PolicyFastRotationTest, FiveDrivesRotateTheStripes)
{
    const quint64 chunks = GetParam();
    // The fifth drive's extra 3 chunks and the 102 parameter both round away: each piece is a
    // quarter of 100 or 102 rounded down, 25.
    OxBox *pBox = MakeBox({ { chunks }, { chunks }, { chunks }, { chunks }, { chunks + 3 } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_FAST, errorText));

    ASSERT_EQ(VolumeIds(pBox), (std::vector<int> { 0 }));
    const OxLogicalVolume *pVolume = pBox->GetLogicalVolume(0);
    ASSERT_EQ(pVolume->GetNumPartialVolumes(), 5u);
    for (int k = 0; k < 5; ++k) {
        Places expected;
        for (int r = 0; r < 4; ++r)
            expected.push_back({ (k + r) % 5, quint64(r) * 25, 25 });
        EXPECT_EQ(Members(pVolume->GetPartialVolume(k)), expected) << "partial volume " << k;
    }
    // Five stripes of four 25-chunk pieces: 20 x 25 = 500.
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(500));
    EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_FAST);
}

INSTANTIATE_TEST_SUITE_P(Capacities, PolicyFastRotationTest, ::testing::Values(100, 102));

TEST_F(PolicyConfigurationTest, FastWithThreeDrivesAddsABigVolume)
{
    // Three plugged drives (100, 80, 60): FAST stripes the first two at the smaller 80, and the
    // third becomes a separate BIG volume of its 60 chunks.
    OxBox *pBox = MakeBox({ { 100 }, { 80 }, { 100, false }, { 60 }, { 100, false } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_FAST, errorText));

    ASSERT_EQ(VolumeIds(pBox), (std::vector<int> { 0, 1 }));
    EXPECT_EQ(policy.GetVolumeMode(pBox->GetLogicalVolume(0)), OxPolicy::MODE_FAST);
    EXPECT_EQ(Members(pBox->GetLogicalVolume(0)->GetPartialVolume(0)),
        (Places { { 0, 0, 80 }, { 1, 0, 80 } }));
    EXPECT_EQ(policy.GetVolumeMode(pBox->GetLogicalVolume(1)), OxPolicy::MODE_BIG);
    EXPECT_EQ(Members(pBox->GetLogicalVolume(1)->GetPartialVolume(0)), (Places { { 3, 0, 60 } }));
}

TEST_F(PolicyConfigurationTest, BigConcatenatesThePluggedInDrives)
{
    // Unplugged slot 1 is skipped: 100 + 50 = 150 chunks, with the second part starting after the
    // first 100.
    OxBox *pBox = MakeBox({ { 100 }, { 100, false }, { 50 } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_BIG, errorText));
    ASSERT_EQ(VolumeIds(pBox), (std::vector<int> { 0 }));
    const OxLogicalVolume *pVolume = pBox->GetLogicalVolume(0);
    EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_BIG);
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(150));
    EXPECT_EQ(pVolume->GetPartialVolume(1)->GetStartLBA(), Chunks(100));
}

TEST_F(PolicyConfigurationTest, BigWithoutPluggedInDriveFailsWithoutVolume)
{
    OxBox *pBox = MakeBox({ { 100, false }, { 100, false } });
    EXPECT_FALSE(policy.ApplyMode(pBox, OxPolicy::MODE_BIG, errorText));
    EXPECT_EQ(errorText, "There were no working drives specified to create a BIG volume.");
    EXPECT_EQ(pBox->GetNumLogicalVolumes(), 0u);
}

TEST_F(PolicyConfigurationTest, SafeAndBigPairsDrivesBySize)
{
    // Drives are paired by size: 80 with 90 at 80 chunks, and 100 with 120 at 100, giving 180. The
    // fifth slot is unplugged, so there is no spare.
    OxBox *pBox = MakeBox({ { 100 }, { 80 }, { 120 }, { 90 }, { 100, false } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_SAFE_BIG, errorText));

    ASSERT_EQ(VolumeIds(pBox), (std::vector<int> { 0 }));
    const OxLogicalVolume *pVolume = pBox->GetLogicalVolume(0);
    EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_SAFE_BIG);
    EXPECT_EQ(Members(pVolume->GetPartialVolume(0)), (Places { { 1, 0, 80 }, { 3, 0, 80 } }));
    EXPECT_EQ(Members(pVolume->GetPartialVolume(1)), (Places { { 0, 0, 100 }, { 2, 0, 100 } }));
    EXPECT_EQ(pVolume->GetCapacity(), Chunks(180));
    EXPECT_EQ(pVolume->GetHotSpareDrive(), nullptr);
}

TEST_F(PolicyConfigurationTest, SafeAndBigSparesTheLargestDrive)
{
    OxBox *pBox = MakeBox({ { 300 }, { 100 }, { 100 }, { 100 }, { 100 } });
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_SAFE_BIG, errorText));
    // The 300-chunk drive becomes the spare, sized to the 100-chunk mirror members.
    EXPECT_EQ(pBox->GetLogicalVolume(0)->GetHotSpareDrive(), pBox->GetDrive(0));
    EXPECT_EQ(HotSpareChunks(pBox->GetDrive(0)), 100u);
}

TEST_F(PolicyConfigurationTest, SafeAndFastStripesFourMirrorsAndSparesTheFifth)
{
    OxBox *pBox = MakeBox({ { 100 }, { 90 }, { 100 }, { 100 }, { 100 } });
    // The one 90-chunk drive makes all four members 90 chunks, and drive 4 spares them with 90.
    ASSERT_TRUE(policy.ApplyMode(pBox, OxPolicy::MODE_SAFE_FAST, errorText));

    ASSERT_EQ(VolumeIds(pBox), (std::vector<int> { 0 }));
    const OxLogicalVolume *pVolume = pBox->GetLogicalVolume(0);
    EXPECT_EQ(policy.GetVolumeMode(pVolume), OxPolicy::MODE_SAFE_FAST);
    EXPECT_EQ(Members(pVolume->GetPartialVolume(0)),
        (Places { { 0, 0, 90 }, { 1, 0, 90 }, { 2, 0, 90 }, { 3, 0, 90 } }));
    EXPECT_EQ(pVolume->GetHotSpareDrive(), pBox->GetDrive(4));
    EXPECT_EQ(HotSpareChunks(pBox->GetDrive(4)), 90u);
}

// ---- building blocks ------------------------------------------------------

TEST_F(PolicyConfigurationTest, CreatePartitionFitsExactlyTheCapacity)
{
    // Drive 2 is unplugged.
    OxBox *pBox = MakeBox({ { 10 }, { 10 }, { 10, false } });
    OxPhysPartition *pWhole = policy.CreatePartition(pBox->GetDrive(0), Chunks(10), false);
    ASSERT_NE(pWhole, nullptr);
    EXPECT_EQ(pWhole->GetStartLBA(), 0u);
    // A new partition is marked modified, and so is its box.
    EXPECT_TRUE(pWhole->IsModified());
    EXPECT_TRUE(pBox->IsModified());
    // Chunks gives a size in sectors, so one sector beyond 10 chunks already fails. An unplugged
    // drive and a null drive also fail, and a refusal leaves no partition behind.
    EXPECT_EQ(policy.CreatePartition(pBox->GetDrive(1), Chunks(10) + 1, false), nullptr);
    EXPECT_EQ(policy.CreatePartition(pBox->GetDrive(2), Chunks(1), false), nullptr);
    EXPECT_EQ(policy.CreatePartition(nullptr, Chunks(1), false), nullptr);
    EXPECT_EQ(pBox->GetDrive(1)->GetNumPartitions(), 0u);
}

TEST_F(PolicyConfigurationTest, AssignHotSpareNeedsRoomBehindTheLastPartition)
{
    // A 10-chunk mirror on drives 0 and 1; drives 2 and 3 have 10 and 9
    // chunks left behind their last partition.
    OxBox *pBox = MakeBox({ { 50 }, { 50 }, { 30 }, { 30 } });
    OxLogicalVolume *pVolume = Build(pBox, OxPolicy::MODE_SAFE, ChunkSizes({ 10, 10 }));
    ASSERT_NE(pVolume, nullptr);
    // Drive 2 keeps 30 - 20 = 10 chunks behind the BIG partition and drive 3 keeps 30 - 21 = 9,
    // one short of the 10-chunk members.
    ASSERT_NE(Build(pBox, OxPolicy::MODE_BIG, ChunkSizes({ 0, 0, 20, 21 })), nullptr);

    EXPECT_FALSE(policy.AssignHotSpare(pBox->GetDrive(3), pVolume));
    EXPECT_EQ(pBox->GetDrive(3)->GetHotSparePartition(false), nullptr);
    EXPECT_EQ(pVolume->GetHotSpareDrive(), nullptr);

    EXPECT_TRUE(policy.AssignHotSpare(pBox->GetDrive(2), pVolume));
    EXPECT_EQ(pVolume->GetHotSpareDrive(), pBox->GetDrive(2));
    // The spare partition goes right behind the last partition, at chunk 20.
    EXPECT_EQ(pBox->GetDrive(2)->GetHotSparePartition(false)->GetStartLBA(), Chunks(20));

    // A null drive or a null volume is refused.
    EXPECT_FALSE(policy.AssignHotSpare(nullptr, pVolume));
    EXPECT_FALSE(policy.AssignHotSpare(pBox->GetDrive(2), nullptr));
}

} // namespace
