/*
 * Sets up the style, font, branding and short timings for manager tests. It opens a shown main
 * window on a daemon's host and port, and reads cells from a box's status tab. Each lookup gives
 * null, an empty string or an invalid color when the display, tab, table or cell is missing.
 */
#include "GuiTestEnvironment.h"

#include "ProductInfo.h"
#include "guiBoxConfigWindow.h"
#include "guiColorTableItem.h"
#include "guiScriptedPrompter.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

void GuiTestEnvironment::Prepare()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    QApplication::setFont(font);
    ProductInfo::ApplyBranding();
    guiSystemDisplay::SetRetryInterval(100);
    guiSystemDisplay::SetReconfigureWait(2000);
}

std::unique_ptr<guiSystemDisplay> GuiTestEnvironment::OpenManager(quint16 port, const QString &host)
{
    // The flag is reset before each new window so that a refusal seen earlier does not carry over
    // to it.
    guiSystemDisplay::ResetFirstRefusal();
    auto pDisplay = std::make_unique<guiSystemDisplay>(QString(), nullptr, host, port, 0);
    pDisplay->show();
    return pDisplay;
}

guiStatusConfig *GuiTestEnvironment::Tab(guiSystemDisplay *pDisplay, const QString &serial)
{
    return pDisplay ? pDisplay->FindStatusTab(serial) : nullptr;
}

QString GuiTestEnvironment::Text(QTableWidget *pTable, int iRow, int iColumn)
{
    const QTableWidgetItem *pItem = pTable ? pTable->item(iRow, iColumn) : nullptr;
    return pItem ? pItem->text() : QString();
}

QColor GuiTestEnvironment::Color(QTableWidget *pTable, int iRow, int iColumn)
{
    // The cell must be a guiColorTableItem, because static_cast does not check the item's type.
    const auto *pItem
        = pTable ? static_cast<const guiColorTableItem *>(pTable->item(iRow, iColumn)) : nullptr;
    return pItem ? pItem->GetBackgroundColor() : QColor();
}

QString GuiTestEnvironment::DriveState(guiSystemDisplay *pDisplay, const QString &serial, int iSlot)
{
    guiStatusConfig *pTab = Tab(pDisplay, serial);
    // Drive slots start at column 2 of row 0, so slot 0 reads column 2 and slot 3 reads column 5.
    return pTab ? Text(pTab->GetStatusTable(), 0, iSlot + 2) : QString();
}

guiBoxConfigWindow *GuiTestEnvironment::OpenBoxWindow(guiSystemDisplay &display,
    guiScriptedPrompter &prompter, const QString &serial, const QString &password)
{
    guiStatusConfig *pTab = display.FindStatusTab(serial);
    if (!pTab)
        return nullptr;
    // Making the tab current picks the box, because ConfigureBox is given no serial.
    display.GetTabWidget()->setCurrentWidget(pTab);
    // The password is queued before ConfigureBox because its prompt comes during that call.
    if (!password.isEmpty())
        prompter.AnswerText(password);
    display.ConfigureBox();
    // Waits up to 20000 ms for the window to exist and be visible.
    if (!QTest::qWaitFor(
            [pTab] { return pTab->GetBoxWindow() && pTab->GetBoxWindow()->isVisible(); }, 20000))
        return nullptr;
    return pTab->GetBoxWindow();
}
