// The emulated chip: what oxboxsim lists of it.

#include "EmulatedChip.h"

#include "EmulatedChipLayout.h"

#include <QStringList>

using namespace EmulatedChipLayout;

// Describe builds a readable listing of the chip, one fact per line, in a fixed order: box
// identity, listen mask, environment, each slot, the live map table, armed faults, the hot-spare
// table, the rebuild engine and the counters. It only reads state. DescribeMapTable and
// DescribeArmedFaults supply their own blocks of lines.
QStringList EmulatedChip::Describe() const
{
    QStringList lines;
    const QString serial = GetBoxSerialNumber();
    // An empty serial and the exact text "41" both print as (none).
    lines << QStringLiteral("Box serial number: ")
            + (serial.isEmpty() || serial == QLatin1String("41") ? QStringLiteral("(none)")
                                                                 : serial);
    lines << QStringLiteral("Chip revision: ") + Hex(GetChipRevision());
    lines << QStringLiteral("Firmware: bank 0 %1, bank 1 %2")
                 .arg(GetFirmwareVersion(0), GetFirmwareVersion(1));
    // Each bit set in uiListenMask adds its name, in the fixed order normal, hlba48, hlba28. For
    // example, LISTEN_NORMAL | LISTEN_HLBA28 gives "normal hlba28". With no bit set the line reads
    // "nowhere".
    QStringList listening;
    if (uiListenMask & LISTEN_NORMAL)
        listening << QStringLiteral("normal");
    if (uiListenMask & LISTEN_HLBA48)
        listening << QStringLiteral("hlba48");
    if (uiListenMask & LISTEN_HLBA28)
        listening << QStringLiteral("hlba28");
    lines << QStringLiteral("Listening: ")
            + (listening.isEmpty() ? QStringLiteral("nowhere") : listening.join(QLatin1Char(' ')));
    // Each fan reading prints with a verdict. The system fan is ok below 226 and slow from 226 up;
    // the power-supply fan is ok below 170. An invalid environment still shows its values,
    // followed by ", readings invalid".
    lines << QStringLiteral("Environment: %1 C, system fan %2 (%3), power-supply fan %4 (%5)%6")
                 .arg(environment.iTemperature)
                 .arg(environment.ucSystemFan)
                 .arg(environment.ucSystemFan < 226 ? QStringLiteral("ok") : QStringLiteral("slow"))
                 .arg(environment.ucPowerSupplyFan)
                 .arg(environment.ucPowerSupplyFan < 170 ? QStringLiteral("ok")
                                                         : QStringLiteral("slow"))
                 .arg(environment.bValid ? QString() : QStringLiteral(", readings invalid"));

    // Each slot gets one line. A plugged-in drive shows its state, identity, size and mount count.
    // An empty slot names the serial of the last drive pulled from it, if aLastPulled records one.
    // Either way, the expected serial is appended whenever GetExpectedSerialNumber returns a
    // non-empty text.
    for (int slot = 0; slot < NUM_SLOTS; ++slot) {
        const EmulatedDrive &drive = aDrive[slot];
        QString line = QStringLiteral("Slot %1: ").arg(slot);
        if (drive.bPluggedIn) {
            line += QStringLiteral("%1, serial \"%2\", model \"%3\", firmware \"%4\", %5 sectors, "
                                   "mounted %6 times")
                        .arg(drive.bReady ? QStringLiteral("ready") : QStringLiteral("not ready"),
                            drive.strSerialNumber, drive.strModelName, drive.strFirmware)
                        .arg(drive.uiCapacity)
                        .arg(drive.uiMountCount);
        } else if (aLastPulled[slot].bPluggedIn) {
            line += QStringLiteral("empty (pulled \"%1\")").arg(aLastPulled[slot].strSerialNumber);
        } else {
            line += QStringLiteral("empty");
        }
        const QString expected = GetExpectedSerialNumber(slot);
        if (!expected.isEmpty())
            line += QStringLiteral(", expects \"%1\"").arg(expected);
        lines << line;
    }
    lines << DescribeMapTable();
    lines << DescribeArmedFaults();

    // The hot-spare block is 18 bytes in EEPROM bank 0: HOT_SPARE_MARK in the first 8, then 10
    // entry bytes. The entries are read only when the mark is present. A non-zero entry holds
    // drive+1 in its high nibble and the volume in its low nibble, so 0x30 reads as drive 2
    // protecting volume 0.
    const QByteArray hotSpare = ReadMemory(SPACE_EEPROM_BANK0, ADDR_HOT_SPARE, 18);
    if (hotSpare.startsWith(HOT_SPARE_MARK)) {
        for (int i = 8; i < 18; ++i) {
            const uchar entry = uchar(hotSpare[i]);
            if (entry != 0)
                lines << QStringLiteral("Hot spare: drive %1 protects volume %2")
                             .arg((entry >> 4) - 1)
                             .arg(entry & 0xF);
        }
    }

    QString state;
    // The four known rebuild states get names. Any other status byte, such as one set through
    // EndRebuild, prints in hex.
    switch (rebuild.ucStatus) {
    case REBUILD_IDLE:
        state = QStringLiteral("idle");
        break;
    case REBUILD_RUNNING:
        state = QStringLiteral("running");
        break;
    case REBUILD_STOPPED:
        state = QStringLiteral("stopped");
        break;
    case REBUILD_COMPLETE:
        state = QStringLiteral("complete");
        break;
    default:
        state = QStringLiteral("ended with status ") + Hex(rebuild.ucStatus);
        break;
    }
    QString line = QStringLiteral("Rebuild: ") + state;
    // An idle engine shows only its state. Otherwise the line adds the command id, the source, the
    // first destination only, and the progress in sectors.
    if (rebuild.ucStatus != REBUILD_IDLE)
        line += QStringLiteral(", id %1, source %2, destination %3, %4 of %5 sectors remaining")
                    .arg(Hex(rebuild.ucCommandID))
                    .arg(rebuild.iSourceDrive)
                    .arg(rebuild.aiDestDrive[0])
                    .arg(rebuild.uiRemaining)
                    .arg(rebuild.uiRequested);
    // The step is listed in every state, including idle, as SetRebuildStep bounded it.
    line += QStringLiteral("; each status read advances %1 per mille").arg(rebuild.iStepPerMille);
    lines << line;
    lines << QStringLiteral("Counters: %1 restarts, %2 map activations, %3 environment set-ups")
                 .arg(counters.uiRestarts)
                 .arg(counters.uiActivations)
                 .arg(counters.uiEnvironmentSetups);
    return lines;
}

// DescribeMapTable lists only the valid entries of the live map table. Word 0 holds the volume or
// drive in its top 4 bits and the start chunk in its MAP_POSITION bits. Word 1 holds MAP_VALID,
// MAP_BYPASSED and the end chunk. Words 2 and up are member partitions. Word 6 holds the raid type
// in bits 4-7 and a 2-bit status per member.
QStringList EmulatedChip::DescribeMapTable() const
{
    // The name tables are indexed by raid type 0-3 and by the 2-bit member status. A raid type of
    // 4 or more prints as "type N", so RAID_NAMES is never indexed past its end.
    static const char *const RAID_NAMES[] = { "Raid0", "Raid1", "Raid10", "Normal" };
    static const char *const STATUS_NAMES[] = { "normal", "rebuilding", "status 2", "failed" };
    QStringList lines;
    for (int entry = 0; entry < MAP_ENTRIES; ++entry) {
        const quint32 start = GetMapWord(MAP_LIVE, entry, 0);
        const quint32 end = GetMapWord(MAP_LIVE, entry, 1);
        // Entries without MAP_VALID are unused, which is how ResetMapTables leaves them.
        if (!(end & MAP_VALID))
            continue;
        const quint32 flags = GetMapWord(MAP_LIVE, entry, 6);
        const quint32 raidType = (flags >> 4) & 0xF;
        QString line = QStringLiteral("Map entry %1: ").arg(entry);
        // A bypass entry maps one whole drive, so it lists exactly one member, whatever member
        // count its flags word gives.
        const int members = (end & MAP_BYPASSED) ? 1 : MemberCount(flags);
        if (end & MAP_BYPASSED)
            line += QStringLiteral("bypass drive %1").arg(start >> 28);
        else
            line += QStringLiteral("volume %1 %2 chunks %3-%4")
                        .arg(start >> 28)
                        .arg(raidType < 4 ? QLatin1String(RAID_NAMES[raidType])
                                          : QLatin1String("type ") + QString::number(raidType))
                        .arg(start & MAP_POSITION)
                        .arg(end & MAP_POSITION);
        QStringList memberTexts;
        for (int member = 0; member < members; ++member) {
            const quint32 partition = GetMapWord(MAP_LIVE, entry, 2 + member);
            // Member i's status sits at MemberStatusShift(i) in word 6. Status 3, which
            // FailMirrorMember sets, prints as failed.
            const int status = (flags >> MemberStatusShift(member)) & 3;
            memberTexts << QStringLiteral("drive %1 chunk %2 %3")
                               .arg(partition >> 28)
                               .arg(partition & MAP_POSITION)
                               .arg(QLatin1String(STATUS_NAMES[status]));
        }
        lines << line + QStringLiteral(", members: ") + memberTexts.join(QStringLiteral(", "));
    }
    // An empty table still yields one line, so the listing always has a map section.
    if (lines.isEmpty())
        lines << QStringLiteral("Map table: no volumes");
    return lines;
}
