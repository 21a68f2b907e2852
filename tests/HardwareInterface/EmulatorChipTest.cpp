// The emulated chip answering raw command sectors on its disk backend.

#include "EmulatorTestSupport.h"

#include <QFile>

#include <cmath>

using namespace EmulatorTest;

namespace {

// Returns byte 1 of a four-byte presence word, which the tests read as one bit per drive slot with
// bit 0 for slot 0. For example, a three-drive mirror gives 0b111, and pulling slot 1 gives 0b101.
// The argument needs at least two bytes.
quint32 Presence(const QByteArray &presence)
{
    return uchar(presence[1]);
}

// Cuts at the first NUL and decodes the rest as Latin-1. With no NUL the whole buffer is kept, so
// "SER-A" followed by zeros gives "SER-A", and a fully used field comes back whole.
QString TextUntilZero(const QByteArray &bytes)
{
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

} // namespace

// --- probing and the transaction discipline --------------------------------

TEST_F(EmulatorBox, AnswersTheProbeAtEveryListeningLocation)
{
    CreateBox(MirrorSpec());
    // The probe and a real command must both work at every one of the three locations, because the
    // full spec listens on all of them.
    for (qint64 location : { NORMAL_LOCATION, HLBA48_LOCATION, HLBA28_LOCATION }) {
        const QByteArray sector = ReadSector(location);
        ASSERT_EQ(sector.size(), 512) << location;
        EXPECT_EQ(BigEndian32(sector, DATA), OX_CHIP_SIGNATURE) << location;
        // And a command works there too.
        const QByteArray reply = Exchange(Command(0, 0x40, 0xFFF8, 4), location);
        EXPECT_EQ(reply.mid(DATA, 4), QByteArray("\x01\x00\x00\x00", 4)) << location;
    }
}

TEST_F(EmulatorBox, SilentLocationsAreOrdinaryDisk)
{
    EmulatedBoxSpec spec = MirrorSpec();
    // Only the HLBA28 location answers here, so the other two behave like a blank disk.
    spec.uiListenMask = EmulatedChip::LISTEN_HLBA28;
    CreateBox(spec);
    EXPECT_EQ(ReadSector(NORMAL_LOCATION), QByteArray(512, '\0'));
    EXPECT_EQ(ReadSector(HLBA48_LOCATION), QByteArray(512, '\0'));
    EXPECT_EQ(BigEndian32(ReadSector(HLBA28_LOCATION), DATA), OX_CHIP_SIGNATURE);
    // A command written where nobody listens is only data.
    EXPECT_TRUE(WriteSector(Command(0x00, 0x10), NORMAL_LOCATION));
    EXPECT_EQ(State().GetChip().GetCounters().uiActivations, 0u);
    EXPECT_EQ(ReadSector(NORMAL_LOCATION), Command(0x00, 0x10));
}

TEST_F(EmulatorBox, AReplyIsReadOnceThenTheIdleSectorFollows)
{
    CreateBox(MirrorSpec());
    const QByteArray reply = Exchange(Command(8, 0x40, 0x1000, 16));
    // The first read after a command returns its reply. The next plain read falls back to the
    // signature sector, so a reply is delivered once only.
    EXPECT_NE(BigEndian32(reply, DATA), OX_CHIP_SIGNATURE);
    EXPECT_EQ(BigEndian32(ReadSector(), DATA), OX_CHIP_SIGNATURE);
}

TEST_F(EmulatorBox, CommandsCoveredByAnAlignedTransferAreSeen)
{
    // A host that moves whole aligned sectors writes the command inside a
    // two-sector transfer around the location; the bytes around it are data.
    CreateBox(MirrorSpec());
    // Starting 511 bytes early makes the 1024-byte transfer cover the location with 511 bytes
    // before it and 1 after. The command therefore lands at buffer offset 511.
    const qint64 start = NORMAL_LOCATION - 511;
    QByteArray buffer(1024, '\x5A');
    buffer.replace(511, 512, Command(8, 0x40, 280, 4));
    ASSERT_EQ(backend.Seek(start), start);
    ASSERT_EQ(backend.Write(buffer.constData(), 1024), 1024);
    QByteArray back(1024, '\0');
    ASSERT_EQ(backend.Seek(start), start);
    ASSERT_EQ(backend.Read(back.data(), 1024), 1024);
    EXPECT_EQ(back.left(511), QByteArray(511, '\x5A'));
    EXPECT_EQ(back.right(1), QByteArray(1, '\x5A'));
    // The reply replaces only the sector at the location. Its data is the presence word of the
    // three MirrorSpec drives.
    EXPECT_EQ(Presence(back.mid(511 + DATA, 4)), 0b111u);
}

// --- memory -----------------------------------------------------------------

TEST_F(EmulatorBox, MemoryWrittenInEachSpaceReadsBack)
{
    CreateBox(MirrorSpec());
    struct Case
    {
        int iSpace;
        int iAddress;
        int iLength;
    };
    // These cases cover four spaces, a one-byte transfer and a long block near the top of space 1.
    const Case cases[]
        = { { 0, 0x0100, 256 }, { 1, 0xDF00, 200 }, { 8, 0x3000, 1 }, { 16, 0x0200, 64 } };
    for (const Case &c : cases) {
        QByteArray data(c.iLength, '\0');
        for (int i = 0; i < c.iLength; ++i)
            data[i] = char(i * 7 + c.iSpace + 1);
        ASSERT_TRUE(WriteMemory(c.iSpace, c.iAddress, data));
        EXPECT_EQ(ReadMemory(c.iSpace, c.iAddress, c.iLength), data) << c.iSpace;
    }
    // The spaces are separate memories.
    EXPECT_NE(ReadMemory(1, 0x0100, 256), ReadMemory(0, 0x0100, 256));
}

TEST_F(EmulatorBox, MemoryPersistsAcrossBackends)
{
    CreateBox(MirrorSpec());
    ASSERT_TRUE(WriteMemory(8, 0x4000, QByteArray("persist")));
    // A second backend opened on the same device name sees the bytes the first one wrote. Memory
    // is kept with the device, not in the backend object.
    backend.Close();
    EmulatedDiskBackend other;
    ASSERT_TRUE(other.Open(DeviceName()));
    QByteArray sector = Command(8, 0x40, 0x4000, 7);
    ASSERT_EQ(other.Seek(NORMAL_LOCATION), NORMAL_LOCATION);
    ASSERT_EQ(other.Write(sector.constData(), 512), 512);
    ASSERT_EQ(other.Seek(NORMAL_LOCATION), NORMAL_LOCATION);
    ASSERT_EQ(other.Read(sector.data(), 512), 512);
    EXPECT_EQ(sector.mid(DATA, 7), QByteArray("persist"));
}

TEST_F(EmulatorBox, MemoryMapHoldsIdentityAndVersions)
{
    EmulatedBoxSpec spec = MirrorSpec();
    spec.strBank0Version = QStringLiteral("1.1a");
    spec.strBank1Version = QStringLiteral("2.0");
    spec.ucChipRevision = 0x17;
    CreateBox(spec);
    // The spec's "1.1a" shows up as 01 00 1A 00 and "2.0" as 02 00 00 00.
    EXPECT_EQ(ReadMemory(0, 0xFFF8, 4), QByteArray("\x01\x00\x1A\x00", 4));
    EXPECT_EQ(ReadMemory(1, 0xFFF8, 4), QByteArray("\x02\x00\x00\x00", 4));
    // Byte 1 of space 16 address 0 carries the spec's chip revision, 0x17.
    EXPECT_EQ(uchar(ReadMemory(16, 0, 4)[1]), 0x17);
    // The box serial is stored byte-swapped in pairs, as ATA strings are, and is zero-padded
    // within its 8 bytes.
    EXPECT_EQ(TextUntilZero(SwappedPairs(ReadMemory(0, 0xFFEC, 8))), QStringLiteral("BOX00001"));
    // Hot-spare record, raw: the mark, then drive 2 (+1) guarding volume 0.
    const QByteArray hotSpare = ReadMemory(0, 0xF900, 18);
    EXPECT_EQ(hotSpare.left(8), QByteArray("abcdefgh"));
    EXPECT_EQ(uchar(hotSpare[8]), 0x30);
    // Everything after the drive byte in the 18-byte record is zero.
    EXPECT_EQ(hotSpare.mid(9), QByteArray(9, '\0'));
}

TEST_F(EmulatorBox, MirrorLayoutMapTableAndIdentities)
{
    CreateBox(MirrorSpec());
    const QByteArray live = ReadMemory(8, 0x1000, 1024);
    // The live map in space 8 and both stored copies in space 0 start identical. Each is 1024
    // bytes: 32 slots of 32 bytes, or eight 32-bit words per slot.
    EXPECT_EQ(live, ReadMemory(0, 0xF000, 1024));
    EXPECT_EQ(live, ReadMemory(0, 0xF400, 1024));
    EXPECT_EQ(MapWord(live, 0, 0), 0u); // volume 0 from chunk 0
    EXPECT_EQ(MapWord(live, 0, 1), 0x80000000u | 7u); // valid, last chunk 7
    EXPECT_EQ(MapWord(live, 0, 2), 0x00000000u); // drive 0 at chunk 0
    EXPECT_EQ(MapWord(live, 0, 3), 0x10000000u); // drive 1 at chunk 0
    // This is the same value as the empty drive entry in slot 31, word 2.
    EXPECT_EQ(MapWord(live, 0, 4), 0xF0000000u);
    EXPECT_EQ(MapWord(live, 0, 6), 0x1Cu); // Raid1, two members, normal
    EXPECT_EQ(MapWord(live, 1, 1) & 0x80000000u, 0u); // the rest unused
    EXPECT_EQ(MapWord(live, 31, 2), 0xF0000000u);

    // There are five 64-byte identity slots, with the serial at offset 0 (20 bytes) and the model
    // at offset 20 (40 bytes). Only the first three are filled, for the three mirror drives.
    const QByteArray identities = SwappedPairs(ReadMemory(0, 0xFC00, 320));
    EXPECT_EQ(TextUntilZero(identities.mid(0, 20)), QStringLiteral("SER-A"));
    EXPECT_EQ(TextUntilZero(identities.mid(64 + 20, 40)), QStringLiteral("Test Model SER-B"));
    for (int slot = 0; slot < 3; ++slot) {
        quint32 sum = 0;
        for (int i = 0; i < 64; i += 4)
            sum += BigEndian32(identities, 64 * slot + i);
        EXPECT_EQ(sum, 0u) << slot;
    }
    EXPECT_EQ(identities.mid(3 * 64), QByteArray(128, '\0'));
}

TEST_F(EmulatorBox, JbodLayoutHasBypassEntriesAndBlankedSerials)
{
    EmulatedBoxSpec spec;
    spec.aDrives[0] = Drive(QStringLiteral("JBOD-0"), 3ULL << 20);
    spec.aDrives[1] = Drive(QStringLiteral("JBOD-1"), 5ULL << 20);
    // In JBOD each drive gets its own map slot instead of being a member of a shared volume.
    spec.eLayout = EmulatedBoxSpec::LAYOUT_JBOD;
    CreateBox(spec);
    const QByteArray live = ReadMemory(8, 0x1000, 1024);
    for (int slot = 0; slot < 2; ++slot) {
        // Word 0's top nibble names the slot, word 1's top nibble is 0xC, and word 2 puts the
        // drive number in bits 28 to 31.
        EXPECT_EQ(MapWord(live, slot, 0) >> 28, quint32(slot));
        EXPECT_EQ(MapWord(live, slot, 1) >> 28, 0xCu);
        EXPECT_EQ(MapWord(live, slot, 2), quint32(slot) << 28);
    }
    const QByteArray identities = SwappedPairs(ReadMemory(0, 0xFC00, 128));
    // In JBOD the first four serial bytes are zeroed, so only "-0" of "JBOD-0" survives at offset
    // 4.
    EXPECT_EQ(identities.mid(0, 4), QByteArray(4, '\0'));
    EXPECT_EQ(identities.mid(4, 2), QByteArray("-0"));
}

// --- drive records ----------------------------------------------------------

TEST_F(EmulatorBox, DriveRecordsAreBuiltLikeAtaIdentifyData)
{
    struct Case
    {
        quint64 uiCapacity;
        bool bLba48;
    };
    // 0x0FFFFFFF is the largest count that fits ATA's 28-bit field, so it stays without the 48-bit
    // flag. 1,000,000,000 and 0x123456789A exceed it and need the 48-bit count.
    const Case cases[] = { { 1000000000ULL, true }, { 0x0FFFFFFFULL, false },
        { 12345678ULL, false }, { 0x123456789AULL, true } };
    for (const Case &c : cases) {
        EmulatedBoxSpec spec;
        spec.aDrives[3] = Drive(QStringLiteral("ABCDEFGHIJKLMNOPQRST"), c.uiCapacity);
        spec.aDrives[3].strModelName = QStringLiteral("0123456789012345678901234567890123456789");
        // The previous case's state file is removed before the next box is built.
        QFile::remove(strPath);
        CreateBox(spec);

        // Per-drive records are 512 bytes apart, so slot 3's record starts 1536 bytes above slot
        // 0's.
        const QByteArray info = ReadMemory(8, 6264 + 512 * 3, 88);
        const bool bFlag = (uchar(info[47]) & 4) != 0;
        EXPECT_EQ(bFlag, c.bLba48) << c.uiCapacity;
        quint64 capacity = 0;
        // With bit 2 of byte 47 set, the count is eight little-endian bytes at offset 80;
        // otherwise it is four at offset 0. For 0x0FFFFFFF the bytes FF FF FF 0F sit at offset 0.
        for (int i = 0; i < (bFlag ? 8 : 4); ++i)
            capacity |= quint64(uchar(info[(bFlag ? 80 : 0) + i])) << (8 * i);
        EXPECT_EQ(capacity, c.uiCapacity);

        const QByteArray strings = SwappedPairs(ReadMemory(8, 6164 + 512 * 3, 76));
        EXPECT_EQ(strings.left(20), QByteArray("ABCDEFGHIJKLMNOPQRST"));
        // A 20-character serial and a 40-character model exactly fill their fields. Neither may be
        // truncated or padded.
        EXPECT_EQ(strings.mid(34, 40), QByteArray("0123456789012345678901234567890123456789"));
        // ATA's integrity word: signature A5, all 512 bytes sum to 0.
        const QByteArray identify = ReadMemory(8, 0x1800 + 512 * 3, 512);
        // The sum is held in a uchar, so it wraps modulo 256, matching ATA's checksum rule.
        uchar sum = 0;
        for (char byte : identify)
            sum = uchar(sum + uchar(byte));
        EXPECT_EQ(uchar(identify[510]), 0xA5);
        EXPECT_EQ(sum, 0);
    }
}

TEST_F(EmulatorBox, PresenceAndStatusFollowTheDrives)
{
    EmulatedBoxSpec spec = MirrorSpec();
    // The third argument leaves drive 4 plugged in but not ready. It therefore gets status bits,
    // but no presence bit.
    spec.aDrives[4] = Drive(QStringLiteral("SER-E"), 8ULL << 20, false);
    CreateBox(spec);
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)), 0b00111u);
    QByteArray status = ReadMemory(8, 688, 80);
    // Status records are 16 bytes per slot from address 688. Byte 2 of each record carries the
    // 0x0A bits.
    EXPECT_NE(uchar(status[4 * 16 + 2]) & 0x0A, 0); // plugged in, not ready
    EXPECT_EQ(uchar(status[3 * 16 + 2]) & 0x0A, 0);

    Change([](EmulatedBoxState &state) { state.GetChip().PullDrive(1); });
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)), 0b00101u);
    status = ReadMemory(8, 688, 80);
    EXPECT_EQ(uchar(status[1 * 16 + 2]) & 0x0A, 0);
    // A pulled drive loses its presence bit and its status bits, and its whole 88-byte info record
    // reads as zero.
    EXPECT_EQ(ReadMemory(8, 6264 + 512, 88), QByteArray(88, '\0'));
}

TEST_F(EmulatorBox, MountBringsAWaitingDriveOnLine)
{
    EmulatedBoxSpec spec = MirrorSpec();
    spec.aDrives[3] = Drive(QStringLiteral("NEW"), 8ULL << 20, false);
    CreateBox(spec);
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)) & 0b1000u, 0u);
    // Opcode 0x08 plus a slot number mounts that slot. Slot 3 gains its presence bit and its mount
    // counter reaches 1.
    ASSERT_TRUE(WriteSector(Command(0, 0x08 + 3)));
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)) & 0b1000u, 0b1000u);
    EXPECT_EQ(State().GetChip().GetDrive(3).uiMountCount, 1u);
    // Mounting an empty slot changes nothing.
    ASSERT_TRUE(WriteSector(Command(0, 0x08 + 4)));
    EXPECT_FALSE(State().GetChip().GetDrive(4).bPluggedIn);
}

// --- environment ------------------------------------------------------------

TEST_F(EmulatorBox, EnvironmentQueryReportsTheReadings)
{
    CreateBox(MirrorSpec());
    // Length 0 makes 0x60 a query. Compare the setup test below, which sends the same opcode with
    // length 512.
    QByteArray query = Command(0, 0x60, 0, 0);
    for (int offset : { 166, 168, 169, 186, 189, 254 })
        query[offset] = 1;

    QByteArray reply = Exchange(query);
    EXPECT_EQ(int(qint8(reply[294])), 36); // 30 degrees: 36 x 0.85 = 30.6
    EXPECT_LT(uchar(reply[296]), 170);
    EXPECT_LT(uchar(reply[297]), 226);
    EXPECT_EQ(reply[382], 0);

    Change([](EmulatedBoxState &state) {
        state.GetChip().SetTemperature(-47);
        state.GetChip().SetFanReadings(240, 200);
        state.GetChip().SetEnvironmentValid(false);
    });
    reply = Exchange(query);
    // -47 degrees gives reading -56, since -56 × 0.85 = -47.6 truncates to -47.
    EXPECT_EQ(int(qint8(reply[294])), -56);
    // Fan readings of 240 and 200 push both bytes to or past the 170 and 226 marks. Marking the
    // environment invalid sets byte 382.
    EXPECT_GE(uchar(reply[296]), 170);
    EXPECT_GE(uchar(reply[297]), 226);
    EXPECT_NE(reply[382], 0);
}

TEST(EmulatorTemperature, EveryReadingTurnsBackIntoItsDegrees)
{
    // 107 is the highest value whose reading still fits the signed byte the reply uses. 108 would
    // need a reading of at least 127.06, which is 128.
    for (int degrees = -107; degrees <= 107; ++degrees) {
        const int reading = EmulatedChip::TemperatureReading(degrees);
        // The host may compute in floating point or in integers.
        EXPECT_EQ(int(std::trunc(reading * 0.85)), degrees) << degrees;
        // C++ integer division truncates toward zero just as std::trunc does. For -56 both give
        // -47, so host arithmetic of either kind must agree for every reading.
        EXPECT_EQ(reading * 85 / 100, degrees) << degrees;
    }
}

TEST_F(EmulatorBox, EnvironmentSetUpIsEchoedAndCounted)
{
    CreateBox(MirrorSpec());
    QByteArray setup = Command(0, 0x60, 0, 512);
    setup[186] = 1;
    setup[314] = char(225);
    const QByteArray reply = Exchange(setup);
    // A setup is echoed byte for byte. The echo is itself a valid setup, so writing it back counts
    // a second one.
    EXPECT_EQ(reply, setup);
    ASSERT_TRUE(WriteSector(reply)); // the host writes it back once more
    EXPECT_EQ(State().GetChip().GetCounters().uiEnvironmentSetups, 2u);
}

// --- rebuild ----------------------------------------------------------------

class EmulatorRebuild : public EmulatorBox
{
protected:
    void SetUp() override
    {
        EmulatorBox::SetUp();
        CreateBox(MirrorSpec());
        // Step 0 keeps status reads from advancing a copy. Tests then move progress only through
        // AdvanceRebuild or an explicit step.
        Change([](EmulatedBoxState &state) { state.GetChip().SetRebuildStep(0); });
    }

    // Source drive 0, destination drive 1, both from sector 0 + done.
    static QByteArray Copy(quint64 total, quint64 remaining, quint8 id)
    {
        QByteArray sector = Command(0, 0x80);
        // Offsets 8 and 16 carry the total and the remaining count. Offsets 24 and 32 carry the
        // source and destination start, both set to what is already done; the resume test reads
        // them back as 1572864.
        PutSlot(sector, 8, total);
        PutSlot(sector, 16, remaining);
        PutSlot(sector, 24, total - remaining);
        PutSlot(sector, 32, total - remaining);
        // Byte 67 holds the source drive plus one, and the high nibble of byte 65 holds the
        // destination drive plus one.
        sector[67] = 0 + 1;
        sector[65] = char((1 + 1) << 4);
        // Byte 68 is zero for a copy, where a cancel puts 0x0C. Byte 69 is the command ID that
        // status reports echo.
        sector[68] = 0;
        sector[69] = char(id);
        return sector;
    }

    struct Status
    {
        quint64 uiRemaining;
        quint64 uiRequested;
        int iStatus;
        int iCommandID;
    };

    Status ReadStatus()
    {
        // The 18 reply bytes are remaining and requested, packed as PutSlot packs them, then the
        // status byte and the command ID.
        const QByteArray reply = Exchange(Command(0, 0xC0, 0, 18));
        return { GetSlot(reply, DATA), GetSlot(reply, DATA + 8), uchar(reply[DATA + 16]),
            uchar(reply[DATA + 17]) };
    }
};

TEST_F(EmulatorRebuild, IdleChipReportsNothing)
{
    const Status status = ReadStatus();
    EXPECT_EQ(status.iStatus, 0);
    EXPECT_EQ(status.uiRequested, 0u);
}

TEST_F(EmulatorRebuild, CopyStartsAdvancesAndCompletes)
{
    ASSERT_TRUE(WriteSector(Copy(2097152, 2097152, 0x20)));
    Status status = ReadStatus();
    EXPECT_EQ(status.iStatus, 1);
    EXPECT_EQ(status.iCommandID, 0x20);
    EXPECT_EQ(status.uiRequested, 2097152u);
    EXPECT_EQ(status.uiRemaining, 2097152u);

    Change([](EmulatedBoxState &state) { state.GetChip().AdvanceRebuild(750); });
    status = ReadStatus();
    EXPECT_EQ(status.iStatus, 1);
    // AdvanceRebuild(750) leaves a quarter, 524288 of 2097152, so progress fits counting in
    // thousandths.
    EXPECT_EQ(status.uiRemaining, 524288u);

    // With a step each status read moves it on, to the end.
    Change([](EmulatedBoxState &state) { state.GetChip().SetRebuildStep(200); });
    // A step of 200 brings progress to 950 thousandths. 2097152 × 950 / 1000 truncates to 1992294
    // done, leaving 104858. The next read passes 1000 and completes with status 13.
    EXPECT_EQ(ReadStatus().uiRemaining, 104858u);
    status = ReadStatus();
    EXPECT_EQ(status.iStatus, 13);
    EXPECT_EQ(status.uiRemaining, 0u);
}

TEST_F(EmulatorRebuild, CancelStopsAndKeepsWhatAResumeNeeds)
{
    ASSERT_TRUE(WriteSector(Copy(2097152, 2097152, 0x61)));
    Change([](EmulatedBoxState &state) { state.GetChip().AdvanceRebuild(750); });
    QByteArray cancel = Command(0, 0x80);
    cancel[68] = 0x0C;
    cancel[69] = 0x0C;
    ASSERT_TRUE(WriteSector(cancel));
    Status status = ReadStatus();
    // A cancelled copy reports status 5 but keeps its ID, its requested count and its remaining
    // count, which is what a resume needs.
    EXPECT_EQ(status.iStatus, 5);
    EXPECT_EQ(status.iCommandID, 0x61);
    EXPECT_EQ(status.uiRequested, 2097152u);
    EXPECT_EQ(status.uiRemaining, 524288u);

    // Resumed from where it stopped.
    ASSERT_TRUE(WriteSector(Copy(2097152, 524288, 0x61)));
    const EmulatedChip::Rebuild rebuild = State().GetChip().GetRebuild();
    EXPECT_EQ(rebuild.ucStatus, 1);
    EXPECT_EQ(rebuild.uiSourceStart, 1572864u);
    EXPECT_EQ(rebuild.auiDestStart[0], 1572864u);
    EXPECT_EQ(rebuild.iSourceDrive, 0);
    EXPECT_EQ(rebuild.aiDestDrive[0], 1);
}

TEST_F(EmulatorRebuild, CancelWithNothingRunningChangesNothing)
{
    QByteArray cancel = Command(0, 0x80);
    cancel[68] = 0x0C;
    cancel[69] = 0x0C;
    ASSERT_TRUE(WriteSector(cancel));
    // A cancel with no copy running leaves the status at 0 instead of moving to the cancelled
    // status 5.
    EXPECT_EQ(ReadStatus().iStatus, 0);
}

TEST_F(EmulatorRebuild, ValueSlotsUseTheChipsPacking)
{
    // 0x123456789ABC goes out as 78 00 BC 9A 12 00 56 34.
    QByteArray sector = Copy(0x123456789ABCULL, 0x123456789ABCULL, 1);
    EXPECT_EQ(sector.mid(8, 8), QByteArray("\x78\x00\xBC\x9A\x12\x00\x56\x34", 8));
    ASSERT_TRUE(WriteSector(sector));
    // The chip decodes the packed total back to the same 48-bit value and packs it identically in
    // its status reply. PutSlot and GetSlot must therefore match the chip in both directions.
    EXPECT_EQ(State().GetChip().GetRebuild().uiRequested, 0x123456789ABCULL);
    const QByteArray reply = Exchange(Command(0, 0xC0, 0, 18));
    EXPECT_EQ(reply.mid(DATA + 8, 8), QByteArray("\x78\x00\xBC\x9A\x12\x00\x56\x34", 8));
}

TEST_F(EmulatorRebuild, CopyFailsWhenItsDriveGoesOrIsUnusable)
{
    ASSERT_TRUE(WriteSector(Copy(1000, 1000, 0x20)));
    Change([](EmulatedBoxState &state) { state.GetChip().PullDrive(1); });
    // Pulling the destination during a copy leaves status 0x84.
    EXPECT_EQ(ReadStatus().iStatus, 0x84);

    // Destination slot 1 is empty now: refused at once, failure bit set.
    ASSERT_TRUE(WriteSector(Copy(1000, 1000, 0x20)));
    EXPECT_GE(ReadStatus().iStatus, 0x80);
}

TEST_F(EmulatorRebuild, FailingAMirrorMemberMarksEveryCopyAndStopsItsCopy)
{
    ASSERT_TRUE(WriteSector(Copy(1000, 1000, 0x20)));
    // Bits 12 and 13 of word 6 hold member 1's state and bits 14 and 15 hold member 0's; 3 means
    // failed. All three map copies must change, not just the live one.
    Change([](EmulatedBoxState &state) { EXPECT_EQ(state.GetChip().FailMirrorMember(1), 1); });
    const std::pair<int, int> copies[] = { { 8, 0x1000 }, { 0, 0xF000 }, { 0, 0xF400 } };
    for (auto [space, address] : copies) {
        const quint32 flags = MapWord(ReadMemory(space, address, 32), 0, 6);
        EXPECT_EQ((flags >> 12) & 3, 3u) << address; // member 1 failed
        EXPECT_EQ((flags >> 14) & 3, 0u) << address; // member 0 normal
    }
    EXPECT_GE(ReadStatus().iStatus, 0x80);
}

TEST_F(EmulatorBox, ArmedFaultsStrikeOnceTheHostHasReadTheMapTable)
{
    CreateBox(MirrorSpec());
    Change([](EmulatedBoxState &state) {
        EXPECT_TRUE(state.GetChip().ArmAfterMapRead(EmulatedChip::ARMED_PULL, 1));
        EXPECT_TRUE(state.GetChip().ArmAfterMapRead(EmulatedChip::ARMED_FAIL_MEMBER, 0));
        // Slot 5 holds no drive in MirrorSpec, so arming a pull there is refused.
        EXPECT_FALSE(state.GetChip().ArmAfterMapRead(EmulatedChip::ARMED_PULL, 5));
    });
    // The map table without the drives before it is no inventory, nor the
    // drives with part of the table.
    ReadMemory(8, 0x1000, 1024);
    ReadMemory(8, 280, 4);
    ReadMemory(8, 0x1000, 512);
    EXPECT_EQ(State().GetChip().GetArmedCount(), 2);
    EXPECT_TRUE(State().GetChip().GetDrive(1).bPluggedIn);

    // The host reads the rest as it was; the faults strike right after.
    const QByteArray table = ReadMemory(8, 0x1000, 1024);
    // The reply that triggers the faults still shows member 0 as normal. The change applies only
    // after it.
    EXPECT_EQ((MapWord(table, 0, 6) >> 14) & 3, 0u);
    // One snapshot serves the three following checks, so they all see the same chip state.
    const EmulatedChip chip = State().GetChip();
    EXPECT_EQ(chip.GetArmedCount(), 0);
    EXPECT_FALSE(chip.GetDrive(1).bPluggedIn);
    EXPECT_EQ((chip.GetMapWord(EmulatedChip::MAP_LIVE, 0, 6) >> 14) & 3, 3u);
    EXPECT_EQ((MapWord(ReadMemory(8, 0x1000, 32), 0, 6) >> 14) & 3, 3u);
}

// A fault armed for a later map read lets the earlier ones go by, however
// far apart, and strikes right after its own.
TEST_F(EmulatorBox, ACountedFaultStrikesAfterItsOwnMapRead)
{
    CreateBox(MirrorSpec());
    Change([](EmulatedBoxState &state) {
        // A count of 3 waits for the third full table read. A count of 0 is refused.
        EXPECT_TRUE(state.GetChip().ArmAfterMapRead(EmulatedChip::ARMED_FAIL_MEMBER, 0, -1, 3));
        EXPECT_FALSE(state.GetChip().ArmAfterMapRead(EmulatedChip::ARMED_FAIL_MEMBER, 0, -1, 0));
    });
    ReadMemory(8, 280, 4);
    ReadMemory(8, 0x1000, 1024);
    ReadMemory(8, 280, 4);
    ReadMemory(8, 0x1000, 1024);
    EXPECT_EQ(State().GetChip().GetArmedCount(), 1);
    EXPECT_EQ((State().GetChip().GetMapWord(EmulatedChip::MAP_LIVE, 0, 6) >> 14) & 3, 0u);

    // This third table read still returns the old state. The fault strikes just after it.
    EXPECT_EQ((MapWord(ReadMemory(8, 0x1000, 1024), 0, 6) >> 14) & 3, 0u);
    EXPECT_EQ(State().GetChip().GetArmedCount(), 0);
    EXPECT_EQ((State().GetChip().GetMapWord(EmulatedChip::MAP_LIVE, 0, 6) >> 14) & 3, 3u);
}

TEST_F(EmulatorBox, InjectedChangeFailuresLeaveTheChipReadable)
{
    CreateBox(MirrorSpec());
    Change([](EmulatedBoxState &state) { state.SetFailNextChanges(1); });
    // A read is not a change, so it works and does not use up the injected failure.
    EXPECT_EQ(ReadMemory(0, 0xFFF8, 4), QByteArray("\x01\x00\x00\x00", 4));
    // The injected failure refuses this write as a whole, so the command is not run and nothing is
    // counted.
    EXPECT_FALSE(WriteSector(Command(0, 0x10)));
    EXPECT_EQ(State().GetChip().GetCounters().uiActivations, 0u);
    EXPECT_TRUE(WriteSector(Command(0, 0x10)));
    EXPECT_EQ(State().GetChip().GetCounters().uiActivations, 1u);
    EXPECT_EQ(State().GetFailNextChanges(), 0u);
}

// --- restart and activation -------------------------------------------------

TEST_F(EmulatorBox, RestartReloadsTheLiveMapFromTheFirstStoredCopy)
{
    CreateBox(MirrorSpec());
    const QByteArray copy1 = ReadMemory(0, 0xF000, 1024);
    // The live map and the second stored copy are both overwritten, so a reload can only match
    // copy1 if it comes from 0xF000.
    ASSERT_TRUE(WriteMemory(8, 0x1000, QByteArray(256, '\x11')));
    ASSERT_TRUE(WriteMemory(0, 0xF400, QByteArray(256, '\x22')));
    ASSERT_NE(ReadMemory(8, 0x1000, 1024), copy1);

    // Writing 4 to space 16 at 1016 restarts the chip. The register then reads back zero and the
    // restart counter rises.
    ASSERT_TRUE(WriteMemory(16, 1016, QByteArray("\x04\x00\x00\x00", 4)));
    EXPECT_EQ(ReadMemory(8, 0x1000, 1024), copy1);
    EXPECT_EQ(ReadMemory(16, 1016, 4), QByteArray(4, '\0'));
    EXPECT_EQ(State().GetChip().GetCounters().uiRestarts, 1u);

    // Another value in the register is no restart.
    ASSERT_TRUE(WriteMemory(8, 0x1000, QByteArray(16, '\x33')));
    // Value 5 is not a restart, so the 0x33 bytes in the live map survive.
    ASSERT_TRUE(WriteMemory(16, 1016, QByteArray("\x05\x00\x00\x00", 4)));
    EXPECT_EQ(ReadMemory(8, 0x1000, 16), QByteArray(16, '\x33'));
    EXPECT_EQ(State().GetChip().GetCounters().uiRestarts, 1u);
}

TEST_F(EmulatorBox, RestartStopsARunningCopy)
{
    CreateBox(MirrorSpec());
    QByteArray copy = Command(0, 0x80);
    PutSlot(copy, 8, 1000);
    PutSlot(copy, 16, 1000);
    copy[67] = 1;
    copy[65] = char(2 << 4);
    ASSERT_TRUE(WriteSector(copy));
    ASSERT_TRUE(WriteMemory(16, 1016, QByteArray("\x04\x00\x00\x00", 4)));
    // A restart stops the copy with the same status 5 that a cancel gives.
    EXPECT_EQ(State().GetChip().GetRebuild().ucStatus, 5);
}

TEST_F(EmulatorBox, ActivateMapTableIsCounted)
{
    CreateBox(MirrorSpec());
    ASSERT_TRUE(WriteSector(Command(0, 0x10)));
    EXPECT_EQ(State().GetChip().GetCounters().uiActivations, 1u);
}

// --- disk data, state file, faults -----------------------------------------

TEST_F(EmulatorBox, WritesOutsideTheCommandLocationAreKeptAsData)
{
    CreateBox(MirrorSpec());
    QByteArray data(1000, '\0');
    // The pattern never produces a zero byte, so no touched sector is all zeros, which would free
    // it again.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i % 251 + 1);
    ASSERT_EQ(backend.Seek(4097), 4097);
    ASSERT_EQ(backend.Write(data.constData(), int(data.size())), 1000);
    // Bytes 4097 to 5096 touch sectors 8 and 9 only.
    EXPECT_EQ(State().GetDataSectorCount(), 2);
    // An unsigned sector at the location is no command either.
    QByteArray unsignedSector = Command(0, 0x10);
    // With byte 124 cleared the sector is no longer a command, so it is stored and no activation
    // is counted.
    unsignedSector[124] = 0;
    ASSERT_TRUE(WriteSector(unsignedSector));
    EXPECT_EQ(State().GetChip().GetCounters().uiActivations, 0u);

    backend.Close();
    EmulatedDiskBackend other;
    ASSERT_TRUE(other.Open(DeviceName()));
    QByteArray back(1000, '\0');
    ASSERT_EQ(other.Seek(4097), 4097);
    ASSERT_EQ(other.Read(back.data(), 1000), 1000);
    EXPECT_EQ(back, data);

    // Zeroes free their sectors again.
    const int before = State().GetDataSectorCount();
    ASSERT_EQ(other.Seek(4097), 4097);
    ASSERT_EQ(other.Write(QByteArray(1000, '\0').constData(), 1000), 1000);
    // Writing zeros over the same range frees both sectors again.
    EXPECT_EQ(State().GetDataSectorCount(), before - 2);
}

TEST_F(EmulatorBox, DiskDataIsBounded)
{
    CreateBox(MirrorSpec());
    // Each 8 MiB block is 16384 sectors, and the loop spans at most five blocks from the 1 MiB
    // offset.
    const QByteArray block(8 * 1024 * 1024, '\x01');
    int stored = 0;
    for (qint64 offset = 0; offset < (qint64(40) << 20); offset += block.size()) {
        ASSERT_EQ(backend.Seek(offset + (1 << 20)), offset + (1 << 20));
        // The first refused write ends the loop. Stored must then equal the limit exactly, so the
        // limit is a whole number of blocks and a refused write adds no sectors.
        if (backend.Write(block.constData(), int(block.size())) < 0)
            break;
        stored += int(block.size() / 512);
    }
    EXPECT_EQ(stored, EmulatedBoxState::MAX_DATA_SECTORS);
    EXPECT_EQ(State().GetDataSectorCount(), EmulatedBoxState::MAX_DATA_SECTORS);
}

TEST_F(EmulatorBox, MissingFileIsAMissingDevice)
{
    // No CreateBox call was made, so no state file exists. The open fails, and a read on the
    // closed backend returns -1 even for zero bytes.
    EXPECT_FALSE(backend.Open(DeviceName()));
    EXPECT_FALSE(backend.IsOpen());
    EXPECT_EQ(backend.Read(nullptr, 0), -1);
}

TEST_F(EmulatorBox, FileWithoutHeaderIsADiskWithoutChip)
{
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A plain 200 KiB file has no header and is served as a disk without a chip.
    QByteArray disk(200 * 1024, '\0');
    file.write(disk);
    file.close();

    ASSERT_TRUE(backend.Open(DeviceName()));
    EXPECT_FALSE(backend.HasChip());
    // No command is answered: what was written is what is read.
    EXPECT_TRUE(WriteSector(Command(8, 0x40, 280, 4)));
    EXPECT_EQ(ReadSector(), Command(8, 0x40, 280, 4));
    // HLBA28_LOCATION lies past the end of this 200 KiB disk, so the read returns empty.
    EXPECT_EQ(ReadSector(HLBA28_LOCATION), QByteArray()); // past the end: nothing
    ASSERT_EQ(backend.Seek(disk.size() - 100), disk.size() - 100);
    // A write crossing the end is refused with -1, and the file size stays at 200 KiB.
    EXPECT_EQ(backend.Write(disk.constData(), 512), -1); // a disk does not grow
    EXPECT_EQ(QFileInfo(strPath).size(), disk.size());
}

TEST_F(EmulatorBox, InjectedFailuresHitTheNextTransfers)
{
    CreateBox(MirrorSpec());
    // Both failures are used up by the next two transfers, one read and one write. The failed
    // write runs no command, and the following read works again.
    Change([](EmulatedBoxState &state) { state.SetFailNextTransfers(2); });
    QByteArray sector(512, '\0');
    ASSERT_EQ(backend.Seek(NORMAL_LOCATION), NORMAL_LOCATION);
    EXPECT_EQ(backend.Read(sector.data(), 512), -1);
    EXPECT_EQ(backend.Write(Command(0, 0x10).constData(), 512), -1);
    EXPECT_EQ(State().GetChip().GetCounters().uiActivations, 0u);
    EXPECT_EQ(State().GetFailNextTransfers(), 0u);
    EXPECT_EQ(BigEndian32(ReadSector(), DATA), OX_CHIP_SIGNATURE);
}

TEST_F(EmulatorBox, ChangesFromAnotherWriterAreSeenAtTheNextTransfer)
{
    CreateBox(MirrorSpec());
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)), 0b111u);
    // As oxboxsim does it while the daemon holds the device open.
    Change([](EmulatedBoxState &state) { state.GetChip().PullDrive(2); });
    // Each Change is picked up at the next transfer without reopening the backend.
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)), 0b011u);
    Change([](EmulatedBoxState &state) { state.GetChip().PullDrive(0); });
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)), 0b010u);
}

TEST_F(EmulatorBox, RemovedOrRecreatedFileFailsTheOpenDevice)
{
    CreateBox(MirrorSpec());
    ASSERT_EQ(ReadSector().size(), 512);
    ASSERT_TRUE(QFile::remove(strPath));
    // Once the file is gone, the open backend fails its reads and cannot be opened again.
    EXPECT_EQ(ReadSector(), QByteArray());
    EXPECT_FALSE(backend.Open(DeviceName()));
}

TEST_F(EmulatorBox, CorruptStateFailsTransfersInsteadOfInventingAChip)
{
    CreateBox(MirrorSpec());
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Cutting the state to 100 bytes makes transfers return nothing, not a made-up chip.
    file.resize(100);
    file.close();
    EXPECT_EQ(ReadSector(), QByteArray());
}

TEST_F(EmulatorBox, CommandLogIsBounded)
{
    CreateBox(MirrorSpec());
    // The last command reads address 3 × LOG_KEEP_LINES − 1, which the log prints in hex. The
    // expected 0xbb7, which is 2999, fits a LOG_KEEP_LINES of 1000.
    for (int i = 0; i < EmulatedStateFile::LOG_KEEP_LINES * 3; ++i)
        ASSERT_TRUE(WriteSector(Command(8, 0x40, i, 4)));
    const QStringList log = EmulatedStateFile::ReadLog(strPath);
    // The log is trimmed to between half and all of LOG_KEEP_LINES, and its file stays under 512
    // KiB.
    EXPECT_LE(log.size(), EmulatedStateFile::LOG_KEEP_LINES);
    EXPECT_GE(log.size(), EmulatedStateFile::LOG_KEEP_LINES / 2);
    EXPECT_TRUE(log.last().endsWith(QStringLiteral("read memory space 8 address 0xbb7 length 4")))
        << log.last().toStdString();
    EXPECT_LT(QFileInfo(EmulatedStateFile::GetLogPath(strPath)).size(), 512 * 1024);
}
