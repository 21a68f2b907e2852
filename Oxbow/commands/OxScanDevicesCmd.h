#ifndef OXSCANDEVICESCMD_H
#define OXSCANDEVICESCMD_H

#include "OxCommand.h"

// Asks the daemon to rescan its devices; the reply carries the new system.
class OxScanDevicesCmd : public OxCommand
{
public:
    OxScanDevicesCmd() = default;
    OxScanDevicesCmd(const OxScanDevicesCmd &other) = default;
    OxScanDevicesCmd &operator=(const OxScanDevicesCmd &other) = default;
    ~OxScanDevicesCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;
};

#endif // OXSCANDEVICESCMD_H
