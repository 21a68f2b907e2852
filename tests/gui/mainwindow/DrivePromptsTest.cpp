// Drive notices and questions on the real daemon, driven with oxboxsim.

#include "DaemonFixture.h"
#include "DialogAnswers.h"
#include "GuiTestEnvironment.h"
#include "guiScriptedPrompter.h"

#include "OxCommand.h"
#include "OxMountDriveCmd.h"
#include "OxRebuildDriveCmd.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include <QTabWidget>
#include <QTest>

namespace {

// Serial given to the simulated box and used to find its tab; the expected prompt texts below
// spell BOX00001 out literally, so they must change with it.
const QString BOX = QStringLiteral("BOX00001");
// Timeout in milliseconds for every qWaitFor and QTRY_* wait on the daemon or the manager.
constexpr int WAIT = 20000;

// Counts the rebuild and mount commands the manager sends.
class SentCommands
{
public:
    SentCommands()
    {
        // Hooks every command the manager sends; only rebuild and mount commands are counted,
        // other types pass untouched. The lambda captures this, so the observer must be cleared
        // before the object goes, which the destructor does.
        guiSystemDisplay::SetSendObserver([this](const OxCommand &command) {
            // The static_cast relies on GetType naming the concrete command class; each match
            // overwrites the drive id, so only the last one sent is kept.
            if (command.GetType() == OxObject::TYPE_REBUILD_DRIVE_CMD) {
                ++iRebuilds;
                iRebuildDrive = static_cast<const OxRebuildDriveCmd &>(command).GetDriveID();
            } else if (command.GetType() == OxObject::TYPE_MOUNT_DRIVE_CMD) {
                ++iMounts;
                iMountDrive = static_cast<const OxMountDriveCmd &>(command).GetDriveID();
            }
        });
    }
    // Without this reset a send after the test slot ends would write into a destroyed object
    // through the captured this.
    ~SentCommands() { guiSystemDisplay::SetSendObserver(nullptr); }

    int iRebuilds = 0;
    // Stays -1 until a command arrives, so comparing it with drive 1 fails when nothing was sent.
    int iRebuildDrive = -1;
    int iMounts = 0;
    int iMountDrive = -1;
};

// Number of recorded prompts, of any kind, whose text contains the given piece; a prompt holding
// it twice still counts once. Used to prove a notice came exactly once.
int Count(const guiScriptedPrompter &prompter, const QString &text)
{
    int iCount = 0;
    for (const auto &prompt : prompter.prompts)
        iCount += prompt.text.contains(text) ? 1 : 0;
    return iCount;
}

// Counts only prompts of AskKind, so notices and text entries such as the password never add to
// it.
int Questions(const guiScriptedPrompter &prompter)
{
    int iCount = 0;
    for (const auto &prompt : prompter.prompts)
        iCount += prompt.kind == guiScriptedPrompter::AskKind ? 1 : 0;
    return iCount;
}

} // namespace

// Each slot makes its own daemon, prompter, command counter and manager, and they are destroyed at
// the end of that slot, so no state carries between tests.
class DrivePromptsTest : public QObject
{
    Q_OBJECT

    // A mirrored box without a hot spare whose rebuilds move only when told.
    bool StartMirror(DaemonFixture &daemon, unsigned uiPolicy, int iDrives = 3)
    {
        // The steps short-circuit with &&: the first failure stops the rest and the caller only
        // sees false. The rebuild step is set before the daemon starts and the policy only once it
        // runs.
        return daemon.CreateBox(0,
                   { QStringLiteral("--drives"), QString::number(iDrives),
                       QStringLiteral("--layout"), QStringLiteral("mirror"),
                       QStringLiteral("--box-serial"), BOX })
            && daemon.Sim(
                QStringLiteral("rebuild"), 0, { QStringLiteral("--step"), QStringLiteral("0") })
            && daemon.Start() && daemon.SetRebuildPolicy(uiPolicy);
    }

    std::unique_ptr<guiSystemDisplay> Open(DaemonFixture &daemon)
    {
        // Yields nullptr when the box's tab does not show within WAIT, so every caller QVERIFYs
        // the pointer before using it.
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        if (!QTest::qWaitFor([&] { return pDisplay->FindStatusTab(BOX) != nullptr; }, WAIT))
            return nullptr;
        return pDisplay;
    }

    // Pulls the slot's disk and, once the manager shows it gone, puts
    // another in (the daemon notices a new disk by the slot emptying first).
    bool SwapDisk(
        DaemonFixture &daemon, guiSystemDisplay *pDisplay, int iSlot, const QString &serial)
    {
        // Each step returns false on failure and skips the rest; the insert waits for the GUI to
        // show Unplugged, not just for the pull command.
        if (!daemon.Sim(QStringLiteral("pull"), 0, { QString::number(iSlot) }))
            return false;
        if (!QTest::qWaitFor(
                [&] {
                    return GuiTestEnvironment::DriveState(pDisplay, BOX, iSlot)
                        == QStringLiteral("Unplugged");
                },
                WAIT))
            return false;
        return daemon.Sim(QStringLiteral("insert"), 0,
            { QString::number(iSlot), QStringLiteral("--serial"), serial });
    }

private Q_SLOTS:
    // Runs once before all slots below.
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    void ManualPolicyNoSuppressesTheQuestion()
    {
        DaemonFixture daemon;
        QVERIFY(StartMirror(daemon, OxCommand::REBUILD_MANUAL));
        guiScriptedPrompter prompter;
        SentCommands sent;
        auto pDisplay = Open(daemon);
        QVERIFY(pDisplay);
        // The answer is queued before the failure, so it is ready when the question comes.
        prompter.AnswerNo();
        QVERIFY(daemon.Sim(QStringLiteral("fail-member"), 0, { QStringLiteral("1") }));
        // Exactly one question within WAIT; a second would make the count 2 and fail later at the
        // compare below.
        QTRY_COMPARE_WITH_TIMEOUT(Questions(prompter), 1, WAIT);
        // Only the ending is fixed, so the drive's leading words are not checked; on failure the
        // whole text is printed.
        QVERIFY2(prompter.prompts.first().text.endsWith(
                     QStringLiteral(" of Box #BOX00001 needs to be rebuilt.  Rebuild now?")),
            qPrintable(prompter.prompts.first().text));
        // Answering No leaves the policy manual and the drive waiting for a rebuild.
        QCOMPARE(pDisplay->GetRebuildPolicy(), OxCommand::REBUILD_MANUAL);
        QCOMPARE(GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 1),
            QStringLiteral("Needs Rebuild"));
        // Several status updates later: no second question, nothing sent.
        QVERIFY(daemon.Sim(
            QStringLiteral("env"), 0, { QStringLiteral("--temperature"), QStringLiteral("41") }));
        // The new temperature in cell (0,0) proves a status later than the failure has reached the
        // manager.
        QTRY_VERIFY_WITH_TIMEOUT(
            GuiTestEnvironment::Text(pDisplay->FindStatusTab(BOX)->GetStatusTable(), 0, 0)
                .startsWith(QStringLiteral("41 C")),
            WAIT);
        // One more second for any late question or send before the counts are taken.
        QTest::qWait(1000);
        QCOMPARE(Questions(prompter), 1);
        QCOMPARE(sent.iRebuilds, 0);
    }

    void ManualPolicyYesRebuildsAndReportsProgress()
    {
        DaemonFixture daemon;
        QVERIFY(StartMirror(daemon, OxCommand::REBUILD_MANUAL));
        guiScriptedPrompter prompter;
        SentCommands sent;
        auto pDisplay = Open(daemon);
        QVERIFY(pDisplay);
        prompter.AnswerYes();
        QVERIFY(daemon.Sim(QStringLiteral("fail-member"), 0, { QStringLiteral("1") }));
        // Answering Yes makes the manager send one rebuild, for drive 1.
        QTRY_COMPARE_WITH_TIMEOUT(sent.iRebuilds, 1, WAIT);
        QCOMPARE(sent.iRebuildDrive, 1);
        // Only the prefix is checked, since no progress has been advanced yet.
        QTRY_VERIFY_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 1)
                                     .startsWith(QStringLiteral("Rebuilding --")),
            WAIT);
        // Advancing by 40 from the start must show "Rebuilding --40%".
        QVERIFY(daemon.Sim(
            QStringLiteral("rebuild"), 0, { QStringLiteral("--advance"), QStringLiteral("40") }));
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 1),
            QStringLiteral("Rebuilding --40%"), WAIT);
        QVERIFY(daemon.Sim(QStringLiteral("rebuild"), 0, { QStringLiteral("--complete") }));
        QTRY_COMPARE_WITH_TIMEOUT(
            GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 1), QStringLiteral("Normal"), WAIT);
        // The completion notice is waited for; the start notice, earlier, only needs checking.
        QTRY_VERIFY_WITH_TIMEOUT(
            prompter.Saw(QStringLiteral("The drive #1 of Box #BOX00001 was successfully rebuilt.")),
            WAIT);
        QVERIFY(
            prompter.Saw(QStringLiteral("The drive #1 of Box #BOX00001 has started rebuilding.")));
        // Still one rebuild and one question after progress, completion and both notices.
        QCOMPARE(sent.iRebuilds, 1);
        QCOMPARE(Questions(prompter), 1);
    }

    // A rebuild that goes on while the daemon restarts is announced once:
    // the first state of a connection, and that of a manager started then,
    // finds it running, not starting. Its end is told.
    void RebuildGoingOnAtConnectIsNotAnnouncedAgain()
    {
        DaemonFixture daemon;
        // A port chosen up front; after each restart the reconnect names daemon.Port() again.
        daemon.SetPort(DaemonFixture::FreePort());
        QVERIFY(StartMirror(daemon, OxCommand::REBUILD_MANUAL));
        guiScriptedPrompter prompter;
        auto pDisplay = Open(daemon);
        QVERIFY(pDisplay);
        // No SentCommands here: this test counts notices, not sends.
        prompter.AnswerYes();
        QVERIFY(daemon.Sim(QStringLiteral("fail-member"), 0, { QStringLiteral("1") }));
        const QString started
            = QStringLiteral("The drive #1 of Box #BOX00001 has started rebuilding.");
        QTRY_COMPARE_WITH_TIMEOUT(Count(prompter, started), 1, WAIT);
        QVERIFY(daemon.Sim(
            QStringLiteral("rebuild"), 0, { QStringLiteral("--advance"), QStringLiteral("30") }));
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 1),
            QStringLiteral("Rebuilding --30%"), WAIT);

        // Two restarts. Progress starts at 30 and each round adds 10, so round 0 expects 40% and
        // round 1 expects 50%.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(daemon.Stop());
            QTRY_VERIFY_WITH_TIMEOUT(!pDisplay->IsConnected(), WAIT);
            QVERIFY(daemon.Start());
            // The dialog answer is queued before ChangeConnection opens the dialog.
            prompter.AnswerDialog(
                DialogAnswers::ConnectTo(QStringLiteral("127.0.0.1"), daemon.Port()));
            pDisplay->ChangeConnection();
            // Both the connection and the box's tab are needed before the advance, or the change
            // could land before the first state.
            QTRY_VERIFY_WITH_TIMEOUT(pDisplay->IsConnected() && pDisplay->FindStatusTab(BOX), WAIT);
            // The progress moves on: a status change on this connection.
            QVERIFY(daemon.Sim(QStringLiteral("rebuild"), 0,
                { QStringLiteral("--advance"), QStringLiteral("10") }));
            QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 1),
                QStringLiteral("Rebuilding --") + QString::number(40 + 10 * i) + QLatin1Char('%'),
                WAIT);
        }
        // A manager that starts now.
        pDisplay.reset();
        // The old manager is destroyed first; Open waits for the tab of the new one.
        pDisplay = Open(daemon);
        QVERIFY(pDisplay);
        // 50% plus 20 gives the 70% expected below.
        QVERIFY(daemon.Sim(
            QStringLiteral("rebuild"), 0, { QStringLiteral("--advance"), QStringLiteral("20") }));
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 1),
            QStringLiteral("Rebuilding --70%"), WAIT);
        // Neither reconnection nor the fresh manager repeated the start notice.
        QCOMPARE(Count(prompter, started), 1);

        QVERIFY(daemon.Sim(QStringLiteral("rebuild"), 0, { QStringLiteral("--complete") }));
        // Completion is still told once, on the third manager.
        QTRY_COMPARE_WITH_TIMEOUT(Count(prompter,
                                      QStringLiteral("The drive #1 of Box #BOX00001 was "
                                                     "successfully rebuilt.")),
            1, WAIT);
        QCOMPARE(Count(prompter, started), 1);
        // Any prompt nobody scripted fails the test, listing its texts.
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    void AutomaticPolicySendsOneRebuild()
    {
        DaemonFixture daemon;
        // Two drives: the daemon has nowhere to rebuild a member whose disk was pulled.
        QVERIFY(StartMirror(daemon, OxCommand::REBUILD_IF_NEEDED, 2));
        guiScriptedPrompter prompter;
        SentCommands sent;
        auto pDisplay = Open(daemon);
        QVERIFY(pDisplay);
        // The manager reads the policy set on the daemon.
        QCOMPARE(pDisplay->GetRebuildPolicy(), OxCommand::REBUILD_IF_NEEDED);
        // The disk is pulled before the member fails, as the comment above requires.
        QVERIFY(daemon.Sim(QStringLiteral("pull"), 0, { QStringLiteral("1") }));
        QVERIFY(daemon.Sim(QStringLiteral("fail-member"), 0, { QStringLiteral("1") }));
        // Column 3 is drive 1, since drive columns start at 2; red there means the failure has
        // reached the table.
        QTRY_COMPARE_WITH_TIMEOUT(
            GuiTestEnvironment::Color(pDisplay->FindStatusTab(BOX)->GetStatusTable(), 0, 3),
            QColor(255, 0, 0), WAIT);
        // The automatic policy sends the rebuild with no question asked.
        QTRY_COMPARE_WITH_TIMEOUT(sent.iRebuilds, 1, WAIT);
        // Several refreshes later, still one.
        QTest::qWait(1500);
        QCOMPARE(sent.iRebuilds, 1);
        // No question at all under the automatic policy.
        QCOMPARE(Questions(prompter), 0);
    }

    void NewDriveIsMountedAfterThePassword()
    {
        DaemonFixture daemon;
        QVERIFY(StartMirror(daemon, OxCommand::REBUILD_MANUAL));
        guiScriptedPrompter prompter;
        SentCommands sent;
        auto pDisplay = Open(daemon);
        QVERIFY(pDisplay);
        // Two answers queued in order: Yes to the mount question, then the password text for the
        // text entry that follows.
        prompter.AnswerYes();
        prompter.AnswerText(QStringLiteral("ketch"));
        // A serial unknown to the box makes the daemon see a new disk in slot 1.
        QVERIFY(SwapDisk(daemon, pDisplay.get(), 1, QStringLiteral("NEWDISK")));
        QTRY_COMPARE_WITH_TIMEOUT(sent.iMounts, 1, WAIT);
        QCOMPARE(sent.iMountDrive, 1);
        // Prompt 0 is the mount question and prompt 1 the password entry, in that order.
        QCOMPARE(prompter.prompts.at(0).text,
            QStringLiteral("A new drive is detected.  Do you want to mount it?"));
        QCOMPARE(prompter.prompts.at(1).kind, guiScriptedPrompter::TextKind);
        // The password given was accepted before the mount was sent.
        QVERIFY(pDisplay->IsPasswordVerified());
        // Half a second for a repeat question before counting.
        QTest::qWait(500);
        QCOMPARE(Questions(prompter), 1);
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    void SwappedDrivesAreInTheWrongSlot()
    {
        DaemonFixture daemon;
        QVERIFY(StartMirror(daemon, OxCommand::REBUILD_MANUAL));
        guiScriptedPrompter prompter;
        auto pDisplay = Open(daemon);
        QVERIFY(pDisplay);
        // Each slot gets the other slot's serial, in two swaps, so both drives end up marked as in
        // the wrong slot.
        QVERIFY(SwapDisk(daemon, pDisplay.get(), 0, BOX + QStringLiteral("-D1")));
        QVERIFY(SwapDisk(daemon, pDisplay.get(), 1, BOX + QStringLiteral("-D0")));
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 1),
            QStringLiteral("Wrong slot"), WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX, 0),
            QStringLiteral("Wrong slot"), WAIT);
        // The notice names the drive, the slot it is in and the slot expected.
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(QStringLiteral(
                                     "The drive 'BOX00001-D0' was found in the wrong slot(slot #1)."
                                     "  Expected this drive to be in slot #0")),
            WAIT);
        // Wrong slots bring notices only, never a question.
        QCOMPARE(Questions(prompter), 0);
    }
};

// QTEST_MAIN makes main; the moc include is needed because Q_OBJECT sits in a .cpp file.
QTEST_MAIN(DrivePromptsTest)
#include "DrivePromptsTest.moc"
