// The password gate and Change Password on the real daemon, and the new
// password dialog's checks.

#include "DaemonFixture.h"
#include "DialogAnswers.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiScriptedPrompter.h"

#include "OxCommand.h"
#include "guiNewPasswordDialog.h"
#include "guiSystemDisplay.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

namespace {
constexpr int WAIT = 20000;
} // namespace

// Except for the dialog checks, each test starts its own daemon holding a box with two drives. On
// that box, "ketch" opens the gate.
class PasswordTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    // Sixteen characters is the longest password accepted. Seventeen, two empty entries, and a
    // trailing blank are each refused with the warning given in their row.
    void NewPasswordDialogChecksItsEntries_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("warning");
        QTest::newRow("16 characters")
            << QString(16, QLatin1Char('a')) << QString(16, QLatin1Char('a')) << QString();
        QTest::newRow("17 characters")
            << QString(17, QLatin1Char('a')) << QString(17, QLatin1Char('a'))
            << QStringLiteral("The new password can be at most 16 characters.");
        QTest::newRow("both empty")
            << QString() << QString()
            << QStringLiteral("The new password cannot be the emptry string. ");
        // The entries differ only by a trailing space and are reported as a mismatch, so they are
        // compared without trimming.
        QTest::newRow("trailing blank") << QStringLiteral("secret") << QStringLiteral("secret ")
                                        << QStringLiteral("The passwords do not match.  Abort");
    }

    void NewPasswordDialogChecksItsEntries()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, warning);
        guiScriptedPrompter prompter;
        guiNewPasswordDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Change Password"));
        // TypeNewPassword returns a callable that fills in the dialog and returns its result code.
        const int iResult = DialogAnswers::TypeNewPassword(first, second)(&dialog);
        if (warning.isEmpty()) {
            QCOMPARE(iResult, int(QDialog::Accepted));
            QCOMPARE(dialog.GetPassword(), first);
            QVERIFY(prompter.prompts.isEmpty());
        } else {
            QCOMPARE(iResult, int(QDialog::Rejected));
            // A refused dialog gives back no password, although the typed entries stay in the
            // fields.
            QVERIFY(dialog.GetPassword().isEmpty());
            QCOMPARE(prompter.LastText(), warning);
            QCOMPARE(prompter.prompts.last().icon, int(QMessageBox::Warning));
            // The entries stay for another try.
            QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("password 1"))->text(), first);
        }
        dialog.show();
        QVERIFY(Screenshot::Save(&dialog, QStringLiteral("new-password-dialog")));
    }

    // A password that is too long or empty is refused in the manager itself. A cancelled question
    // ends quietly, and in every case no command goes to the daemon.
    void GateRefusesBadTextsWithoutSending()
    {
        DaemonFixture daemon;
        QVERIFY(daemon.CreateBox(0, { QStringLiteral("--drives"), QStringLiteral("2") }));
        QVERIFY(daemon.Start());
        guiScriptedPrompter prompter;
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 1, WAIT);
        int iSent = 0;
        // The observer counts each command the display sends. It is static, so it is cleared at
        // the end of the test.
        guiSystemDisplay::SetSendObserver([&](const OxCommand &) { ++iSent; });

        prompter.AnswerText(QString(17, QLatin1Char('k')));
        pDisplay->ConfigureBox();
        QCOMPARE(prompter.prompts.at(0).caption, QStringLiteral(" Password"));
        QCOMPARE(prompter.prompts.at(0).text,
            QStringLiteral("To change the configuration requires a password.\n"
                           "Please input your password now."));
        // The first prompt is the password question and the last is the warning that followed it.
        QCOMPARE(prompter.LastText(), QStringLiteral("The password is invalid. "));
        prompter.AnswerText(QString());
        pDisplay->SpecifyPolicy();
        QCOMPARE(prompter.LastText(), QStringLiteral("The password is invalid. "));
        // The false answer presses Cancel, so the question is the only new prompt and no warning
        // follows it.
        prompter.AnswerText(QStringLiteral("ketch"), false); // Cancel
        const int iPrompts = int(prompter.prompts.size());
        pDisplay->ChangePassword();
        QCOMPARE(int(prompter.prompts.size()), iPrompts + 1);
        QCOMPARE(iSent, 0);
        // A refused or cancelled gate leaves no action waiting.
        QCOMPARE(pDisplay->GetPendingAction(), unsigned(guiSystemDisplay::PENDING_NONE));
        guiSystemDisplay::SetSendObserver(nullptr);
    }

    void ChangesThePasswordAndTheNewOneOpensTheGate()
    {
        DaemonFixture daemon;
        QVERIFY(daemon.CreateBox(0, { QStringLiteral("--drives"), QStringLiteral("2") }));
        QVERIFY(daemon.Start());
        guiScriptedPrompter prompter;
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 1, WAIT);

        // A wrong old password: the daemon's text, the gate stays shut.
        prompter.AnswerText(QStringLiteral("wrong"));
        pDisplay->ChangePassword();
        QCOMPARE(prompter.prompts.at(0).text,
            QStringLiteral("To change the password requires inputting the original "
                           "password.\nPlease input your password now."));
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(QStringLiteral("Invalid password supplied.")), WAIT);
        QCOMPARE(prompter.prompts.last().kind, guiScriptedPrompter::NoticeKind);
        QVERIFY(!pDisplay->IsPasswordVerified());
        QCOMPARE(pDisplay->GetPendingAction(), unsigned(guiSystemDisplay::PENDING_CHANGE_PASSWORD));
        QCOMPARE(pDisplay->GetBusyCount(), 0);

        // The right one opens the dialog; 17 characters are refused there.
        prompter.AnswerText(QStringLiteral("ketch"));
        prompter.AnswerDialog(DialogAnswers::TypeNewPassword(
            QString(17, QLatin1Char('n')), QString(17, QLatin1Char('n'))));
        pDisplay->ChangePassword();
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("The new password can be at most 16 characters.")), WAIT);
        QVERIFY(pDisplay->IsPasswordVerified());

        // Verified: no second password question.
        prompter.AnswerDialog(
            DialogAnswers::TypeNewPassword(QStringLiteral("abc"), QStringLiteral("abd")));
        // Because the password is already verified, ChangePassword goes straight to the dialog,
        // and mismatched entries stop there.
        pDisplay->ChangePassword();
        QCOMPARE(prompter.LastText(), QStringLiteral("The passwords do not match.  Abort"));

        prompter.AnswerDialog(DialogAnswers::TypeNewPassword(
            QStringLiteral("newsecret"), QStringLiteral("newsecret")));
        // Matching entries are sent. On success the pending action is cleared.
        pDisplay->ChangePassword();
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("The password was successfully changed.")), WAIT);
        QCOMPARE(pDisplay->GetPendingAction(), unsigned(guiSystemDisplay::PENDING_NONE));
        // On failure, QVERIFY2 prints the texts of any unexpected prompts.
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));

        // A new connection forgets the verification; the new password opens the gate.
        prompter.AnswerDialog([&](QDialog *) { return int(QDialog::Accepted); });
        // Accepting the connection dialog unchanged reconnects to the same daemon, and the
        // password must be verified again.
        pDisplay->ChangeConnection();
        QVERIFY(!pDisplay->IsPasswordVerified());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 1, WAIT);
        prompter.AnswerText(QStringLiteral("ketch"));
        // After the change, the daemon refuses the old password.
        pDisplay->ConfigureBox();
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(QStringLiteral("Invalid password supplied.")), WAIT);
        prompter.AnswerText(QStringLiteral("newsecret"));
        pDisplay->ConfigureBox();
        QTRY_VERIFY_WITH_TIMEOUT(pDisplay->IsPasswordVerified(), WAIT);
        QCOMPARE(pDisplay->GetPendingAction(), unsigned(guiSystemDisplay::PENDING_NONE));
    }
};

QTEST_MAIN(PasswordTest)
#include "PasswordTest.moc"
