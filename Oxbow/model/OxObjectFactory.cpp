/*
 * Builds and copies every model, event and command object, through one process-wide instance that
 * callers reach by Instance. Each create entry that takes a parent gives the new object an id
 * equal to the parent's current child count, then hands it to the parent. Each copy entry is a
 * bare copy construction, so links to parents, children and peers are left to the caller.
 * CopyConfiguration is the one entry that also copies children, routing each system through the
 * virtual CopySystem so an installed subclass's copy is used. Partitions and hot spares get no id
 * here; they are only added to their drive.
 */
#include "OxObjectFactory.h"

#include "OxBlob.h"
#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxConfiguration.h"
#include "OxEmailNotifyCmd.h"
#include "OxEmailStatusCmd.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxExitDaemonCmd.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxMicrocodeCmd.h"
#include "OxMountDriveCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxPartialVolume.h"
#include "OxPasswordInfoCmd.h"
#include "OxPeekPokeCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxRebuildDriveCmd.h"
#include "OxScanDevicesCmd.h"
#include "OxSystem.h"
#include "OxTestCmd.h"
#include "OxTestEmailCmd.h"

OxObjectFactory *OxObjectFactory::s_pInstance = nullptr;

OxObjectFactory *OxObjectFactory::Instance()
{
    // The first caller decides the factory for good: a subclass must have assigned s_pInstance
    // before this runs, or the base factory is created and kept.
    if (!s_pInstance)
        s_pInstance = new OxObjectFactory;
    return s_pInstance;
}

OxObjectFactory::~OxObjectFactory() = default;

OxConfiguration *OxObjectFactory::NewConfiguration()
{
    return new OxConfiguration;
}

OxConfiguration *OxObjectFactory::CopyConfiguration(const OxConfiguration &source)
{
    auto *pCopy = new OxConfiguration(source);
    // Systems are read by list position; a null entry is skipped rather than copied.
    for (unsigned i = 0; i < source.GetNumSystems(); ++i) {
        const OxSystem *pSystem = source.GetSystemAt(int(i));
        if (!pSystem)
            continue;
        // A system renamed after it was added can share a name with another.
        OxSystem *pSystemCopy = CopySystem(*pSystem);
        // A refused copy is deleted here, so the copy ends up with fewer systems than the source
        // instead of leaking one.
        if (!pCopy->AddSystem(pSystemCopy, -1))
            delete pSystemCopy;
    }
    return pCopy;
}

OxSystem *OxObjectFactory::NewSystem(OxConfiguration *pParent)
{
    auto *pSystem = new OxSystem;
    // The new system gets no id, unlike boxes, drives and volumes below.
    if (pParent)
        pParent->AddSystem(pSystem, -1);
    return pSystem;
}

OxSystem *OxObjectFactory::CopySystem(const OxSystem &source)
{
    return new OxSystem(source);
}

OxBox *OxObjectFactory::NewBox(OxSystem *pParent)
{
    auto *pBox = new OxBox;
    if (pParent) {
        // The id is the box count before adding, e.g. 3 when the system holds three boxes;
        // AddBox's result isn't checked, so the box is returned whether or not it was attached.
        pBox->SetId(int(pParent->GetNumBoxes()));
        pParent->AddBox(pBox);
    }
    return pBox;
}

OxBox *OxObjectFactory::CopyBox(const OxBox &source)
{
    return new OxBox(source);
}

OxPhysDrive *OxObjectFactory::NewPhysDrive(OxBox *pParent)
{
    auto *pDrive = new OxPhysDrive;
    if (pParent) {
        // Same numbering as boxes: a box with drives 0 and 1 gives the new drive id 2.
        pDrive->SetId(int(pParent->GetNumDrives()));
        pParent->AddDrive(pDrive);
    }
    return pDrive;
}

OxPhysDrive *OxObjectFactory::CopyPhysDrive(const OxPhysDrive &source)
{
    return new OxPhysDrive(source);
}

OxLogicalVolume *OxObjectFactory::NewLogicalVolume(OxBox *pParent)
{
    auto *pVolume = new OxLogicalVolume;
    if (pParent) {
        // SetId runs while the volume has no box, so its clash check against the box's volumes
        // never applies at this point.
        pVolume->SetId(int(pParent->GetNumLogicalVolumes()));
        pParent->AddLogicalVolume(pVolume);
    }
    return pVolume;
}

OxLogicalVolume *OxObjectFactory::CopyLogicalVolume(const OxLogicalVolume &source)
{
    // The copy constructor keeps only the flag and the id; the copy has no box, partial volumes or
    // hot spare.
    return new OxLogicalVolume(source);
}

OxPartialVolume *OxObjectFactory::NewPartialVolume(OxLogicalVolume *pParent)
{
    auto *pPartial = new OxPartialVolume;
    if (pParent) {
        // The new partial volume isn't in a logical volume yet, so its SetId accepts any id; it
        // takes the current count.
        pPartial->SetId(int(pParent->GetNumPartialVolumes()));
        pParent->AddPartialVolume(pPartial);
    }
    return pPartial;
}

OxPartialVolume *OxObjectFactory::CopyPartialVolume(const OxPartialVolume &source)
{
    // The copy keeps the flag, id and mode, with no members and no logical volume.
    return new OxPartialVolume(source);
}

OxPhysPartition *OxObjectFactory::NewPhysPartition(OxPhysDrive *pParent)
{
    auto *pPartition = new OxPhysPartition;
    // Partitions carry no id from the factory; placement on the drive is left to AddPartition.
    if (pParent)
        pParent->AddPartition(pPartition);
    return pPartition;
}

OxPhysPartition *OxObjectFactory::CopyPhysPartition(const OxPhysPartition &source)
{
    return new OxPhysPartition(source);
}

OxHotSparePartition *OxObjectFactory::NewHotSparePartition(OxPhysDrive *pParent)
{
    auto *pHotSpare = new OxHotSparePartition;
    // A hot spare joins its drive through the same AddPartition as an ordinary partition.
    if (pParent)
        pParent->AddPartition(pHotSpare);
    return pHotSpare;
}

OxHotSparePartition *OxObjectFactory::CopyHotSparePartition(const OxHotSparePartition &source)
{
    return new OxHotSparePartition(source);
}

OxEvent *OxObjectFactory::NewEvent()
{
    return new OxEvent;
}

OxEvent *OxObjectFactory::CopyEvent(const OxEvent &source)
{
    return new OxEvent(source);
}

OxEventLog *OxObjectFactory::NewEventLog()
{
    return new OxEventLog;
}

OxEventLog *OxObjectFactory::CopyEventLog(const OxEventLog &source)
{
    return new OxEventLog(source);
}

OxBlob *OxObjectFactory::NewBlob()
{
    return new OxBlob;
}

OxBlob *OxObjectFactory::CopyBlob(const OxBlob &source)
{
    return new OxBlob(source);
}

// The test command isn't among the entries the daemon's factory replaces, so this base version
// serves both programs.
OxTestCmd *OxObjectFactory::NewTestCmd()
{
    return new OxTestCmd;
}

OxTestCmd *OxObjectFactory::CopyTestCmd(const OxTestCmd &source)
{
    return new OxTestCmd(source);
}

OxConfigCmd *OxObjectFactory::NewConfigCmd()
{
    return new OxConfigCmd;
}

OxConfigCmd *OxObjectFactory::CopyConfigCmd(const OxConfigCmd &source)
{
    return new OxConfigCmd(source);
}

OxMicrocodeCmd *OxObjectFactory::NewMicrocodeCmd()
{
    return new OxMicrocodeCmd;
}

OxMicrocodeCmd *OxObjectFactory::CopyMicrocodeCmd(const OxMicrocodeCmd &source)
{
    return new OxMicrocodeCmd(source);
}

OxPeekPokeCmd *OxObjectFactory::NewPeekPokeCmd()
{
    return new OxPeekPokeCmd;
}

OxPeekPokeCmd *OxObjectFactory::CopyPeekPokeCmd(const OxPeekPokeCmd &source)
{
    return new OxPeekPokeCmd(source);
}

OxNotifyPolicyCmd *OxObjectFactory::NewNotifyPolicyCmd()
{
    return new OxNotifyPolicyCmd;
}

OxNotifyPolicyCmd *OxObjectFactory::CopyNotifyPolicyCmd(const OxNotifyPolicyCmd &source)
{
    return new OxNotifyPolicyCmd(source);
}

OxPasswordInfoCmd *OxObjectFactory::NewPasswordInfoCmd()
{
    return new OxPasswordInfoCmd;
}

OxPasswordInfoCmd *OxObjectFactory::CopyPasswordInfoCmd(const OxPasswordInfoCmd &source)
{
    return new OxPasswordInfoCmd(source);
}

OxRebuildDriveCmd *OxObjectFactory::NewRebuildDriveCmd()
{
    return new OxRebuildDriveCmd;
}

OxRebuildDriveCmd *OxObjectFactory::CopyRebuildDriveCmd(const OxRebuildDriveCmd &source)
{
    return new OxRebuildDriveCmd(source);
}

OxMountDriveCmd *OxObjectFactory::NewMountDriveCmd()
{
    return new OxMountDriveCmd;
}

OxMountDriveCmd *OxObjectFactory::CopyMountDriveCmd(const OxMountDriveCmd &source)
{
    return new OxMountDriveCmd(source);
}

OxScanDevicesCmd *OxObjectFactory::NewScanDevicesCmd()
{
    return new OxScanDevicesCmd;
}

OxScanDevicesCmd *OxObjectFactory::CopyScanDevicesCmd(const OxScanDevicesCmd &source)
{
    return new OxScanDevicesCmd(source);
}

OxEventLogCmd *OxObjectFactory::NewEventLogCmd()
{
    return new OxEventLogCmd;
}

OxEventLogCmd *OxObjectFactory::CopyEventLogCmd(const OxEventLogCmd &source)
{
    return new OxEventLogCmd(source);
}

OxExitDaemonCmd *OxObjectFactory::NewExitDaemonCmd()
{
    return new OxExitDaemonCmd;
}

OxExitDaemonCmd *OxObjectFactory::CopyExitDaemonCmd(const OxExitDaemonCmd &source)
{
    return new OxExitDaemonCmd(source);
}

// The notification event sits between the command entries but, like the test command, keeps this
// base implementation in both programs.
OxNotifyEvent *OxObjectFactory::NewNotifyEvent()
{
    return new OxNotifyEvent;
}

OxNotifyEvent *OxObjectFactory::CopyNotifyEvent(const OxNotifyEvent &source)
{
    return new OxNotifyEvent(source);
}

OxEmailNotifyCmd *OxObjectFactory::NewEmailNotifyCmd()
{
    return new OxEmailNotifyCmd;
}

OxEmailNotifyCmd *OxObjectFactory::CopyEmailNotifyCmd(const OxEmailNotifyCmd &source)
{
    return new OxEmailNotifyCmd(source);
}

OxTestEmailCmd *OxObjectFactory::NewTestEmailCmd()
{
    return new OxTestEmailCmd;
}

OxTestEmailCmd *OxObjectFactory::CopyTestEmailCmd(const OxTestEmailCmd &source)
{
    return new OxTestEmailCmd(source);
}

// Like the test command, the e-mail status entry isn't replaced by the daemon's factory.
OxEmailStatusCmd *OxObjectFactory::NewEmailStatusCmd()
{
    return new OxEmailStatusCmd;
}

OxEmailStatusCmd *OxObjectFactory::CopyEmailStatusCmd(const OxEmailStatusCmd &source)
{
    return new OxEmailStatusCmd(source);
}
