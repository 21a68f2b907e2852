// The editor while its download is pending, against a stand-in daemon: an
// install answered without a system keeps everything and the time limit
// gives the edits back; a refused install gives them back at once; a
// snapshot reconfigured elsewhere never replaces edits silently; a lost
// connection keeps the edits until a snapshot says what the box holds.

#include "EditorBoxes.h"
#include "FakeDaemon.h"
#include "GuiTestEnvironment.h"
#include "guiBoxConfigWindow.h"
#include "guiConfig.h"
#include "guiScriptedPrompter.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxPasswordInfoCmd.h"
#include "OxPolicy.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>

namespace {
constexpr int WAIT = 20000;

// A configuration command as the daemon writes it, with the result given.
QByteArray ConfigReply(OxSystem *pSystem, unsigned uiResult, const QString &info)
{
    OxConfigCmd reply;
    if (pSystem)
        reply.SetObject(pSystem->Clone(), true);
    reply.SetExecInfo(info);
    QString text;
    QTextStream stream(&text);
    reply.WriteXml(stream);
    stream.flush();
    text.replace(QStringLiteral("eResult='0'"), QStringLiteral("eResult='%1'").arg(uiResult));
    return text.toLatin1() + "\n";
}
} // namespace

class EditorWaitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        GuiTestEnvironment::Prepare();
        ProductInfo::SetAllowAdvancedConfig(true);
    }

    void PendingDownloadEndsWellInEveryCase()
    {
        guiScriptedPrompter prompter;
        FakeDaemon fake;
        auto pDisplay = GuiTestEnvironment::OpenManager(fake.Port());
        QVERIFY(fake.WaitForClient() && fake.WaitForReceived(QStringLiteral("OxConfigCmd"), 1));
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100}, QStringLiteral("FAKE1"));
        pBox->SetStatusChanged();
        QVERIFY(fake.SendRaw(ConfigReply(pSystem.get(), 0, QString())));
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 1, WAIT);
        guiStatusConfig *pTab = pDisplay->FindStatusTab(QStringLiteral("FAKE1"));
        prompter.AnswerText(QStringLiteral("ketch"));
        pDisplay->ConfigureBox();
        QVERIFY(fake.WaitForReceived(QStringLiteral("OxPasswordInfoCmd"), 1));
        OxPasswordInfoCmd accepted;
        QVERIFY(fake.Send(&accepted));
        QTRY_VERIFY_WITH_TIMEOUT(pTab->GetBoxWindow(), WAIT);
        guiBoxConfigWindow *pWindow = pTab->GetBoxWindow();
        guiConfig *pEditor = pWindow->GetConfig();
        pEditor->findChild<QRadioButton *>(QStringLiteral("Adv Safe"))->click();
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({"SAFE"}));

        // Installed, but no snapshot comes: the time limit gives it back.
        guiConfig::SetReconfigureTimeLimit(500);
        pEditor->CommitConfig();
        QVERIFY(pEditor->IsTransitionalState());
        QVERIFY(fake.WaitForReceived(QStringLiteral("OxConfigCmd"), 2));
        QVERIFY(fake.SendRaw(ConfigReply(nullptr, 0, QStringLiteral("System snapshot obtained."))));
        QTest::qWait(100);
        QCOMPARE(pDisplay->GetTabWidget()->count(), 1);
        QVERIFY(pEditor->IsTransitionalState());
        QTRY_VERIFY_WITH_TIMEOUT(!pEditor->IsTransitionalState(), WAIT);
        QVERIFY(pEditor->IsModified());
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({"SAFE"}));
        QVERIFY(prompter.Saw(QStringLiteral("did not report its new configuration in time")));

        // Refused: back at once, and said.
        guiConfig::SetReconfigureTimeLimit(60000);
        pEditor->CommitConfig();
        QVERIFY(pEditor->IsTransitionalState());
        QVERIFY(fake.WaitForReceived(QStringLiteral("OxConfigCmd"), 3));
        QVERIFY(fake.SendRaw(ConfigReply(
            nullptr, 2, QStringLiteral("Restricted operation - no password supplied."))));
        QTRY_VERIFY_WITH_TIMEOUT(!pEditor->IsTransitionalState(), WAIT);
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({"SAFE"}));
        QVERIFY(prompter.Saw(QStringLiteral("The new configuration was not installed.")));

        // Reconfigured by someone else while the edits are here: kept, said.
        std::unique_ptr<OxSystem> pElsewhere(pSystem->Clone());
        OxBox *pOther = pElsewhere->GetBoxAt(0);
        OxPolicy policy;
        QString error;
        QVERIFY(policy.ApplyMode(pOther, OxPolicy::MODE_BIG, error));
        CommitEditorBox(pOther);
        pOther->SetStatusChanged();
        pOther->SetReconfigured();
        QVERIFY(fake.SendRaw(ConfigReply(pElsewhere.get(), 0, QString())));
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(QStringLiteral("was reconfigured by another manager")),
                                 WAIT);
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({"SAFE"}));
        QVERIFY(pEditor->IsModified());
        // Restore shows what the box now holds.
        prompter.AnswerYes();
        pWindow->RestoreInstalledConfig();
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({"BIG"}));
        QVERIFY(!pEditor->IsModified());

        // The connection goes during an install: the chip may hold either
        // layout, so the edits come back into the editor and wait, through
        // the time limit, for a snapshot of the box to say which.
        guiConfig::SetReconfigureTimeLimit(300);
        prompter.AnswerYes(); // the installed volumes go
        pEditor->findChild<QRadioButton *>(QStringLiteral("Adv Safe"))->click();
        std::unique_ptr<OxBox> pSent(pEditor->GetBox()->Clone());
        CommitEditorBox(pSent.get());
        pEditor->CommitConfig();
        QVERIFY(fake.WaitForReceived(QStringLiteral("OxConfigCmd"), 4));
        fake.CloseClient();
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("Whether it was installed is not known")), WAIT);
        const int iPrompts = int(prompter.prompts.size());
        QTest::qWait(1000);
        QCOMPARE(int(prompter.prompts.size()), iPrompts);
        QVERIFY(!pEditor->IsTransitionalState());
        QVERIFY(pEditor->IsOutcomeUnknown());
        QVERIFY(pEditor->IsModified());
        QVERIFY(pDisplay->CheckForModifiedConfiguration());
        pWindow->DownloadFailed(); // another install's failure is not this one's
        QVERIFY(pEditor->IsOutcomeUnknown());
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({ "SAFE" }));

        // Edited further meanwhile, then a snapshot shows what was sent:
        // installed, and the later edits stay.
        pEditor->findChild<QRadioButton *>(QStringLiteral("Adv Big"))->click();
        pWindow->DecideOutcome(pSent.get());
        QVERIFY(!pEditor->IsOutcomeUnknown());
        QCOMPARE(VolumeModes(pEditor->GetBox()), QStringList({"BIG"}));
        QVERIFY(pEditor->IsModified());
        QVERIFY(prompter.LastText().contains(QStringLiteral("Your later changes have been kept")));
        guiConfig::SetReconfigureTimeLimit(90000);
    }
};

QTEST_MAIN(EditorWaitTest)
#include "EditorWaitTest.moc"
