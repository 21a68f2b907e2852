// The status tab's box configuration window: created on first use, handed
// every new state of the box, and told when a download failed.

#include "guiStatusConfig.h"

void guiStatusConfig::OpenBoxWindow()
{
}

void guiStatusConfig::ShowBoxWindowFor(OxBox *)
{
}

void guiStatusConfig::ReportDownloadFailed()
{
}

bool guiStatusConfig::IsConfigurationModified() const
{
    return false;
}

guiBoxConfigWindow *guiStatusConfig::GetBoxWindow() const
{
    return nullptr;
}

// Step after the tables are rebuilt: a reconfigured box goes to the window,
// otherwise unplugged and plugged-in drives do.
void guiStatusConfig::PassBoxToWindow(OxBox *)
{
}

// From the destructor: the window is a top-level window the tab owns.
void guiStatusConfig::DestroyBoxWindow()
{
}
