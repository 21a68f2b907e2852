// Box configuration download and chip memory access for the box
// configuration windows.

#include "guiSystemDisplay.h"

#include "guiBoxConfigWindow.h"
#include "guiPeekPokeDialog.h"
#include "guiPrompter.h"
#include "guiStatusConfig.h"

#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxPeekPokeCmd.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QTabWidget>

bool guiSystemDisplay::DownloadBox(OxBox *pBox)
{
    if (!pBox || !CheckConnected(tr("download")))
        return false;
    const QString caption = ProductInfo::GetProductName();
    if (bMicrocodeInProgress) {
        guiPrompter::Instance()->Warning(this, caption,
                                         tr("New firmware is currently being downloaded.\n"
                                            "Unable to configure until process is finished."));
        return false;
    }
    if (bConfigInProgress) {
        guiPrompter::Instance()->Warning(this, caption,
                                         tr("A new configuration is currently in progress.\n"
                                            "Unable to configure until process is finished."));
        return false;
    }
    if (!pInstalledConfig)
        return false; // a box window without a system: nothing to configure against
    iExpectedNumBoxes = int(pInstalledConfig->GetNumBoxes());
    OxConfigCmd command;
    command.SetObject(pBox, true);
    bConfigInProgress = true;
    strReconfiguredBoxSN = pBox->GetSerialNumber();
    const bool bSent = SendRequest(command, true);
    command.SetObject(nullptr, false); // the box stays the editor's
    if (!bSent) {
        bConfigInProgress = false;
        strReconfiguredBoxSN.clear();
        iExpectedNumBoxes = -1;
    }
    return bSent;
}

void guiSystemDisplay::PeekBox(guiPeekPokeDialog *pDialog, const QString &boxSerial,
                               unsigned uiAddressMode, quint32 uiAddress, int iLength)
{
    pPeekPokeRequester = pDialog;
    OxPeekPokeCmd command;
    command.SetBoxSN(boxSerial);
    command.SetAddressMode(uiAddressMode);
    command.SetAddress(qint32(uiAddress));
    command.SetLength(iLength);
    command.SetReadOp(true);
    SendRequest(command, true);
}

void guiSystemDisplay::PokeBox(const QString &boxSerial, unsigned uiAddressMode, quint32 uiAddress,
                               int iLength, const QByteArray &data)
{
    OxPeekPokeCmd command;
    command.SetBoxSN(boxSerial);
    command.SetAddressMode(uiAddressMode);
    command.SetAddress(qint32(uiAddress));
    command.SetLength(iLength);
    command.SetData(data);
    command.SetReadOp(false);
    SendRequest(command, true);
}

void guiSystemDisplay::HandlePeekPokeCmdReply(OxCommand *pCommand)
{
    auto *pPeekPoke = static_cast<OxPeekPokeCmd *>(pCommand);
    if (pPeekPoke->GetReadOp()) {
        // The dialog may have gone with its box window.
        if (pPeekPokeRequester)
            pPeekPokeRequester->ShowData(pPeekPoke->GetData(), quint32(pPeekPoke->GetAddress()));
        return;
    }
    ShowInfoBox(tr("The data was successfully written to the device."));
}

// Every box window learns that its download failed; one waiting for its
// snapshot takes its edits back, and the user is told.
void guiSystemDisplay::ReportDownloadFailed()
{
    if (!pTabWidget)
        return;
    bool bEditsBack = false;
    for (int i = 0; i < pTabWidget->count(); ++i) {
        auto *pTab = qobject_cast<guiStatusConfig *>(pTabWidget->widget(i));
        if (!pTab)
            continue;
        guiBoxConfigWindow *pWindow = pTab->GetBoxWindow();
        bEditsBack = bEditsBack || (pWindow && pWindow->GetIsTransitionalState());
        pTab->ReportDownloadFailed();
    }
    if (bEditsBack)
        ShowWarningBox(tr("The new configuration was not installed.\n"
                          "Your changes are back in the configuration window."));
}

// The connection went while a configuration was being installed: the chip
// may already hold it (it is written before the pause), so neither success
// nor failure can be claimed. The box window waits for the next snapshot.
void guiSystemDisplay::ReportDownloadInterrupted()
{
    for (int i = 0; pTabWidget && i < pTabWidget->count(); ++i) {
        auto *pTab = qobject_cast<guiStatusConfig *>(pTabWidget->widget(i));
        if (guiBoxConfigWindow *pWindow = pTab ? pTab->GetBoxWindow() : nullptr)
            pWindow->DownloadOutcomeUnknown();
    }
    const QString box = strReconfiguredBoxSN.isEmpty()
        ? tr("the box")
        : tr("box #") + strReconfiguredBoxSN;
    ShowWarningBox(tr("The connection was lost while the new configuration was being installed "
                      "on ")
        + box
        + tr(".\nWhether it was installed is not known. Your changes stay in the configuration "
             "window; once connected again, the box's next report shows whether they were "
             "installed."));
}

// That tab's box window waits for the box's next snapshot to say whether an
// install the connection was lost in took place: it outlives the connection.
bool guiSystemDisplay::AwaitsInstallOutcome(int iTab) const
{
    auto *pTab = pTabWidget ? qobject_cast<guiStatusConfig *>(pTabWidget->widget(iTab)) : nullptr;
    guiBoxConfigWindow *pWindow = pTab ? pTab->GetBoxWindow() : nullptr;
    return pWindow && pWindow->IsOutcomeUnknown();
}

bool guiSystemDisplay::HoldsEditsLostByReconnecting() const
{
    for (int i = 0; pTabWidget && i < pTabWidget->count(); ++i) {
        auto *pTab = qobject_cast<guiStatusConfig *>(pTabWidget->widget(i));
        if (pTab && pTab->IsConfigurationModified() && !AwaitsInstallOutcome(i))
            return true;
    }
    return false;
}
