// The box editor against the real daemon on emulated boxes: opening, basic
// mode commit while another editor holds edits, files, copying another box,
// a pulled drive, chip memory access, and the daemon going away mid-install.

#include "DaemonFixture.h"
#include "DialogAnswers.h"
#include "EditorBoxes.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiBoxConfigWindow.h"
#include "guiConfig.h"
#include "guiDriveDisplay.h"
#include "guiListOfBoxes.h"
#include "guiPeekPokeDialog.h"
#include "guiScriptedPrompter.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {
constexpr int DAEMON_MS = 20000;
// The daemon pauses 12 s after an install before the boxes come back.
constexpr int INSTALL_MS = 45000;

// Returns the box as the display last received it from the daemon, or nullptr when there is no
// installed system or the serial is unknown.
const OxBox *Installed(const guiSystemDisplay &display, const QString &serial)
{
    OxSystem *pSystem = display.GetInstalledSystem();
    return pSystem ? pSystem->FindBoxBySerialNumber(serial) : nullptr;
}

// Grabs the "drive" bar of slot iSlot and reads the pixel three columns in from the right edge; iY
// is clamped to the last row, so for a bar 10 pixels high, iY = 12 reads row 9.
QColor DrivePixel(guiBoxConfigWindow *pWindow, int iSlot, int iY)
{
    guiDriveDisplay *pColumn = pWindow->GetConfig()->GetDriveDisplay(unsigned(iSlot));
    QWidget *pBar = pColumn->findChild<QWidget *>(QStringLiteral("drive"));
    const QImage image = pBar->grab().toImage();
    return image.pixelColor(image.width() - 3, std::min(iY, image.height() - 1));
}
} // namespace

class BoxEditorEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Settings shared by both tests; each test starts its own daemon, prompter and display.
    void initTestCase()
    {
        GuiTestEnvironment::Prepare();
        ProductInfo::SetAllowAdvancedConfig(true);
        guiConfig::SetReconfigureTimeLimit(INSTALL_MS);
    }

    void EditCommitAndRecover()
    {
        guiScriptedPrompter prompter;
        DaemonFixture fixture;
        QVERIFY(fixture.CreateBox(0, {"--drives", "2", "--layout", "jbod", "--box-serial", "BOXA"}));
        QVERIFY(fixture.CreateBox(1, {"--drives", "2", "--layout", "jbod", "--box-serial", "BOXB"}));
        // A third box with three drives and no volumes; it receives the BIG install later, and its
        // slot count makes the file that BOXA refuses.
        QVERIFY(fixture.CreateBox(2, {"--drives", "3", "--layout", "none", "--box-serial", "BOXC"}));
        QVERIFY(fixture.Start());
        guiSystemDisplay display(QString(), nullptr, QStringLiteral("127.0.0.1"), fixture.Port(), 0);
        display.show();
        QTRY_VERIFY_WITH_TIMEOUT(display.GetTabWidget()->count() == 3, DAEMON_MS);

        // Opening asks the password and shows the box's caption; installed
        // partitions are solid.
        guiBoxConfigWindow *pA = GuiTestEnvironment::OpenBoxWindow(
            display, prompter, QStringLiteral("BOXA"), QStringLiteral("ketch"));
        QVERIFY(pA);
        QCOMPARE(prompter.prompts.first().caption, QStringLiteral(" Password"));
        QCOMPARE(pA->windowTitle(), QStringLiteral(" ID #BOXA -- Configuration"));
        guiConfig *pEditorA = pA->GetConfig();
        // The editor counts 5 drives although the box was created with 2.
        QCOMPARE(pEditorA->GetNumDrives(), 5u); // the daemon reports every slot
        const int boxA = pEditorA->GetBox()->GetId();
        // Row 3 of slot 0 is drawn solid in volume 0's colour while the volume is installed.
        QCOMPARE(DrivePixel(pA, 0, 3), guiSystemDisplay::GetVolumeColor(boxA, 0));
        QVERIFY(Screenshot::Save(pA, QStringLiteral("e2e-box-window-basic")));

        // Basic mode: SAFE over the two drives, asked first, drawn hatched.
        prompter.AnswerYes();
        pEditorA->findChild<QRadioButton *>(QStringLiteral("Adv Safe"))->click();
        QVERIFY(prompter.Saw(QStringLiteral("previous volumes being deleted")));
        QCOMPARE(VolumeModes(pEditorA->GetBox()), QStringList({"SAFE"}));
        bool bHatched = false;
        // Rows 2 to 11 are scanned; one pixel off the solid colour is taken as the hatching used
        // for volumes that are not yet installed.
        for (int y = 2; y < 12 && !bHatched; ++y)
            bHatched = DrivePixel(pA, 0, y) != guiSystemDisplay::GetVolumeColor(boxA, 0);
        QVERIFY(bHatched);

        // Saved as it stands, then read into the other two-drive box: its
        // disks differ, so the policy asks.
        QTemporaryDir files;
        const QString path = files.filePath(QStringLiteral("safe.xml"));
        prompter.AnswerFile(path, guiScriptedPrompter::SaveFileKind);
        // Writes A's layout, which has not been applied, so the file carries edits that exist only
        // in memory.
        pEditorA->SaveToFile();
        guiBoxConfigWindow *pB
            = GuiTestEnvironment::OpenBoxWindow(display, prompter, QStringLiteral("BOXB"));
        QVERIFY(pB);
        guiConfig *pEditorB = pB->GetConfig();
        prompter.AnswerFile(path, guiScriptedPrompter::OpenFileKind);
        // Queued for the question raised because BOXB's disk serial numbers differ from those in
        // the file.
        prompter.AnswerYes(); // the serial numbers differ
        pEditorB->ReadFromFile();
        QVERIFY(prompter.Saw(QStringLiteral("do not match")));
        QVERIFY(prompter.LastText().contains(QStringLiteral("has been sucessfully read in")));
        QCOMPARE(VolumeModes(pEditorB->GetBox()), QStringList({"SAFE"}));

        // Commit box B while box A's editor holds undownloaded edits.
        pEditorB->findChild<QPushButton *>(QStringLiteral("Apply"))->click();
        QVERIFY(pEditorB->IsTransitionalState());
        QTRY_VERIFY_WITH_TIMEOUT(!pEditorB->IsTransitionalState(), INSTALL_MS);
        // The installed system updates separately from the editor, so its view of BOXB is waited
        // on as well.
        QTRY_COMPARE_WITH_TIMEOUT(VolumeModes(Installed(display, QStringLiteral("BOXB"))),
                                  QStringList({"SAFE"}), DAEMON_MS);
        QCOMPARE(VolumeModes(pEditorB->GetBox()), QStringList({"SAFE"}));
        QVERIFY(!pEditorB->IsModified());
        const int boxB = pEditorB->GetBox()->GetId();
        QCOMPARE(DrivePixel(pB, 1, 3), guiSystemDisplay::GetVolumeColor(boxB, 0));
        QVERIFY(display.FindStatusTab(QStringLiteral("BOXB"))
                    ->GetVolumesTable()
                    ->findItems(QStringLiteral("SAFE"), Qt::MatchContains)
                    .size()
                > 0);
        // Installing on B leaves A's pending SAFE edit untouched.
        QVERIFY(pEditorA->IsModified());
        QCOMPARE(VolumeModes(pEditorA->GetBox()), QStringList({"SAFE"}));

        // Advanced: delete all, then restore what the box holds.
        prompter.AnswerYes();
        pB->DeleteAllVolumes();
        QCOMPARE(VolumeModes(pEditorB->GetBox()), QStringList());
        QVERIFY(Screenshot::Save(pB, QStringLiteral("e2e-box-window-advanced")));
        prompter.AnswerYes();
        pB->RestoreInstalledConfig();
        QCOMPARE(VolumeModes(pEditorB->GetBox()), QStringList({"SAFE"}));
        // With the installed layout restored there is nothing to apply, and Cancel is relabelled
        // Close.
        QVERIFY(!pEditorB->findChild<QPushButton *>(QStringLiteral("Apply"))->isEnabled());
        QCOMPARE(pEditorB->findChild<QPushButton *>(QStringLiteral("Cancel"))->text(),
                 QStringLiteral("Close"));

        // A file from a box of three slots is refused by the policy.
        guiBoxConfigWindow *pC
            = GuiTestEnvironment::OpenBoxWindow(display, prompter, QStringLiteral("BOXC"));
        QVERIFY(pC);
        // A separate system and a guiConfig with no window, built with three 100-sized drives,
        // used only to write a file from a box of three slots.
        auto pOtherSystem = MakeEditorSystem();
        OxBox *pThreeSlots = MakeEditorBox(pOtherSystem.get(), {100, 100, 100});
        guiConfig threeSlots(nullptr, pThreeSlots, nullptr);
        const QString three = files.filePath(QStringLiteral("three.xml"));
        prompter.AnswerFile(three, guiScriptedPrompter::SaveFileKind);
        threeSlots.SaveToFile();
        // Queued for the warning that reading a file may lose A's pending edits; the file answer
        // follows it.
        prompter.AnswerYes(); // reading may lose A's changes
        prompter.AnswerFile(three, guiScriptedPrompter::OpenFileKind);
        pEditorA->ReadFromFile();
        QVERIFY(prompter.LastText().startsWith(
            QStringLiteral("Cannot copy a configuration that does not have the")));
        QCOMPARE(VolumeModes(pEditorA->GetBox()), QStringList({"SAFE"}));

        // Copy Other Config: the other boxes, last first; B's layout copied.
        QStringList listed;
        // Records each box label in order, saves a picture, then selects the first child of BOXB's
        // row and accepts.
        prompter.AnswerDialog([&listed](QDialog *pDialog) {
            auto *pList = static_cast<guiListOfBoxes *>(pDialog);
            QTreeWidget *pView = pList->GetListView();
            for (int i = 0; i < pView->topLevelItemCount(); ++i)
                listed << pView->topLevelItem(i)->text(0);
            Screenshot::Save(pDialog, QStringLiteral("e2e-list-of-boxes"));
            for (int i = 0; i < pView->topLevelItemCount(); ++i) {
                if (pView->topLevelItem(i)->text(0).endsWith(QStringLiteral("#BOXB")))
                    pView->setCurrentItem(pView->topLevelItem(i)->child(0));
            }
            return int(QDialog::Accepted);
        });
        prompter.AnswerYes(); // B's disks are not A's
        pA->CopyOtherConfiguration();
        const QString product = ProductInfo::GetProductName();
        // The list leaves out A itself and shows C before B.
        QCOMPARE(listed, QStringList({product + " #BOXC", product + " #BOXB"}));
        QVERIFY(pEditorA->IsAdvancedMode());
        QCOMPARE(VolumeModes(pEditorA->GetBox()), QStringList({"SAFE"}));
        QVERIFY(pEditorA->IsModified());

        // Chip memory, from the Advanced Config menu: 16 bytes of the data
        // area written, the first typed into its cell, checked with oxboxsim,
        // and read back.
        QAction *pPeekPokeAction = pA->findChild<QAction *>(QStringLiteral("Peek/Poke"));
        QVERIFY(pPeekPokeAction);
        auto *pAdvancedMenu = qobject_cast<QMenu *>(pPeekPokeAction->parent());
        QVERIFY(pAdvancedMenu);
        QCOMPARE(pAdvancedMenu->menuAction()->text(), QStringLiteral("Advanced Config"));
        QVERIFY(pAdvancedMenu->actions().contains(pPeekPokeAction));
        QVERIFY(pAdvancedMenu->isEnabled());
        pPeekPokeAction->trigger();
        guiPeekPokeDialog *pPeekPoke = pA->GetPeekPokeDialog();
        QVERIFY(pPeekPoke && pPeekPoke->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(pPeekPoke));
        // Mode 1 appears in the confirmation text below as Data Mode.
        pPeekPoke->SetAddressMode(1);
        pPeekPoke->SetAddress(0x800);
        pPeekPoke->SetLength(16);
        for (int i = 1; i < 16; ++i)
            pPeekPoke->GetTable()->item(i / 8, i % 8)->setText(QString::number(0xa0 + i, 16));
        QTableWidget *pBytes = pPeekPoke->GetTable();
        pBytes->setCurrentCell(0, 0);
        // Typing '0' opens the cell editor holding "0", and the keys that follow make it "0xa0".
        QTest::keyClick(pBytes, '0');
        auto *pCellEditor = pBytes->viewport()->findChild<QLineEdit *>();
        QVERIFY(pCellEditor);
        QTest::keyClicks(pCellEditor, QStringLiteral("xa0"));
        QTest::keyClick(pCellEditor, Qt::Key_Return);
        QTRY_COMPARE(pBytes->item(0, 0)->text(), QStringLiteral("0xa0"));
        prompter.AnswerYes();
        pPeekPoke->WriteData();
        QVERIFY(prompter.Saw(QStringLiteral(
            "Do you really want to write 16 bytes at address 0x800 at address mode = Data Mode?")));
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("The data was successfully written to the device.")),
            DAEMON_MS);
        QString peeked;
        // 2048 is 0x800, the address written above.
        QVERIFY(fixture.Sim(QStringLiteral("peek"), 0, {"8", "2048", "16"}, &peeked));
        // The chip keeps 16-bit words in the opposite byte order.
        QVERIFY2(peeked.contains(QStringLiteral(
                     "a1 a0 a3 a2 a5 a4 a7 a6 a9 a8 ab aa ad ac af ae")),
                 qPrintable(peeked));
        // Resets the dialog before the read-back.
        pA->PeekPokeBox(); // reset
        pPeekPoke->SetAddressMode(1);
        // 0x808 is 8 bytes past the start, so the four bytes read are 0xa8 to 0xab, and column 4
        // stays empty because the length is 4.
        pPeekPoke->SetAddress(0x808);
        pPeekPoke->SetLength(4);
        pPeekPoke->ReadData();
        QTRY_COMPARE_WITH_TIMEOUT(pPeekPoke->GetTable()->item(0, 0)->text(),
                                  QStringLiteral("0xa8"), DAEMON_MS);
        QCOMPARE(pPeekPoke->GetTable()->item(0, 3)->text(), QStringLiteral("0xab"));
        QCOMPARE(pPeekPoke->GetTable()->item(0, 4)->text(), QString());
        QVERIFY(Screenshot::Save(pPeekPoke, QStringLiteral("e2e-peek-poke")));

        // A drive pulled under edits on it: warned, and the box as it is.
        QVERIFY(fixture.Sim(QStringLiteral("pull"), 0, {"1"}));
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("Because drive #1 was unplugged, the configuration had to "
                                        "be restored.")),
            DAEMON_MS);
        QVERIFY(!pEditorA->IsModified());
        // After the restore the editor shows the box as it is installed, with one JBOD volume per
        // drive.
        QCOMPARE(VolumeModes(pEditorA->GetBox()), QStringList({"JBOD", "JBOD"}));
        QVERIFY(Screenshot::Save(pA, QStringLiteral("e2e-box-window-unplugged")));

        // The daemon dies during an install, once the chip has restarted
        // with the new layout: nothing is claimed, the edits stay in the
        // window, and the box's next snapshot shows them installed.
        pC->GetConfig()->findChild<QRadioButton *>(QStringLiteral("Adv Big"))->click();
        QCOMPARE(VolumeModes(pC->GetConfig()->GetBox()), QStringList({"BIG"}));
        // CommitConfig starts the same install as clicking Apply.
        pC->GetConfig()->CommitConfig();
        QVERIFY(pC->GetConfig()->IsTransitionalState());
        QString chip;
        // Polls the emulator until box 2 reports one restart, so the new layout is on the chip
        // before the daemon is killed.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.Sim(QStringLiteral("list"), 2, {}, &chip)
                                     && chip.contains(QStringLiteral("1 restarts")),
                                 DAEMON_MS);
        QVERIFY(fixture.Kill());
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("Whether it was installed is not known")), DAEMON_MS);
        QVERIFY(prompter.Saw(QStringLiteral("being installed on box #BOXC")));
        QVERIFY(!prompter.Saw(QStringLiteral("Your changes are back")));
        QVERIFY(pC->GetConfig()->IsOutcomeUnknown());
        QVERIFY(pC->GetConfig()->IsModified());
        QCOMPARE(VolumeModes(pC->GetConfig()->GetBox()), QStringList({ "BIG" }));
        QVERIFY(Screenshot::Save(pC, QStringLiteral("e2e-box-window-install-unknown")));

        QVERIFY(fixture.Start());
        // Every queued answer has been used, so none can leak into the reconnect.
        QCOMPARE(prompter.UnansweredCount(), 0);
        prompter.AnswerDialog(DialogAnswers::ConnectTo(QStringLiteral("127.0.0.1"), fixture.Port()));
        display.ChangeConnection(); // the other box windows go with their tabs
        QTRY_VERIFY_WITH_TIMEOUT(display.IsConnected() && display.GetTabWidget()->count() == 3,
                                 DAEMON_MS);
        // Checked without waiting, because the tab count above already requires the new snapshot.
        QCOMPARE(VolumeModes(Installed(display, QStringLiteral("BOXC"))), QStringList({"BIG"}));
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("The new configuration of box #BOXC was installed.")),
            DAEMON_MS);
        // The status tab keeps the same window object, the one holding the edits.
        QCOMPARE(display.FindStatusTab(QStringLiteral("BOXC"))->GetBoxWindow(), pC);
        QCOMPARE(VolumeModes(pC->GetConfig()->GetBox()), QStringList({ "BIG" }));
        QVERIFY(!pC->GetConfig()->IsModified());
        QVERIFY(!pC->GetConfig()->IsOutcomeUnknown());
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    // The daemon dies before it reads the install: the chip keeps its
    // layout. The edits stay in the window meanwhile, Apply says the manager
    // is not connected, and once connected again they are offered again.
    void ConnectionLostBeforeTheInstallKeepsTheEdits()
    {
        guiScriptedPrompter prompter;
        DaemonFixture fixture;
        QVERIFY(
            fixture.CreateBox(0, { "--drives", "2", "--layout", "jbod", "--box-serial", "BOXC" }));
        QVERIFY(
            fixture.CreateBox(1, { "--drives", "2", "--layout", "jbod", "--box-serial", "BOXD" }));
        QVERIFY(fixture.Start());
        guiSystemDisplay display(
            QString(), nullptr, QStringLiteral("127.0.0.1"), fixture.Port(), 0);
        display.show();
        QTabWidget *pTabs = display.GetTabWidget();
        QTRY_VERIFY_WITH_TIMEOUT(pTabs->count() == 2, DAEMON_MS);
        guiBoxConfigWindow *pWindow = GuiTestEnvironment::OpenBoxWindow(
            display, prompter, QStringLiteral("BOXD"), QStringLiteral("ketch"));
        QVERIFY(pWindow);
        guiConfig *pEditor = pWindow->GetConfig();
        auto *pApply = pEditor->findChild<QPushButton *>(QStringLiteral("Apply"));
        prompter.AnswerYes(); // the installed volumes go
        pEditor->findChild<QRadioButton *>(QStringLiteral("Adv Big"))->click();
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({ "BIG" }));

        // Freezing the daemon before Apply means the install request is never read; the Kill then
        // lands while the editor waits.
        QVERIFY(fixture.Freeze());
        pApply->click();
        QVERIFY(pEditor->IsTransitionalState());
        QVERIFY(fixture.Kill());
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("Whether it was installed is not known")), DAEMON_MS);
        // The lost connection ends the transitional state, and Apply is enabled again for a retry.
        QVERIFY(!pEditor->IsTransitionalState());
        QVERIFY(pEditor->IsModified());
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({ "BIG" }));
        QVERIFY(pApply->isEnabled());
        // The display still reports a modified configuration, held in this window.
        QVERIFY(display.CheckForModifiedConfiguration());
        QVERIFY(Screenshot::Save(pWindow, QStringLiteral("e2e-box-window-connection-lost")));

        // Without a connection Apply only shows a message and starts no install.
        pApply->click();
        QCOMPARE(prompter.LastText(),
            QStringLiteral("The GUI is not connected to a server, so unable to download"));
        QVERIFY(!pEditor->IsTransitionalState());

        // A new connection asks nothing about these edits and keeps them.
        QVERIFY(fixture.Start());
        prompter.AnswerDialog(
            DialogAnswers::ConnectTo(QStringLiteral("127.0.0.1"), fixture.Port()));
        display.ChangeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("The new configuration of box #BOXD was not installed.")),
            DAEMON_MS);
        QCOMPARE(display.FindStatusTab(QStringLiteral("BOXD"))->GetBoxWindow(), pWindow);
        // The tab kept for the edits takes its place among the boxes again.
        QTRY_COMPARE(pTabs->count(), 2);
        QCOMPARE(pTabs->tabText(0), QStringLiteral("S/N #BOXC"));
        QCOMPARE(pTabs->tabText(1), QStringLiteral("S/N #BOXD"));
        // The chip kept its old layout, since the frozen daemon never read the install.
        QCOMPARE(VolumeModes(Installed(display, QStringLiteral("BOXD"))),
            QStringList({ "JBOD", "JBOD" }));
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({ "BIG" }));
        QVERIFY(pEditor->IsModified());
        QVERIFY(pApply->isEnabled());

        // Apply on the new connection asks its password first, then installs.
        prompter.AnswerText(QStringLiteral("ketch"));
        pApply->click();
        QTRY_VERIFY_WITH_TIMEOUT(display.IsPasswordVerified(), DAEMON_MS);
        QTRY_VERIFY(pWindow->isVisible());
        pApply->click();
        QVERIFY(pEditor->IsTransitionalState());
        QTRY_COMPARE_WITH_TIMEOUT(VolumeModes(Installed(display, QStringLiteral("BOXD"))),
            QStringList({ "BIG" }), INSTALL_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!pEditor->IsTransitionalState(), DAEMON_MS);
        QVERIFY(!pEditor->IsModified());
        // The install must not be reported as the work of another manager.
        QVERIFY(!prompter.Saw(QStringLiteral("was reconfigured by another manager")));
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }
};

QTEST_MAIN(BoxEditorEndToEndTest)
#include "BoxEditorEndToEndTest.moc"
