#ifndef OXMOUNTDRIVECMD_H
#define OXMOUNTDRIVECMD_H

#include "OxCommand.h"

// Asks the daemon to mount a newly inserted drive in one slot of one box.
// The reply carries only the result code.
class OxMountDriveCmd : public OxCommand
{
public:
    OxMountDriveCmd() = default;
    OxMountDriveCmd(const OxMountDriveCmd &other) = default;
    OxMountDriveCmd &operator=(const OxMountDriveCmd &other) = default;
    ~OxMountDriveCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    // Set when the user confirmed; the daemon does not consult it.
    bool GetMountDrive() const { return MountDrive; }
    void SetMountDrive(bool bValue) { MountDrive = bValue; }
    QString GetBoxSerialNumber() const { return BoxSerialNumber; }
    void SetBoxSerialNumber(const QString &serialNumber) { BoxSerialNumber = serialNumber; }
    // The slot, 0 to 4; -1 means no drive.
    int GetDriveID() const { return DriveID; }
    void SetDriveID(int id) { DriveID = id; }

private:
    bool MountDrive = false;
    QString BoxSerialNumber;
    int DriveID = -1;
};

#endif // OXMOUNTDRIVECMD_H
