/*
 * Indexes a snapshot's boxes by serial number, keeping the first box seen for each serial so later
 * duplicates are ignored.
 */
#include "BoxesBySerial.h"

#include "OxBox.h"
#include "OxSystem.h"

BoxesBySerial::BoxesBySerial(const OxSystem *pSystem)
{
    // A null system leaves the index empty.
    const unsigned uiCount = pSystem ? pSystem->GetNumBoxes() : 0;
    boxes.reserve(qsizetype(uiCount));
    for (unsigned i = 0; i < uiCount; ++i) {
        OxBox *pBox = pSystem->GetBoxAt(int(i));
        if (!boxes.contains(pBox->GetSerialNumber()))
            boxes.insert(pBox->GetSerialNumber(), pBox);
    }
}
