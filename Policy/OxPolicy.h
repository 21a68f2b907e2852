#ifndef OXPOLICY_H
#define OXPOLICY_H

#include "OxSizes.h"

#include <QCoreApplication>
#include <QString>

#include <functional>

class OxBox;
class OxLogicalVolume;
class OxPartialVolume;
class OxPhysDrive;
class OxPhysPartition;
class OxSystem;

// The rule book for the logical volumes of a box: the storage modes, the
// whole-box recipes, the per-volume builders with their refusals, numbering,
// deletion and copying between boxes. Works on the object model only; it has
// no state, so callers construct one around each use.
//
// Operations that can fail take an error text, return false (or null) and
// put a translated message there. Some also leave a message when they succeed
// in part; callers show it only on failure.
class OxPolicy
{
    Q_DECLARE_TR_FUNCTIONS(OxPolicy)

public:
    // Storage modes offered to the user. For a volume with one partial volume,
    // 0 to 4 equal that partial volume's mode.
    enum VolumeMode {
        MODE_JBOD = 0,
        MODE_FAST = 1,
        MODE_SAFE = 2,
        MODE_BIG = 3,
        MODE_SAFE_FAST = 4,
        MODE_SAFE_BIG = 5,
        MODE_NONE = 6,
        MODE_UNKNOWN = 7
    };

    static constexpr int MAX_NUM_VOLUMES = 14;

    // Asked before a copy overwrites a box whose slots hold other disks than
    // the source describes; gets the question text, answers yes (true) or no.
    using ConfirmFunction = std::function<bool(const QString &question)>;

    OxPolicy() = default;
    virtual ~OxPolicy();

    // Whole-box recipes: ApplyMode drops every volume of the box and lays the
    // plugged-in drives out in the mode.
    virtual bool ApplyMode(OxBox *pBox, int mode, QString &errorText);
    virtual bool CreateJbodConfiguration(OxBox *pBox, QString &errorText);
    virtual bool CreateSafeConfiguration(OxBox *pBox, QString &errorText);
    virtual bool CreateBigConfiguration(OxBox *pBox, QString &errorText);
    virtual bool CreateFastConfiguration(OxBox *pBox, QString &errorText);
    virtual bool CreateSafeFastConfiguration(OxBox *pBox, QString &errorText);
    virtual bool CreateSafeBigConfiguration(OxBox *pBox, QString &errorText);

    // The removed volume is handed back to the caller undeleted.
    virtual bool DeleteVolume(
        OxBox *pBox, OxLogicalVolume *pVolume, QString &errorText, bool bRenumber);
    // Id -1 takes the first unused id; a taken id moves that volume and every
    // one above it up by one.
    virtual void InsertVolume(OxBox *pBox, OxLogicalVolume *pVolume);

    // One volume on top of what the box holds. sizes[slot] is the sector count
    // to use on each slot, 0 for a slot not taking part; hotSpareDrive is a
    // slot or -1; volumeNumber the id to insert under, or -1.
    virtual OxLogicalVolume *CreateVolume(OxBox *pBox, QString &errorText, int mode,
        const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber);
    virtual OxLogicalVolume *CreateVolumeChecked(OxBox *pBox, QString &errorText, int mode,
        const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber);
    virtual OxLogicalVolume *CreateJbodVolume(
        OxBox *pBox, QString &errorText, const quint64 sizes[MAX_NUM_DRIVES], int volumeNumber);
    virtual OxLogicalVolume *CreateSafeVolume(OxBox *pBox, QString &errorText,
        const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber);
    virtual OxLogicalVolume *CreateFastVolume(
        OxBox *pBox, QString &errorText, const quint64 sizes[MAX_NUM_DRIVES], int volumeNumber);
    virtual OxLogicalVolume *CreateBigVolume(
        OxBox *pBox, QString &errorText, const quint64 sizes[MAX_NUM_DRIVES], int volumeNumber);
    virtual OxLogicalVolume *CreateSafeFastVolume(OxBox *pBox, QString &errorText,
        const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber);
    virtual OxLogicalVolume *CreateSafeBigVolume(OxBox *pBox, QString &errorText,
        const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber);

    // Rebuilds every source volume on the target with the builders. Without a
    // confirm function a serial-number mismatch is answered no.
    virtual bool CopySystemConfiguration(const OxSystem *pSource, OxSystem *pTarget,
        QString &errorText, const ConfirmFunction &confirm = ConfirmFunction());
    virtual bool CopyBoxConfiguration(const OxBox *pSource, OxBox *pTarget, QString &errorText,
        const ConfirmFunction &confirm = ConfirmFunction());

    virtual OxPhysPartition *CreatePartition(OxPhysDrive *pDrive, quint64 size, bool bUseActual);
    virtual bool AssignHotSpare(OxPhysDrive *pDrive, OxLogicalVolume *pVolume);

    virtual bool AllowsHotSpare(int mode) const;
    virtual bool RequiresEqualSizes(int mode) const;
    // The bypass volume of the drive whose slot equals the volume's id, using
    // the drive's whole reported capacity.
    virtual bool IsBypassVolume(const OxLogicalVolume *pVolume) const;

    int GetVolumeMode(const OxLogicalVolume *pVolume) const;
    QString GetModeName(int mode) const;
    int GetMaxNumVolumes() const { return MAX_NUM_VOLUMES; }

    // Orders drives by ascending Capacity; 0 when either is null.
    static int CompareDriveCapacity(
        const OxPhysDrive *const &pFirst, const OxPhysDrive *const &pSecond);

private:
    using VolumeBuild = std::function<OxLogicalVolume *(OxBox *pBox, QString &errorText)>;

    OxLogicalVolume *BuildUnharmed(OxBox *pBox, QString &errorText, const VolumeBuild &build);
    bool RunRecipe(OxBox *pBox, int mode, QString &errorText);
    static QString EmptyMemberText(int slot);
    OxLogicalVolume *BuildSafeVolume(OxBox *pBox, QString &errorText, const int aiSlot[2],
        quint64 size, int hotSpareDrive, int volumeNumber);
    OxLogicalVolume *BuildFastVolume(OxBox *pBox, QString &errorText, const int aiSlot[],
        unsigned uiNumDrives, quint64 size, int volumeNumber);
    OxLogicalVolume *BuildBigVolume(OxBox *pBox, QString &errorText, const int aiSlot[],
        unsigned uiNumDrives, const quint64 sizes[MAX_NUM_DRIVES], int volumeNumber);
    OxLogicalVolume *BuildMirroredStripeVolume(OxBox *pBox, QString &errorText, bool bBig,
        const int aiSlot[4], quint64 size, int hotSpareDrive, int volumeNumber);
    OxLogicalVolume *CreateMirroredStripeVolume(OxBox *pBox, QString &errorText, bool bBig,
        const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber);
    OxLogicalVolume *NewVolume(OxBox *pBox, int volumeNumber);
    void DeleteBuiltVolume(OxBox *pBox, OxLogicalVolume *pVolume);
    OxLogicalVolume *NewMirrorVolume(OxBox *pBox, QString &errorText, OxPhysDrive *pFirst,
        OxPhysDrive *pSecond, quint64 size, int volumeNumber);
    bool AddMembersOfSize(OxPartialVolume *pPartial, OxPhysDrive *const apDrive[],
        unsigned uiNumDrives, quint64 size);
    bool LayOutFiveDriveStripe(
        OxLogicalVolume *pVolume, OxPhysDrive *const apDrive[MAX_NUM_DRIVES], quint64 size);
    bool AppendBigMember(
        OxLogicalVolume *pVolume, OxPhysDrive *pDrive, quint64 size, QString &errorText);
    bool AssignHotSpareOrDiscard(OxBox *pBox, OxLogicalVolume *pVolume, int hotSpareDrive);
    static bool CheckHotSpareApart(
        const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, QString &errorText);
    static bool CheckDrivesPresent(
        const OxBox *pBox, const int aiSlot[], unsigned uiNumDrives, QString &errorText);
    void CompactPartitions(OxPhysDrive *pDrive);
};

#endif // OXPOLICY_H
