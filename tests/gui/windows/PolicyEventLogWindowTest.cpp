// The policy and event log windows on the real daemon.

#include "DaemonFixture.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "WindowsTestSupport.h"
#include "guiScriptedPrompter.h"

#include "guiEventLog.h"
#include "guiPolicy.h"
#include "guiSystemDisplay.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace WindowsTestSupport;

namespace {
// The serial of the daemon's one box; DriveState looks up its drive 1 by it.
const QString BOX0 = QStringLiteral("BOX00001");
// Count compares prompts against this text exactly, so any change to its wording breaks the save
// checks.
const QString SAVED = QStringLiteral("The Rebuild Policy information was successfully saved.");
} // namespace

// One daemon, prompter and display are shared by all slots, and Qt Test runs them in the order
// declared, so each slot starts from the windows and daemon state the one before left.
class PolicyEventLogWindowTest : public QObject
{
    Q_OBJECT

    DaemonFixture daemon;
    std::unique_ptr<guiScriptedPrompter> pPrompter;
    std::unique_ptr<guiSystemDisplay> pDisplay;

    // Counts prompts whose text equals the argument exactly. Two counts of SAVED taken before and
    // after an action show whether that action stored again.
    int Count(const QString &text) const
    {
        int n = 0;
        for (const guiScriptedPrompter::Prompt &prompt : pPrompter->prompts)
            n += prompt.text == text ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        GuiTestEnvironment::Prepare();
        // One box with three mirrored drives; drive 1 is pulled later to make a new event.
        QVERIFY(
            daemon.CreateBox(0, { "--drives", "3", "--layout", "mirror", "--box-serial", BOX0 }));
        QVERIFY(daemon.Start());
        // Not the default, so the window shows what the daemon holds.
        QVERIFY(daemon.SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE));
        // The prompter is created before the manager opens, so the password prompt at the first
        // policy window is answered by script.
        pPrompter = std::make_unique<guiScriptedPrompter>();
        pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        // One tab means the display has received the configuration of the single box.
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 1, WAIT);
    }

    void cleanupTestCase()
    {
        // Unexpected prompts are checked only here, so they are reported once across all slots.
        // Destruction then runs in reverse order of creation.
        QVERIFY2(pPrompter->unexpected.isEmpty(), qPrintable(pPrompter->UnexpectedTexts()));
        pDisplay.reset();
        pPrompter.reset();
    }

    void PolicyWindowShowsAndSavesTheDaemonsPolicy()
    {
        // The display holds the policy from its first configuration, which the daemon had set to
        // Immediate.
        QCOMPARE(pDisplay->GetRebuildPolicy(), OxCommand::REBUILD_IMMEDIATE);
        pPrompter->AnswerText(QStringLiteral("ketch"));
        pDisplay->SpecifyPolicy();
        QTRY_VERIFY_WITH_TIMEOUT(TopLevel<guiPolicy>("Policy Window"), WAIT);
        guiPolicy *pPolicy = TopLevel<guiPolicy>("Policy Window");
        QVERIFY(pPolicy->isVisible());
        // Automatic and Immediate are checked at the same time, so they are not one exclusive
        // group; waiting on Automatic waits for the daemon's reply to fill the window.
        QTRY_VERIFY_WITH_TIMEOUT(Radio(pPolicy, "Automatic Rebuild")->isChecked(), WAIT);
        QVERIFY(Radio(pPolicy, "Immediate Rebuild")->isChecked());
        QTRY_COMPARE(pDisplay->GetBusyCount(), 0);
        QVERIFY(Screenshot::Save(pPolicy, QStringLiteral("policy-window")));

        // Accept hides the window at once, while the save notice arrives only with the daemon's
        // reply, hence the wait.
        Radio(pPolicy, "Manual Rebuild")->click();
        pPolicy->findChild<QPushButton *>("Accept")->click();
        QVERIFY(pPolicy->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(Count(SAVED), 1, WAIT);
        QCOMPARE(pPrompter->prompts.last().kind, guiScriptedPrompter::NoticeKind);

        // Nothing here asks for the configuration: only the daemon's next
        // broadcast can bring the new policy.
        QVERIFY(daemon.Sim("env", 0, { "--temperature", "47" }));
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetRebuildPolicy(), OxCommand::REBUILD_MANUAL, WAIT);

        // Opening it again asks for nothing and reports no second save.
        pDisplay->SpecifyPolicy();
        // SpecifyPolicy reuses the same window object instead of making a new one.
        QCOMPARE(TopLevel<guiPolicy>("Policy Window"), pPolicy);
        QVERIFY(pPolicy->isVisible());
        QVERIFY(Radio(pPolicy, "Manual Rebuild")->isChecked());
        // A Refresh that completes must not count as a second save, so SAVED stays at 1.
        pDisplay->Refresh();
        QTRY_COMPARE(pDisplay->GetBusyCount(), 0);
        QCOMPARE(Count(SAVED), 1);
        pPolicy->findChild<QPushButton *>("Cancel")->click();
    }

    void EventLogListsNewestFirstAndRefreshReadsAgain()
    {
        pDisplay->ShowEventLog();
        auto *pLog = TopLevel<guiEventLog>("Event Log Window");
        QVERIFY(pLog);
        QTableWidget *pTable = pLog->Table();
        // 100 rows is what the window holds before the daemon's reply, as WindowRepliesTest shows,
        // so the wait excludes it.
        QTRY_VERIFY_WITH_TIMEOUT(pTable->rowCount() > 0 && pTable->rowCount() != 100, WAIT);
        QCOMPARE(pTable->columnCount(), 5);
        const int before = pTable->rowCount();
        // The dates in column 0 are text, and a string comparison only orders them by time because
        // the format runs from year down to second.
        for (int row = 1; row < before; ++row)
            QVERIFY(pTable->item(row - 1, 0)->text() >= pTable->item(row, 0)->text());
        QVERIFY(!pTable->item(0, 0)->text().isEmpty());
        QVERIFY(!pTable->item(0, 4)->text().isEmpty());

        // Pulling drive 1 of box 0 makes a new event. Waiting for the Unplugged state puts the
        // pull before the Refresh that must read the longer log.
        QVERIFY(daemon.Sim("pull", 0, { "1" }));
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX0, 1),
            QStringLiteral("Unplugged"), WAIT);
        pLog->findChild<QPushButton *>("Refresh")->click();
        QTRY_VERIFY_WITH_TIMEOUT(pTable->rowCount() > before, WAIT);
        QVERIFY(pTable->item(0, 0)->text() >= pTable->item(pTable->rowCount() - 1, 0)->text());
        // The window is resized so the screenshot shows all five columns at a fixed size.
        pLog->resize(1000, 420);
        QVERIFY(Screenshot::Save(pLog, QStringLiteral("event-log-window")));
        pLog->findChild<QPushButton *>("Close")->click();
        QVERIFY(pLog->isHidden());
    }

    // The daemon sends its newest 501 events and says how many it holds.
    void EventLogSaysWhenItShowsOnlyTheNewest()
    {
        pDisplay->ShowEventLog();
        auto *pLog = TopLevel<guiEventLog>("Event Log Window");
        QVERIFY(pLog && pLog->isVisible());
        QLabel *pCount = pLog->CountLabel();
        // The count label stays hidden while every event the daemon holds fits in the table.
        QVERIFY(!pCount->isVisible());
        const int before = pLog->Table()->rowCount();

        // Years of older events, as a daemon that has run long holds them.
        {
            // A separately named SQLite connection writes straight into the daemon's event
            // database. The block ends before removeDatabase because Qt needs every QSqlDatabase
            // object using that connection gone by then.
            QSqlDatabase database = QSqlDatabase::addDatabase(
                QStringLiteral("QSQLITE"), QStringLiteral("older-events"));
            database.setDatabaseName(daemon.WorkDir() + QStringLiteral("/Ox_Events.db"));
            QVERIFY(database.open());
            QSqlQuery insert(database);
            // The recursive CTE yields i = 1 to 2000 and dates each row i days after 2000-01-01,
            // so the rows run from 2000-01-02 to 2005-06-23, all before 2006.
            QVERIFY(insert.exec(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO Events (Date, BoxSN, DriveManufacturer, DriveSN, Message) "
                "SELECT date('2000-01-01', '+' || i || ' days') || ' 12:00:00', "
                "'66, 79, 88', '', '', '79, 108, 100' FROM n")));
            database.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older-events"));

        pLog->findChild<QPushButton *>("Refresh")->click();
        QTRY_VERIFY_WITH_TIMEOUT(pCount->isVisible(), WAIT);
        // 501 rows, the cap the daemon sends, although it now holds more than 2000 events.
        QCOMPARE(pLog->Table()->rowCount(), 501);
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^Showing the newest 501 of ([0-9,]+) events\\.$"))
                  .match(pCount->text());
        QVERIFY2(match.hasMatch(), qPrintable(pCount->text()));
        // The label's number can have group separators, so it is parsed with QLocale. It must
        // count at least the 2000 inserted rows plus those shown before.
        QVERIFY(QLocale().toLongLong(match.captured(1)) >= 2000 + before);
        // The newest are the daemon's own, the oldest shown from the years before.
        QVERIFY(pLog->Table()->item(0, 0)->text() > QStringLiteral("2006"));
        // The 2006 bound falls after the last inserted date (2005-06-23): row 0 must be newer than
        // it and row 500 one of the inserted years.
        QVERIFY(pLog->Table()->item(500, 0)->text() < QStringLiteral("2006"));
        pLog->resize(1000, 420);
        QVERIFY(Screenshot::Save(pLog, QStringLiteral("event-log-window-cut")));
        pLog->findChild<QPushButton *>("Close")->click();
    }
};

QTEST_MAIN(PolicyEventLogWindowTest)
#include "PolicyEventLogWindowTest.moc"
