// One manager walked through every window in a row against one daemon on
// two emulated boxes, as an administrator would, with a picture of each.

#include "../support/FakeSmtpServer.h"
#include "DaemonFixture.h"
#include "DialogAnswers.h"
#include "EditorBoxes.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiScriptedPrompter.h"
#include "windows/WindowsTestSupport.h"

#include "OxSystem.h"
#include "guiAbout.h"
#include "guiBoxConfigWindow.h"
#include "guiConfig.h"
#include "guiEmailSetup.h"
#include "guiEventLog.h"
#include "guiMicrocodeConfig.h"
#include "guiPolicy.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace WindowsTestSupport;

namespace {

// Two-drive box, configured as SAFE in ConfiguresSafeOnTheTwoDriveBox.
const QString BOX0 = QStringLiteral("BOX00001");
// Three-drive mirrored box; its hot spare in slot 2 is pulled in EventLogShowsRowsAndRefreshes.
const QString BOX1 = QStringLiteral("BOX00002");
const QString PASSWORD = QStringLiteral("ketch");
// Set in ChangedPasswordOpensTheGateAfterReconnecting and used for the new connection that
// follows.
const QString NEW_PASSWORD = QStringLiteral("newsecret");
// The daemon pauses 12 s after an install before the boxes come back.
constexpr int INSTALL_WAIT = 45000;
// A notice mail may go out alongside the test mail on a loaded machine.
constexpr int MAIL_WAIT = 40000;

bool Shows(QTableWidget *pTable, const QString &text)
{
    // A null table gives false rather than a crash, so this can be called inside QTRY while a tab
    // may not exist yet; MatchContains lets "SAFE" match a cell that holds more text.
    return pTable && !pTable->findItems(text, Qt::MatchContains).isEmpty();
}

} // namespace

class WalkThroughTest : public QObject
{
    Q_OBJECT

    DaemonFixture daemon;
    // The slots share this prompter, display and daemon and build on one another, so they rely on
    // QtTest running private slots in the order they are declared.
    std::unique_ptr<guiScriptedPrompter> pPrompter;
    std::unique_ptr<guiSystemDisplay> pDisplay;
    // Holds safe.xml and is removed with its contents when the test object goes.
    QTemporaryDir files;

    // Looks through every prompt the scripted prompter has shown, not only the last one.
    bool Saw(const QString &text) const { return pPrompter->Saw(text); }

private Q_SLOTS:
    void initTestCase()
    {
        GuiTestEnvironment::Prepare();
        // Raised so the editor does not give up on an install during the daemon's 12 s pause after
        // it.
        guiConfig::SetReconfigureTimeLimit(INSTALL_WAIT);
        QVERIFY(daemon.CreateBox(0,
            { "--drives", "2", "--layout", "jbod", "--box-serial", BOX0, "--temperature", "33" }));
        QVERIFY(daemon.CreateBox(1,
            { "--drives", "3", "--layout", "mirror", "--hot-spare", "2", "--box-serial", BOX1 }));
        QVERIFY(daemon.Start());
        // The display is opened in the first test rather than here, so connecting is itself
        // checked as a step.
        pPrompter = std::make_unique<guiScriptedPrompter>();
    }

    void cleanupTestCase()
    {
        QVERIFY2(pPrompter->unexpected.isEmpty(), qPrintable(pPrompter->UnexpectedTexts()));
        pDisplay.reset();
        pPrompter.reset();
    }

    void ConnectsAndShowsEveryBoxInItsTab()
    {
        pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        // A fixed size keeps the screenshots comparable from run to run.
        pDisplay->resize(900, 520);
        QTabWidget *pTabs = pDisplay->GetTabWidget();
        QTRY_COMPARE_WITH_TIMEOUT(pTabs->count(), 2, WAIT);
        // A busy count of 0 means no request to the daemon is still outstanding, so the tables are
        // complete before they are read.
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetBusyCount(), 0, WAIT);
        for (const QString &serial : { BOX0, BOX1 }) {
            guiStatusConfig *pTab = GuiTestEnvironment::Tab(pDisplay.get(), serial);
            QVERIFY(pTab);
            pTabs->setCurrentWidget(pTab);
            QCOMPARE(GuiTestEnvironment::DriveState(pDisplay.get(), serial, 0),
                QStringLiteral("Normal"));
            QVERIFY(pTab->GetVolumesTable()->rowCount() > 0);
            QVERIFY(Screenshot::Save(pDisplay.get(), QStringLiteral("walk-01-main-") + serial));
        }
        // The mirror with its hot spare on BOX1 is listed in the volumes table as SAFE.
        QVERIFY(Shows(GuiTestEnvironment::Tab(pDisplay.get(), BOX1)->GetVolumesTable(),
            QStringLiteral("SAFE")));
    }

    void ConfiguresSafeOnTheTwoDriveBox()
    {
        guiBoxConfigWindow *pWindow
            = GuiTestEnvironment::OpenBoxWindow(*pDisplay, *pPrompter, BOX0, PASSWORD);
        QVERIFY(pWindow);
        // The caption starts with a space; the password prompt comes from OpenBoxWindow.
        QCOMPARE(pPrompter->prompts.last().caption, QStringLiteral(" Password"));
        guiConfig *pEditor = pWindow->GetConfig();
        // A two-drive JBOD layout shows as one JBOD volume per drive.
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({ "JBOD", "JBOD" }));
        QVERIFY(Screenshot::Save(pWindow, QStringLiteral("walk-02-box-window")));

        // Answers are queued before the click because the confirmation is raised while the click
        // is still being handled.
        pPrompter->AnswerYes(); // the old volumes go
        pEditor->findChild<QRadioButton *>(QStringLiteral("Adv Safe"))->click();
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({ "SAFE" }));
        QVERIFY(Screenshot::Save(pWindow, QStringLiteral("walk-03-box-window-safe")));
        pEditor->findChild<QPushButton *>(QStringLiteral("Apply"))->click();
        // Apply enters the transitional state at once; the wait that follows covers the daemon's
        // pause after the install.
        QVERIFY(pEditor->IsTransitionalState());
        QTRY_VERIFY_WITH_TIMEOUT(!pEditor->IsTransitionalState(), INSTALL_WAIT);
        QVERIFY(!pEditor->IsModified());
        guiStatusConfig *pTab = GuiTestEnvironment::Tab(pDisplay.get(), BOX0);
        QTRY_VERIFY_WITH_TIMEOUT(
            pTab && Shows(pTab->GetVolumesTable(), QStringLiteral("SAFE")), WAIT);
        pDisplay->GetTabWidget()->setCurrentWidget(pTab);
        QVERIFY(Screenshot::Save(pDisplay.get(), QStringLiteral("walk-04-main-safe")));

        // Saved to a file and read back: the same layout, nothing to send.
        const QString path = files.filePath(QStringLiteral("safe.xml"));
        // The prompter answers the save dialog with this path; the kind keeps a save answer from
        // being used for an open dialog.
        pPrompter->AnswerFile(path, guiScriptedPrompter::SaveFileKind);
        pEditor->SaveToFile();
        QVERIFY(QFile::exists(path));
        pPrompter->AnswerFile(path, guiScriptedPrompter::OpenFileKind);
        pEditor->ReadFromFile();
        // The expected text is matched exactly as the program words it.
        QVERIFY2(pPrompter->LastText().contains(QStringLiteral("has been sucessfully read in")),
            qPrintable(pPrompter->LastText()));
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({ "SAFE" }));
        pWindow->close();
    }

    void PolicySetToManual()
    {
        // Verified at Configure Box: no second password question.
        const int asked = int(pPrompter->prompts.size());
        pDisplay->SpecifyPolicy();
        QTRY_VERIFY_WITH_TIMEOUT(TopLevel<guiPolicy>("Policy Window"), WAIT);
        guiPolicy *pPolicy = TopLevel<guiPolicy>("Policy Window");
        QCOMPARE(int(pPrompter->prompts.size()), asked);
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetBusyCount(), 0, WAIT);
        QVERIFY(Screenshot::Save(pPolicy, QStringLiteral("walk-05-policy")));
        Radio(pPolicy, "Manual Rebuild")->click();
        pPolicy->findChild<QPushButton *>("Accept")->click();
        // Accept hides the window at once, before the daemon confirms the save.
        QVERIFY(pPolicy->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(
            Saw(QStringLiteral("The Rebuild Policy information was successfully saved.")), WAIT);
        QVERIFY(daemon.Sim("env", 0, { "--temperature", "41" }));
        // The policy shown by the display comes from the daemon, so this confirms the saved value
        // reached it.
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetRebuildPolicy(), OxCommand::REBUILD_MANUAL, WAIT);
    }

    void EventLogShowsRowsAndRefreshes()
    {
        pDisplay->ShowEventLog();
        auto *pLog = TopLevel<guiEventLog>("Event Log Window");
        QVERIFY(pLog);
        QTableWidget *pTable = pLog->Table();
        QTRY_VERIFY_WITH_TIMEOUT(pTable->rowCount() > 0, WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetBusyCount(), 0, WAIT);
        // The row count before the pull; Refresh has to add at least one row beyond it.
        const int before = pTable->rowCount();
        // The hot spare pulled: logged by the daemon, read by Refresh.
        QVERIFY(daemon.Sim("pull", 1, { "2" }));
        // Waiting until the display shows the drive as unplugged means the daemon has already
        // logged the pull when Refresh is clicked.
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX1, 2),
            QStringLiteral("Unplugged"), WAIT);
        pLog->findChild<QPushButton *>("Refresh")->click();
        QTRY_VERIFY_WITH_TIMEOUT(pTable->rowCount() > before, WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetBusyCount(), 0, WAIT);
        // Row 0, column 4 of the refreshed log must hold text.
        QVERIFY(!pTable->item(0, 4)->text().isEmpty());
        QVERIFY(Screenshot::Save(pLog, QStringLiteral("walk-06-event-log")));
        pLog->findChild<QPushButton *>("Close")->click();
        QVERIFY(pLog->isHidden());
    }

    void FirmwareListsEachBox()
    {
        pDisplay->SelectMicrocode();
        // The window is created asynchronously, so the lookup is repeated until it exists and then
        // done once more to keep the pointer.
        QTRY_VERIFY_WITH_TIMEOUT(TopLevel<guiMicrocodeConfig>("Microcode Window"), WAIT);
        auto *pWindow = TopLevel<guiMicrocodeConfig>("Microcode Window");
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetBusyCount(), 0, WAIT);
        QTreeWidget *pList = pWindow->findChild<QTreeWidget *>("Firmware List");
        // One top-level row for the system with one child per box; the children come in slot
        // order, BOX0 then BOX1, and column 2 of each must not be empty.
        QTRY_VERIFY_WITH_TIMEOUT(
            pList->topLevelItemCount() == 1 && pList->topLevelItem(0)->childCount() == 2, WAIT);
        QTreeWidgetItem *pSystemRow = pList->topLevelItem(0);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(pSystemRow->child(i)->text(0).endsWith(i == 0 ? BOX0 : BOX1));
            QVERIFY(!pSystemRow->child(i)->text(2).isEmpty());
        }
        QVERIFY(Screenshot::Save(pWindow, QStringLiteral("walk-07-firmware")));
        pWindow->findChild<QPushButton *>("Close")->click();
        QTRY_VERIFY(!pWindow->isVisible());
    }

    void EmailSetupSendsATestMail()
    {
        // Lives only for this test, so the test mail has to arrive before the function returns.
        FakeSmtpServer smtp;
        pDisplay->SetupEmailPolicy();
        QTRY_VERIFY_WITH_TIMEOUT(pDisplay->findChild<guiEmailSetup *>("Setup-Email Dialog"), WAIT);
        auto *pDialog = pDisplay->findChild<guiEmailSetup *>("Setup-Email Dialog");
        QTRY_VERIFY_WITH_TIMEOUT(pDialog->EventsTable()->rowCount() > 0, WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetBusyCount(), 0, WAIT);
        // Sends the daemon's mail to the local fake server on whatever port it took.
        pDialog->findChild<QLineEdit *>("SMTP Server")->setText("127.0.0.1");
        pDialog->findChild<QLineEdit *>("SMTP Port")->setText(QString::number(smtp.Port()));
        pDialog->findChild<QLineEdit *>("From")->setText("daemon@example.com");
        pDialog->findChild<QLineEdit *>("To")->setText("admin@example.com");
        QVERIFY(Screenshot::Save(pDialog, QStringLiteral("walk-08-email")));
        pDialog->findChild<QPushButton *>("Accept")->click();
        QVERIFY(pDialog->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetBusyCount(), 0, WAIT);

        // Opening the dialog again shows the same object, now holding the settings accepted above.
        pDisplay->SetupEmailPolicy();
        QVERIFY(pDialog->isVisible());
        QCOMPARE(
            pDialog->findChild<QLineEdit *>("SMTP Server")->text(), QStringLiteral("127.0.0.1"));
        pDialog->findChild<QPushButton *>("Test Email")->click();
        // A notice of the pulled spare may be mailed at the same time.
        QTRY_VERIFY_WITH_TIMEOUT(
            smtp.UnstuffedData().contains("This is a test message"), MAIL_WAIT);
        // The prompter is also expected to show a message naming the recipient.
        QTRY_VERIFY_WITH_TIMEOUT(Saw(QStringLiteral("admin@example.com")), WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetBusyCount(), 0, WAIT);
        pDialog->findChild<QPushButton *>("Cancel")->click();
    }

    void ChangedPasswordOpensTheGateAfterReconnecting()
    {
        // Types the new password twice into the password dialog and saves its picture under this
        // name.
        pPrompter->AnswerDialog(DialogAnswers::TypeNewPassword(
            NEW_PASSWORD, NEW_PASSWORD, QStringLiteral("walk-09-new-password")));
        pDisplay->ChangePassword();
        QTRY_VERIFY_WITH_TIMEOUT(
            Saw(QStringLiteral("The password was successfully changed.")), WAIT);

        // A new connection forgets the verification; the new password opens
        // the gate. The layout read from the file counts as an edit: asked first.
        pPrompter->AnswerYes();
        pPrompter->AnswerDialog(DialogAnswers::ConnectTo(
            QStringLiteral("127.0.0.1"), daemon.Port(), QStringLiteral("walk-10-connect")));
        pDisplay->ChangeConnection();
        // Checked without waiting, because ChangeConnection raises its warning before it returns.
        QVERIFY(Saw(QStringLiteral("Establishing a new connection will destroy all")));
        QVERIFY(!pDisplay->IsPasswordVerified());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 2, WAIT);
        // Once the connection is new the password has to be asked again; this answer is used by
        // the prompt that SpecifyPolicy raises.
        pPrompter->AnswerText(NEW_PASSWORD);
        pDisplay->SpecifyPolicy();
        QTRY_VERIFY_WITH_TIMEOUT(pDisplay->IsPasswordVerified(), WAIT);
        QTRY_VERIFY_WITH_TIMEOUT(TopLevel<guiPolicy>("Policy Window")
                && TopLevel<guiPolicy>("Policy Window")->isVisible(),
            WAIT);
        guiPolicy *pPolicy = TopLevel<guiPolicy>("Policy Window");
        // The Manual setting saved earlier is read back from the daemon over the new connection.
        QTRY_VERIFY_WITH_TIMEOUT(Radio(pPolicy, "Manual Rebuild")->isChecked(), WAIT);
        pPolicy->findChild<QPushButton *>("Cancel")->click();
    }

    void AboutDialog()
    {
        pDisplay->DisplayAbout();
        QList<guiAbout *> dialogs = pDisplay->findChildren<guiAbout *>();
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(Screenshot::Save(dialogs.first(), QStringLiteral("walk-11-about")));
        // The QPointer becomes null when the dialog is deleted, so the check after Close shows it
        // was destroyed and not merely hidden.
        QPointer<guiAbout> pAbout = dialogs.first();
        pAbout->findChild<QPushButton *>(QStringLiteral("Close"))->click();
        QTRY_VERIFY(pAbout.isNull());
    }
};

QTEST_MAIN(WalkThroughTest)
#include "WalkThroughTest.moc"
