// The emulated chip: its rebuild engine.

#include "EmulatedChip.h"

// AdvanceRebuild steps by perMille thousandths of the requested sectors, capped at 1000 and at
// least 1 sector. For example, 10,000 requested at 25 gives 250. The remaining count never wraps
// below 0, and reaching 0 completes the rebuild.
bool EmulatedChip::AdvanceRebuild(int perMille)
{
    if (!IsRebuilding() || perMille <= 0)
        return false;
    quint64 step = rebuild.uiRequested * quint64(qMin(perMille, 1000)) / 1000;
    step = qMax<quint64>(step, 1);
    rebuild.uiRemaining -= qMin(step, rebuild.uiRemaining);
    if (rebuild.uiRemaining == 0)
        rebuild.ucStatus = REBUILD_COMPLETE;
    return true;
}

bool EmulatedChip::CompleteRebuild()
{
    if (!IsRebuilding())
        return false;
    rebuild.uiRemaining = 0;
    rebuild.ucStatus = REBUILD_COMPLETE;
    return true;
}

bool EmulatedChip::EndRebuild(quint8 status)
{
    // EndRebuild takes any status except running, so it cannot restart a copy.
    if (!IsRebuilding() || status == REBUILD_RUNNING)
        return false;
    rebuild.ucStatus = status;
    return true;
}

void EmulatedChip::SetRebuildStep(int perMille)
{
    rebuild.iStepPerMille = qBound(0, perMille, 1000);
}

// A slot counts as in the copy only while a rebuild runs, as the source or as any of the four
// destinations.
bool EmulatedChip::SlotInCopy(int slot) const
{
    if (!IsRebuilding())
        return false;
    if (rebuild.iSourceDrive == slot)
        return true;
    for (int destination : rebuild.aiDestDrive) {
        if (destination == slot)
            return true;
    }
    return false;
}

void EmulatedChip::FailCopyOnSlot(int slot, quint8 status)
{
    if (SlotInCopy(slot))
        rebuild.ucStatus = status;
}
