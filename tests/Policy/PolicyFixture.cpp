/*
 * Implements the PolicyTest fixture. It owns every system it creates, builds boxes of drives from
 * SlotSpec lists and wraps CreateVolume. It also offers readers that tests compare: XML text,
 * sorted ids and member places. TearDown runs ExpectSoundLayout on every box of every owned
 * system, so each test's final state is checked for overlapping or out-of-range partitions, hot
 * spare placement, duplicate ids and members that point at another box.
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

#include <QTextStream>

#include <algorithm>
#include <ostream>
#include <set>

// GoogleTest uses this overload to show MemberPlace values in failure messages.
void PrintTo(const MemberPlace &place, std::ostream *pStream)
{
    *pStream << "{drive " << place.drive << ", chunk " << place.startChunk << ", " << place.chunks
             << " chunks}";
}

PolicyTest::PolicyTest() = default;
PolicyTest::~PolicyTest() = default;

// TearDown runs before the destructor, so every owned system and box is still alive when it is
// checked.
void PolicyTest::TearDown()
{
    for (const auto &pSystem : m_systems) {
        for (int i = 0; i < int(pSystem->GetNumBoxes()); ++i)
            ExpectSoundLayout(pSystem->GetBoxAt(i));
    }
}

OxSystem *PolicyTest::NewSystem()
{
    m_systems.emplace_back(OxObjectFactory::Instance()->NewSystem(nullptr));
    return m_systems.back().get();
}

OxBox *PolicyTest::MakeBox(std::initializer_list<SlotSpec> slotSpecs, OxSystem *pSystem)
{
    // Without a system the box goes into the first one, which is created on first use, so boxes
    // made without a system share one system.
    if (!pSystem)
        pSystem = m_systems.empty() ? NewSystem() : m_systems.front().get();
    OxBox *pBox = OxObjectFactory::Instance()->NewBox(pSystem);
    for (const SlotSpec &slot : slotSpecs) {
        OxPhysDrive *pDrive = OxObjectFactory::Instance()->NewPhysDrive(pBox);
        pDrive->SetSerialNumber(QStringLiteral("SN-%1").arg(pDrive->GetId()));
        pDrive->SetPluggedIn(slot.bPluggedIn);
        pDrive->SetCapacity(Chunks(slot.chunks));
        // Actual capacity is the reported capacity plus extraSectors. For example, { 10, true, 7 }
        // gives Chunks(10) + 7 sectors.
        pDrive->SetActualCapacity(Chunks(slot.chunks) + slot.extraSectors);
    }
    return pBox;
}

void PolicyTest::Commit(OxBox *pBox)
{
    pBox->SetModified(true); // so that clearing reaches every child
    pBox->SetModified(false);
    if (pBox->GetSystem())
        pBox->GetSystem()->SetModified(false);
}

OxLogicalVolume *PolicyTest::Build(
    OxBox *pBox, int mode, const Sizes &sizes, int hotSpareDrive, int volumeNumber)
{
    // sizes.data() passes one size in sectors per slot, up to MAX_NUM_DRIVES entries.
    return policy.CreateVolume(pBox, errorText, mode, sizes.data(), hotSpareDrive, volumeNumber);
}

Sizes PolicyTest::ChunkSizes(const std::vector<quint64> &chunks)
{
    Sizes sizes {};
    // Slots beyond the given list stay zero, and entries beyond MAX_NUM_DRIVES are dropped.
    for (size_t slot = 0; slot < chunks.size() && slot < sizes.size(); ++slot)
        sizes[slot] = Chunks(chunks[slot]);
    return sizes;
}

QString PolicyTest::Xml(OxObject *pObject)
{
    QString text;
    QTextStream stream(&text);
    pObject->WriteXml(stream);
    // The stream is flushed so that all the written XML is in `text` before it is returned.
    stream.flush();
    return text;
}

std::vector<int> PolicyTest::VolumeIds(const OxBox *pBox)
{
    std::vector<int> ids;
    for (int i = 0; i < int(pBox->GetNumLogicalVolumes()); ++i)
        ids.push_back(pBox->GetLogicalVolumeAt(i)->GetId());
    // Sorting makes the result independent of the order of the box's volume list, which insertion
    // can leave out of id order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<MemberPlace> PolicyTest::Members(const OxPartialVolume *pPartial)
{
    std::vector<MemberPlace> places;
    // Scans every member position, skips empty ones and reports members in position order.
    for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
        if (const OxPhysPartition *pMember = pPartial->GetMember(position)) {
            places.push_back({ pMember->GetDriveId(), SectorsToChunks(pMember->GetStartLBA()),
                SectorsToChunks(pMember->GetCapacity()) });
        }
    }
    return places;
}

void PolicyTest::ExpectSoundLayout(const OxBox *pBox)
{
    SCOPED_TRACE(QStringLiteral("box %1").arg(pBox->GetId()).toStdString());

    for (int slot = 0; slot < int(pBox->GetNumDrives()); ++slot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(slot);
        ASSERT_NE(pDrive, nullptr) << "slot " << slot;
        // Partitions may reach up to the larger of the reported and actual capacity, which lets a
        // bypass volume use extra sectors.
        const quint64 limit = std::max(pDrive->GetCapacity(), pDrive->GetActualCapacity());
        quint64 end = 0;
        const OxHotSparePartition *pHotSpare = nullptr;
        for (int i = 0; i < int(pDrive->GetNumPartitions()); ++i) {
            const OxPhysPartition *pPartition = pDrive->GetPartitionAt(i);
            // Hot spares are checked separately after the loop, so they must start after every
            // other partition whatever their place in the list.
            if (pPartition->GetType() == OxObject::TYPE_HOT_SPARE_PARTITION) {
                pHotSpare = static_cast<const OxHotSparePartition *>(pPartition);
                continue;
            }
            if (pPartition->GetCapacity() == 0)
                continue; // the empty partition of an unplugged JBOD slot
            EXPECT_GE(pPartition->GetStartLBA(), end) << "overlap on drive " << slot;
            // The next partition must begin at or after the end LBA plus one chunk.
            end = pPartition->GetEndLBA() + SECTORS_PER_CHUNK;
            EXPECT_LE(end, limit) << "beyond the end of drive " << slot;
        }
        if (pHotSpare) {
            EXPECT_GT(pHotSpare->GetNumVolumes(), 0u) << "empty hot spare on drive " << slot;
            EXPECT_GE(pHotSpare->GetStartLBA(), end) << "hot spare overlaps on drive " << slot;
            // The hot spare must end exactly at the drive's reported capacity, one chunk past its
            // end LBA.
            EXPECT_EQ(pHotSpare->GetEndLBA() + SECTORS_PER_CHUNK, pDrive->GetCapacity());
            for (int v = 0; v < int(pHotSpare->GetNumVolumes()); ++v) {
                const OxLogicalVolume *pVolume = pHotSpare->GetVolumeAt(v);
                EXPECT_EQ(pVolume->GetHotSpareDrive(), pDrive);
                EXPECT_EQ(pVolume->GetBox(), pBox);
            }
        }
    }

    std::set<int> ids;
    for (int i = 0; i < int(pBox->GetNumLogicalVolumes()); ++i) {
        const OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(i);
        // insert returns false in .second when the id was already seen.
        EXPECT_TRUE(ids.insert(pVolume->GetId()).second) << "duplicate volume " << pVolume->GetId();
        for (int p = 0; p < int(pVolume->GetNumPartialVolumes()); ++p) {
            const OxPartialVolume *pPartial = pVolume->GetPartialVolumeAt(p);
            for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
                const OxPhysPartition *pMember = pPartial->GetMember(position);
                if (!pMember)
                    continue;
                EXPECT_EQ(pMember->GetBox(), pBox) << "member of volume " << pVolume->GetId();
                // Each member's back pointer must lead to the partial volume that lists it.
                EXPECT_EQ(pMember->GetPartialVolume(), pPartial);
            }
        }
    }
}
