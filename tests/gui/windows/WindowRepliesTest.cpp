// The secondary windows' senders and reply handlers against a stand-in
// daemon: replies in awkward orders, replaced systems, mail outcomes.

#include "FakeDaemon.h"
#include "GuiTestEnvironment.h"
#include "WindowsTestSupport.h"
#include "guiScriptedPrompter.h"
#include "guiTestFirmware.h"

#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxEmailStatusCmd.h"
#include "OxEvent.h"
#include "OxEventLogCmd.h"
#include "OxMicrocodeCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxPasswordInfoCmd.h"
#include "OxSystem.h"
#include "OxTestEmailCmd.h"
#include "guiEmailSetup.h"
#include "guiEventLog.h"
#include "guiMicrocodeConfig.h"
#include "guiPolicy.h"
#include "guiSystemDisplay.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

#include <memory>

using namespace WindowsTestSupport;

namespace {

// The wait for a reply from the FakeDaemon is 10 seconds.
constexpr int SHORT_WAIT = 10000;

// One box per serial: the box id is its index, and bank 0 gets the version at the same index, so
// versions needs at least as many entries as serials.
OxSystem *MakeSystem(const QStringList &serials, const QStringList &versions)
{
    auto *pSystem = new OxSystem;
    pSystem->SetName(QStringLiteral("fake"));
    for (int i = 0; i < serials.size(); ++i) {
        auto *pBox = new OxBox;
        pBox->SetId(i);
        pBox->SetSerialNumber(serials.at(i));
        pBox->SetMicrocodeVersion0(versions.at(i));
        pSystem->AddBox(pBox);
    }
    return pSystem;
}

int Count(const guiScriptedPrompter &prompter, const QString &text)
{
    int n = 0;
    for (const guiScriptedPrompter::Prompt &prompt : prompter.prompts)
        n += prompt.text == text ? 1 : 0;
    return n;
}

// Replies are handled without a modal box.
bool ShownAsNotice(const guiScriptedPrompter &prompter, const QString &text)
{
    for (const guiScriptedPrompter::Prompt &prompt : prompter.prompts)
        if (prompt.text == text)
            return prompt.kind == guiScriptedPrompter::NoticeKind;
    return false;
}

} // namespace

// init gives each slot a fresh prompter, FakeDaemon and display. It answers the display's first
// configuration request with BOX1 and BOX2 at 2.10 and BOX3 at 1.0.
class WindowRepliesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<guiScriptedPrompter> pPrompter;
    std::unique_ptr<FakeDaemon> pFake;
    std::unique_ptr<guiSystemDisplay> pDisplay;

    // Sends a reply and waits until the busy count falls below its value before the send, which
    // proves the display took it as the answer to a pending request. Messages that answer nothing
    // go through pFake->Send directly instead.
    bool Send(OxObject *pObject)
    {
        const int before = pDisplay->GetBusyCount();
        return pFake->Send(pObject)
            && QTest::qWaitFor([&] { return pDisplay->GetBusyCount() < before; }, SHORT_WAIT);
    }
    // Sends an unrequested configuration and waits for the display's update count to grow.
    bool Broadcast(OxSystem *pSystem)
    {
        OxConfigCmd update;
        update.SetObject(pSystem, true);
        const unsigned before = pDisplay->GetConfigUpdateCount();
        return pFake->Send(&update)
            && QTest::qWaitFor(
                [&] { return pDisplay->GetConfigUpdateCount() > before; }, SHORT_WAIT);
    }
    // The gate asks once; the stand-in accepts the password.
    bool PassGate(void (guiSystemDisplay::*pAction)(), const QString &request, int iRequests)
    {
        if (!pDisplay->IsPasswordVerified()) {
            pPrompter->AnswerText(QStringLiteral("ketch"));
            (pDisplay.get()->*pAction)();
            OxPasswordInfoCmd accepted;
            // A default OxPasswordInfoCmd is the reply that lets the display pass the gate.
            if (!pFake->WaitForReceived(QStringLiteral("OxPasswordInfoCmd"), 1) || !Send(&accepted))
                return false;
        } else {
            (pDisplay.get()->*pAction)();
        }
        return pFake->WaitForReceived(request, iRequests);
    }

private Q_SLOTS:
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    void init()
    {
        pPrompter = std::make_unique<guiScriptedPrompter>();
        pFake = std::make_unique<FakeDaemon>();
        pDisplay = GuiTestEnvironment::OpenManager(pFake->Port());
        QVERIFY(pFake->WaitForClient());
        // The display asks for the configuration on connecting; the reply below answers that first
        // request.
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxConfigCmd"), 1));
        OxConfigCmd reply;
        reply.SetObject(MakeSystem({ "BOX1", "BOX2", "BOX3" }, { "2.10", "2.10", "1.0" }), true);
        QVERIFY(Send(&reply));
    }

    void cleanup()
    {
        QVERIFY2(pPrompter->unexpected.isEmpty(), qPrintable(pPrompter->UnexpectedTexts()));
        pDisplay.reset();
        pFake.reset();
        pPrompter.reset();
    }

    void FirmwareWindowSurvivesReplacedSystemsAndAsksOncePerVersion()
    {
        QVERIFY(PassGate(&guiSystemDisplay::SelectMicrocode, "OxMicrocodeCmd", 1));
        auto *pWindow = TopLevel<guiMicrocodeConfig>("Microcode Window");
        QVERIFY(pWindow && pWindow->isVisible());
        // A broadcast replaces the system, then a reply drops it altogether.
        QVERIFY(Broadcast(MakeSystem({ "BOX1", "BOX2", "BOX3" }, { "2.10", "2.10", "1.0" })));
        OxConfigCmd empty;
        QVERIFY(pFake->Send(&empty));
        QTRY_VERIFY_WITH_TIMEOUT(!pDisplay->GetInstalledSystem(), SHORT_WAIT);
        QTreeWidget *pList = pWindow->findChild<QTreeWidget *>("Firmware List");
        // The window keeps its three box rows even though the display no longer has a system.
        QCOMPARE(pList->topLevelItem(0)->childCount(), 3);
        for (int i = 0; i < 3; ++i)
            pList->topLevelItem(0)->child(i)->setSelected(true);

        QTemporaryDir dir;
        const QString file = dir.filePath("fw.bin");
        // For a 2.9 image, BOX1 and BOX2 at 2.10 are newer, so they need the question, which is
        // asked once; BOX3 at 1.0 is older than 2.9 and needs none.
        QVERIFY(guiTestFirmware::WriteFile(file, guiTestFirmware::MakeImage(0x2, 0x9)));
        pPrompter->AnswerFile(file, guiScriptedPrompter::OpenFileKind);
        pWindow->findChild<QPushButton *>("Browse")->click();
        pPrompter->AnswerYes(); // 2.9 over 2.10, asked once for two boxes; 1.0 is older
        pWindow->findChild<QPushButton *>("Install")->click();
        // Two microcode commands: the version read from PassGate, then the install.
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxMicrocodeCmd"), 2));
        QCOMPARE(Count(*pPrompter,
                     "Selected Firmware version is not newer than current "
                     "version,\n  Continue to install?"),
            1);

        // A second install while the first is under way is refused.
        pWindow->Download();
        QVERIFY(pPrompter->LastText().startsWith("Firmware is currently being installed."));

        // The reply comes while no system is installed: reported, nothing else.
        OxMicrocodeCmd done;
        done.SetObject(MakeSystem({ "BOX1" }, { "2.9" }), true);
        QVERIFY(pFake->Send(&done));
        QTRY_COMPARE_WITH_TIMEOUT(
            Count(*pPrompter, "The firmware was successfully downloaded."), 1, SHORT_WAIT);
        // The second configuration request is the refresh the window sends after the install
        // reply.
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxConfigCmd"), 2)); // the refresh
        QVERIFY(ShownAsNotice(*pPrompter, "The firmware was successfully downloaded."));
    }

    void AVersionReplyOutsideAnInstallOnlyUpdatesTheVersions()
    {
        QVERIFY(PassGate(&guiSystemDisplay::SelectMicrocode, "OxMicrocodeCmd", 1));
        OxMicrocodeCmd versions;
        // BOX2 is updated to 4.0; GONE matches no box and must be ignored.
        versions.SetObject(MakeSystem({ "BOX2", "GONE" }, { "4.0", "9.9" }), true);
        QVERIFY(Send(&versions));
        QCOMPARE(
            pDisplay->GetInstalledSystem()->FindBoxBySerialNumber("BOX2")->GetMicrocodeVersion0(),
            QStringLiteral("4.0"));
        auto *pWindow = TopLevel<guiMicrocodeConfig>("Microcode Window");
        // Child 1 is BOX2's row, and column 2 holds its version.
        QCOMPARE(
            pWindow->findChild<QTreeWidget *>("Firmware List")->topLevelItem(0)->child(1)->text(2),
            QStringLiteral("4.0"));
        QVERIFY(pPrompter->prompts.size() == 1); // the password only
    }

    void PolicySuccessOnlyForTheSaveReply()
    {
        QVERIFY(PassGate(&guiSystemDisplay::SpecifyPolicy, "OxNotifyPolicyCmd", 1));
        auto *pPolicy = TopLevel<guiPolicy>("Policy Window");
        QVERIFY(pPolicy);
        // Accepting before the first read is answered makes the window read again, so a second
        // policy command arrives.
        pPolicy->Accept(); // before the read is answered: read again first
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxNotifyPolicyCmd"), 2));
        const QString saved
            = QStringLiteral("The Rebuild Policy information was successfully saved.");
        OxNotifyPolicyCmd read;
        read.SetRebuildPolicy(OxCommand::REBUILD_IF_NEEDED);
        QVERIFY(Send(&read)); // fills the window
        // The second reply equals the first, so the window sees no change and sends its store as a
        // third command.
        QVERIFY(pFake->Send(&read)); // unchanged: the store follows
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxNotifyPolicyCmd"), 3));
        QCOMPARE(Count(*pPrompter, saved), 0);
        OxNotifyPolicyCmd save;
        save.SetInstall(true);
        QVERIFY(Send(&save));
        QCOMPARE(Count(*pPrompter, saved), 1);
        // The repeated reply changes no busy count, so the fixed 300 ms wait gives it time to be
        // handled before the count is checked again.
        QVERIFY(pFake->Send(&save)); // a repeated answer is no second save
        QTest::qWait(300);
        QCOMPARE(Count(*pPrompter, saved), 1);
        QVERIFY(ShownAsNotice(*pPrompter, saved));
    }

    void EventLogReplies()
    {
        pDisplay->ShowEventLog();
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxEventLogCmd"), 1));
        auto *pLog = TopLevel<guiEventLog>("Event Log Window");
        // 100 rows before any reply; the empty reply clears the table to zero rows.
        QCOMPARE(pLog->Table()->rowCount(), 100);
        OxEventLogCmd none; // the daemon's answer when it has no events
        QVERIFY(Send(&none));
        QCOMPARE(pLog->Table()->rowCount(), 0);
        pLog->findChild<QPushButton *>("Refresh")->click();
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxEventLogCmd"), 2));
        OxEventLogCmd one;
        auto *pEvent = new OxEvent;
        pEvent->SetMessage("single");
        one.SetObject(pEvent, true);
        QVERIFY(Send(&one));
        QCOMPARE(pLog->Table()->rowCount(), 1);
        // Column 4 holds the event's message.
        QCOMPARE(pLog->Table()->item(0, 4)->text(), QStringLiteral("single"));
    }

    void MailOutcomesAreNoticesAndTheTestWordingOnlyWhenAsked()
    {
        QVERIFY(PassGate(&guiSystemDisplay::SetupEmailPolicy, "OxEmailNotifyCmd", 1));
        auto *pDialog = pDisplay->findChild<guiEmailSetup *>("Setup-Email Dialog");
        OxEmailNotifyCmd settings;
        settings.SetSMTPServer("smtp.example");
        settings.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_BOX_ADDED, "added", 1));
        QVERIFY(Send(&settings));
        QCOMPARE(pDialog->EventsTable()->rowCount(), 1);
        // Prompts from here on are the mail outcomes, and the loop at the end requires each of
        // them to be a notice.
        const int gate = int(pPrompter->prompts.size());

        // A test the daemon refuses sends no mail: the next outcome is not it.
        pDialog->findChild<QPushButton *>("Test Email")->click();
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxTestEmailCmd"), 1));
        OxTestEmailCmd refused;
        refused.SetExecInfo("Invalid 'From' address or 'To' address.  Unable to test email.");
        {
            // OxTestEmailCmd has no result setter: send the reply as text.
            QString text;
            QTextStream stream(&text);
            refused.WriteXml(stream);
            stream.flush();
            // The result field is edited in the written XML, and the text is sent raw with a
            // trailing newline.
            text.replace(QStringLiteral("eResult='0'"), QStringLiteral("eResult='4'"));
            QVERIFY(pFake->SendRaw(text.toUtf8() + "\n"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(pPrompter->Saw("Unable to test email."), SHORT_WAIT);
        OxEmailStatusCmd other;
        other.SetSMTPServer("smtp.example");
        // After the refused test, this status is reported as a mail sent anyway, not as the test's
        // outcome.
        QVERIFY(pFake->Send(&other));
        QTRY_VERIFY_WITH_TIMEOUT(
            pPrompter->Saw("An email was sent using smtp.example"), SHORT_WAIT);

        // An asked test: its outcome names the server the daemon used.
        pDialog->findChild<QLineEdit *>("SMTP Server")->clear();
        pDialog->findChild<QPushButton *>("Test Email")->click();
        QVERIFY(pFake->WaitForReceived(QStringLiteral("OxTestEmailCmd"), 2));
        OxTestEmailCmd accepted;
        QVERIFY(Send(&accepted));
        OxEmailStatusCmd ours;
        ours.SetSMTPServer("mx.example");
        QVERIFY(pFake->Send(&ours));
        QTRY_VERIFY_WITH_TIMEOUT(
            pPrompter->Saw("Test Email was sent using mx.example"), SHORT_WAIT);
        QCOMPARE(
            pDialog->findChild<QLineEdit *>("SMTP Server")->text(), QStringLiteral("mx.example"));

        // A failed status shows its exec info text ("no route") as a notice.
        OxEmailStatusCmd failed;
        failed.SetResult(OxCommand::RESULT_FAILURE);
        failed.SetSMTPServer("mx.example");
        failed.SetExecInfo("no route");
        QVERIFY(pFake->Send(&failed));
        QTRY_VERIFY_WITH_TIMEOUT(pPrompter->Saw("no route"), SHORT_WAIT);
        for (int i = gate; i < pPrompter->prompts.size(); ++i)
            QCOMPARE(pPrompter->prompts.at(i).kind, guiScriptedPrompter::NoticeKind);
    }
};

// The class is declared in this .cpp, so the moc output is included at the end.
QTEST_MAIN(WindowRepliesTest)
#include "WindowRepliesTest.moc"
