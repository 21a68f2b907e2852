// Reaching the daemon: retries after the first refusal, a daemon that starts
// meanwhile, and sentences that cannot be read.

#include "DaemonFixture.h"
#include "FakeDaemon.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiScriptedPrompter.h"

#include "NonModalInfoBox.h"
#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxRebuildDriveCmd.h"
#include "OxSystem.h"
#include "guiSystemDisplay.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>

namespace {

constexpr int WAIT = 20000;

// The notice expected once the retries have run out; it names the port tried.
QString CouldNotConnect(quint16 port)
{
    return QStringLiteral("Could not connect to host \"127.0.0.1\", port ") + QString::number(port);
}

// Finds the retry box by its object name. It returns null when the box is not shown.
NonModalInfoBox *RetryBox(guiSystemDisplay *pDisplay)
{
    return pDisplay->findChild<NonModalInfoBox *>(QStringLiteral("NonModalInfoBox"));
}

} // namespace

class ConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { GuiTestEnvironment::Prepare(); }
    // init runs before each test, so a 100 ms interval lets the retries end well within WAIT
    // unless the test sets its own interval.
    void init() { guiSystemDisplay::SetRetryInterval(100); }

    void RetriesTenTimesThenSaysItCouldNotConnect()
    {
        guiScriptedPrompter prompter;
        // FreePort gives a port with nothing listening, so every attempt is refused.
        const quint16 port = DaemonFixture::FreePort();
        auto pDisplay = GuiTestEnvironment::OpenManager(port);
        QTRY_VERIFY_WITH_TIMEOUT(RetryBox(pDisplay.get()), WAIT);
        QCOMPARE(RetryBox(pDisplay.get())->GetText(),
            QStringLiteral("Trying to connect to '127.0.0.1' on port #") + QString::number(port)
                + QStringLiteral("..."));
        QCOMPARE(RetryBox(pDisplay.get())->GetButtonText(), QStringLiteral("Cancel"));
        QVERIFY(Screenshot::Save(RetryBox(pDisplay.get()), QStringLiteral("retry-info-box")));
        // While the retries go on there is a box but no notice yet.
        QVERIFY(!prompter.Saw(CouldNotConnect(port)));

        // Once the retries run out, the box goes, a notice is shown, and the busy count is back at
        // 0.
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(CouldNotConnect(port)), WAIT);
        QVERIFY(!RetryBox(pDisplay.get()));
        QCOMPARE(prompter.prompts.last().kind, guiScriptedPrompter::NoticeKind);
        QCOMPARE(pDisplay->GetBusyCount(), 0);
        QVERIFY(!pDisplay->IsConnected());

        // Later refusals in the same process warn at once.
        const int iNotices = int(prompter.prompts.size());
        // A later attempt in the same process shows one notice and no retry box.
        pDisplay->ConnectToDaemon(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE_WITH_TIMEOUT(int(prompter.prompts.size()), iNotices + 1, WAIT);
        QVERIFY(!RetryBox(pDisplay.get()));
    }

    void CancelMakesOneLastAttempt()
    {
        // A 5000 ms interval keeps the retries pending when the click lands. Cancel closes the box
        // at once, and the notice still comes after the last attempt.
        guiSystemDisplay::SetRetryInterval(5000);
        guiScriptedPrompter prompter;
        const quint16 port = DaemonFixture::FreePort();
        auto pDisplay = GuiTestEnvironment::OpenManager(port);
        QTRY_VERIFY_WITH_TIMEOUT(RetryBox(pDisplay.get()), WAIT);
        RetryBox(pDisplay.get())->findChild<QPushButton *>(QStringLiteral("button"))->click();
        QVERIFY(!RetryBox(pDisplay.get()));
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(CouldNotConnect(port)), WAIT);
    }

    void JoinsADaemonThatStartsDuringTheRetries()
    {
        // A 1000 ms interval leaves time to start the daemon while the retries are running.
        guiSystemDisplay::SetRetryInterval(1000);
        guiScriptedPrompter prompter;
        DaemonFixture daemon;
        QVERIFY(daemon.CreateBox(0, { QStringLiteral("--drives"), QStringLiteral("2") }));
        const quint16 port = DaemonFixture::FreePort();
        // The daemon is bound to the same port the manager is already trying.
        daemon.SetPort(port);
        auto pDisplay = GuiTestEnvironment::OpenManager(port);
        QTRY_VERIFY_WITH_TIMEOUT(RetryBox(pDisplay.get()), WAIT);
        QVERIFY(daemon.Start());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 1, WAIT);
        QVERIFY(!RetryBox(pDisplay.get()));
        QVERIFY(pDisplay->IsConnected());
        QVERIFY(!prompter.Saw(QStringLiteral("Could not connect")));
    }

    void ShowsUnreadableSentencesAndKeepsRunning()
    {
        guiScriptedPrompter prompter;
        FakeDaemon fake;
        auto pDisplay = GuiTestEnvironment::OpenManager(fake.Port());
        QVERIFY(fake.WaitForClient());
        QVERIFY(fake.WaitForReceived(QStringLiteral("OxConfigCmd"), 1));
        // The opening OxConfigCmd keeps the display busy until a reply arrives.
        QTRY_COMPARE(pDisplay->GetBusyCount(), 1);

        // The sentence is malformed and ends with a blank line. It is reported as unreadable and
        // clears the busy count.
        QVERIFY(fake.SendRaw("<OxConfigCmd eResult=\"0\" <<oops>>\n\n"));
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(QStringLiteral("could not be read")), WAIT);
        QCOMPARE(prompter.prompts.last().kind, guiScriptedPrompter::NoticeKind);
        QCOMPARE(pDisplay->GetBusyCount(), 0);

        // The next good sentence is read as usual.
        OxConfigCmd reply;
        auto *pSystem = new OxSystem;
        auto *pBox = new OxBox;
        // The serial number holds an ampersand, which the tab text must escape.
        pBox->SetSerialNumber(QStringLiteral("FAKE&1"));
        pSystem->AddBox(pBox);
        reply.SetObject(pSystem, true);
        QVERIFY(fake.Send(&reply));
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 1, WAIT);
        // The ampersand is no mnemonic marker.
        QCOMPARE(pDisplay->GetTabWidget()->tabText(0), QStringLiteral("S/N #FAKE&&1"));

        // A sentence cut off by the end of the connection.
        QVERIFY(fake.SendRaw("<OxConfigCmd eResult=\"0\">\n\t<OxSystem"));
        // The connection closes in the middle of a sentence. The close is reported, and the tab
        // already shown stays.
        fake.CloseClient();
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(QStringLiteral(" was closed.")), WAIT);
        QVERIFY(!pDisplay->IsConnected());
        QCOMPARE(pDisplay->GetTabWidget()->count(), 1);
    }

    void FailedRebuildWithoutTextNamesItsResultCode()
    {
        guiScriptedPrompter prompter;
        FakeDaemon fake;
        auto pDisplay = GuiTestEnvironment::OpenManager(fake.Port());
        QVERIFY(fake.WaitForClient());
        OxRebuildDriveCmd reply;
        reply.SetDriveID(1);
        QString text;
        QTextStream stream(&text);
        reply.WriteXml(stream);
        stream.flush();
        // Checking for the written result first makes sure the replace below really changes it to
        // 6.
        QVERIFY(text.contains(QStringLiteral("eResult='0'")));
        text.replace(QStringLiteral("eResult='0'"), QStringLiteral("eResult='6'"));
        QVERIFY(fake.SendRaw(text.toUtf8() + "\n"));
        // With no text in the reply, the notice falls back to naming the result code.
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("The server could not start the rebuild (result code 6).")),
            WAIT);
    }
};

QTEST_MAIN(ConnectionTest)
#include "ConnectionTest.moc"
