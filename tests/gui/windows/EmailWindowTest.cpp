// The e-mail setup dialog on the real daemon, with a fake SMTP server and a
// second manager connected at the same time.

#include "../../support/FakeSmtpServer.h"
#include "DaemonFixture.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "WindowsTestSupport.h"
#include "guiScriptedPrompter.h"

#include "OxEmailStatusCmd.h"
#include "OxNotifyEvent.h"
#include "guiEditMessageButton.h"
#include "guiEmailEditMessage.h"
#include "guiEmailSetup.h"
#include "guiScheduleChoice.h"
#include "guiSystemDisplay.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

using namespace WindowsTestSupport;

namespace {

// The event row whose schedule and message the test edits, as named in the table's vertical
// header.
const QString HOT = QStringLiteral("Temperature Too High");

// Finds a row by its vertical header text; gives -1 when no row has that name.
int RowOf(guiEmailSetup *pDialog, const QString &typeName)
{
    QTableWidget *pTable = pDialog->EventsTable();
    for (int row = 0; row < pTable->rowCount(); ++row)
        if (pTable->verticalHeaderItem(row) && pTable->verticalHeaderItem(row)->text() == typeName)
            return row;
    return -1;
}

guiScheduleChoice *Choice(guiEmailSetup *pDialog, int row)
{
    // The schedule chooser sits in column 0 of each row; the result is null when that cell holds
    // another widget.
    return qobject_cast<guiScheduleChoice *>(pDialog->EventsTable()->cellWidget(row, 0));
}

QLineEdit *Field(guiEmailSetup *pDialog, const char *name)
{
    // Finds a line edit by object name, such as "SMTP Port"; the result is null when no child has
    // that name.
    return pDialog->findChild<QLineEdit *>(name);
}

} // namespace

class EmailWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    // One daemon serves two managers, so what the first stores must be read back by the second.
    // One scripted prompter answers the prompts of both.
    void SettingsSurviveAcceptCancelRevertsAndTestMailReachesTheServer()
    {
        DaemonFixture daemon;
        QVERIFY(daemon.CreateBox(
            0, { "--drives", "2", "--layout", "jbod", "--box-serial", "BOX00001" }));
        QVERIFY(daemon.Start());
        FakeSmtpServer smtp;
        guiScriptedPrompter prompter;
        auto pFirst = GuiTestEnvironment::OpenManager(daemon.Port());
        auto pSecond = GuiTestEnvironment::OpenManager(daemon.Port());
        QTRY_COMPARE_WITH_TIMEOUT(pFirst->GetTabWidget()->count(), 1, WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(pSecond->GetTabWidget()->count(), 1, WAIT);

        // SetupEmailPolicy asks for the password first, so the answer must be queued before the
        // call.
        prompter.AnswerText(QStringLiteral("ketch"));
        pFirst->SetupEmailPolicy();
        QTRY_VERIFY_WITH_TIMEOUT(pFirst->findChild<guiEmailSetup *>("Setup-Email Dialog"), WAIT);
        guiEmailSetup *pDialog = pFirst->findChild<guiEmailSetup *>("Setup-Email Dialog");
        // The daemon's built-in settings: one row per event it knows.
        QTRY_COMPARE_WITH_TIMEOUT(pDialog->EventsTable()->rowCount(), 12, WAIT);
        // Waits until this window has no request outstanding before reading the values.
        QTRY_COMPARE(pFirst->GetBusyCount(), 0);
        QCOMPARE(pDialog->EventsTable()->verticalHeaderItem(0)->text(),
            QStringLiteral("Partition Rebuild Start"));
        const int hot = RowOf(pDialog, HOT);
        QVERIFY(hot >= 0);
        QCOMPARE(Choice(pDialog, hot)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_MINUTE));
        QVERIFY(Screenshot::Save(pDialog, QStringLiteral("email-dialog")));

        Field(pDialog, "SMTP Server")->setText("127.0.0.1");
        Field(pDialog, "SMTP Port")->setText(QString::number(smtp.Port()));
        Field(pDialog, "From")->setText("daemon@example.com");
        Field(pDialog, "To")->setText("admin@example.com");
        Radio(Choice(pDialog, 0), "Never")->click();
        // The message editor runs through RunDialog during the button's click, so its answer must
        // be queued beforehand.
        prompter.AnswerDialog([](QDialog *pEditor) {
            auto *pText = pEditor->findChild<QTextEdit *>("Message");
            pText->setPlainText("Box $B is at $T degrees.");
            pEditor->show();
            Screenshot::Save(pEditor, QStringLiteral("email-message-editor"));
            return int(QDialog::Accepted);
        });
        qobject_cast<guiEditMessageButton *>(pDialog->EventsTable()->cellWidget(hot, 1))->click();
        // RunDialog records the dialog's window title as the caption, which shows that the editor
        // for this event opened.
        QCOMPARE(prompter.prompts.last().caption, QStringLiteral("Email Message for ") + HOT);
        pDialog->findChild<QPushButton *>("Accept")->click();
        QVERIFY(pDialog->isHidden());
        // Waiting for the busy count to reach 0 makes sure the daemon has the settings before the
        // second manager reads them.
        QTRY_COMPARE_WITH_TIMEOUT(pFirst->GetBusyCount(), 0, WAIT);

        // The second manager reads what the daemon stored.
        prompter.AnswerText(QStringLiteral("ketch"));
        pSecond->SetupEmailPolicy();
        QTRY_VERIFY_WITH_TIMEOUT(pSecond->findChild<guiEmailSetup *>("Setup-Email Dialog"), WAIT);
        guiEmailSetup *pOther = pSecond->findChild<guiEmailSetup *>("Setup-Email Dialog");
        QTRY_COMPARE_WITH_TIMEOUT(pOther->EventsTable()->rowCount(), 12, WAIT);
        QCOMPARE(Field(pOther, "SMTP Server")->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Field(pOther, "SMTP Port")->text(), QString::number(smtp.Port()));
        QCOMPARE(Choice(pOther, 0)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_NEVER));
        QCOMPARE(pOther->Settings().FindEvent(OxNotifyEvent::EVENT_TEMPERATURE_HIGH)->GetMessage(),
            QStringLiteral("Box $B is at $T degrees."));
        pOther->findChild<QPushButton *>("Cancel")->click();

        // Reopened: the accepted values; Cancel drops later edits.
        pFirst->SetupEmailPolicy();
        QVERIFY(pDialog->isVisible());
        QCOMPARE(Choice(pDialog, 0)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_NEVER));
        Field(pDialog, "To")->setText("nobody@example.com");
        Radio(Choice(pDialog, hot), "Every time")->click();
        // Cancel must discard both the To edit and the schedule edit, which is checked by
        // reopening.
        pDialog->findChild<QPushButton *>("Cancel")->click();
        pFirst->SetupEmailPolicy();
        QCOMPARE(Field(pDialog, "To")->text(), QStringLiteral("admin@example.com"));
        QCOMPARE(Choice(pDialog, hot)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_MINUTE));

        // The port field takes nothing above 65535.
        QLineEdit *pPort = Field(pDialog, "SMTP Port");
        pPort->clear();
        // Typing 70000 leaves 7000, because the field rejects the last digit that would take the
        // value past 65535.
        QTest::keyClicks(pPort, QStringLiteral("70000"));
        QCOMPARE(pPort->text(), QStringLiteral("7000"));
        // What the daemon refuses is not kept: reopened, the dialog shows
        // what the daemon holds, and the next Accept cannot resend it.
        const struct
        {
            const char *field;
            const char *value;
            const char *refusal;
        } refused[] = { { "From", "evil<x>@localhost", "Invalid e-mail address" },
            { "SMTP Port", "0", "Invalid SMTP port number - it must be from 1 to 65535." },
            { "From", "\uFFFEab@x.y",
                "Invalid e-mail settings - the From address holds a byte-order mark (U+FFFE) "
                "at its start, which cannot be stored as it is." } };
        // Each refused value must bring a prompt with the given refusal. Reopening must then show
        // the last accepted From address and port, not the refused value.
        for (const auto &row : refused) {
            pFirst->SetupEmailPolicy();
            Field(pDialog, row.field)->setText(QString::fromUtf8(row.value));
            pDialog->findChild<QPushButton *>("Accept")->click();
            QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(QLatin1String(row.refusal)), WAIT);
            QTRY_COMPARE(pFirst->GetBusyCount(), 0);
            pFirst->SetupEmailPolicy();
            QCOMPARE(Field(pDialog, "From")->text(), QStringLiteral("daemon@example.com"));
            QCOMPARE(Field(pDialog, "SMTP Port")->text(), QString::number(smtp.Port()));
            QCOMPARE(pDialog->Settings().GetFromAddress(), QStringLiteral("daemon@example.com"));
        }

        // Test Email: both managers hear of it, neither through a modal box.
        const int before = int(prompter.prompts.size());
        pDialog->findChild<QPushButton *>("Test Email")->click();
        QTRY_VERIFY_WITH_TIMEOUT(smtp.bDataEnded, WAIT);
        // Exactly two new prompts are expected, one notice per manager, since both reach this
        // prompter; a prompt of any other kind fails the loop.
        QTRY_COMPARE_WITH_TIMEOUT(prompter.prompts.size(), before + 2, WAIT);
        for (int i = before; i < prompter.prompts.size(); ++i) {
            const guiScriptedPrompter::Prompt &prompt = prompter.prompts.at(i);
            QCOMPARE(prompt.kind, guiScriptedPrompter::NoticeKind);
            QVERIFY2(prompt.text.contains("admin@example.com"), qPrintable(prompt.text));
        }
        QVERIFY(smtp.UnstuffedData().contains("This is a test message"));
        QTRY_COMPARE(pFirst->GetBusyCount(), 0);

        // An outcome without text: the test wording only where a test was asked.
        auto *pStatus = new OxEmailStatusCmd;
        pStatus->SetSMTPServer("mail.example");
        pFirst->CommunicationReturned(pStatus);
        QCOMPARE(prompter.LastText(), QStringLiteral("An email was sent using mail.example"));
        auto *pFailed = new OxEmailStatusCmd;
        pFailed->SetResult(OxCommand::RESULT_FAILURE);
        pFailed->SetExecInfo("Connection refused by mail.example");
        // A failure reaching the second window, which asked for no test, must come as a warning
        // notice.
        pSecond->CommunicationReturned(pFailed);
        QCOMPARE(prompter.prompts.last().kind, guiScriptedPrompter::NoticeKind);
        QCOMPARE(prompter.prompts.last().icon, int(QMessageBox::Warning));
        // Any prompt that met no matching queued answer fails the test, and the failure lists
        // those prompts.
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }
};

QTEST_MAIN(EmailWindowTest)
#include "EmailWindowTest.moc"
