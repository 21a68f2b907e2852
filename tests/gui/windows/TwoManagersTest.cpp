// Two managers on one real daemon changing the rebuild policy and the mail
// server one after the other: a window reads the daemon's values again before
// it stores, and asks before it overwrites what the other manager stored.

#include "DaemonFixture.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "WindowsTestSupport.h"
#include "guiScriptedPrompter.h"

#include "OxClientConnex.h"
#include "OxEmailNotifyCmd.h"
#include "OxPasswordInfoCmd.h"
#include "guiEmailSetup.h"
#include "guiPolicy.h"
#include "guiSystemDisplay.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace WindowsTestSupport;

namespace {

// Count matches these by prefix, because each question goes on with the value the daemon holds
// now.
const QString SAVED = QStringLiteral("The Rebuild Policy information was successfully saved.");
const QString POLICY_CHANGED
    = QStringLiteral("Another manager has changed the rebuild policy since this window");
const QString EMAIL_CHANGED
    = QStringLiteral("Another manager has changed the e-mail settings since this window");

// The daemon's e-mail settings, read on a connection of the test's own;
// empty ones when they could not be read.
OxEmailNotifyCmd ReadEmailSettings(quint16 port)
{
    // A connection of the test's own, apart from both managers, so reading the settings changes
    // neither display. Any connect, password or read that fails or times out returns a default
    // OxEmailNotifyCmd, so the comparisons fail instead of crashing.
    OxClientConnex connex;
    bool bConnected = false;
    std::unique_ptr<OxCommand> pReply;
    QObject::connect(&connex, &OxClientConnex::ConnectionEstablished, [&] { bConnected = true; });
    // Each object received is taken into a unique_ptr, so non-commands are deleted; a command
    // replaces any earlier reply in pReply.
    QObject::connect(&connex, &OxClientConnex::SentenceReady, [&](OxObject *pObject) {
        std::unique_ptr<OxObject> pOwned(pObject);
        if (pObject->IsCommand())
            pReply.reset(static_cast<OxCommand *>(pOwned.release()));
    });
    connex.Connect(QStringLiteral("127.0.0.1"), port);
    if (!QTest::qWaitFor([&] { return bConnected; }, WAIT))
        return {};
    OxPasswordInfoCmd check;
    check.SetPassword(QStringLiteral("ketch"));
    // The password reply is not checked for its type: any command ends this wait, and pReply is
    // then cleared so the next wait needs a new reply.
    if (!check.Send(&connex) || !QTest::qWaitFor([&] { return bool(pReply); }, WAIT))
        return {};
    pReply.reset();
    OxEmailNotifyCmd read;
    // The type check rejects a reply of another kind that arrives first; only a matching reply is
    // copied out.
    if (!read.Send(&connex) || !QTest::qWaitFor([&] { return bool(pReply); }, WAIT)
        || pReply->GetType() != read.GetType())
        return {};
    return *static_cast<OxEmailNotifyCmd *>(pReply.get());
}

// Each manager has its own policy window; the test shows one at a time.
guiPolicy *VisiblePolicyWindow()
{
    // Returns the first visible one among all top-level windows named "Policy Window", or null
    // when none is shown.
    for (guiPolicy *pWindow : TopLevels<guiPolicy>(QStringLiteral("Policy Window")))
        if (pWindow->isVisible())
            return pWindow;
    return nullptr;
}

QLineEdit *Field(guiEmailSetup *pDialog, const char *name)
{
    return pDialog->findChild<QLineEdit *>(name);
}

} // namespace

// Two managers on one daemon share a single prompter, so every prompt from either one is counted
// and checked against the same script.
class TwoManagersTest : public QObject
{
    Q_OBJECT

    DaemonFixture daemon;
    std::unique_ptr<guiScriptedPrompter> pPrompter;
    std::unique_ptr<guiSystemDisplay> pFirst;
    std::unique_ptr<guiSystemDisplay> pSecond;

    // Unlike the exact count in PolicyEventLogWindowTest, this one matches by prefix, for the
    // questions whose tails vary.
    int Count(const QString &text) const
    {
        int n = 0;
        for (const guiScriptedPrompter::Prompt &prompt : pPrompter->prompts)
            n += prompt.text.startsWith(text) ? 1 : 0;
        return n;
    }

    // The policy the daemon holds, as a configuration reply carries it.
    OxCommand::RebuildPolicy DaemonPolicy(guiSystemDisplay *pDisplay)
    {
        // Waits for a new configuration after Refresh, so the policy returned is the daemon's
        // current one. On a timeout it returns -1 cast to the enum, which matches no policy.
        const unsigned before = pDisplay->GetConfigUpdateCount();
        pDisplay->Refresh();
        if (!QTest::qWaitFor([&] { return pDisplay->GetConfigUpdateCount() > before; }, WAIT))
            return OxCommand::RebuildPolicy(-1);
        return pDisplay->GetRebuildPolicy();
    }

    // Opens the display's policy window, the password answered; it is shown
    // once it holds the daemon's values.
    guiPolicy *OpenPolicy(guiSystemDisplay *pDisplay)
    {
        // Every policy window is hidden first, so the one that becomes visible is the one this
        // display opens.
        for (guiPolicy *pWindow : TopLevels<guiPolicy>(QStringLiteral("Policy Window")))
            pWindow->hide();
        // The password is queued only while the display has not been verified, so no answer waits
        // for a prompt that never comes.
        if (!pDisplay->IsPasswordVerified())
            pPrompter->AnswerText(QStringLiteral("ketch"));
        pDisplay->SpecifyPolicy();
        // Both waits must pass: the window is shown, and the busy count reaches zero once the
        // daemon's values are in it.
        if (!QTest::qWaitFor([&] { return VisiblePolicyWindow(); }, WAIT)
            || !QTest::qWaitFor([&] { return pDisplay->GetBusyCount() == 0; }, WAIT))
            return nullptr;
        return VisiblePolicyWindow();
    }

    guiEmailSetup *OpenEmail(guiSystemDisplay *pDisplay)
    {
        if (!pDisplay->IsPasswordVerified())
            pPrompter->AnswerText(QStringLiteral("ketch"));
        pDisplay->SetupEmailPolicy();
        guiEmailSetup *pDialog = nullptr;
        // The dialog is ready once its events table has rows and the display has no request
        // pending.
        if (!QTest::qWaitFor(
                [&] {
                    pDialog = pDisplay->findChild<guiEmailSetup *>("Setup-Email Dialog");
                    return pDialog && pDialog->EventsTable()->rowCount() > 0
                        && pDisplay->GetBusyCount() == 0;
                },
                WAIT))
            return nullptr;
        return pDialog;
    }

private Q_SLOTS:
    void initTestCase()
    {
        GuiTestEnvironment::Prepare();
        QVERIFY(daemon.CreateBox(
            0, { "--drives", "2", "--layout", "mirror", "--box-serial", "BOX00001" }));
        QVERIFY(daemon.Start());
        // Immediate is set before both managers connect, so both first show the same value.
        QVERIFY(daemon.SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE));
        pPrompter = std::make_unique<guiScriptedPrompter>();
        pFirst = GuiTestEnvironment::OpenManager(daemon.Port());
        pSecond = GuiTestEnvironment::OpenManager(daemon.Port());
        QTRY_COMPARE_WITH_TIMEOUT(pFirst->GetTabWidget()->count(), 1, WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(pSecond->GetTabWidget()->count(), 1, WAIT);
    }

    void cleanupTestCase()
    {
        QVERIFY2(pPrompter->unexpected.isEmpty(), qPrintable(pPrompter->UnexpectedTexts()));
        pFirst.reset();
        pSecond.reset();
        pPrompter.reset();
    }

    void PolicyChangedByAnotherManagerIsShownAndAskedAbout()
    {
        // The second manager's window shows what the daemon held then.
        guiPolicy *pLate = OpenPolicy(pSecond.get());
        QVERIFY(pLate);
        QVERIFY(Radio(pLate, "Immediate Rebuild")->isChecked());
        pLate->hide();

        // The first manager stores Manual: nothing had changed, nothing asked.
        guiPolicy *pEarly = OpenPolicy(pFirst.get());
        // Each manager opens its own policy window, so the two pointers must differ.
        QVERIFY(pEarly && pEarly != pLate);
        Radio(pEarly, "Manual Rebuild")->click();
        pEarly->findChild<QPushButton *>("Accept")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Count(SAVED), 1, WAIT);
        // The first store raises no question, because the daemon's policy had not changed since
        // pEarly read it.
        QCOMPARE(Count(POLICY_CHANGED), 0);
        QCOMPARE(DaemonPolicy(pFirst.get()), OxCommand::REBUILD_MANUAL);

        // The second one still shows Automatic: its Accept shows the
        // daemon's Manual and asks; No stores nothing.
        pSecond->SpecifyPolicy();
        QVERIFY(Radio(pLate, "Automatic Rebuild")->isChecked());
        // The hook saves a screenshot while the question is open; it is cleared after so later
        // prompts take none.
        pPrompter->onPrompt = [&](const guiScriptedPrompter::Prompt &prompt) {
            if (prompt.text.startsWith(POLICY_CHANGED))
                Screenshot::Save(pLate, QStringLiteral("policy-window-overwrite-question"));
        };
        // No is queued before Accept, so the window gets it when it asks.
        pPrompter->AnswerNo();
        pLate->findChild<QPushButton *>("Accept")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Count(POLICY_CHANGED), 1, WAIT);
        pPrompter->onPrompt = nullptr;
        // A copy is taken, so later prompts cannot change the question checked below.
        const guiScriptedPrompter::Prompt question = pPrompter->prompts.last();
        QCOMPARE(question.kind, guiScriptedPrompter::AskKind);
        QCOMPARE(question.caption, QStringLiteral("Tovrim"));
        QCOMPARE(question.buttons, QStringList({ "Yes", "No" }));
        QVERIFY2(question.text.contains(QStringLiteral("The server now holds: Manual Rebuild")),
            qPrintable(question.text));
        QVERIFY(pLate->isVisible());
        // After No, the window stays open, filled with the daemon's Manual, and nothing new is
        // stored.
        QVERIFY(Radio(pLate, "Manual Rebuild")->isChecked());
        QTRY_COMPARE(pSecond->GetBusyCount(), 0);
        QCOMPARE(Count(SAVED), 1);
        QCOMPARE(DaemonPolicy(pFirst.get()), OxCommand::REBUILD_MANUAL);

        // Filled with what the daemon holds now, it stores without asking;
        // Enter is Accept.
        Radio(pLate, "Automatic Rebuild")->click();
        Radio(pLate, "Immediate Rebuild")->click();
        // Return on a radio button takes the Accept path; the window hides at once and stores with
        // no second question, as it now matches the daemon.
        QTest::keyClick(Radio(pLate, "Immediate Rebuild"), Qt::Key_Return);
        QVERIFY(pLate->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(Count(SAVED), 2, WAIT);
        QCOMPARE(Count(POLICY_CHANGED), 1);
        QCOMPARE(DaemonPolicy(pFirst.get()), OxCommand::REBUILD_IMMEDIATE);

        // The first manager, filled with Manual, is asked in turn; Yes
        // overwrites.
        pFirst->SpecifyPolicy();
        QVERIFY(Radio(pEarly, "Manual Rebuild")->isChecked());
        Radio(pEarly, "Automatic Rebuild")->click();
        Radio(pEarly, "Rebuild Only If Needed")->click();
        // Yes is queued, so the question is answered and the store goes ahead.
        pPrompter->AnswerYes();
        pEarly->findChild<QPushButton *>("Accept")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Count(SAVED), 3, WAIT);
        QCOMPARE(Count(POLICY_CHANGED), 2);
        // After Yes, the save notice is the last prompt, after the second question.
        QVERIFY(pPrompter->LastText() == SAVED);
        QVERIFY(Radio(pEarly, "Rebuild Only If Needed")->isChecked());
        // This read goes through the second manager, to show the first manager's store reached the
        // daemon and not just its own window.
        QCOMPARE(DaemonPolicy(pSecond.get()), OxCommand::REBUILD_IF_NEEDED);
    }

    void MailServerChangedByAnotherManagerIsShownAndAskedAbout()
    {
        // The second dialog reads the empty settings first and is hidden until it is used again.
        guiEmailSetup *pLate = OpenEmail(pSecond.get());
        QVERIFY(pLate);
        pLate->hide();
        guiEmailSetup *pEarly = OpenEmail(pFirst.get());
        QVERIFY(pEarly);
        Field(pEarly, "SMTP Server")->setText(QStringLiteral("mail-a.example"));
        Field(pEarly, "To")->setText(QStringLiteral("a@example.com"));
        pEarly->findChild<QPushButton *>("Accept")->click();
        // Each read opens a fresh connection of the test's own, so the wait polls the daemon
        // itself.
        QTRY_COMPARE_WITH_TIMEOUT(ReadEmailSettings(daemon.Port()).GetSMTPServer(),
            QStringLiteral("mail-a.example"), WAIT);
        // The first store raises no question, because nothing changed since pEarly read.
        QCOMPARE(Count(EMAIL_CHANGED), 0);

        // The second dialog, filled before, changes the CC only: asked,
        // shown the daemon's server, and No keeps the daemon's settings.
        pSecond->SetupEmailPolicy();
        // Showing the dialog again does not read again: pLate still holds the empty server it read
        // first.
        QCOMPARE(Field(pLate, "SMTP Server")->text(), QString());
        Field(pLate, "CC")->setText(QStringLiteral("b@example.com"));
        pPrompter->onPrompt = [&](const guiScriptedPrompter::Prompt &prompt) {
            if (prompt.text.startsWith(EMAIL_CHANGED))
                Screenshot::Save(pLate, QStringLiteral("email-dialog-overwrite-question"));
        };
        // No is queued, so the question leaves the daemon unchanged and refills the dialog.
        pPrompter->AnswerNo();
        pLate->findChild<QPushButton *>("Accept")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Count(EMAIL_CHANGED), 1, WAIT);
        pPrompter->onPrompt = nullptr;
        QCOMPARE(pPrompter->prompts.last().caption, QStringLiteral("Tovrim"));
        QCOMPARE(pPrompter->prompts.last().buttons, QStringList({ "Yes", "No" }));
        QVERIFY(pLate->isVisible());
        // After No, the dialog shows the daemon's server, and its CC is cleared to the daemon's
        // empty value.
        QCOMPARE(Field(pLate, "SMTP Server")->text(), QStringLiteral("mail-a.example"));
        QCOMPARE(Field(pLate, "CC")->text(), QString());
        QTRY_COMPARE(pSecond->GetBusyCount(), 0);
        // The daemon's own copy is read to show that No stored nothing.
        OxEmailNotifyCmd held = ReadEmailSettings(daemon.Port());
        QCOMPARE(held.GetSMTPServer(), QStringLiteral("mail-a.example"));
        QCOMPARE(held.GetCCAddress(), QString());

        // Now filled with the daemon's settings: stored at once.
        Field(pLate, "CC")->setText(QStringLiteral("b@example.com"));
        // The dialog now matches the daemon, so Accept stores at once with no question.
        pLate->findChild<QPushButton *>("Accept")->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            ReadEmailSettings(daemon.Port()).GetCCAddress(), QStringLiteral("b@example.com"), WAIT);
        QCOMPARE(Count(EMAIL_CHANGED), 1);

        // The first dialog is asked in turn; Yes stores its settings whole.
        pFirst->SetupEmailPolicy();
        Field(pEarly, "SMTP Server")->setText(QStringLiteral("mail-c.example"));
        pPrompter->AnswerYes();
        pEarly->findChild<QPushButton *>("Accept")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Count(EMAIL_CHANGED), 2, WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(ReadEmailSettings(daemon.Port()).GetSMTPServer(),
            QStringLiteral("mail-c.example"), WAIT);
        // Yes stored pEarly's fields whole: the CC goes back to empty and To stays as pEarly had
        // it.
        held = ReadEmailSettings(daemon.Port());
        QCOMPARE(held.GetCCAddress(), QString());
        QCOMPARE(held.GetToAddress(), QStringLiteral("a@example.com"));
        // The dialog is hidden after a store.
        QVERIFY(pEarly->isHidden());
    }
};

QTEST_MAIN(TwoManagersTest)
#include "TwoManagersTest.moc"
