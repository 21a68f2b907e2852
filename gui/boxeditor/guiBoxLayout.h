#pragma once

#include <QStringList>

class OxBox;

// The volume layout of a box, as a configuration install writes it to the
// chip: every partition's extent with its volume and mode, and the hot
// spares. The drives' state (capacities, serials, rebuilds) is left out, so
// a snapshot of the box compares equal to the layout that was sent.
class guiBoxLayout
{
public:
    // One line per partition, drives in slot order, partitions by start.
    static QStringList Describe(const OxBox &box);
    static bool Same(const OxBox &a, const OxBox &b) { return Describe(a) == Describe(b); }
};
