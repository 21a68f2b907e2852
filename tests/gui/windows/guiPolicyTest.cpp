/*
 * Qt Test cases for the rebuild-policy window: its radio buttons, its keys, and the bookkeeping of
 * the requests it sends. Before each save the window signals a check, and it goes on to save only
 * once that read is answered. It reports success only for a store it was told it had sent. Watch
 * answers both signals with RequestSent, and answers a check with TakeReply when a Daemon is
 * given. Radio finds buttons by their label.
 */
#include "guiPolicy.h"
#include "guiScriptedPrompter.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// Counts save signals and check signals apart; policy stays -1 and program stays empty until a
// save arrives.
struct Saved
{
    int count = 0;
    int policy = -1;
    QString program;
    int checks = 0;
};

// What the daemon answers when the window reads again before a store.
struct Daemon
{
    // By default the daemon answers REBUILD_IF_NEEDED with no program.
    unsigned policy = OxCommand::REBUILD_IF_NEEDED;
    QString program;
};

// Returns null when no radio button has this text, which the key test relies on for "" and
// "Cancel".
QRadioButton *Radio(guiPolicy &w, const QString &text)
{
    for (QRadioButton *pButton : w.findChildren<QRadioButton *>())
        if (pButton->text() == text)
            return pButton;
    return nullptr;
}

} // namespace

class guiPolicyTest : public QObject
{
    Q_OBJECT

    // Stands in for the main window: sends what the window asks for, and
    // the daemon answers a read at once when it is given.
    void Watch(guiPolicy &w, Saved &saved, const Daemon *pDaemon = nullptr)
    {
        // Each save is marked as a sent store at once, so a later store reply can be matched to
        // it.
        connect(&w, &guiPolicy::SaveNotifyPolicySignal, this,
            [&w, &saved](OxCommand::RebuildPolicy policy, const QString &program) {
                ++saved.count;
                saved.policy = int(policy);
                saved.program = program;
                w.RequestSent(guiPolicy::REQUEST_STORE);
            });
        // The check is marked as sent before it is answered; with no daemon the read stays
        // unanswered and no save follows.
        connect(&w, &guiPolicy::CheckNotifyPolicySignal, this, [&w, &saved, pDaemon] {
            ++saved.checks;
            w.RequestSent(guiPolicy::REQUEST_CHECK);
            if (pDaemon)
                w.TakeReply(pDaemon->policy, pDaemon->program, false);
        });
    }

private Q_SLOTS:
    void StartsManualWithTheProgramReadOnly()
    {
        guiPolicy w;
        QCOMPARE(w.objectName(), QStringLiteral("Policy Window"));
        QVERIFY(Radio(w, "Manual Rebuild")->isChecked());
        QVERIFY(!w.findChild<QGroupBox *>("Auto Group")->isEnabled());
        QVERIFY(!w.findChild<QLineEdit *>("NotificationProgram")->isEnabled());
        QVERIFY(!w.findChild<QPushButton *>("Browse")->isEnabled());
    }

    void ShowsTheReportedPolicy_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("optionsEnabled");
        QTest::newRow("manual") << 0 << "Manual Rebuild" << false;
        QTest::newRow("immediate") << 1 << "Immediate Rebuild" << true;
        QTest::newRow("if needed") << 2 << "Rebuild Only If Needed" << true;
        // Code 9 is none of the three known policies, and the window shows it as Rebuild Only If
        // Needed.
        QTest::newRow("unknown") << 9 << "Rebuild Only If Needed" << true;
    }

    void ShowsTheReportedPolicy()
    {
        QFETCH(int, code);
        QFETCH(QString, checked);
        QFETCH(bool, optionsEnabled);
        guiPolicy w;
        // Setting 1 first shows that a later code replaces an earlier choice, including going back
        // to manual with 0.
        w.SetRebuildPolicy(1);
        w.SetRebuildPolicy(code);
        QVERIFY(Radio(w, checked)->isChecked());
        // Any code other than 0 checks Automatic Rebuild.
        QCOMPARE(Radio(w, "Automatic Rebuild")->isChecked(), code != 0);
        QCOMPARE(w.findChild<QGroupBox *>("Auto Group")->isEnabled(), optionsEnabled);
    }

    void AcceptSendsTheChosenPolicyAndTheShownProgram()
    {
        guiPolicy w;
        Saved saved;
        const Daemon daemon { OxCommand::REBUILD_IF_NEEDED, QStringLiteral("/usr/bin/notify") };
        Watch(w, saved, &daemon);
        // The program the window shows, and later sends, comes from this reply.
        w.TakeReply(daemon.policy, daemon.program, false); // the window's first read
        w.show();
        Radio(w, "Manual Rebuild")->click();
        QVERIFY(!w.findChild<QGroupBox *>("Auto Group")->isEnabled());
        w.findChild<QPushButton *>("Accept")->click();
        QCOMPARE(saved.checks, 1);
        // Manual is sent as 0, together with the shown program even though its field is disabled.
        QCOMPARE(saved.policy, 0);
        QCOMPARE(saved.program, QStringLiteral("/usr/bin/notify"));
        QVERIFY(w.isHidden());

        Radio(w, "Automatic Rebuild")->click();
        QVERIFY(w.findChild<QGroupBox *>("Auto Group")->isEnabled());
        // Automatic alone sends 2, as its sub-choice is still the if-needed policy the daemon
        // reported; picking Immediate then sends 1.
        w.Accept();
        QCOMPARE(saved.policy, 2);
        Radio(w, "Immediate Rebuild")->click();
        w.Accept();
        QCOMPARE(saved.policy, 1);
        QCOMPARE(saved.count, 3);
        // Each of the three saves was followed by RequestSent(REQUEST_STORE), and no reply has
        // taken any of them away.
        QCOMPARE(w.PendingSaves(), 3);
    }

    // As in the manager's dialogs: Enter presses Accept, or the focused
    // button; Escape cancels.
    void EnterAcceptsAndEscapeCancels_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("checks");
        QTest::newRow("Return on a choice")
            << "Manual Rebuild" << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
        QTest::newRow("keypad Enter") << "" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("Return on Cancel")
            << "Cancel" << int(Qt::Key_Return) << int(Qt::NoModifier) << 0;
        QTest::newRow("Escape") << "Automatic Rebuild" << int(Qt::Key_Escape) << int(Qt::NoModifier)
                                << 0;
        // Ctrl+Return neither accepts nor cancels, which checks marks with -1.
        QTest::newRow("Ctrl+Return") << "" << int(Qt::Key_Return) << int(Qt::ControlModifier) << -1;
    }

    void EnterAcceptsAndEscapeCancels()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, checks);
        guiPolicy w;
        Saved saved;
        Watch(w, saved);
        w.show();
        // When the focus name matches no radio button and no push button, as with "", the key goes
        // to the window itself.
        QWidget *pTarget = &w;
        if (QRadioButton *pRadio = Radio(w, focus))
            pTarget = pRadio;
        else if (auto *pButton = w.findChild<QPushButton *>(focus))
            pTarget = pButton;
        QTest::keyClick(pTarget, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // -1: neither, the window stays open.
        QCOMPARE(saved.checks, qMax(checks, 0));
        // The window hides for both accept and cancel rows (checks 1 or 0), and stays shown only
        // for -1.
        QCOMPARE(w.isHidden(), checks >= 0);
    }

    void CancelOnlyHides()
    {
        guiPolicy w;
        Saved saved;
        Watch(w, saved);
        w.show();
        Radio(w, "Automatic Rebuild")->click();
        w.findChild<QPushButton *>("Cancel")->click();
        QVERIFY(w.isHidden());
        QCOMPARE(saved.count, 0);
        // Cancel keeps the clicked choice rather than resetting the radio buttons.
        QVERIFY(Radio(w, "Automatic Rebuild")->isChecked());
    }

    void ReportsAProgramThatDiffers()
    {
        guiScriptedPrompter prompter;
        guiPolicy w;
        // The first program is taken silently, and setting the same one again asks nothing.
        w.SetNotificationProgram("/usr/bin/a");
        QVERIFY(prompter.prompts.isEmpty());
        w.SetNotificationProgram("/usr/bin/a");
        QVERIFY(prompter.prompts.isEmpty());
        // A program that differs from the first one raises a notice naming both, and the field
        // keeps showing /usr/bin/a.
        w.SetNotificationProgram("/usr/bin/b");
        w.SetNotificationProgram("");
        QCOMPARE(prompter.prompts.size(), 2);
        QCOMPARE(prompter.prompts.at(0).kind, guiScriptedPrompter::NoticeKind);
        QCOMPARE(prompter.prompts.at(0).text,
            QStringLiteral("There was an error loading '/usr/bin/a'.  \nThe program "
                           "'/usr/bin/b' will be executed\nwhen a device transitions state."));
        QCOMPARE(prompter.prompts.at(1).text,
            QStringLiteral("There was an error loading '/usr/bin/a'.  \nNo program is set "
                           "to be executed for device transitions."));
        QCOMPARE(
            w.findChild<QLineEdit *>("NotificationProgram")->text(), QStringLiteral("/usr/bin/a"));
    }

    // Success is reported once per save, never for a plain read.
    void SuccessOnlyForTheSaveThisWindowMade()
    {
        guiScriptedPrompter prompter;
        guiPolicy w;
        const QString success
            = QStringLiteral("The Rebuild Policy information was successfully saved.");
        // The second argument marks a reply to a store; with no store pending, it gives no success
        // notice.
        w.SetNotificationProgram("", true); // a save reply nobody here asked for
        QVERIFY(!prompter.Saw(success));
        w.RequestSent(guiPolicy::REQUEST_STORE);
        // A plain read that comes after a store was sent does not use up that store.
        w.SetNotificationProgram(""); // the window's first read, answered late
        QVERIFY(!prompter.Saw(success));
        // The store reply uses up the pending store, which gives exactly one success notice.
        w.SetNotificationProgram("", true);
        QCOMPARE(prompter.prompts.size(), 1);
        QCOMPARE(prompter.LastText(), success);
        QCOMPARE(prompter.prompts.last().kind, guiScriptedPrompter::NoticeKind);
        // With no store left pending, neither a further store reply nor a read adds a prompt.
        w.SetNotificationProgram("", true);
        w.SetNotificationProgram("");
        QCOMPARE(prompter.prompts.size(), 1);

        w.RequestSent(guiPolicy::REQUEST_STORE);
        // A refusal drops the pending store, so its late reply says nothing.
        w.TakeRefusal(true);
        w.SetNotificationProgram("", true);
        QCOMPARE(prompter.prompts.size(), 1);
    }

    // A read before a store that the daemon refused, or that the connection
    // lost, stores nothing when a late answer comes.
    void NoStoreWithoutItsRead()
    {
        guiScriptedPrompter prompter;
        guiPolicy w;
        Saved saved;
        Watch(w, saved);
        // Without a daemon, Watch leaves checks unanswered, so the test answers the first read by
        // hand.
        w.TakeReply(OxCommand::REBUILD_MANUAL, QString(), false);
        w.Accept();
        // The refusal is for the read the first Accept sent, so the reply after it stores nothing.
        w.TakeRefusal(false);
        w.TakeReply(OxCommand::REBUILD_MANUAL, QString(), false);
        w.Accept();
        // ForgetRequests drops the read sent by the second Accept, so the late reply that follows
        // stores nothing either.
        w.ForgetRequests();
        w.TakeReply(OxCommand::REBUILD_MANUAL, QString(), false);
        QCOMPARE(saved.checks, 2);
        QCOMPARE(saved.count, 0);
        QVERIFY(prompter.prompts.isEmpty());
    }
};

QTEST_MAIN(guiPolicyTest)
#include "guiPolicyTest.moc"
