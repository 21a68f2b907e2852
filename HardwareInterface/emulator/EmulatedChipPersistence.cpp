// The emulated chip: to and from the state file.

#include "EmulatedChip.h"

#include <QDataStream>

// Fields go out in a fixed order that Deserialize reads back. Both flags must match on the two
// sides, since they decide whether armed faults, and their map-read counts, follow at the end.
// Signed values go out as qint32, so the width does not depend on the platform's int.
void EmulatedChip::Serialize(QDataStream &stream, bool bArmedFaults, bool bMapReadCounts) const
{
    for (const QByteArray &space : abaSpace)
        stream << space;
    for (int slot = 0; slot < NUM_SLOTS; ++slot)
        stream << aDrive[slot] << aLastPulled[slot];
    stream << qint32(environment.iTemperature) << environment.ucSystemFan
           << environment.ucPowerSupplyFan << environment.bValid;
    stream << rebuild.ucStatus << rebuild.ucCommandID << rebuild.uiRequested << rebuild.uiRemaining
           << qint32(rebuild.iSourceDrive) << rebuild.uiSourceStart;
    for (int i = 0; i < 4; ++i)
        stream << qint32(rebuild.aiDestDrive[i]) << rebuild.auiDestStart[i];
    stream << qint32(rebuild.iStepPerMille);
    stream << counters.uiRestarts << counters.uiActivations << counters.uiEnvironmentSetups;
    stream << uiListenMask;
    if (!bArmedFaults)
        return;
    stream << quint32(armed.size());
    for (const Armed &fault : armed) {
        stream << fault.ucFault << fault.iSlot << fault.iEntry << fault.bPresenceRead;
        if (bMapReadCounts)
            stream << fault.iMapReadsLeft;
    }
}

// Decoding goes into a fresh chip, which is copied into *this only when every check passes. A
// failed load therefore leaves this chip as it was. Each memory space must come back exactly
// SPACE_SIZE bytes long.
bool EmulatedChip::Deserialize(QDataStream &stream, bool bArmedFaults, bool bMapReadCounts)
{
    EmulatedChip chip;
    for (QByteArray &space : chip.abaSpace) {
        stream >> space;
        if (space.size() != SPACE_SIZE)
            return false;
    }
    for (int slot = 0; slot < NUM_SLOTS; ++slot)
        stream >> chip.aDrive[slot] >> chip.aLastPulled[slot];
    qint32 temperature = 0;
    stream >> temperature >> chip.environment.ucSystemFan >> chip.environment.ucPowerSupplyFan
        >> chip.environment.bValid;
    // A reading from the file is outside data: keep it in the chip's range.
    chip.environment.iTemperature = qBound(-107, int(temperature), 107);
    qint32 source = -1;
    stream >> chip.rebuild.ucStatus >> chip.rebuild.ucCommandID >> chip.rebuild.uiRequested
        >> chip.rebuild.uiRemaining >> source >> chip.rebuild.uiSourceStart;
    chip.rebuild.iSourceDrive = source;
    for (int i = 0; i < 4; ++i) {
        qint32 destination = -1;
        stream >> destination >> chip.rebuild.auiDestStart[i];
        chip.rebuild.aiDestDrive[i] = destination;
    }
    qint32 step = 0;
    stream >> step;
    chip.rebuild.iStepPerMille = step;
    stream >> chip.counters.uiRestarts >> chip.counters.uiActivations
        >> chip.counters.uiEnvironmentSetups;
    stream >> chip.uiListenMask;
    // Without armed faults the count stays 0 and the loop below never runs.
    quint32 armedCount = 0;
    if (bArmedFaults)
        stream >> armedCount;
    // As many as a box file could sensibly hold; each is checked as armed.
    if (armedCount > 1024)
        return false;
    // Each fault is re-armed through ArmAfterMapRead, so it passes the same checks as a live
    // arming; an unknown kind or a refusal fails the whole load. bPresenceRead is then set on the
    // entry just appended. Without bMapReadCounts, iMapReadsLeft keeps Armed's default.
    for (quint32 i = 0; i < armedCount; ++i) {
        Armed fault;
        stream >> fault.ucFault >> fault.iSlot >> fault.iEntry >> fault.bPresenceRead;
        if (bMapReadCounts)
            stream >> fault.iMapReadsLeft;
        const bool bKnown = fault.ucFault == ARMED_FAIL_MEMBER || fault.ucFault == ARMED_PULL;
        if (stream.status() != QDataStream::Ok || !bKnown
            || !chip.ArmAfterMapRead(
                ArmedFault(fault.ucFault), fault.iSlot, fault.iEntry, fault.iMapReadsLeft))
            return false;
        chip.armed.last().bPresenceRead = fault.bPresenceRead;
    }
    // This last status check catches input cut short in the fields read after the last per-fault
    // check.
    if (stream.status() != QDataStream::Ok)
        return false;
    *this = chip;
    return true;
}
