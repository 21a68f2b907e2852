// OxDaemon: firmware versions and firmware installs.

#include "OxDaemon.h"

#include "HardwareInterface.h"
#include "Logging.h"
#include "OxAssert.h"
#include "OxBlob.h"
#include "OxBox.h"
#include "OxSystem.h"

#include <QObject>

namespace {

// The version sits here as two big-endian 16-bit words, so an image needs at least 0xFFF8 + 4 =
// 0xFFFC bytes to carry one.
constexpr int VERSION_OFFSET = 0xFFF8;

// Reads the byte at iOffset as the high half: bytes 0x12 then 0x34 give 0x1234. Both iOffset and
// iOffset + 1 must lie inside the image.
quint16 BigEndianWord(const QByteArray &image, int iOffset)
{
    return quint16((uchar(image.at(iOffset)) << 8) | uchar(image.at(iOffset + 1)));
}

} // namespace

QString GetMicrocodeVersionText(const QByteArray &image)
{
    // A short image yields an empty string rather than reading past its end.
    if (image.size() < VERSION_OFFSET + 4)
        return QString();
    // Each word is printed in hex without leading zeros: words 0x0102 and 0x000B give "102.b".
    return QString::number(BigEndianWord(image, VERSION_OFFSET), 16) + QLatin1Char('.')
        + QString::number(BigEndianWord(image, VERSION_OFFSET + 2), 16);
}

// Takes a fresh snapshot and strips every box of its drives and logical volumes, so the reply
// carries box-level data such as the microcode versions.
OxSystem *OxDaemon::GetMicrocodeVersions()
{
    OxSystem *pVersions = GetSystemSnapshot(true);
    if (!pVersions)
        return nullptr;
    for (unsigned i = 0; i < pVersions->GetNumBoxes(); ++i) {
        OxBox *pBox = pVersions->GetBoxAt(int(i));
        pBox->DeleteAllDrives();
        pBox->DeleteAllLogicalVolumes();
    }
    return pVersions;
}

// Installs the image on each box of pSystem, found again by serial number, and logs one line per
// box.
bool OxDaemon::InstallMicrocode(OxBlob *pImage, OxSystem *pSystem, int iBank)
{
    LogMessage(pEventsDB.get(), QStringLiteral("OxDaemon::InstallMicrocode called...\n"));
    if (!pImage || !pSystem || pSystem->GetNumBoxes() == 0)
        return false;
    const QByteArray image = pImage->GetData();
    if (image.size() < MIN_MICROCODE_SIZE)
        return false;
    const QString version = GetMicrocodeVersionText(image);

    bool bAnyInstalled = false;
    for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i) {
        OxBox *pBox = pSystem->GetBoxAt(int(i));
        const bool bInstalled = InstallMicrocode(image, pBox->GetSerialNumber(), iBank);
        LogBoxMessage(pEventsDB.get(), pBox,
            QObject::tr("Microcode, version ") + version
                + (bInstalled ? QObject::tr(", installed.\n")
                              : QObject::tr(", failed to install.\n")));
        // Once any box succeeds the result stays true, so a request that fails on some boxes still
        // reports success.
        bAnyInstalled = bAnyInstalled || bInstalled;
    }
    return bAnyInstalled;
}

bool OxDaemon::InstallMicrocode(const QByteArray &image, const QString &boxSerial, int iBank)
{
    LogMessage(pEventsDB.get(), QStringLiteral("OxDaemon::InstallMicrocode called...\n"));
    // Only banks 0 and 1 are accepted.
    if (image.size() < MIN_MICROCODE_SIZE || iBank < 0 || iBank > 1)
        return false;
    // The locks are held through the install, the restart and the version update.
    OxDaemonLocks locks(this);
    HardwareInterface *pDevice = FindValidDeviceBySerial(boxSerial);
    if (!pDevice)
        return false;
    // The install swaps the buffer in place while it works.
    QByteArray buffer(image.constData(), image.size());
    const bool bInstalled = pDevice->UpdateMicrocode(buffer.data(), uint(iBank));
    // A scan's snapshot still waiting for the monitor shows the old versions.
    bSnapshotFresh = false;
    // The restart path runs even when UpdateMicrocode failed. It closes every device, not only
    // this box's, then waits CHIP_RESTART_PAUSE_MS for the chips.
    CloseAllDevices(false);
    HardwareInterface::SleepMilliseconds(CHIP_RESTART_PAUSE_MS);
    // Found again before the reply, so the next box of the request, the
    // next request and the versions in the reply reach the restarted chips.
    FindDevicesAfterRestart();
    UpdateFirmwareVersions(boxSerial);
    return bInstalled;
}

void OxDaemon::UpdateFirmwareVersions(const QString &boxSerial)
{
    OX_ASSERT(HoldsSnapshotLock() && HoldsDeviceListLock());
    // Does nothing if the box is gone from the snapshot or its device was not found again after
    // the restart.
    OxBox *pBox = pSnapshot ? pSnapshot->FindBoxBySerialNumber(boxSerial) : nullptr;
    HardwareInterface *pDevice = FindValidDeviceBySerial(boxSerial);
    if (!pBox || !pDevice)
        return;
    pBox->SetMicrocodeVersion0(pDevice->GetFirmwareVersion(0));
    pBox->SetMicrocodeVersion1(pDevice->GetFirmwareVersion(1));
    SnapshotChanged();
}
