// The monitor records its events while another program holds the events
// file: a reader (a sqlite3 session, a backup) or a writer. No row is lost,
// they keep their order, and the refresh is not held up.

#include "MonitorTestSupport.h"

#include "DatabaseTestSupport.h"
#include "EventsDatabase.h"
#include "Logging.h"
#include "OxCharCodes.h"
#include "OxCommand.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxMonitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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

// The daemon's own rows that met a writer wait only until the file is free:
// its timer writes them, and so do a client's read of the event log and the
// daemon's end, whichever comes first.
TEST_F(EventsFileHeldTest, RowsOfTheDaemonsOwnConnectionWaitOnlyUntilTheFileIsFree)
{
    const auto newest = [this](int iRows) {
        QStringList messages;
        for (const QVariantList &row : SelectRows(pOther.get(),
                 QStringLiteral("SELECT Message FROM Events ORDER BY rowid DESC LIMIT %1")
                     .arg(iRows)))
            messages.prepend(DecodeCharCodes(row[0].toString()));
        return messages;
    };
    const struct
    {
        const char *pName;
        std::function<QStringList()> then; // the two newest rows after it
    } ways[] = {
        { "the daemon's timer",
            [&] {
                QDeadlineTimer deadline(WAIT_MS);
                while (newest(1) != QStringList { QStringLiteral("the daemon's timer 2") }
                    && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                return newest(2);
            } },
        { "a client's event-log read",
            [this] {
                OxEventLogCmd request;
                std::unique_ptr<OxCommand> pReply = client.ExchangeAs<OxCommand>(&request);
                const auto *pLog
                    = dynamic_cast<const OxEventLog *>(pReply ? pReply->GetObject() : nullptr);
                QStringList messages;
                for (int i = 0; pLog && i < 2 && i < int(pLog->GetNumEvents()); ++i)
                    messages.prepend(pLog->GetEventAt(i)->GetMessage());
                return messages;
            } },
        { "the daemon's end",
            [&] {
                pTheDaemon->ShutDown();
                return newest(2);
            } },
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.pName);
        const QString name = QLatin1String(way.pName);
        ASSERT_TRUE(Run(QStringLiteral("BEGIN IMMEDIATE")));
        LogMessage(pTheDaemon->GetEventsDatabase(), name + QStringLiteral(" 1"));
        LogMessage(pTheDaemon->GetEventsDatabase(), name + QStringLiteral(" 2"));
        ASSERT_TRUE(Run(QStringLiteral("ROLLBACK")));
        EXPECT_EQ(way.then().join('|').toStdString(),
            (name + QStringLiteral(" 1|") + name + QStringLiteral(" 2")).toStdString());
    }
}

} // namespace
