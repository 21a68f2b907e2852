/*
 * Converts the device-scan command to XML and answers it on the server with a simulated system.
 * ServerSideExecute uses OxObjectFactory to build one box holding MAX_NUM_DRIVES identical
 * plugged-in drives. It clears the modified mark and attaches the system to the command as its
 * object. The element itself holds only the result attributes, and OxCommand::WriteXml writes the
 * body between the tags.
 */
#include "OxScanDevicesCmd.h"

#include "OxBox.h"
#include "OxObjectFactory.h"
#include "OxPhysDrive.h"
#include "OxSizes.h"
#include "OxSystem.h"

#include <QTextStream>

OxScanDevicesCmd::~OxScanDevicesCmd() = default;

int OxScanDevicesCmd::GetType() const
{
    return TYPE_SCAN_DEVICES_CMD;
}

QString OxScanDevicesCmd::GetClassName() const
{
    return QStringLiteral("OxScanDevicesCmd");
}

QTextStream &OxScanDevicesCmd::WriteXml(QTextStream &stream)
{
    // The element name carries a blank of its own: two blanks before eResult.
    stream << "<OxScanDevicesCmd ";
    WriteResultAttributes(stream);
    stream << ">\n";
    OxCommand::WriteXml(stream);
    stream << "</OxScanDevicesCmd>\n";
    return stream;
}

OxCommand::ExecResult OxScanDevicesCmd::ServerSideExecute(OxReplyChannel *)
{
    // Without hardware: a simulated box of five drives.
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    OxSystem *pSystem = pFactory->NewSystem();
    OxBox *pBox = pFactory->NewBox(pSystem);
    pBox->SetSerialNumber(QStringLiteral("41"));
    pBox->SetMicrocodeVersion0(QStringLiteral("1.1874"));
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        OxPhysDrive *pDrive = pFactory->NewPhysDrive(pBox);
        pDrive->SetModelName(QStringLiteral("Simulated SATA Drive"));
        // Serial numbers differ only by slot, from SIM-DRIVE-0 upward.
        pDrive->SetSerialNumber(QStringLiteral("SIM-DRIVE-%1").arg(slot));
        pDrive->SetPluggedIn(true);
        pDrive->SetReadyForAction(true);
        pDrive->SetCapacity(ChunksToSectors(320));
        pDrive->SetActualCapacity(ChunksToSectors(320));
    }
    // Cleared once, after every setter has run, so the system goes out unmarked.
    pSystem->SetModified(false);
    SetObject(pSystem, true);
    SetExecInfo(QStringLiteral("OxScanDevicesCmd::ServerSideExecute()"));
    return RESULT_SUCCESS;
}
