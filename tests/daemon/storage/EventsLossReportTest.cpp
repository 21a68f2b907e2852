// What the system log is told of events rows the file could not take: each
// lost row by its time, box, drive and text, up to a bound, then a count;
// none held back by the once-a-minute limit goes untold at a connection's
// end or at the exit.

#include "EventsConnectionFixture.h"

#include "EventsFile.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

namespace {

class EventsLossReportTest : public EventsConnectionFixture
{
protected:
    static EventRow Row(int i)
    {
        return NewEventRow(QStringLiteral("BOX-%1").arg(i), QStringLiteral("WDC Raptor"),
            QStringLiteral("WD-%1").arg(i), QStringLiteral("Drive %1 Pulled\n").arg(i));
    }
    // How the system log names the row of Row(i).
    static QString Named(int i)
    {
        return QStringLiteral("): 2026-12-14 10:00:00, box BOX-%1, drive WDC Raptor WD-%1: Drive "
                              "%1 Pulled (it is lost)")
            .arg(i);
    }
};

// Past the bound the rest are counted; the rows lost within the minute after
// a report are kept, as many as a report names, and named with the next.
TEST_F(EventsLossReportTest, LostRowsAreNamedUpToTheBoundThenCounted)
{
    constexpr int EXTRA = 7;
    QList<EventRow> rows;
    for (int i = 0; i < LOST_EVENTS_NAMED_AT_ONCE + EXTRA; ++i)
        rows << Row(i);
    ReportLostEvents(Path(), QStringLiteral("disk I/O error"), rows, true);
    ASSERT_EQ(reports.size(), LOST_EVENTS_NAMED_AT_ONCE + 1) << Text(reports);
    for (int i = 0; i < LOST_EVENTS_NAMED_AT_ONCE; ++i) {
        EXPECT_TRUE(reports[i].contains(
            QStringLiteral("Could not record an event in %1 (disk I/O error").arg(Path())))
            << reports[i].toStdString();
        EXPECT_TRUE(reports[i].endsWith(Named(i))) << reports[i].toStdString();
    }
    EXPECT_TRUE(reports.constLast().endsWith(QStringLiteral(
        "Could not record %1 more events in %2: they are lost, and not named here (the system "
        "log names at most %3 lost events at a time).")
                                                 .arg(EXTRA)
                                                 .arg(Path())
                                                 .arg(LOST_EVENTS_NAMED_AT_ONCE)))
        << reports.constLast().toStdString();
    EXPECT_EQ(CountToldLost(reports), LOST_EVENTS_NAMED_AT_ONCE + EXTRA);

    // Within the minute: kept, then told with the next report.
    reports.clear();
    for (int i = 0; i < LOST_EVENTS_NAMED_AT_ONCE + EXTRA; ++i)
        ReportLostEvents(Path(), QStringLiteral("full"), { Row(i) });
    EXPECT_TRUE(reports.isEmpty()) << Text(reports);
    ReportHeldBackLostEvents(Path());
    ASSERT_EQ(reports.size(), LOST_EVENTS_NAMED_AT_ONCE + 1) << Text(reports);
    EXPECT_TRUE(reports[0].endsWith(Named(0))) << reports[0].toStdString();
    EXPECT_EQ(CountToldLost(reports), LOST_EVENTS_NAMED_AT_ONCE + EXTRA);
}

// A loss the limit held back is named as a connection ends and at the exit,
// though nothing else is lost then.
TEST_F(EventsLossReportTest, LossesHeldBackAreNamedAtAConnectionsEndAndAtTheExit)
{
    for (const bool bExit : { false, true }) {
        SCOPED_TRACE(bExit ? "exit" : "connection's end");
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        ResetLostEventReports();
        ReportLostEvents(Path(), QStringLiteral("full"), { Row(1) });
        ReportLostEvents(Path(), QStringLiteral("full"), { Row(2) });
        ASSERT_EQ(reports.size(), 1) << Text(reports);
        if (bExit) {
            QMutexLocker locker(EventsFile::For(Path())->Lock());
            pMain->WriteEveryWaitingRowAndFinish();
        } else {
            pMonitor.reset();
        }
        ASSERT_EQ(reports.size(), 2) << Text(reports);
        EXPECT_TRUE(reports[1].endsWith(Named(2))) << reports[1].toStdString();
    }
}

// Rows committed by what tells of them outside a batch are in the file
// itself at once: a copy of the file alone holds them.
TEST_F(EventsLossReportTest, StoreRecordedOutsideABatchPutsTheRowsInTheFileItself)
{
    ASSERT_NO_FATAL_FAILURE(RecordWhileHeld(pMain.get(), "alerted"));

    EXPECT_EQ(pMain->StoreRecorded(), QString());
    EXPECT_EQ(Text(MessagesOfTheFileAlone()), "alerted");
}

// Within a batch, the rows recorded after what told of the first wait for
// the batch's end as the first did, however long the batch has run.
TEST_F(EventsLossReportTest, RowsAfterStoreRecordedWaitForTheBatchsEnd)
{
    EventsConnection::Batch batch(pMonitor.get());
    QElapsedTimer sinceStart;
    sinceStart.start();
    Record(pMonitor.get(), "first");
    // The batch's first row has waited its longest.
    while (!sinceStart.hasExpired(EventsConnection::EVENTS_BATCH_MS + 100))
        QThread::msleep(20);
    EXPECT_EQ(pMonitor->StoreRecorded(), QString());
    const quint64 uiCommits = pMonitor->CountCommits();
    Record(pMonitor.get(), "second");
    EXPECT_EQ(pMonitor->CountWaiting(), 1);
    EXPECT_EQ(pMonitor->CountCommits(), uiCommits);
}

// A file moved while a reader keeps it from being finished: what tells of
// a row waits, since the row is stored nowhere yet.
TEST_F(EventsLossReportTest, AFileBeingSwitchedIsNoStore)
{
    Record(pMain.get(), "one");
    HeldRead reader(Path());
    ASSERT_TRUE(reader.IsHolding());
    Record(pMain.get(), "two");
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
    Record(pMain.get(), "alerted");

    EXPECT_FALSE(pMain->StoreRecorded().isEmpty());
    EXPECT_EQ(pMain->CountWaiting(), 1);
    ASSERT_TRUE(reader.End());
    EXPECT_EQ(pMain->StoreRecorded(), QString());
    EXPECT_EQ(Text(Messages(Path())), "alerted");
}

} // namespace
