/*
 * Drives the e-mail notification setup dialog through its widgets and checks what it emits. Each
 * test builds a guiEmailSetup, loads settings with SetEmailNotify, changes fields, schedule
 * choices and per-event messages, then presses Accept, Cancel or Test Email. Watch appends each
 * SendEmailNotifySettingsSignal to sent. It answers each CheckEmailNotifySettingsSignal at once
 * with RequestSent and TakeReply of the daemon member, so a store finishes inside the click. The
 * message editors opened by a row's button are answered by a guiScriptedPrompter, which uses the
 * answers in the order they were queued.
 */
#include "guiEmailSetup.h"
#include "OxNotifyEvent.h"
#include "guiEditMessageButton.h"
#include "guiEmailEditMessage.h"
#include "guiScheduleChoice.h"
#include "guiScriptedPrompter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

namespace {

// Every field and message carries the tag, so a test can tell which of two loads the dialog shows.
// The three events have different types, and the third uses the raw schedule 9, which
// AcceptSendsFieldsSchedulesAndEditedMessages expects to be sent back as SCHEDULE_DAY.
OxEmailNotifyCmd MakeSettings(const QString &tag)
{
    OxEmailNotifyCmd settings;
    settings.SetSMTPServer("smtp." + tag + ".example");
    settings.SetSMTPPort(2525);
    settings.SetFromAddress("from@" + tag);
    settings.SetToAddress("to@" + tag);
    settings.SetCCAddress("cc@" + tag);
    settings.SetEvent(new OxNotifyEvent(
        OxNotifyEvent::EVENT_REBUILD_START, "start " + tag, OxNotifyEvent::SCHEDULE_ALWAYS));
    settings.SetEvent(new OxNotifyEvent(
        OxNotifyEvent::EVENT_TEMPERATURE_HIGH, "hot " + tag, OxNotifyEvent::SCHEDULE_MINUTE));
    settings.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_DRIVE_UNPLUGGED, "gone " + tag, 9));
    return settings;
}

// Looks the field up by object name, so the names the tests pass must match the dialog's names
// exactly; it returns null when no child has that name.
QLineEdit *Field(guiEmailSetup &w, const char *name)
{
    return w.findChild<QLineEdit *>(name);
}

// Column 0 of an events row holds that event's guiScheduleChoice, and column 1 holds the message
// button that ClickMessage presses.
guiScheduleChoice *Choice(guiEmailSetup &w, int row)
{
    return qobject_cast<guiScheduleChoice *>(w.EventsTable()->cellWidget(row, 0));
}

// Returns the first radio button under pParent whose label matches exactly, or null if none does.
QRadioButton *Radio(QWidget *pParent, const QString &text)
{
    for (QRadioButton *pButton : pParent->findChildren<QRadioButton *>())
        if (pButton->text() == text)
            return pButton;
    return nullptr;
}

// Fills the message editor as a user would.
std::function<int(QDialog *)> TypeMessage(const QString &text, bool bAccept = true)
{
    // The answer writes the text into the editor, then accepts or rejects it. A dialog that is not
    // a guiEmailEditMessage is rejected untouched, so a prompt nobody expected cannot change a
    // message.
    return [text, bAccept](QDialog *pDialog) {
        auto *pEditor = qobject_cast<guiEmailEditMessage *>(pDialog);
        if (!pEditor)
            return int(QDialog::Rejected);
        pEditor->Editor()->setPlainText(text);
        return int(bAccept ? QDialog::Accepted : QDialog::Rejected);
    };
}

void ClickMessage(guiEmailSetup &w, int row)
{
    // The tests read prompter.prompts right after this call, so the editor runs and takes its
    // queued answer before the click returns.
    qobject_cast<guiEditMessageButton *>(w.EventsTable()->cellWidget(row, 1))->click();
}

} // namespace

class guiEmailSetupTest : public QObject
{
    Q_OBJECT

    QList<OxEmailNotifyCmd> sent;
    // What the daemon answers when the dialog reads again before a store.
    OxEmailNotifyCmd daemon;

    // Stands in for the main window and the daemon: the dialog's settings
    // are read back at once, as the daemon holds them.
    void Watch(guiEmailSetup &w, const OxEmailNotifyCmd &held)
    {
        // Cleared so that each test counts only its own stores.
        sent.clear();
        // Kept as a copy that a test may replace later, as
        // ASettingsReplyDuringTheEditorKeepsTheEdit does, to change what the next check returns.
        daemon = held;
        connect(&w, &guiEmailSetup::SendEmailNotifySettingsSignal, this,
            [this](const OxEmailNotifyCmd &settings) { sent.append(settings); });
        // Marks the check request as sent, then hands the dialog the daemon copy as its reply, all
        // inside the signal, so Accept completes without running an event loop. The connection is
        // tied to w as the sender, so Qt drops it when w is destroyed.
        connect(&w, &guiEmailSetup::CheckEmailNotifySettingsSignal, this, [this, &w] {
            w.RequestSent(guiEmailSetup::REQUEST_CHECK);
            w.TakeReply(daemon);
        });
    }

private Q_SLOTS:
    // The period combo is enabled only under Once Every. Clicking Never or Every time and then
    // Once Every again brings back the hour period set earlier.
    void ScheduleChoiceGreysOutThePeriod()
    {
        guiScheduleChoice choice;
        auto *pCombo = choice.findChild<QComboBox *>();
        choice.SetSchedule(OxNotifyEvent::SCHEDULE_HOUR);
        QVERIFY(pCombo->isEnabled());
        QCOMPARE(choice.GetSchedule(), int(OxNotifyEvent::SCHEDULE_HOUR));
        Radio(&choice, "Never")->click();
        QVERIFY(!pCombo->isEnabled());
        QCOMPARE(choice.GetSchedule(), int(OxNotifyEvent::SCHEDULE_NEVER));
        Radio(&choice, "Every time")->click();
        QVERIFY(!pCombo->isEnabled());
        QCOMPARE(choice.GetSchedule(), int(OxNotifyEvent::SCHEDULE_ALWAYS));
        Radio(&choice, "Once Every")->click();
        QVERIFY(pCombo->isEnabled());
        QCOMPARE(choice.GetSchedule(), int(OxNotifyEvent::SCHEDULE_HOUR));
        // The test expects the raw value 77 to be shown and read back as Day.
        choice.SetSchedule(77);
        QCOMPARE(pCombo->currentText(), QStringLiteral("Day"));
        QCOMPARE(choice.GetSchedule(), int(OxNotifyEvent::SCHEDULE_DAY));
    }

    // Each event gets one row, and its vertical header names the event type. Loading settings that
    // have no events leaves zero rows.
    void ShowsTheSettingsAndOneRowPerEvent()
    {
        guiEmailSetup w;
        QCOMPARE(w.EventsTable()->rowCount(), 0);
        w.SetEmailNotify(MakeSettings("a"));
        QCOMPARE(Field(w, "SMTP Server")->text(), QStringLiteral("smtp.a.example"));
        QCOMPARE(Field(w, "SMTP Port")->text(), QStringLiteral("2525"));
        QCOMPARE(Field(w, "From")->text(), QStringLiteral("from@a"));
        QCOMPARE(Field(w, "To")->text(), QStringLiteral("to@a"));
        QCOMPARE(Field(w, "CC")->text(), QStringLiteral("cc@a"));
        QCOMPARE(w.EventsTable()->rowCount(), 3);
        QCOMPARE(
            w.EventsTable()->verticalHeaderItem(1)->text(), QStringLiteral("Temperature Too High"));
        QCOMPARE(Choice(w, 0)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_ALWAYS));
        QCOMPARE(Choice(w, 1)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_MINUTE));

        OxEmailNotifyCmd none;
        w.SetEmailNotify(none);
        QCOMPARE(w.EventsTable()->rowCount(), 0);
    }

    // A single Accept stores once. A blank port keeps the port last received (2525), and a cleared
    // CC is sent empty. The Never click changes only row 0's schedule. The accepted editor
    // replaces row 1's message, and the rejected editor leaves row 0's message as it was received.
    void AcceptSendsFieldsSchedulesAndEditedMessages()
    {
        guiScriptedPrompter prompter;
        guiEmailSetup w;
        Watch(w, MakeSettings("a"));
        w.SetEmailNotify(MakeSettings("a"));
        w.show();
        Field(w, "SMTP Server")->setText("mail.example");
        Field(w, "SMTP Port")->clear(); // blank keeps the reported port
        Field(w, "CC")->clear();
        Radio(Choice(w, 0), "Never")->click();
        // The answer is queued before the click that opens the editor. The prompter records the
        // editor's object name and caption for the checks that follow.
        prompter.AnswerDialog(TypeMessage("too hot: $T"));
        ClickMessage(w, 1);
        QCOMPARE(prompter.prompts.last().objectName, QStringLiteral("Email Edit-Email Dialog"));
        QCOMPARE(prompter.prompts.last().caption,
            QStringLiteral("Email Message for Temperature Too High"));
        prompter.AnswerDialog(TypeMessage("dropped", false));
        ClickMessage(w, 0);
        w.findChild<QPushButton *>("Accept")->click();

        QCOMPARE(sent.size(), 1);
        const OxEmailNotifyCmd &s = sent.first();
        QCOMPARE(s.GetSMTPServer(), QStringLiteral("mail.example"));
        QCOMPARE(s.GetSMTPPort(), 2525u);
        QCOMPARE(s.GetCCAddress(), QString());
        QCOMPARE(s.GetNumEvents(), 3);
        QCOMPARE(s.GetEvent(0)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_NEVER));
        QCOMPARE(s.GetEvent(0)->GetMessage(), QStringLiteral("start a"));
        QCOMPARE(s.GetEvent(1)->GetMessage(), QStringLiteral("too hot: $T"));
        QCOMPARE(s.GetEvent(2)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_DAY)); // was 9
        QVERIFY(w.isHidden());
        // An empty unexpected list is required once both queued answers have been used.
        QVERIFY(prompter.unexpected.isEmpty());
    }

    // A message longer than the daemon stores is not taken: the editor says
    // so and opens again with the text, so nothing typed is lost.
    void AMessageTooLongToStoreIsEditedAgain()
    {
        guiScriptedPrompter prompter;
        guiEmailSetup w;
        Watch(w, MakeSettings("a"));
        w.SetEmailNotify(MakeSettings("a"));
        w.show();
        // The message is MAX_MESSAGE_LENGTH + 1 characters long. The expected notice reads 10001
        // and 10000, so the limit here is 10000.
        const QString tooLong(OxNotifyEvent::MAX_MESSAGE_LENGTH + 1, QLatin1Char('x'));
        QString shownAgain;
        prompter.AnswerDialog(TypeMessage(tooLong));
        // The second answer finds the editor reopened with the refused text. It records that text
        // and trims it to exactly the limit, and that trimmed text is what gets stored.
        prompter.AnswerDialog([&](QDialog *pDialog) {
            auto *pEditor = qobject_cast<guiEmailEditMessage *>(pDialog);
            shownAgain = pEditor->GetMessage();
            pEditor->Editor()->setPlainText(tooLong.left(OxNotifyEvent::MAX_MESSAGE_LENGTH));
            return int(QDialog::Accepted);
        });
        ClickMessage(w, 1);
        // Saw checks for the notice that appears between the two editor runs.
        QVERIFY(prompter.Saw(
            QStringLiteral("The message is 10001 characters long; at most 10000 can be stored.")));
        QCOMPARE(shownAgain, tooLong);
        w.findChild<QPushButton *>("Accept")->click();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().GetEvent(1)->GetMessage().size(), OxNotifyEvent::MAX_MESSAGE_LENGTH);
        QVERIFY(prompter.unexpected.isEmpty());
    }

    // Cancel and Escape reload the fields, schedules and messages from the settings last received.
    // They discard a typed To, a schedule click and an accepted message edit, and store nothing.
    // Return in a field acts as Accept and stores once.
    void CancelReturnsToTheLastSettingsReceived()
    {
        guiScriptedPrompter prompter;
        guiEmailSetup w;
        Watch(w, MakeSettings("a"));
        w.SetEmailNotify(MakeSettings("a"));
        w.show();
        Field(w, "To")->setText("someone@else");
        Radio(Choice(w, 1), "Every time")->click();
        prompter.AnswerDialog(TypeMessage("edited"));
        ClickMessage(w, 0);
        w.findChild<QPushButton *>("Cancel")->click();
        QVERIFY(w.isHidden());
        QVERIFY(sent.isEmpty());
        QCOMPARE(Field(w, "To")->text(), QStringLiteral("to@a"));
        QCOMPARE(Choice(w, 1)->GetSchedule(), int(OxNotifyEvent::SCHEDULE_MINUTE));
        // The row 0 message accepted in the editor is absent from Settings() after Cancel.
        QCOMPARE(w.Settings().GetEvent(0)->GetMessage(), QStringLiteral("start a"));

        // Escape counts as Cancel.
        w.show();
        Field(w, "From")->setText("x@y");
        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(Field(w, "From")->text(), QStringLiteral("from@a"));

        // Enter in a field is Accept.
        w.show();
        QTest::keyClick(Field(w, "To"), Qt::Key_Return);
        QVERIFY(w.isHidden());
        QCOMPARE(sent.size(), 1);
    }

    // The reply replaces the events under the open editor: the edit lands on
    // the new event of the same type.
    void ASettingsReplyDuringTheEditorKeepsTheEdit()
    {
        guiScriptedPrompter prompter;
        guiEmailSetup w;
        Watch(w, MakeSettings("a"));
        w.SetEmailNotify(MakeSettings("a"));
        // New settings b arrive while the editor is open. Flushing DeferredDelete destroys any
        // widgets that the reload scheduled for deletion. The typed text must still reach b's
        // event of the same type, DRIVE_UNPLUGGED.
        prompter.AnswerDialog([&w](QDialog *pDialog) {
            w.SetEmailNotify(MakeSettings("b"));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return TypeMessage("kept")(pDialog);
        });
        ClickMessage(w, 2);
        QCOMPARE(w.Settings().FindEvent(OxNotifyEvent::EVENT_DRIVE_UNPLUGGED)->GetMessage(),
            QStringLiteral("kept"));
        QCOMPARE(Field(w, "From")->text(), QStringLiteral("from@b"));
        // The check before storing now returns b, which matches what the dialog shows, so the
        // store carries b's other messages along with the edit.
        daemon = MakeSettings("b");
        w.Accept();
        QCOMPARE(sent.first().GetEvent(2)->GetMessage(), QStringLiteral("kept"));
        QCOMPARE(sent.first().GetEvent(0)->GetMessage(), QStringLiteral("start b"));
    }

    // Test Email sends the fields as they are shown: the edited To goes out while Settings() keeps
    // to@a. A blank port is sent as 25, and the test calls TestEmail directly as well as through
    // the button.
    void TestEmailSendsTheShownFieldsWith25ForABlankPort()
    {
        guiEmailSetup w;
        w.SetEmailNotify(MakeSettings("a"));
        QStringList args;
        unsigned int port = 0;
        connect(&w, &guiEmailSetup::SendTestEmailSignal, this,
            [&](const QString &server, unsigned int p, const QString &from, const QString &to,
                const QString &cc) {
                args = QStringList { server, from, to, cc };
                port = p;
            });
        Field(w, "To")->setText("t@x");
        w.findChild<QPushButton *>("Test Email")->click();
        QCOMPARE(args, QStringList({ "smtp.a.example", "from@a", "t@x", "cc@a" }));
        QCOMPARE(port, 2525u);
        Field(w, "SMTP Port")->clear();
        w.TestEmail();
        QCOMPARE(port, 25u);
        QCOMPARE(w.Settings().GetToAddress(), QStringLiteral("to@a")); // not stored
    }
};

// QTEST_MAIN provides a main with the QApplication that the widgets need, and the .moc include
// builds this file's Q_OBJECT class.
QTEST_MAIN(guiEmailSetupTest)
#include "guiEmailSetupTest.moc"
