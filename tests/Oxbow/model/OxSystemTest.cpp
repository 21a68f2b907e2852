/*
 * Tests of the configuration, system and box model: how an OxSystem and an OxConfiguration are
 * written as XML, and how systems and boxes are attached, moved, refused, copied, cloned and
 * destroyed. Each test builds objects through the fixtures' Factory() and checks both ends of
 * every link: the parent's list and the child's back pointer. Several tests also check the
 * modified flags and how far they propagate upwards. The destruction tests rely on each object
 * unlinking itself from its parent and children when deleted, whatever the order.
 */
#include "OxConfiguration.h"
#include "OxModelFixtures.h"

#include <gtest/gtest.h>

using namespace OxTest;

namespace {

// The default system name in the form the XML writer uses, a comma-separated list of character
// codes. ReadAttributes parses the same form below, where " 72 ,105" becomes "Hi". The factory's
// systems carry this name, and FindSystem finds them under "localhost".
const QString LOCALHOST_CODES = QStringLiteral("108, 111, 99, 97, 108, 104, 111, 115, 116");

TEST(OxSystem, NewSystemWritesItsExactElement)
{
    // A fresh system starts unmodified and needing a password, and writes no children because it
    // holds no boxes.
    OxSystem system;
    EXPECT_EQ(Xml(system),
        QStringLiteral("<OxSystem name='") + LOCALHOST_CODES
            + QStringLiteral("' Modified='0' NeedsPassword='1'>\n</OxSystem>\n"));
}

TEST(OxConfiguration, WritesSystemsInOrderAndKeepsNamesUnique)
{
    OxConfiguration configuration;
    // The factory attaches the new system to the configuration, so the configuration owns it from
    // here on.
    OxSystem *pFirst = Factory()->NewSystem(&configuration);
    auto *pSecond = new OxSystem;
    pSecond->SetName(QStringLiteral("B"));
    // Position 7 lies past the end of a one-element list, so AddSystem appends and "B" lands at
    // index 1.
    ASSERT_TRUE(configuration.AddSystem(pSecond, 7)); // past the end appends
    EXPECT_EQ(configuration.GetSystemAt(1), pSecond);

    // Another system named like an existing one is refused; the factory's
    // systems are all "localhost".
    std::unique_ptr<OxSystem> pNamesake(Factory()->NewSystem(&configuration));
    // A refused system keeps a null configuration and stays out of the list, so the unique_ptr,
    // not the configuration, must delete it.
    EXPECT_EQ(pNamesake->GetConfiguration(), nullptr);
    EXPECT_EQ(configuration.GetNumSystems(), 2u);

    // Re-adding moves a system to the position asked for.
    ASSERT_TRUE(configuration.AddSystem(pSecond, 0));
    EXPECT_EQ(configuration.GetSystemAt(0), pSecond);
    EXPECT_EQ(configuration.GetNumSystems(), 2u);
    EXPECT_EQ(configuration.FindSystem(QStringLiteral("localhost")), pFirst);

    // Systems are written in list order: "B" (name '66') is first after the move, then the
    // factory's system.
    EXPECT_EQ(Xml(configuration),
        QStringLiteral("<OxConfiguration>\n<OxSystem name='66' Modified='0' "
                       "NeedsPassword='1'>\n</OxSystem>\n<OxSystem name='")
            + LOCALHOST_CODES
            + QStringLiteral("' Modified='0' NeedsPassword='1'>\n</OxSystem>\n"
                             "</OxConfiguration>\n"));

    // Taking out hands back an undeleted system; destroying one unlinks it.
    std::unique_ptr<OxSystem> pTaken(configuration.RemoveSystem(pSecond));
    EXPECT_EQ(pTaken.get(), pSecond);
    EXPECT_EQ(pTaken->GetConfiguration(), nullptr);
    // Removing a system that is no longer present returns null rather than failing in another way.
    EXPECT_EQ(configuration.RemoveSystem(pSecond), nullptr);
    // Deleting a system that is still attached takes it out of its configuration, which leaves the
    // list empty.
    delete pFirst;
    EXPECT_EQ(configuration.GetNumSystems(), 0u);
}

// The copy gets new system objects linked back to the copy, but their boxes are dropped.
TEST(OxConfiguration, CopyHoldsCopiesOfTheSystemsWithoutBoxes)
{
    OxConfiguration configuration;
    OxSystem *pSystem = Factory()->NewSystem(&configuration);
    Factory()->NewBox(pSystem);
    std::unique_ptr<OxConfiguration> pCopy(Factory()->CopyConfiguration(configuration));
    ASSERT_EQ(pCopy->GetNumSystems(), 1u);
    EXPECT_NE(pCopy->GetSystemAt(0), pSystem);
    EXPECT_EQ(pCopy->GetSystemAt(0)->GetConfiguration(), pCopy.get());
    EXPECT_EQ(pCopy->GetSystemAt(0)->GetNumBoxes(), 0u);
}

TEST(OxSystem, AddBoxKeepsIdsUnique)
{
    OxSystem system;
    OxBox *pBox = Factory()->NewBox(&system);
    // Adding a box the system already holds reports success and adds no second entry.
    EXPECT_TRUE(system.AddBox(pBox)); // the same box again
    EXPECT_EQ(system.GetNumBoxes(), 1u);

    OxSystem other;
    OxBox *pOther = Factory()->NewBox(&other); // id 0 as well
    // The other system's box also has id 0, so it is refused and stays with its own system.
    EXPECT_FALSE(system.AddBox(pOther));
    EXPECT_EQ(pOther->GetSystem(), &other);

    // GetBoxAt looks boxes up by index and returns null past the end; GetBox looks them up by id.
    EXPECT_EQ(system.GetBoxAt(1), nullptr);
    EXPECT_EQ(system.GetBox(0), pBox);

    // A box whose id was never set is found under -1, and SetId keeps ids
    // unique within the system.
    OxBox *pUnset = Factory()->NewBox(nullptr);
    ASSERT_TRUE(system.AddBox(pUnset));
    EXPECT_EQ(system.GetBox(-1), pUnset);
    // Id 0 already belongs to pBox, so SetId refuses it; id 1 is free.
    EXPECT_FALSE(pUnset->SetId(0));
    EXPECT_TRUE(pUnset->SetId(1));
}

// Runs twice, once with an unmodified box and once with a modified one. Taking the box out of
// first always marks first modified. Second is marked only when the box arrives carrying a
// modified flag.
TEST(OxSystem, MovingABoxMarksTheOldSystemAndTheNewOneOnlyForAModifiedBox)
{
    for (const bool bBoxModified : { false, true }) {
        SCOPED_TRACE(bBoxModified);
        OxSystem first;
        OxSystem second;
        OxBox *pBox = Factory()->NewBox(&first);
        // The box's flag is set before and after first is cleared, so that first starts the move
        // unmodified while the box holds the flag under test.
        pBox->SetModified(bBoxModified);
        first.SetModified(false);
        pBox->SetModified(bBoxModified);

        ASSERT_TRUE(second.AddBox(pBox));
        EXPECT_TRUE(first.IsModified());
        EXPECT_EQ(second.IsModified(), bBoxModified);
        // The move also unlinks the box from first and points its back link at second.
        EXPECT_EQ(first.GetNumBoxes(), 0u);
        EXPECT_EQ(pBox->GetSystem(), &second);
    }
}

TEST(OxSystem, NewBoxTakesTheCountAsIdAndCanBeRefused)
{
    OxSystem system;
    // The first box takes id 0, the count at the time; the next one takes id 1.
    Factory()->NewBox(&system);
    OxBox *pSecond = Factory()->NewBox(&system);
    // Raising the second box to id 2 leaves ids 0 and 2 with a count of 2. The next box therefore
    // gets id 2, which clashes, so it is left unattached and owned by the unique_ptr.
    ASSERT_TRUE(pSecond->SetId(2));
    // Boxes 0 and 2: the next one gets id 2 and is refused, unattached.
    std::unique_ptr<OxBox> pRefused(Factory()->NewBox(&system));
    EXPECT_EQ(pRefused->GetId(), 2);
    EXPECT_EQ(pRefused->GetSystem(), nullptr);
    EXPECT_EQ(system.GetNumBoxes(), 2u);

    std::unique_ptr<OxBox> pLoose(Factory()->NewBox(nullptr));
    EXPECT_EQ(pLoose->GetId(), -1);
    EXPECT_EQ(pLoose->GetSystem(), nullptr);
}

TEST(OxSystem, ReadAttributesStoresFlagsWithoutPropagation)
{
    OxConfiguration configuration;
    OxSystem *pSystem = Factory()->NewSystem(&configuration);
    // Modified='2' still reads as set because it is non-zero. The "name " key with a trailing
    // space is another attribute and does not replace the name.
    EXPECT_TRUE(pSystem->ReadAttributes(
        Attributes({ { "name", QStringLiteral(" 72 ,105") }, { "Modified", QStringLiteral("2") },
            { "NeedsPassword", QStringLiteral("0") }, { "name ", QStringLiteral("1") } })));
    EXPECT_EQ(pSystem->GetName(), QStringLiteral("Hi"));
    EXPECT_TRUE(pSystem->IsModified());
    EXPECT_FALSE(pSystem->GetNeedsPassword());
    // Reading attributes sets the system's own flags without marking its configuration.
    EXPECT_FALSE(configuration.IsModified());

    // The misspelt element is not handled by the system. Reading a document that contains it
    // therefore reports failure through bOk.
    EXPECT_FALSE(pSystem->HandleUnknownElement(QStringLiteral("OxBxo"), QXmlStreamAttributes()));
    bool bOk = true;
    auto pRead
        = ReadModel(QStringLiteral("<OxSystem name='65'>\n<OxBxo id='0'/>\n</OxSystem>\n"), &bOk);
    EXPECT_FALSE(bOk);
}

TEST(OxSystem, CloneCopiesBoxesInOrderWithoutConfiguration)
{
    OxConfiguration configuration;
    OxSystem *pSystem = Factory()->NewSystem(&configuration);
    // Two boxes, each with one 10-chunk drive and a normal volume spanning it, so that the clone
    // has nested content to copy.
    for (int i = 0; i < 2; ++i) {
        OxBox *pBox = Factory()->NewBox(pSystem);
        pBox->SetSerialNumber(QString::number(i));
        OxPhysDrive *pDrive = AddDrive(pBox, 10);
        AddVolume(pBox, OxPartialVolume::MODE_NORMAL, { { 0, AddPartition(pDrive, 0, 10) } });
    }
    // Boxes hold ids 0 and 1, so 5 is free; the clone must keep this id instead of renumbering.
    pSystem->GetBoxAt(0)->SetId(5);

    std::unique_ptr<OxSystem> pClone(pSystem->Clone());
    EXPECT_EQ(pClone->GetConfiguration(), nullptr);
    ASSERT_EQ(pClone->GetNumBoxes(), 2u);
    EXPECT_EQ(pClone->GetBoxAt(0)->GetId(), 5);
    EXPECT_EQ(pClone->GetBoxAt(1)->GetSerialNumber(), QStringLiteral("1"));
    // Identical XML shows the clone keeps box order, ids, drives and volumes.
    EXPECT_EQ(Xml(*pClone), Xml(*pSystem));
}

TEST(OxSystem, DestroyingInAnyOrderLeavesNothingBehind)
{
    // Under the sanitizers: no leak, no use after free, whichever goes first.
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        auto *pConfiguration = new OxConfiguration;
        OxSystem *pSystem = Factory()->NewSystem(pConfiguration);
        OxBox *pBox = Factory()->NewBox(pSystem);
        OxPhysDrive *pDrive = AddDrive(pBox, 10);
        AddVolume(pBox, OxPartialVolume::MODE_NORMAL, { { 0, AddPartition(pDrive, 0, 4) } });
        if (order == 0) {
            // Deleting a box unlinks it from its system and marks the system modified.
            delete pBox;
            EXPECT_EQ(pSystem->GetNumBoxes(), 0u);
            EXPECT_TRUE(pSystem->IsModified());
        } else if (order == 1) {
            delete pSystem;
            EXPECT_EQ(pConfiguration->GetNumSystems(), 0u);
        }
        delete pConfiguration;
    }
}

} // namespace
