#ifndef OXREBUILDDRIVECMD_H
#define OXREBUILDDRIVECMD_H

#include "OxCommand.h"

// Asks the daemon to rebuild the partitions of the drive in one slot of one box.
// The reply carries only the result code.
class OxRebuildDriveCmd : public OxCommand
{
public:
    OxRebuildDriveCmd() = default;
    OxRebuildDriveCmd(const OxRebuildDriveCmd &other) = default;
    OxRebuildDriveCmd &operator=(const OxRebuildDriveCmd &other) = default;
    ~OxRebuildDriveCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    // Set when the user confirmed; the daemon does not consult it.
    bool GetRebuildConfirm() const { return RebuildConfirm; }
    void SetRebuildConfirm(bool bValue) { RebuildConfirm = bValue; }
    QString GetBoxSerialNumber() const { return BoxSerialNumber; }
    void SetBoxSerialNumber(const QString &serialNumber) { BoxSerialNumber = serialNumber; }
    // The slot, 0 to 4; -1 means no drive.
    int GetDriveID() const { return DriveID; }
    void SetDriveID(int id) { DriveID = id; }

private:
    bool RebuildConfirm = false;
    QString BoxSerialNumber;
    int DriveID = -1;
};

#endif // OXREBUILDDRIVECMD_H
