#include "guiPolicy.h"
#include "guiScriptedPrompter.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

struct Saved
{
    int count = 0;
    int policy = -1;
    QString program;
};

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

    void Watch(guiPolicy &w, Saved &saved)
    {
        connect(&w, &guiPolicy::SaveNotifyPolicySignal, this,
            [&saved](OxCommand::RebuildPolicy policy, const QString &program) {
                ++saved.count;
                saved.policy = int(policy);
                saved.program = program;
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
        QTest::newRow("unknown") << 9 << "Rebuild Only If Needed" << true;
    }

    void ShowsTheReportedPolicy()
    {
        QFETCH(int, code);
        QFETCH(QString, checked);
        QFETCH(bool, optionsEnabled);
        guiPolicy w;
        w.SetRebuildPolicy(1);
        w.SetRebuildPolicy(code);
        QVERIFY(Radio(w, checked)->isChecked());
        QCOMPARE(Radio(w, "Automatic Rebuild")->isChecked(), code != 0);
        QCOMPARE(w.findChild<QGroupBox *>("Auto Group")->isEnabled(), optionsEnabled);
    }

    void AcceptSendsTheChosenPolicyAndTheShownProgram()
    {
        guiPolicy w;
        Saved saved;
        Watch(w, saved);
        w.SetNotificationProgram("/usr/bin/notify");
        w.show();
        w.SetRebuildPolicy(2); // options show "if needed"
        Radio(w, "Manual Rebuild")->click();
        QVERIFY(!w.findChild<QGroupBox *>("Auto Group")->isEnabled());
        w.findChild<QPushButton *>("Accept")->click();
        QCOMPARE(saved.policy, 0);
        QCOMPARE(saved.program, QStringLiteral("/usr/bin/notify"));
        QVERIFY(w.isHidden());

        Radio(w, "Automatic Rebuild")->click();
        QVERIFY(w.findChild<QGroupBox *>("Auto Group")->isEnabled());
        w.Accept();
        QCOMPARE(saved.policy, 2);
        Radio(w, "Immediate Rebuild")->click();
        w.Accept();
        QCOMPARE(saved.policy, 1);
        QCOMPARE(saved.count, 3);
        QCOMPARE(w.PendingSaves(), 3);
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
        QVERIFY(Radio(w, "Automatic Rebuild")->isChecked());
    }

    void ReportsAProgramThatDiffers()
    {
        guiScriptedPrompter prompter;
        guiPolicy w;
        w.SetNotificationProgram("/usr/bin/a");
        QVERIFY(prompter.prompts.isEmpty());
        w.SetNotificationProgram("/usr/bin/a");
        QVERIFY(prompter.prompts.isEmpty());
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
        w.SetNotificationProgram("", true); // a save reply nobody here asked for
        QVERIFY(!prompter.Saw(success));
        w.Accept();
        w.SetNotificationProgram(""); // the window's first read, answered late
        QVERIFY(!prompter.Saw(success));
        w.SetNotificationProgram("", true);
        QCOMPARE(prompter.prompts.size(), 1);
        QCOMPARE(prompter.LastText(), success);
        QCOMPARE(prompter.prompts.last().kind, guiScriptedPrompter::NoticeKind);
        w.SetNotificationProgram("", true);
        w.SetNotificationProgram("");
        QCOMPARE(prompter.prompts.size(), 1);

        w.Accept();
        w.ForgetPendingSave(); // never sent
        w.SetNotificationProgram("", true);
        QCOMPARE(prompter.prompts.size(), 1);
    }
};

QTEST_MAIN(guiPolicyTest)
#include "guiPolicyTest.moc"
