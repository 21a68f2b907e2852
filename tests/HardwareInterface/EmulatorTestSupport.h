/*
 * Builds raw 512-byte command sectors, packs 48-bit slot values and map-table words, and runs an
 * emulated box through an EmulatedDiskBackend opened on "emu:" plus a state-file path in a
 * temporary folder. CreateBox builds the chip from a spec, writes the state file and opens the
 * backend, so it must come before any sector helper. A command is a sector written at a location,
 * and its reply is the sector read back from that same location. State and Change load or update
 * the file directly, without going through the backend.
 */
#ifndef EMULATORTESTSUPPORT_H
#define EMULATORTESTSUPPORT_H

// The emulator's tests talk to it in raw command sectors built here, with
// no help from the library's command-sector code or the emulator's codecs.

#include "ChipSignature.h"
#include "EmulatedBoxSpec.h"
#include "EmulatedBoxState.h"
#include "EmulatedDiskBackend.h"
#include "EmulatedStateFile.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace EmulatorTest {

const qint64 NORMAL_LOCATION = 0x241FF;
const qint64 HLBA48_LOCATION = 0x1FFFFFFFFFFFFFFLL;
const qint64 HLBA28_LOCATION = 0x1FFFFFFDFFLL;
// Replies and write payloads start at this byte; the command's fields sit in bytes 0 to 5 and the
// signature in bytes 124 to 127.
const int DATA = 256; // data area of a sector

// Address and length go in little-endian, and only their low 16 bits are kept: length 512 gives
// bytes 0x00 and 0x02, and an address of 0x10123 is sent as 0x0123.
inline QByteArray Command(int space, int command, int address = 0, int length = 512)
{
    QByteArray sector(512, '\0');
    sector[0] = char(space);
    sector[1] = char(command);
    sector[2] = char(address & 0xFF);
    sector[3] = char((address >> 8) & 0xFF);
    sector[4] = char(length & 0xFF);
    sector[5] = char((length >> 8) & 0xFF);
    // The signature is stored most significant byte first.
    sector[124] = char(OX_CHIP_SIGNATURE >> 24);
    sector[125] = char(OX_CHIP_SIGNATURE >> 16);
    sector[126] = char(OX_CHIP_SIGNATURE >> 8);
    sector[127] = char(OX_CHIP_SIGNATURE);
    return sector;
}

// Slot byte i carries these bits of the 48-bit value (-1: always 0).
inline const int *SlotShifts()
{
    static const int shifts[8] = { 16, -1, 0, 8, 40, -1, 24, 32 };
    return shifts;
}

// For example, value 0x0A0B0C0D0E0F gives bytes 0D 00 0F 0E 0A 00 0C 0B, because each char() keeps
// only the low byte of the shifted value.
inline void PutSlot(QByteArray &bytes, int offset, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        bytes[offset + i] = SlotShifts()[i] < 0 ? 0 : char(value >> SlotShifts()[i]);
}

// This is the inverse of PutSlot for values below 2^48; the bytes with shift -1 are ignored,
// whatever they hold.
inline quint64 GetSlot(const QByteArray &bytes, int offset)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i) {
        if (SlotShifts()[i] >= 0)
            value |= quint64(uchar(bytes[offset + i])) << SlotShifts()[i];
    }
    return value;
}

inline quint32 BigEndian32(const QByteArray &bytes, int offset)
{
    // The caller must supply four bytes from offset onward; for example, bytes 12 34 56 78 give
    // 0x12345678.
    return (quint32(uchar(bytes[offset])) << 24) | (quint32(uchar(bytes[offset + 1])) << 16)
        | (quint32(uchar(bytes[offset + 2])) << 8) | quint32(uchar(bytes[offset + 3]));
}

// The array is taken by value, so the caller's copy is unchanged; with an odd size, the last byte
// stays where it is.
inline QByteArray SwappedPairs(QByteArray bytes)
{
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// A map-table word as the host packs it: most significant byte first, then
// the bytes of each 16-bit half exchanged.
inline quint32 MapWord(const QByteArray &table, int entry, int word)
{
    // Entries are 32 bytes and words 4 bytes; for example, raw bytes 12 34 56 78 become 34 12 78
    // 56, which read as 0x34127856.
    return BigEndian32(SwappedPairs(table.mid(32 * entry + 4 * word, 4)), 0);
}

inline EmulatedDrive Drive(const QString &serial, quint64 capacity, bool bReady = true)
{
    EmulatedDrive drive;
    drive.bPluggedIn = true;
    drive.bReady = bReady;
    drive.strSerialNumber = serial;
    drive.strModelName = QStringLiteral("Test Model ") + serial;
    drive.strFirmware = QStringLiteral("FW1");
    drive.uiCapacity = capacity;
    return drive;
}

// Three drives: a mirror over slots 0 and 1, slot 2 its hot spare.
inline EmulatedBoxSpec MirrorSpec()
{
    EmulatedBoxSpec spec;
    spec.strBoxSerialNumber = QStringLiteral("BOX00001");
    spec.aDrives[0] = Drive(QStringLiteral("SER-A"), 8ULL << 20);
    spec.aDrives[1] = Drive(QStringLiteral("SER-B"), 8ULL << 20);
    spec.aDrives[2] = Drive(QStringLiteral("SER-C"), 8ULL << 20);
    spec.eLayout = EmulatedBoxSpec::LAYOUT_MIRROR;
    spec.iHotSpareSlot = 2;
    return spec;
}

class EmulatorBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp stops the test before its body runs.
        ASSERT_TRUE(dir.isValid());
        strPath = dir.filePath(QStringLiteral("box0.img"));
    }

    // ASSERT_TRUE in a helper returns only from the helper, so a test that calls this keeps
    // running after a failure unless it checks for fatal failures.
    void CreateBox(const EmulatedBoxSpec &spec)
    {
        EmulatedBoxState state;
        QString error;
        ASSERT_TRUE(state.GetChip().Build(spec, &error)) << error.toStdString();
        ASSERT_TRUE(EmulatedStateFile::Create(strPath, state, false, &error))
            << error.toStdString();
        ASSERT_TRUE(backend.Open(DeviceName()));
        ASSERT_TRUE(backend.HasChip());
    }

    QString DeviceName() const { return QStringLiteral("emu:") + strPath; }

    bool WriteSector(const QByteArray &sector, qint64 location = NORMAL_LOCATION)
    {
        // This succeeds only if the seek lands exactly on the location and the write reports the
        // whole sector.
        return backend.Seek(location) == location
            && backend.Write(sector.constData(), int(sector.size())) == sector.size();
    }

    // An empty array means the seek or the read failed, which is how tests see a box refuse its
    // file.
    QByteArray ReadSector(qint64 location = NORMAL_LOCATION)
    {
        QByteArray sector(512, '\0');
        if (backend.Seek(location) != location || backend.Read(sector.data(), 512) != 512)
            return QByteArray();
        return sector;
    }

    // One transaction: the command, then its reply.
    QByteArray Exchange(const QByteArray &sector, qint64 location = NORMAL_LOCATION)
    {
        // EXPECT rather than ASSERT, so the reply is still read after a failed write.
        EXPECT_TRUE(WriteSector(sector, location));
        return ReadSector(location);
    }

    // In chunks of at most 256 bytes, one command each, as the host does.
    QByteArray ReadMemory(int space, int address, int length)
    {
        QByteArray data;
        // For example, length 600 sends three commands at address, address+256 and address+512 for
        // 256, 256 and 88 bytes; length 0 sends none and returns an empty array.
        for (int done = 0; done < length; done += 256) {
            const int chunk = std::min(256, length - done);
            data += Exchange(Command(space, 0x40, address + done, chunk)).mid(DATA, chunk);
        }
        return data;
    }

    bool WriteMemory(int space, int address, const QByteArray &data)
    {
        for (int done = 0; done < data.size(); done += 256) {
            const int chunk = std::min(256, int(data.size()) - done);
            QByteArray sector = Command(space, 0x00, address + done, chunk);
            sector.replace(DATA, chunk, data.mid(done, chunk));
            // This stops at the first failed sector, and chunks already sent stay written.
            if (!WriteSector(sector))
                return false;
        }
        return true;
    }

    EmulatedBoxState State()
    {
        EmulatedBoxState state;
        QString error;
        // If the load fails, the test is marked failed but still gets whatever state Load left
        // behind.
        EXPECT_TRUE(EmulatedStateFile::Load(strPath, state, &error)) << error.toStdString();
        return state;
    }

    void Change(const std::function<void(EmulatedBoxState &)> &edit)
    {
        QString error;
        // The edit cannot veto the update, because the wrapper always returns true.
        EXPECT_TRUE(EmulatedStateFile::Update(
            strPath,
            [&edit](EmulatedBoxState &state, QStringList &) {
                edit(state);
                return true;
            },
            &error))
            << error.toStdString();
    }

    // The box file lives here and goes when the fixture does.
    QTemporaryDir dir;
    QString strPath;
    EmulatedDiskBackend backend;
};

} // namespace EmulatorTest

#endif // EMULATORTESTSUPPORT_H
