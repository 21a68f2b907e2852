#ifndef REBUILDQUEUEENTRY_H
#define REBUILDQUEUEENTRY_H

#include <QtGlobal>

class OxPhysPartition;

// A partition waiting to serve as a rebuild source, named by drive and start
// sector so that it stays valid across the boxes each snapshot rebuilds.
class RebuildQueueEntry
{
public:
    RebuildQueueEntry(int iDriveId, quint64 uiStart);
    virtual ~RebuildQueueEntry();

    int GetDriveId() const { return m_iDriveId; }
    quint64 GetStart() const { return m_uiStart; }
    bool Matches(OxPhysPartition *pPartition) const;

private:
    int m_iDriveId;
    quint64 m_uiStart;
};

#endif // REBUILDQUEUEENTRY_H
