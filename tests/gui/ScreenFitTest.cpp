// The box window and the e-mail dialog on a small screen, against the real
// daemon: ctest runs this on 1024 x 768 and on 1920 x 1080 at scale factor 2
// (960 x 540 for the windows). Every button is in sight, what does not fit
// scrolls inside, and the drives show whole where the screen allows.

#include "DaemonFixture.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiScriptedPrompter.h"

#include "ProductInfo.h"
#include "guiBoxConfigWindow.h"
#include "guiConfig.h"
#include "guiEmailSetup.h"
#include "guiSystemDisplay.h"

#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

// Timeout in milliseconds for the daemon's first answers and the e-mail dialog's rows; the plain
// QTRY_ checks below use QtTest's default of five seconds.
constexpr int WAIT = 20000;
// Serial of the one emulated box; OpenBoxWindow and the daemon both find the box by it.
const QString BOX = QStringLiteral("BOXFIT01");

QRect Available(const QWidget *pWindow)
{
    // availableGeometry leaves out task bars and docks, so every check is made against the part of
    // the screen a window may really use.
    return pWindow->screen()->availableGeometry();
}

// What is wrong with the window's place or its buttons; empty when nothing.
QString OffScreen(const QWidget *pWindow, const QStringList &buttons)
{
    // frameGeometry includes the title bar and borders, so a window whose title bar sits above the
    // top edge fails here even when its client area fits; the checks run in order and the first
    // problem found is the one reported.
    if (!Available(pWindow).contains(pWindow->frameGeometry()))
        return QStringLiteral("window %1,%2 %3x%4 outside the screen")
            .arg(pWindow->x())
            .arg(pWindow->y())
            .arg(pWindow->width())
            .arg(pWindow->height());
    for (const QString &name : buttons) {
        // findChild searches all descendants by object name, so a button nested inside a scroll
        // area or layout is still found.
        const auto *pButton = pWindow->findChild<QPushButton *>(name);
        if (!pButton || !pButton->isVisible())
            return name + QStringLiteral(" missing");
        // Neither outside the window nor cut by a scrolled area.
        if (pButton->visibleRegion() != QRegion(pButton->rect()))
            return name + QStringLiteral(" not wholly in sight");
        // The button's rectangle in screen coordinates: its top-left corner mapped through every
        // parent, with its own size.
        const QRect global(pButton->mapToGlobal(QPoint(0, 0)), pButton->size());
        if (!Available(pWindow).contains(global))
            return name + QStringLiteral(" outside the screen");
    }
    // An empty string means every check passed; callers compare against QString() inside
    // QTRY_COMPARE so the layout has time to settle.
    return QString();
}

QString ScreenName(const QWidget *pWindow)
{
    // Uses the available size, not the full screen, so each ctest run names its pictures apart; an
    // area of 960 by 540 gives "960x540".
    const QSize size = Available(pWindow).size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

class ScreenFitTest : public QObject
{
    Q_OBJECT

    DaemonFixture daemon;
    // Made before the display and reset after it, so every prompt the display raises finds a
    // prompter to answer it.
    std::unique_ptr<guiScriptedPrompter> pPrompter;
    std::unique_ptr<guiSystemDisplay> pDisplay;

private Q_SLOTS:
    void initTestCase()
    {
        GuiTestEnvironment::Prepare();
        ProductInfo::SetAllowAdvancedConfig(true);
        // Five drives of 2000G, mirrored, with slot 4 as hot spare and one disk serial per drive,
        // so advanced mode has five drive columns to lay out.
        QVERIFY(daemon.CreateBox(0,
            { "--drives", "5", "--capacity", "2000G", "--layout", "mirror", "--hot-spare", "4",
                "--box-serial", BOX,
                "--serial",
                "WD-WCAV12345670,WD-WCAV12345671,WD-WCAV12345672,WD-WCAV12345673,"
                "WD-WCAV12345674" }));
        QVERIFY(daemon.Start());
        pPrompter = std::make_unique<guiScriptedPrompter>();
        pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        // The tab count reaches 1 only once the snapshot of the single box has arrived, and the
        // window sizes depend on that.
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 1, WAIT);
    }

    void cleanupTestCase()
    {
        // Prompts that had no scripted answer collect in unexpected; this check runs before the
        // display is destroyed, so the failure can list their texts.
        QVERIFY2(pPrompter->unexpected.isEmpty(), qPrintable(pPrompter->UnexpectedTexts()));
        pDisplay.reset();
        pPrompter.reset();
    }

    void BoxWindowFitsInEveryMode()
    {
        guiBoxConfigWindow *pWindow = GuiTestEnvironment::OpenBoxWindow(
            *pDisplay, *pPrompter, BOX, QStringLiteral("ketch"));
        QVERIFY(pWindow);
        guiConfig *pEditor = pWindow->GetConfig();
        // The first QScrollArea in the editor; its horizontal bar stays hidden only while the
        // contents fit the width.
        QScrollBar *pSideways = pEditor->findChild<QScrollArea *>()->horizontalScrollBar();
        const QStringList buttons = { "mode button", "Apply", "Cancel" };
        QTRY_COMPARE(OffScreen(pWindow, buttons), QString());
        QTRY_VERIFY(!pSideways->isVisible());
        QVERIFY(Screenshot::Save(pWindow, "fit-box-window-basic-" + ScreenName(pWindow)));

        // Switches from basic to advanced mode, which adds the drive columns and the volume list.
        pEditor->ChangeConfigStyle();
        QVERIFY(pEditor->IsAdvancedMode());
        QTRY_COMPARE(OffScreen(pWindow, buttons), QString());
        // Five drive columns with their controls fit beside the volume list.
        QTRY_VERIFY(!pSideways->isVisible());
        QVERIFY(Screenshot::Save(pWindow, "fit-box-window-advanced-" + ScreenName(pWindow)));

        // Editing a new volume shows "Update Volume" where Apply was; the edit is cancelled so the
        // switch back to basic starts with nothing pending.
        pEditor->CreateNewVolume();
        QVERIFY(pEditor->IsEditing());
        QTRY_COMPARE(OffScreen(pWindow, { "mode button", "Update Volume", "Cancel" }), QString());
        pEditor->CancelEditVolume();

        pEditor->ChangeConfigStyle();
        QVERIFY(!pEditor->IsAdvancedMode());
        QTRY_COMPARE(OffScreen(pWindow, buttons), QString());
        pWindow->Close();
    }

    void EmailDialogFits()
    {
        pDisplay->SetupEmailPolicy();
        guiEmailSetup *pDialog = nullptr;
        // The dialog is created later by SetupEmailPolicy, so the pointer is looked up again on
        // every try; its rows must be loaded before the layout is measured.
        QTRY_VERIFY_WITH_TIMEOUT(
            (pDialog = pDisplay->findChild<guiEmailSetup *>("Setup-Email Dialog"))
                && pDialog->EventsTable()->rowCount() > 0,
            WAIT);
        QTRY_COMPARE(OffScreen(pDialog, { "Test Email", "Accept", "Cancel" }), QString());
        QVERIFY(Screenshot::Save(pDialog, "fit-email-dialog-" + ScreenName(pDialog)));
        // Cancel closes the dialog without sending any settings to the daemon.
        pDialog->findChild<QPushButton *>("Cancel")->click();
    }
};

QTEST_MAIN(ScreenFitTest)
#include "ScreenFitTest.moc"
