#ifndef OXOBJECTFACTORY_H
#define OXOBJECTFACTORY_H

class OxConfiguration;
class OxSystem;
class OxBox;
class OxPhysDrive;
class OxLogicalVolume;
class OxPartialVolume;
class OxPhysPartition;
class OxHotSparePartition;
class OxEvent;
class OxEventLog;
class OxBlob;
class OxTestCmd;
class OxConfigCmd;
class OxMicrocodeCmd;
class OxPeekPokeCmd;
class OxNotifyPolicyCmd;
class OxPasswordInfoCmd;
class OxRebuildDriveCmd;
class OxMountDriveCmd;
class OxScanDevicesCmd;
class OxEventLogCmd;
class OxExitDaemonCmd;
class OxNotifyEvent;
class OxEmailNotifyCmd;
class OxTestEmailCmd;
class OxEmailStatusCmd;

// Creates and copies every object the parser, Clone, the hardware interface
// and the volume policy need. The daemon installs a subclass before anything
// else asks for the factory, replacing the command entries so that parsed
// commands become their server-side classes.
//
// The order of the virtual operations below is the factory's interface: each
// class has a create entry followed by its copy entry. Create entries with a
// parent attach the new object to it (when not null) with the id the parent
// expects next; copy entries copy an object's own fields only.
class OxObjectFactory
{
public:
    static OxObjectFactory *Instance();

    virtual OxConfiguration *NewConfiguration();
    virtual OxConfiguration *CopyConfiguration(const OxConfiguration &source);
    virtual OxSystem *NewSystem(OxConfiguration *pParent = nullptr);
    virtual OxSystem *CopySystem(const OxSystem &source);
    virtual OxBox *NewBox(OxSystem *pParent = nullptr);
    virtual OxBox *CopyBox(const OxBox &source);
    virtual OxPhysDrive *NewPhysDrive(OxBox *pParent = nullptr);
    virtual OxPhysDrive *CopyPhysDrive(const OxPhysDrive &source);
    virtual OxLogicalVolume *NewLogicalVolume(OxBox *pParent = nullptr);
    virtual OxLogicalVolume *CopyLogicalVolume(const OxLogicalVolume &source);
    virtual OxPartialVolume *NewPartialVolume(OxLogicalVolume *pParent = nullptr);
    virtual OxPartialVolume *CopyPartialVolume(const OxPartialVolume &source);
    virtual OxPhysPartition *NewPhysPartition(OxPhysDrive *pParent = nullptr);
    virtual OxPhysPartition *CopyPhysPartition(const OxPhysPartition &source);
    virtual OxHotSparePartition *NewHotSparePartition(OxPhysDrive *pParent = nullptr);
    virtual OxHotSparePartition *CopyHotSparePartition(const OxHotSparePartition &source);
    virtual OxBlob *NewBlob();
    virtual OxBlob *CopyBlob(const OxBlob &source);
    virtual OxEvent *NewEvent();
    virtual OxEvent *CopyEvent(const OxEvent &source);
    virtual OxEventLog *NewEventLog();
    virtual OxEventLog *CopyEventLog(const OxEventLog &source);
    // Commands and the notification event, in this fixed order (the
    // daemon's factory replaces the entries marked *):
    //     test, configuration*, microcode*, peek/poke*, notify policy*,
    //     password info*, rebuild drive*, mount drive*, scan devices*,
    //     event log*, exit daemon*, notify event, e-mail notify*,
    //     test e-mail*, e-mail status.
    virtual OxTestCmd *NewTestCmd();
    virtual OxTestCmd *CopyTestCmd(const OxTestCmd &source);
    virtual OxConfigCmd *NewConfigCmd();
    virtual OxConfigCmd *CopyConfigCmd(const OxConfigCmd &source);
    virtual OxMicrocodeCmd *NewMicrocodeCmd();
    virtual OxMicrocodeCmd *CopyMicrocodeCmd(const OxMicrocodeCmd &source);
    virtual OxPeekPokeCmd *NewPeekPokeCmd();
    virtual OxPeekPokeCmd *CopyPeekPokeCmd(const OxPeekPokeCmd &source);
    virtual OxNotifyPolicyCmd *NewNotifyPolicyCmd();
    virtual OxNotifyPolicyCmd *CopyNotifyPolicyCmd(const OxNotifyPolicyCmd &source);
    virtual OxPasswordInfoCmd *NewPasswordInfoCmd();
    virtual OxPasswordInfoCmd *CopyPasswordInfoCmd(const OxPasswordInfoCmd &source);
    virtual OxRebuildDriveCmd *NewRebuildDriveCmd();
    virtual OxRebuildDriveCmd *CopyRebuildDriveCmd(const OxRebuildDriveCmd &source);
    virtual OxMountDriveCmd *NewMountDriveCmd();
    virtual OxMountDriveCmd *CopyMountDriveCmd(const OxMountDriveCmd &source);
    virtual OxScanDevicesCmd *NewScanDevicesCmd();
    virtual OxScanDevicesCmd *CopyScanDevicesCmd(const OxScanDevicesCmd &source);
    virtual OxEventLogCmd *NewEventLogCmd();
    virtual OxEventLogCmd *CopyEventLogCmd(const OxEventLogCmd &source);
    virtual OxExitDaemonCmd *NewExitDaemonCmd();
    virtual OxExitDaemonCmd *CopyExitDaemonCmd(const OxExitDaemonCmd &source);
    virtual OxNotifyEvent *NewNotifyEvent();
    virtual OxNotifyEvent *CopyNotifyEvent(const OxNotifyEvent &source);
    virtual OxEmailNotifyCmd *NewEmailNotifyCmd();
    virtual OxEmailNotifyCmd *CopyEmailNotifyCmd(const OxEmailNotifyCmd &source);
    virtual OxTestEmailCmd *NewTestEmailCmd();
    virtual OxTestEmailCmd *CopyTestEmailCmd(const OxTestEmailCmd &source);
    virtual OxEmailStatusCmd *NewEmailStatusCmd();
    virtual OxEmailStatusCmd *CopyEmailStatusCmd(const OxEmailStatusCmd &source);

    virtual ~OxObjectFactory();

protected:
    OxObjectFactory() = default;

    // Set once by whichever Instance runs first; never replaced or freed.
    static OxObjectFactory *s_pInstance;

private:
    OxObjectFactory(const OxObjectFactory &) = delete;
    OxObjectFactory &operator=(const OxObjectFactory &) = delete;
};

#endif // OXOBJECTFACTORY_H
