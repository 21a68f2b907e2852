// The status tab's box configuration window: created on first use, handed
// every new state of the box, and told when a download failed.

#include "guiStatusConfig.h"

#include "guiBoxConfigWindow.h"
#include "guiSystemDisplay.h"

#include "OxBox.h"
#include "OxSystem.h"

void guiStatusConfig::OpenBoxWindow()
{
    if (pBoxCopy && !pBoxWindow) {
        OxSystem *pSnapShot = pSystemDisplay ? pSystemDisplay->GetInstalledSystem() : nullptr;
        OxBox *pBox = pSnapShot ? pSnapShot->FindBoxBySerialNumber(strSerialNumber) : nullptr;
        if (!pBox)
            return;
        pBoxWindow = new guiBoxConfigWindow(pBox, pSystemDisplay);
    }
    if (!pBoxWindow)
        return;
    pBoxWindow->show();
    pBoxWindow->raise();
}

void guiStatusConfig::ShowBoxWindowFor(OxBox *pBox)
{
    if (!pBox)
        return;
    if (!pBoxWindow) {
        pBoxWindow = new guiBoxConfigWindow(pBox, pSystemDisplay);
        pBoxWindow->show();
        return;
    }
    pBoxWindow->SetBox(pBox);
    pBoxWindow->hide();
    pBoxWindow->show();
}

void guiStatusConfig::ReportDownloadFailed()
{
    if (pBoxWindow)
        pBoxWindow->DownloadFailed();
}

bool guiStatusConfig::IsConfigurationModified() const
{
    return pBoxWindow && pBoxWindow->IsModified();
}

guiBoxConfigWindow *guiStatusConfig::GetBoxWindow() const
{
    return pBoxWindow;
}

// Step after the tables are rebuilt: a reconfigured box goes to the window,
// otherwise unplugged and plugged-in drives do; any snapshot decides the
// outcome of an install the connection was lost in.
void guiStatusConfig::PassBoxToWindow(OxBox *pBox)
{
    if (!pBoxWindow || !pBox)
        return;
    if (pBoxWindow->IsOutcomeUnknown()) {
        pBoxWindow->DecideOutcome(pBox);
        return;
    }
    if (pBox->IsReconfigured()) {
        pBoxWindow->SetBox(pBox);
        if (pBoxWindow->isVisible()) {
            pBoxWindow->hide();
            pBoxWindow->show();
        }
        return;
    }
    if (pBox->IsAnyDriveUnplugged())
        pBoxWindow->DrivesUnplugged(pBox);
    if (pBox->IsAnyDrivePluggedIn())
        pBoxWindow->DrivesPluggedIn(pBox);
}

// From the destructor: the window is a top-level window the tab owns.
void guiStatusConfig::DestroyBoxWindow()
{
    if (!pBoxWindow)
        return;
    pBoxWindow->hide();
    delete pBoxWindow.data();
}
