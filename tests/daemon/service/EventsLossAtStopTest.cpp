// The real OxDaemon stopped while another program holds its events file for
// writing: the rows a drive pulled just before recorded cannot be written,
// and the system log names each by its time, box, drive and text.

#include "DaemonProcess.h"
#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"

#include <QRegularExpression>

using namespace DaemonTest;

namespace {

TEST(EventsLossAtStopTest, AStopThatLosesRowsNamesTheirBoxesAndDrives)
{
    // Each of the two endings gets its own daemon, so rows and output from one round never count
    // in the other.
    for (const Ending &ending : { ENDINGS[1], ENDINGS[2] }) {
        SCOPED_TRACE(ending.pName);
        RunningDaemon running;
        ASSERT_TRUE(running.bReady) << running.Output();
        ASSERT_TRUE(running.client.LogIn());
        const QString path = running.Path();
        // What the pull records, learnt from one the file takes: the box
        // and drive of each row.
        const qsizetype iStart = Rows(path).size();
        ASSERT_TRUE(running.ChangeSpare(true));
        ASSERT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path).mid(iStart)).size() == 2; }))
            << running.Output();
        QStringList pulled;
        // A row is kept when its fifth field, the text, alone makes one drive change, so the two
        // rows the pull recorded become the pattern for what the lost pull must name.
        for (const QString &row : Rows(path).mid(iStart)) {
            if (DriveChangeMessages({ row.section(QLatin1Char('|'), 4) }).size() == 1)
                pulled << row;
        }
        ASSERT_EQ(pulled.size(), 2) << Text(Rows(path));
        // Putting the spare back lets the next pull make the same rows again; the count then
        // stands at four.
        ASSERT_TRUE(running.ChangeSpare(false));
        ASSERT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path).mid(iStart)).size() == 4; }))
            << running.Output();

        // BEGIN IMMEDIATE takes the write lock and holds it through the pull and the ending, so
        // the daemon cannot write the new rows; the rollback comes only after the daemon has
        // ended.
        DatabaseConnection pHolder = OpenRawConnection(path);
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
        ASSERT_TRUE(running.ChangeSpare(true));
        ASSERT_TRUE(End(running, ending));
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
        pHolder.reset();

        const QString output = running.daemon.Output();
        // Still four: the last pull's rows never reached the file.
        EXPECT_EQ(DriveChanges(Rows(path).mid(iStart)).size(), 4) << output.toStdString();
        int iWithDrive = 0;
        for (const QString &row : std::as_const(pulled)) {
            const QStringList fields = row.split(QLatin1Char('|'));
            ASSERT_EQ(fields.size(), 5);
            ASSERT_FALSE(fields[1].isEmpty()) << row.toStdString();
            // Maker and serial are joined and trimmed, so a row with both blank gives an empty
            // drive and its line leaves out ", drive".
            const QString drive = (fields[2] + QLatin1Char(' ') + fields[3]).trimmed();
            iWithDrive += drive.isEmpty() ? 0 : 1;
            const QString named = QStringLiteral(", box ") + fields[1]
                + (drive.isEmpty() ? QString() : QStringLiteral(", drive ") + drive)
                + QStringLiteral(": ") + fields[4] + QStringLiteral(" (it is lost)");
            // Only the time's shape is matched, since the lost row's time is not in the file; the
            // rest must match character for character.
            const QRegularExpression line(
                QStringLiteral(
                    "Could not record an event in Ox_Events.db \\(.*\\): \\d{4}-\\d\\d-\\d\\d "
                    "\\d\\d:\\d\\d:\\d\\d")
                + QRegularExpression::escape(named));
            EXPECT_TRUE(line.match(output).hasMatch())
                << "no line names " << row.toStdString() << "; the daemon wrote:\n"
                << output.toStdString();
        }
        // At least one row must name a drive, or the ", drive" part would go unchecked.
        EXPECT_GT(iWithDrive, 0) << Text(pulled);
    }
}

} // namespace
