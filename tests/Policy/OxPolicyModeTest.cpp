/*
 * Tests OxPolicy's mode table and how it classifies volumes. Mode numbers, including out-of-range
 * ones, are mapped to names and to their hot-spare and equal-size properties. GetVolumeMode is
 * checked for combinations of partial volume modes, with most tests building volumes outside any
 * box. The fixture tests cover bypass volume detection and drive capacity comparison, which need
 * real drives.
 */
#include "PolicyFixture.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

#include <memory>
#include <vector>

namespace {

struct ModeCase
{
    int mode;
    const char *name;
    bool bAllowsHotSpare;
    bool bRequiresEqualSizes;
};

TEST(PolicyModes, NamesAndProperties)
{
    // Numbers outside 0 to 6 fix the answers for unknown modes. Each is named Unknown mode, but
    // the properties differ: 7 allows no hot spare, while -1, 8 and 9 do.
    const ModeCase cases[] = {
        { -1, "Unknown mode", true, true },
        { 0, "JBOD", false, false },
        { 1, "FAST", false, true },
        { 2, "SAFE", true, true },
        { 3, "BIG", false, false },
        { 4, "SAFE and FAST", true, true },
        { 5, "SAFE and BIG", true, true },
        { 6, "NO Mode", false, true },
        { 7, "Unknown mode", false, true },
        { 8, "Unknown mode", true, true },
        { 9, "Unknown mode", true, true },
    };
    OxPolicy policy;
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(policy.GetModeName(c.mode), QString::fromLatin1(c.name));
        EXPECT_EQ(policy.AllowsHotSpare(c.mode), c.bAllowsHotSpare);
        EXPECT_EQ(policy.RequiresEqualSizes(c.mode), c.bRequiresEqualSizes);
    }
    // Fixes the maximum number of volumes at 14.
    EXPECT_EQ(policy.GetMaxNumVolumes(), 14);
}

struct ClassificationCase
{
    std::vector<int> partialModes;
    int expected;
};

TEST(PolicyModes, ClassifiesVolumesByTheirPartialVolumes)
{
    // Each row gives partial modes in order, and 6 and 7 are the numbers named NO Mode and Unknown
    // mode above. The count matters: 3 classifies as 3 for 2, 4 or 6 partials, and 1 gives 1 only
    // with exactly five. Two 2s give 5, but five 2s give 7.
    const ClassificationCase cases[] = {
        { {}, 6 },
        { { 0 }, 0 },
        { { 2 }, 2 },
        { { 4 }, 4 },
        { { 5 }, 7 },
        { { 2, 2 }, 5 },
        { { 3, 3 }, 3 },
        { { 1, 1 }, 7 },
        { { 2, 3 }, 7 },
        { { 1, 1, 1 }, 7 },
        { { 3, 3, 3, 3 }, 3 },
        { { 1, 1, 1, 1, 1 }, 1 },
        { { 4, 4, 4, 4, 4 }, 4 },
        { { 2, 2, 2, 2, 2 }, 7 },
        { { 3, 3, 2, 3, 3 }, 7 },
        { { 3, 3, 3, 3, 3, 3 }, 3 },
        { { 1, 1, 1, 1, 1, 1 }, 7 },
    };
    OxPolicy policy;
    for (const ClassificationCase &c : cases) {
        // The volume has no box, and each new partial volume is created with it as its parent.
        std::unique_ptr<OxLogicalVolume> pVolume(
            OxObjectFactory::Instance()->NewLogicalVolume(nullptr));
        for (int mode : c.partialModes)
            OxObjectFactory::Instance()->NewPartialVolume(pVolume.get())->SetMode(mode);
        EXPECT_EQ(policy.GetVolumeMode(pVolume.get()), c.expected)
            << ::testing::PrintToString(c.partialModes);
    }
}

TEST(PolicyModes, MissingFirstPartialVolumeIsUnknown)
{
    OxPolicy policy;
    for (int count : { 1, 2, 3 }) {
        std::unique_ptr<OxLogicalVolume> pVolume(
            OxObjectFactory::Instance()->NewLogicalVolume(nullptr));
        for (int i = 0; i < count; ++i)
            OxObjectFactory::Instance()->NewPartialVolume(pVolume.get())->SetMode(3);
        // Moving the first partial's id from 0 to 9 leaves no partial volume 0, which is expected
        // to give 7 for every count.
        pVolume->GetPartialVolume(0)->SetId(9);
        EXPECT_EQ(policy.GetVolumeMode(pVolume.get()), 7) << count;
    }
}

// This empty subclass exists only to give these tests the fixture's boxes and its layout check.
class PolicyBypassTest : public PolicyTest
{
};

TEST_F(PolicyBypassTest, BypassVolumeFillsTheDriveOfItsOwnNumber)
{
    // Slot 2 holds 100 chunks plus 7 extra sectors of actual capacity.
    OxBox *pBox = MakeBox({ { 100 }, { 100 }, { 100, true, 7 } });
    OxPhysDrive *pDrive = pBox->GetDrive(2);

    auto addVolume = [&](int id, quint64 size) {
        OxLogicalVolume *pVolume = OxObjectFactory::Instance()->NewLogicalVolume(nullptr);
        pVolume->SetId(id);
        pBox->AddLogicalVolume(pVolume);
        OxPartialVolume *pPartial = OxObjectFactory::Instance()->NewPartialVolume(pVolume);
        pPartial->SetMode(OxPartialVolume::MODE_BYPASS);
        if (size != 0)
            pPartial->SetMember(policy.CreatePartition(pDrive, size, true), 0);
        return pVolume;
    };

    // Being a bypass volume needs both the id of the slot it sits on and the drive's full actual
    // capacity. Changing the id to 1 breaks the first condition.
    OxLogicalVolume *pWhole = addVolume(2, pDrive->GetActualCapacity());
    EXPECT_TRUE(policy.IsBypassVolume(pWhole));
    ASSERT_TRUE(pWhole->SetId(1));
    EXPECT_FALSE(policy.IsBypassVolume(pWhole));

    pBox->DeleteAllLogicalVolumes();
    // Falls one chunk short of the actual capacity, which is enough to fail.
    OxLogicalVolume *pShort = addVolume(2, pDrive->GetActualCapacity() - SECTORS_PER_CHUNK);
    EXPECT_FALSE(policy.IsBypassVolume(pShort));

    std::unique_ptr<OxLogicalVolume> pEmpty(OxObjectFactory::Instance()->NewLogicalVolume(nullptr));
    // A volume with no partials has mode NONE and is not a bypass volume.
    EXPECT_EQ(policy.GetVolumeMode(pEmpty.get()), OxPolicy::MODE_NONE);
    EXPECT_FALSE(policy.IsBypassVolume(pEmpty.get()));
}

TEST_F(PolicyBypassTest, CompareDriveCapacityOrdersAscending)
{
    OxBox *pBox = MakeBox({ { 10 }, { 20 }, { 10 } });
    const OxPhysDrive *pSmall = pBox->GetDrive(0);
    const OxPhysDrive *pLarge = pBox->GetDrive(1);
    const OxPhysDrive *pNone = nullptr;
    EXPECT_EQ(OxPolicy::CompareDriveCapacity(pSmall, pLarge), -1);
    EXPECT_EQ(OxPolicy::CompareDriveCapacity(pLarge, pSmall), 1);
    EXPECT_EQ(OxPolicy::CompareDriveCapacity(pSmall, pBox->GetDrive(2)), 0);
    // A null drive compares equal to anything rather than failing.
    EXPECT_EQ(OxPolicy::CompareDriveCapacity(pNone, pLarge), 0);
}

} // namespace
