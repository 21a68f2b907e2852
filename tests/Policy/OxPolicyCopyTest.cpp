/*
 * Tests OxPolicy's copying of box and system configurations. Each case lays out a source box,
 * either with ApplyMode or with hand-built volumes, and copies it onto a newly made target through
 * the Copy helper. It then checks the target's volume ids, modes, members and hot spare drive.
 * Copy records every confirmation question in m_questions and answers each with a fixed value, so
 * a test can check both whether a question was asked and what declining does. A refused copy is
 * expected to set errorText and leave the target's XML unchanged, and TearDown afterwards checks
 * the layout of every box.
 */
#include "PolicyFixture.h"

#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSystem.h"

namespace {

using Places = std::vector<MemberPlace>;

class PolicyCopyTest : public PolicyTest
{
protected:
    // Builds four data slots of `chunks` and a fifth slot of `spareChunks`. Several tests expect
    // slot 4 to end up as the hot spare drive of a copied protected volume.
    OxBox *FiveDrives(quint64 chunks = 100, quint64 spareChunks = 100, OxSystem *pSystem = nullptr)
    {
        return MakeBox(
            { { chunks }, { chunks }, { chunks }, { chunks }, { spareChunks } }, pSystem);
    }

    // Passes a confirmation callback that appends each question to m_questions and returns
    // bAnswer, so a true bAnswer agrees to continue.
    bool Copy(const OxBox *pSource, OxBox *pTarget, bool bAnswer = true)
    {
        return policy.CopyBoxConfiguration(
            pSource, pTarget, errorText, [this, bAnswer](const QString &question) {
                m_questions.append(question);
                return bAnswer;
            });
    }

    // Holds the questions asked during Copy, in order. It lives for the whole test, so looping
    // tests must clear it before each case.
    QStringList m_questions;
};

// The target has four drives and the source five. The refusal must come before any question is
// asked, and the target must stay unchanged.
TEST_F(PolicyCopyTest, DifferentDriveCountIsRefused)
{
    OxBox *pSource = FiveDrives();
    OxBox *pTarget = MakeBox({ { 100 }, { 100 }, { 100 }, { 100 } });
    ASSERT_TRUE(policy.ApplyMode(pSource, OxPolicy::MODE_BIG, errorText));
    ASSERT_TRUE(policy.ApplyMode(pTarget, OxPolicy::MODE_BIG, errorText));
    const QString before = Xml(pTarget);

    EXPECT_FALSE(Copy(pSource, pTarget));
    EXPECT_EQ(errorText,
        "Cannot copy a configuration that does not have the\nsame number of "
        "physical disk drives.");
    EXPECT_EQ(Xml(pTarget), before);
    EXPECT_TRUE(m_questions.isEmpty());
}

// bSerialsDiffer changes one target serial, bHasConfirm passes a callback, bAnswer is the
// callback's reply and bCopied is the expected result.
struct SerialCase
{
    bool bSerialsDiffer;
    bool bHasConfirm;
    bool bAnswer;
    bool bCopied;
};

TEST_F(PolicyCopyTest, OtherDisksInTheSlotsNeedConfirmation)
{
    // Row 1 has matching serials and copies without asking, even though the answer is no. Row 2
    // asks once and the mismatch is accepted. Row 3 declines and is refused. Row 4 passes no
    // callback, so the mismatch is refused without a question.
    const SerialCase cases[] = {
        { false, true, false, true },
        { true, true, true, true },
        { true, true, false, false },
        { true, false, true, false },
    };
    const QString question
        = QStringLiteral("One or more drives' serial number from the file do not match drives' "
                         "serial number in the box, do you wish to continue?");
    for (const SerialCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bSerialsDiffer << c.bHasConfirm << c.bAnswer);
        OxBox *pSource = FiveDrives();
        OxBox *pTarget = FiveDrives();
        ASSERT_TRUE(policy.ApplyMode(pSource, OxPolicy::MODE_SAFE, errorText));
        ASSERT_TRUE(policy.ApplyMode(pTarget, OxPolicy::MODE_BIG, errorText));
        // MakeBox gives every drive an "SN-<id>" serial, so renaming one target drive is enough to
        // make the two boxes' serials disagree.
        if (c.bSerialsDiffer)
            pTarget->GetDrive(3)->SetSerialNumber(QStringLiteral("other"));
        const QString before = Xml(pTarget);
        m_questions.clear();
        errorText.clear();

        // Without bHasConfirm the policy is called with no callback, and the table expects that
        // call to refuse on a serial mismatch.
        const bool bCopied = c.bHasConfirm
            ? Copy(pSource, pTarget, c.bAnswer)
            : policy.CopyBoxConfiguration(pSource, pTarget, errorText);
        EXPECT_EQ(bCopied, c.bCopied);
        EXPECT_EQ(m_questions,
            c.bSerialsDiffer && c.bHasConfirm ? QStringList { question } : QStringList());
        if (c.bCopied) {
            // The SAFE layout of the source is expected to arrive as volumes 0 and 1, with volume
            // 1 protected by drive 4.
            EXPECT_EQ(VolumeIds(pTarget), (std::vector<int> { 0, 1 }));
            EXPECT_EQ(pTarget->GetLogicalVolume(1)->GetHotSpareDrive(), pTarget->GetDrive(4));
        } else {
            EXPECT_EQ(errorText, "Serial Number of drives do not match.");
            EXPECT_EQ(Xml(pTarget), before);
        }
    }
}

// The target drives differ in size, and slots 0 and 3 report extra sectors. Copying the JBOD
// layout must still give five bypass volumes, each filling its own drive, and must mark the target
// modified.
TEST_F(PolicyCopyTest, BypassVolumesFillTheTargetsDrives)
{
    OxBox *pSource = FiveDrives();
    // The SlotSpec fields are chunks, plugged in and extra sectors. For example, { 120, true, 3 }
    // reports 120 chunks plus 3 sectors of actual capacity.
    OxBox *pTarget = MakeBox({ { 120, true, 3 }, { 90 }, { 120 }, { 100, true, 11 }, { 80 } });
    ASSERT_TRUE(policy.ApplyMode(pSource, OxPolicy::MODE_JBOD, errorText));
    ASSERT_TRUE(Copy(pSource, pTarget)) << errorText.toStdString();

    EXPECT_EQ(VolumeIds(pTarget), (std::vector<int> { 0, 1, 2, 3, 4 }));
    for (int id = 0; id < 5; ++id)
        EXPECT_TRUE(policy.IsBypassVolume(pTarget->GetLogicalVolume(id))) << id;
    EXPECT_TRUE(pTarget->IsModified());
}

TEST_F(PolicyCopyTest, HotSpareSlotTravelsWithTheVolume)
{
    // Slots 1 and 3 are unplugged, so SAFE can only pair slots 0 and 2. The expected 80-chunk
    // members show the mirror is sized by the smaller 80-chunk drive, not by the 100-chunk target.
    OxBox *pSource = MakeBox({ { 100 }, { 100, false }, { 80 }, { 100, false }, { 120 } });
    ASSERT_TRUE(policy.ApplyMode(pSource, OxPolicy::MODE_SAFE, errorText));

    OxBox *pTarget = MakeBox({ { 100 }, { 100 }, { 100 }, { 100 }, { 100 } });
    ASSERT_TRUE(Copy(pSource, pTarget)) << errorText.toStdString();
    ASSERT_EQ(VolumeIds(pTarget), (std::vector<int> { 0 }));
    const OxLogicalVolume *pCopy = pTarget->GetLogicalVolume(0);
    EXPECT_EQ(Members(pCopy->GetPartialVolume(0)), (Places { { 0, 0, 80 }, { 2, 0, 80 } }));
    EXPECT_EQ(pCopy->GetHotSpareDrive(), pTarget->GetDrive(4));

    // The 50-chunk slot 4 is too small to hold the hot spare. The copy fails, and no logical
    // volume may remain in the target.
    OxBox *pSmallSpare = MakeBox({ { 100 }, { 100 }, { 100 }, { 100 }, { 50 } });
    EXPECT_FALSE(Copy(pSource, pSmallSpare));
    EXPECT_EQ(errorText,
        "Unable to create a hot spare for Volume #0 because\nthe extra drive "
        "does not have enough capacity.");
    EXPECT_EQ(pSmallSpare->GetNumLogicalVolumes(), 0u);
}

TEST_F(PolicyCopyTest, SafeAndBigNeedsEqualPairs)
{
    // The uneven source drives of 100, 80, 120 and 90 chunks, with slot 4 unplugged, are refused
    // even against a target of 200-chunk drives.
    OxBox *pUneven = MakeBox({ { 100 }, { 80 }, { 120 }, { 90 }, { 100, false } });
    ASSERT_TRUE(policy.ApplyMode(pUneven, OxPolicy::MODE_SAFE_BIG, errorText));
    OxBox *pTarget = FiveDrives(200);
    EXPECT_FALSE(Copy(pUneven, pTarget));
    EXPECT_EQ(errorText, "SAFE and BIG mode requires that the drives have the same volume size.");

    // The same target is reused after the refusal, and an even source then copies into it as one
    // SAFE and BIG volume guarded by drive 4.
    OxBox *pEven = FiveDrives();
    ASSERT_TRUE(policy.ApplyMode(pEven, OxPolicy::MODE_SAFE_BIG, errorText));
    ASSERT_TRUE(Copy(pEven, pTarget)) << errorText.toStdString();
    ASSERT_EQ(VolumeIds(pTarget), (std::vector<int> { 0 }));
    EXPECT_EQ(policy.GetVolumeMode(pTarget->GetLogicalVolume(0)), OxPolicy::MODE_SAFE_BIG);
    EXPECT_EQ(pTarget->GetLogicalVolume(0)->GetHotSpareDrive(), pTarget->GetDrive(4));
}

TEST_F(PolicyCopyTest, FiveDriveStripeIsRebuiltAsOne)
{
    OxBox *pSource = FiveDrives(100);
    ASSERT_TRUE(policy.ApplyMode(pSource, OxPolicy::MODE_FAST, errorText));
    OxBox *pTarget = FiveDrives(150);
    ASSERT_TRUE(Copy(pSource, pTarget)) << errorText.toStdString();
    ASSERT_EQ(VolumeIds(pTarget), (std::vector<int> { 0 }));
    EXPECT_EQ(policy.GetVolumeMode(pTarget->GetLogicalVolume(0)), OxPolicy::MODE_FAST);
    // The expected 500 chunks is five times the source's 100, so the copy keeps the source sizes
    // rather than filling the 150-chunk target drives (750 chunks).
    EXPECT_EQ(pTarget->GetLogicalVolume(0)->GetCapacity(), Chunks(500));
}

// Partial volumes of mixed modes end on none unless later ones agree again;
// gaps in the source's numbers close up in the target.
TEST_F(PolicyCopyTest, MixedModesAndNumberGaps)
{
    OxBox *pSource = FiveDrives();
    // Builds a volume by hand. Each pair gives one partial volume's raw mode and the slots that
    // each receive a new 5-chunk partition.
    auto addVolume = [&](int id, const std::vector<std::pair<int, std::vector<int>>> &partials) {
        OxLogicalVolume *pVolume = OxObjectFactory::Instance()->NewLogicalVolume(nullptr);
        pVolume->SetId(id);
        pSource->AddLogicalVolume(pVolume);
        for (const auto &[mode, driveSlots] : partials) {
            OxPartialVolume *pPartial = OxObjectFactory::Instance()->NewPartialVolume(pVolume);
            pPartial->SetMode(mode);
            for (int slot : driveSlots)
                pPartial->SetMember(
                    policy.CreatePartition(pSource->GetDrive(slot), Chunks(5), false), -1);
        }
    };
    addVolume(0, { { 2, { 0, 1 } }, { 3, { 2 } } }); // skipped
    addVolume(2, { { 2, { 0, 1 } }, { 3, { 3 } }, { 3, { 4 } } }); // BIG over all
    addVolume(5, { { 3, { 2 } } });

    OxBox *pTarget = FiveDrives();
    ASSERT_TRUE(Copy(pSource, pTarget)) << errorText.toStdString();
    // Source volume 0 leaves nothing behind, and source volumes 2 and 5 arrive renumbered as 0 and
    // 1.
    ASSERT_EQ(VolumeIds(pTarget), (std::vector<int> { 0, 1 }));
    const OxLogicalVolume *pBig = pTarget->GetLogicalVolume(0);
    EXPECT_EQ(policy.GetVolumeMode(pBig), OxPolicy::MODE_BIG);
    EXPECT_EQ(pBig->GetNumPartialVolumes(), 4u);
    // Source volume 2 holds four 5-chunk partitions spread over three partials. The copy is
    // expected as a BIG volume of four partial volumes, 4 × 5 = 20 chunks.
    EXPECT_EQ(pBig->GetCapacity(), Chunks(20));
    // The former volume 5 starts at chunk 0 of drive 2 because the BIG copy uses only slots 0, 1,
    // 3 and 4.
    EXPECT_EQ(Members(pTarget->GetLogicalVolume(1)->GetPartialVolume(0)), (Places { { 2, 0, 5 } }));
}

TEST_F(PolicyCopyTest, SystemsCopyBoxByBox)
{
    // The source gets one SAFE box and one FAST box, the target gets two blank boxes, and pLarger
    // gets three.
    OxSystem *pSource = NewSystem();
    OxSystem *pTarget = NewSystem();
    OxSystem *pLarger = NewSystem();
    for (int mode : { OxPolicy::MODE_SAFE, OxPolicy::MODE_FAST }) {
        // Passing a system places the new box in that system instead of the fixture's first one.
        ASSERT_TRUE(policy.ApplyMode(FiveDrives(100, 100, pSource), mode, errorText));
        FiveDrives(100, 100, pTarget);
        FiveDrives(100, 100, pLarger);
    }
    FiveDrives(100, 100, pLarger);
    const QString before = Xml(pLarger);

    EXPECT_FALSE(policy.CopySystemConfiguration(pSource, pLarger, errorText));
    EXPECT_EQ(errorText,
        "Unable to copy configuration because the systems have\na different "
        "number of boxes.");
    EXPECT_EQ(Xml(pLarger), before);

    ASSERT_TRUE(policy.CopySystemConfiguration(pSource, pTarget, errorText));
    // Boxes are matched by index, so each target box takes the mode of the source box at the same
    // position.
    EXPECT_EQ(policy.GetVolumeMode(pTarget->GetBoxAt(0)->GetLogicalVolume(0)), OxPolicy::MODE_SAFE);
    EXPECT_EQ(policy.GetVolumeMode(pTarget->GetBoxAt(1)->GetLogicalVolume(0)), OxPolicy::MODE_FAST);
}

} // namespace
