// Box configuration download and chip memory access for the box
// configuration windows.

#include "guiSystemDisplay.h"

#include "guiStatusConfig.h"

#include <QTabWidget>

bool guiSystemDisplay::DownloadBox(OxBox *)
{
    // Filled in with the box configuration window.
    return false;
}

void guiSystemDisplay::PeekBox(guiPeekPokeDialog *, const QString &, unsigned, quint32, int)
{
}

void guiSystemDisplay::PokeBox(const QString &, unsigned, quint32, int, const QByteArray &)
{
}

void guiSystemDisplay::HandlePeekPokeCmdReply(OxCommand *)
{
}

// Every box window learns that its download failed.
void guiSystemDisplay::ReportDownloadFailed()
{
    if (!pTabWidget)
        return;
    for (int i = 0; i < pTabWidget->count(); ++i) {
        if (auto *pTab = qobject_cast<guiStatusConfig *>(pTabWidget->widget(i)))
            pTab->ReportDownloadFailed();
    }
}
