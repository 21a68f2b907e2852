#ifndef POLICYFIXTURE_H
#define POLICYFIXTURE_H

#include "OxPolicy.h"
#include "OxSizes.h"

#include <QString>
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

class OxBox;
class OxLogicalVolume;
class OxObject;
class OxPartialVolume;
class OxPhysDrive;
class OxPhysPartition;
class OxSystem;

constexpr quint64 Chunks(quint64 chunks)
{
    return ChunksToSectors(chunks);
}

// One drive slot of a test box: capacity in chunks (reported capacity the
// same plus extraSectors) and whether a disk is present.
struct SlotSpec
{
    quint64 chunks;
    bool bPluggedIn = true;
    quint64 extraSectors = 0;
};

using Sizes = std::array<quint64, MAX_NUM_DRIVES>; // in sectors

// Where one member of a partial volume lies.
struct MemberPlace
{
    int drive;
    quint64 startChunk;
    quint64 chunks;
    bool operator==(const MemberPlace &other) const
    {
        return drive == other.drive && startChunk == other.startChunk && chunks == other.chunks;
    }
};
void PrintTo(const MemberPlace &place, std::ostream *pStream);

// Builds boxes in systems it owns and, after every test, checks that each box
// is a sound layout: partitions within their drive and not overlapping, hot
// spares at the end of their drive and protecting something, unique volume
// ids, members on drives of their own box.
class PolicyTest : public ::testing::Test
{
protected:
    PolicyTest();
    ~PolicyTest() override;
    void TearDown() override;

    OxSystem *NewSystem();
    // A box in the given system (the first one when null), drive serial
    // numbers "SN-<slot>".
    OxBox *MakeBox(std::initializer_list<SlotSpec> slotSpecs, OxSystem *pSystem = nullptr);
    // The box's current state taken as committed: every modified flag cleared.
    static void Commit(OxBox *pBox);

    OxLogicalVolume *Build(
        OxBox *pBox, int mode, const Sizes &sizes, int hotSpareDrive = -1, int volumeNumber = -1);
    static Sizes ChunkSizes(const std::vector<quint64> &chunks);

    static QString Xml(OxObject *pObject);
    static std::vector<int> VolumeIds(const OxBox *pBox);
    static std::vector<MemberPlace> Members(const OxPartialVolume *pPartial);

    static void ExpectSoundLayout(const OxBox *pBox);

    OxPolicy policy;
    QString errorText;

private:
    std::vector<std::unique_ptr<OxSystem>> m_systems;
};

#endif // POLICYFIXTURE_H
