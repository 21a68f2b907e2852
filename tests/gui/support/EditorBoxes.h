#pragma once

#include "OxSizes.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>

class OxBox;
class OxSystem;

// Boxes for the editor's tests, built in memory: one drive per entry, its
// capacity in chunks (0: the slot is empty, unplugged), serials "SN-<slot>".
OxBox *MakeEditorBox(OxSystem *pSystem, std::initializer_list<quint64> chunks,
                     const QString &serial = QStringLiteral("BOX-1"));
std::unique_ptr<OxSystem> MakeEditorSystem();
// The mode names of the box's volumes, in its order; empty for no box.
QStringList VolumeModes(const OxBox *pBox);
// The box as the daemon would send it back: nothing modified.
void CommitEditorBox(OxBox *pBox);
// The mode of each of the box's volumes, in order ("SAFE", "JBOD").
QStringList VolumeModes(const OxBox *pBox);
constexpr quint64 ChunkSectors(quint64 chunks)
{
    return ChunksToSectors(chunks);
}
