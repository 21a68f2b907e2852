// The monitor records its events while another program holds the events
// file: a reader (a sqlite3 session, a backup) or a writer. No row is lost,
// they keep their order, and the refresh is not held up.

#include "MonitorTestSupport.h"

#include "DatabaseTestSupport.h"
#include "EventsDatabase.h"
#include "Logging.h"
#include "OxCharCodes.h"
#include "OxMonitor.h"

#include <QElapsedTimer>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

class EventsFileHeldTest : public MonitorFixture
{
protected:
    void CreateBoxes() override { CreateBox(0, JbodSpec(QStringLiteral("BOX00003"), 5)); }

    void SetUp() override
    {
        MonitorFixture::SetUp();
        if (HasFatalFailure())
            return;
        Monitor()->SetNumSkipCycles(0);
        Monitor()->StartWatching();
        TakeMessages();
        pOther = OpenRawConnection(tempDir.filePath(EVENTS_DATABASE_FILE));
    }

    // Pulls the drives of slots 0 to 2, or puts them back, and runs the
    // refresh that finds it; how long that took, in milliseconds.
    qint64 ChangeThreeDrives(bool bPull)
    {
        ChangeBox(0, [bPull](EmulatedBoxState &state) {
            for (int iSlot = 0; iSlot < 3; ++iSlot) {
                if (bPull)
                    state.GetChip().PullDrive(iSlot);
                else
                    state.GetChip().InsertDrive(iSlot, state.GetChip().GetLastPulledDrive(iSlot));
            }
        });
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(Monitor()->RunCycle());
        return timer.elapsed();
    }

    // The rows of pulling the three drives, and the time it took, with
    // nothing else on the file.
    QStringList PullWithTheFileFree(qint64 &iTime)
    {
        iTime = ChangeThreeDrives(true);
        const QStringList rows = TakeMessages();
        ChangeThreeDrives(false);
        TakeMessages();
        return rows;
    }

    bool Run(const QString &statement) { return ExecuteStatement(pOther.get(), statement); }

    // Another program's connection to the events file.
    DatabaseConnection pOther;
};

TEST_F(EventsFileHeldTest, AReaderNeitherLosesRowsNorHoldsUpTheRefresh)
{
    qint64 iFree = 0;
    const QStringList expected = PullWithTheFileFree(iFree);
    ASSERT_GE(expected.size(), 3);

    // A read transaction held across the refresh, as a backup holds it.
    ASSERT_TRUE(Run(QStringLiteral("BEGIN")));
    QSqlQuery reading(*pOther);
    ASSERT_TRUE(reading.exec(QStringLiteral("SELECT * FROM Events")));
    ASSERT_TRUE(reading.next());
    const qint64 iRead = ChangeThreeDrives(true);
    EXPECT_EQ(TakeMessages(), expected);
    reading.finish();
    ASSERT_TRUE(Run(QStringLiteral("COMMIT")));
    EXPECT_LT(iRead, 2 * iFree + 2000) << "without the reader: " << iFree << " ms";
}

// Rows that met a writer wait; the next cycle writes them, though it has
// nothing to record, and so do the monitor's close and the daemon's end.
TEST_F(EventsFileHeldTest, RowsThatMetAWriterAreWrittenByTheNextCycleOrAtTheEnd)
{
    const struct
    {
        const char *pName;
        std::function<void()> end;
        bool bMonitorGoesOn;
    } ends[] = {
        { "the next cycle", [this] { EXPECT_TRUE(Monitor()->RunCycle()); }, true },
        { "the monitor's close", [this] { Monitor()->CloseConnections(); }, false },
    };
    for (const auto &end : ends) {
        SCOPED_TRACE(end.pName);
        qint64 iFree = 0;
        const QStringList expected = PullWithTheFileFree(iFree);
        ASSERT_GE(expected.size(), 3);

        ASSERT_TRUE(Run(QStringLiteral("BEGIN IMMEDIATE")));
        const qint64 iHeld = ChangeThreeDrives(true);
        // Only the first row waits for the file, and not for long.
        EXPECT_LT(iHeld, 2 * iFree + EVENTS_BUSY_TIMEOUT_MS + 2000)
            << "without the writer: " << iFree << " ms";
        ASSERT_TRUE(Run(QStringLiteral("ROLLBACK")));
        EXPECT_TRUE(TakeMessages().isEmpty());
        end.end();
        EXPECT_EQ(TakeMessages(), expected);
        if (end.bMonitorGoesOn) {
            ChangeThreeDrives(false);
            TakeMessages();
        }
    }
}

TEST_F(EventsFileHeldTest, RowsOfTheDaemonsOwnConnectionAreWrittenAtItsEnd)
{
    ASSERT_TRUE(Run(QStringLiteral("BEGIN IMMEDIATE")));
    LogMessage(pTheDaemon->GetEventsDatabase(), QStringLiteral("one"));
    LogMessage(pTheDaemon->GetEventsDatabase(), QStringLiteral("two"));
    ASSERT_TRUE(Run(QStringLiteral("ROLLBACK")));
    pTheDaemon->ShutDown();
    QStringList messages;
    for (const QVariantList &row : SelectRows(pOther.get(),
             QStringLiteral("SELECT Message FROM Events ORDER BY rowid DESC LIMIT 2")))
        messages.prepend(DecodeCharCodes(row[0].toString()));
    EXPECT_EQ(messages, (QStringList { QStringLiteral("one"), QStringLiteral("two") }));
}

} // namespace
