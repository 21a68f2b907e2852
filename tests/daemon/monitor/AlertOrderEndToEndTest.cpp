// The real OxDaemon program on one emulated box, mailing every event to a
// loopback SMTP server and running a notification program: a refresh's rows,
// mails and program runs come in the order of its walk, the program's rows
// right after its event's and before what the rebuild decisions then record.

#include "DaemonProcess.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"
#include "MonitorTestSupport.h"

#include "ConfigDatabase.h"
#include "EmulatedStateFile.h"
#include "FakeSmtpServer.h"
#include "OxCommand.h"
#include "OxNotifyEvent.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPair>

#include <algorithm>
#include <ostream>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

// Each run appends its process id and its arguments as one line; a line
// that short is written at once, so runs never mix. Runs are not waited for:
// two started in one refresh may write in either order.
const char SCRIPT[] = "#!/bin/sh\n"
                      "printf '%s %s\\n' \"$$\" \"$*\" >> \"$(dirname \"$0\")/runs.txt\"\n";

// Short cycles, each one a refresh, long enough for a change to fall
// between two of them rather than into one.
const QStringList CYCLES = { QStringLiteral("-polling-time"), QStringLiteral("500"),
    QStringLiteral("-num-skip-cycles"), QStringLiteral("0") };

const QString SENT = QStringLiteral("Sent Email for '");
const QString LAUNCHED = QStringLiteral("Successfully launched notification program ");

// A step is over when nothing more came for some refreshes.
constexpr int QUIET_MS = 2500;

// What one change to the box led to, each list in its order.
struct Trace
{
    QStringList rows; // the events table's messages
    QStringList mails; // the bodies, in the order their connections came
    QStringList runs; // the program's process ids and arguments
};

struct AlertOrderCase
{
    const char *name;
    int iPolicy;
    bool bHotSpare; // slot 2 the mirror's hot spare; otherwise slot 2 is empty
    QList<QStringList> before; // oxboxsim changes, each seen to its end first
    QStringList change; // the oxboxsim change whose trace is checked
    Trace expected;
    QString chip; // the chip after it, as ChipState tells it
};

int CountStarting(const QStringList &rows, const QString &start)
{
    return int(std::count_if(
        rows.begin(), rows.end(), [&start](const QString &row) { return row.startsWith(start); }));
}

void PrintTo(const AlertOrderCase &row, std::ostream *pStream)
{
    *pStream << row.name;
}

class AlertOrderEndToEndTest : public ::testing::TestWithParam<AlertOrderCase>
{
protected:
    void SetUp() override
    {
        const AlertOrderCase &row = GetParam();
        if (!row.bHotSpare) {
            ASSERT_NO_FATAL_FAILURE(CreateBoxWithoutSpare());
        }
        // A copy, once started, stays where it began: later refreshes add
        // nothing to the step's trace.
        ASSERT_TRUE(daemon.Sim(
            { QStringLiteral("rebuild"), QStringLiteral("--step"), QStringLiteral("0") }));
        ASSERT_NO_FATAL_FAILURE(WriteScript());
        ASSERT_NO_FATAL_FAILURE(StoreSettings(row.iPolicy));
        ASSERT_NE(daemon.Start(1, CYCLES), 0) << daemon.Output().toStdString();
        ASSERT_TRUE(Settle());
    }

    QString FilePath(const QString &name) const { return QDir(daemon.WorkDir()).filePath(name); }
    QString BoxPath() const { return FilePath(QStringLiteral("boxes/box0.img")); }

    void CreateBoxWithoutSpare()
    {
        EmulatedBoxSpec spec = MirrorSpec(QStringLiteral("BOX00001"));
        spec.iHotSpareSlot = -1;
        spec.aDrives[2] = EmulatedDrive();
        EmulatedBoxState state;
        QString error;
        ASSERT_TRUE(state.GetChip().Build(spec, &error)) << error.toStdString();
        ASSERT_TRUE(EmulatedStateFile::Create(BoxPath(), state, true, &error))
            << error.toStdString();
    }

    void WriteScript()
    {
        QFile script(FilePath(QStringLiteral("notify.sh")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(SCRIPT);
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Every event type mailed every time through the loopback server, the
    // rebuild policy and the notification program.
    void StoreSettings(int iPolicy)
    {
        DatabaseConnection pConfig
            = OpenConfigDatabase(UniqueConnectionName("alert-order-"), daemon.WorkDir());
        ASSERT_TRUE(pConfig);
        StoreEveryEvent(pConfig.get(), OxNotifyEvent::SCHEDULE_ALWAYS,
            QStringLiteral("%1 on $B drive $DS slot $DN"), QStringLiteral("daemon@example.com"),
            QStringLiteral("admin@example.com"), QStringLiteral("127.0.0.1"), smtp.Port());
        ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), iPolicy,
            FilePath(QStringLiteral("notify.sh"))
                + QStringLiteral(" %e %bsn %slot %cdsn %opps %cpps")));
    }

    // Everything so far; the script's folder left out of the rows.
    Trace Current() const
    {
        Trace trace;
        for (QString message : Messages(Rows(FilePath(QStringLiteral("Ox_Events.db")))))
            trace.rows << message.replace(daemon.WorkDir() + QLatin1Char('/'), QString());
        for (const QByteArray &mail : smtp.mails) {
            const int iBody = mail.indexOf("\r\n\r\n");
            trace.mails << QString::fromUtf8(mail.mid(iBody + 4)).trimmed();
        }
        QFile runs(FilePath(QStringLiteral("runs.txt")));
        if (runs.open(QIODevice::ReadOnly))
            trace.runs = QString::fromUtf8(runs.readAll()).split(u'\n', Qt::SkipEmptyParts);
        return trace;
    }

    // Waits until nothing more came for a while, and every mail recorded
    // has arrived and every program launched has written its line.
    bool Settle()
    {
        Trace last = Current();
        QElapsedTimer quiet;
        quiet.start();
        const auto done = [&] {
            const Trace now = Current();
            if (now.rows != last.rows || now.mails != last.mails || now.runs != last.runs) {
                last = now;
                quiet.restart();
            }
            return quiet.elapsed() >= QUIET_MS && smtp.mails.size() == smtp.iConnections
                && now.mails.size() == CountStarting(now.rows, SENT)
                && now.runs.size() == CountStarting(now.rows, LAUNCHED);
        };
        return WaitUntil(done, 4 * WAIT_MS);
    }

    // What came of a change to the box.
    Trace Step(const QStringList &words)
    {
        const Trace before = Current();
        if (!daemon.Sim(words) || !Settle())
            ADD_FAILURE() << "the change " << Text(words) << " did not settle";
        const Trace after = Current();
        return { after.rows.mid(before.rows.size()), after.mails.mid(before.mails.size()),
            InStartOrder(after.runs.mid(before.runs.size())) };
    }

    // The arguments of the runs in the order they were started: process ids
    // rise with each start and begin again low past the system's limit; the
    // runs of one step are a few starts apart.
    static QStringList InStartOrder(const QStringList &runs)
    {
        const int iLimit = ProcessIdLimit();
        const int iFirst = runs.isEmpty() ? 0 : runs.first().section(u' ', 0, 0).toInt();
        QList<QPair<int, QString>> started;
        for (const QString &run : runs) {
            const int iDistance = run.section(u' ', 0, 0).toInt() - iFirst;
            started.append({ (iDistance + iLimit + iLimit / 2) % iLimit, run.section(u' ', 1) });
        }
        std::sort(started.begin(), started.end());
        QStringList arguments;
        for (const auto &run : std::as_const(started))
            arguments << run.second;
        return arguments;
    }

    static int ProcessIdLimit()
    {
        QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
        const int iLimit = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toInt() : 0;
        return iLimit > 0 ? iLimit : 32768;
    }

    // The serial number each slot expects, the copy's state, source and
    // destination, and the states of the mirror's two members.
    QString ChipState() const
    {
        EmulatedBoxState state;
        if (!EmulatedStateFile::Load(BoxPath(), state))
            return QStringLiteral("unreadable");
        const EmulatedChip &chip = state.GetChip();
        QStringList expected;
        for (int iSlot = 0; iSlot < 5; ++iSlot)
            expected << chip.GetExpectedSerialNumber(iSlot);
        const EmulatedChip::Rebuild &rebuild = chip.GetRebuild();
        return QStringLiteral("expects %1; copy %2 from %3 to %4; members %5 %6")
            .arg(expected.join(u','))
            .arg(rebuild.ucStatus)
            .arg(rebuild.iSourceDrive)
            .arg(rebuild.aiDestDrive[0])
            .arg(MemberState(chip, 0, 0))
            .arg(MemberState(chip, 0, 1));
    }

    FakeSmtpServer smtp;
    DaemonProcess daemon;
};

std::string Lines(const QStringList &list)
{
    return list.join(u'\n').toStdString();
}

TEST_P(AlertOrderEndToEndTest, MailsAndRunsGoAtTheirPlaceInTheRefresh)
{
    const AlertOrderCase &row = GetParam();
    for (const QStringList &words : row.before)
        Step(words);

    const Trace trace = Step(row.change);
    EXPECT_EQ(Lines(trace.rows), Lines(row.expected.rows));
    EXPECT_EQ(Lines(trace.mails), Lines(row.expected.mails));
    EXPECT_EQ(Lines(trace.runs), Lines(row.expected.runs));
    EXPECT_EQ(ChipState().toStdString(), row.chip.toStdString());
    for (const QByteArray &mail : smtp.mails)
        EXPECT_TRUE(mail.contains(" Event Message\r\n")) << mail.toStdString();
}

// An oxboxsim change: its command and the words after the file.
QStringList Sim(const char *pWords)
{
    return QString::fromLatin1(pWords).split(u' ');
}

// The rows of the texts the daemon records, as the events file has them.
const QString PARTITIONS_CALLED = QStringLiteral("HandleStatusChange/partitions called....");
const QString PARTITION_INFO = QStringLiteral("... here's the new partition info.");
const QString COPY_ONTO_SPARE
    = QStringLiteral("Copy partition:  Source drive = 0: partition start=0, capacity =800000\t"
                     "Destination drive = 2: partition start=0, capacity =800000");

QString Sent(const char *pNotification)
{
    return SENT + QLatin1String(pNotification);
}

// The command as started, fields without a value left as blanks.
QString Launched(const char *pArguments)
{
    return LAUNCHED + QStringLiteral("\"notify.sh ") + QLatin1String(pArguments) + QLatin1Char('"');
}

QString Executed(const char *pArguments)
{
    return QStringLiteral("Successfully executed notification program: \"notify.sh ")
        + QLatin1String(pArguments);
}

const QString CHIP_SPARE_COPY
    = QStringLiteral("expects BOX00001-0,BOX00001-1,BOX00001-2,,; copy 1 from 0 to 2; members 0 1");
const QString CHIP_IN_PLACE_COPY
    = QStringLiteral("expects BOX00001-0,BOX00001-1,BOX00001-2,,; copy 1 from 0 to 1; members 0 1");

INSTANTIATE_TEST_SUITE_P(Cases, AlertOrderEndToEndTest,
    ::testing::Values(
        // The new drive is mounted and copied onto in place.
        AlertOrderCase { "DriveReplacedUnderPolicy1", OxCommand::REBUILD_IMMEDIATE, false,
            { Sim("pull 1 --after-read") }, Sim("insert 1 --serial NEWDRIVE"),
            { { CALLED, INFO, Sent("Drive Inserted': BOX00001:NEWDRIVE"),
                  Launched("ReplaceDrive BOX00001 1 NEWDRIVE  "),
                  Executed("ReplaceDrive BOX00001 1 NEWDRIVE"),
                  Sent("New Drive Mounted': BOX00001:NEWDRIVE"),
                  Sent("Partition Rebuild Start': BOX00001:NEWDRIVE:0") },
                { QStringLiteral("Drive Inserted on BOX00001 drive NEWDRIVE slot 1"),
                    QStringLiteral("New Drive Mounted on BOX00001 drive NEWDRIVE slot 1"),
                    QStringLiteral("Partition Rebuild Start on BOX00001 drive NEWDRIVE slot 1") },
                { QStringLiteral("ReplaceDrive BOX00001 1 NEWDRIVE") } },
            QStringLiteral("expects BOX00001-0,NEWDRIVE,,,; copy 1 from 0 to 1; members 0 1") },
        // The failed member's drive is still there: it is copied onto in
        // place.
        AlertOrderCase { "MemberFailedRebuiltInPlace", OxCommand::REBUILD_IF_NEEDED, true, {},
            Sim("fail-member 1 --after-read"),
            { { PARTITIONS_CALLED, PARTITION_INFO,
                  Launched("PartitionStatusChange BOX00001 1 BOX00001-1 normal busted"),
                  Executed("PartitionStatusChange BOX00001 1 BOX00001-1 normal busted"),
                  Sent("Partition Rebuild Start': BOX00001:BOX00001-1:0") },
                { QStringLiteral("Partition Rebuild Start on BOX00001 drive BOX00001-1 slot 1") },
                { QStringLiteral("PartitionStatusChange BOX00001 1 BOX00001-1 normal busted") } },
            CHIP_IN_PLACE_COPY },
        // Under policy 2 a pulled drive is only reported; its member fails
        // when the chip says so, and is rebuilt onto the spare.
        AlertOrderCase { "MemberFailedRebuiltOntoTheSpare", OxCommand::REBUILD_IF_NEEDED, true,
            { Sim("pull 1 --after-read") }, Sim("fail-member 1 --after-read"),
            { { PARTITIONS_CALLED, PARTITION_INFO,
                  Launched("PartitionStatusChange BOX00001 1  normal busted"),
                  Executed("PartitionStatusChange BOX00001 1  normal busted"), COPY_ONTO_SPARE,
                  Sent("Partition Rebuild Start': BOX00001:BOX00001-2:0") },
                { QStringLiteral("Partition Rebuild Start on BOX00001 drive BOX00001-2 slot 2") },
                { QStringLiteral("PartitionStatusChange BOX00001 1 normal busted") } },
            CHIP_SPARE_COPY },
        // Under policy 1 a pulled drive's member is failed and copied onto
        // the spare at once.
        AlertOrderCase { "DrivePulledWithASpare", OxCommand::REBUILD_IMMEDIATE, true, {},
            Sim("pull 1 --after-read"),
            { { CALLED, INFO, Sent("Drive Unplugged': BOX00001:1"),
                  Launched("ReplaceDrive BOX00001 1   "), Executed("ReplaceDrive BOX00001 1"),
                  COPY_ONTO_SPARE, Sent("Partition Rebuild Start': BOX00001:BOX00001-2:0") },
                { QStringLiteral("Drive Unplugged on BOX00001 drive BOX00001-1 slot 1"),
                    QStringLiteral("Partition Rebuild Start on BOX00001 drive BOX00001-2 slot 2") },
                { QStringLiteral("ReplaceDrive BOX00001 1") } },
            CHIP_SPARE_COPY },
        // A copy onto slot 1 in place, ended by the chip (and started again
        // in place) or by the pull of the drive it copies onto.
        AlertOrderCase { "RebuildStopped", OxCommand::REBUILD_IF_NEEDED, true,
            { Sim("fail-member 1 --after-read") }, Sim("rebuild --stop"),
            { { PARTITIONS_CALLED, PARTITION_INFO, Sent("Rebuild Stopped': BOX00001:BOX00001-1:0"),
                  Launched("PartitionStatusChange BOX00001 1 BOX00001-1 rebuilding busted"),
                  Executed("PartitionStatusChange BOX00001 1 BOX00001-1 rebuilding busted"),
                  Sent("Partition Rebuild Start': BOX00001:BOX00001-1:0") },
                { QStringLiteral("Rebuild Stopped on BOX00001 drive BOX00001-1 slot 1"),
                    QStringLiteral("Partition Rebuild Start on BOX00001 drive BOX00001-1 slot 1") },
                { QStringLiteral(
                    "PartitionStatusChange BOX00001 1 BOX00001-1 rebuilding busted") } },
            CHIP_IN_PLACE_COPY },
        AlertOrderCase { "RebuildFailed", OxCommand::REBUILD_IF_NEEDED, true,
            { Sim("fail-member 1 --after-read") }, Sim("rebuild --fail 129"),
            { { PARTITIONS_CALLED, PARTITION_INFO,
                  Sent("Rebuild Failed: Disk plugged in': BOX00001:BOX00001-1:0"),
                  Sent("Drive Has Error': BOX00001:BOX00001-1:0"),
                  Launched("PartitionStatusChange BOX00001 1 BOX00001-1 rebuilding busted"),
                  Executed("PartitionStatusChange BOX00001 1 BOX00001-1 rebuilding busted"),
                  Sent("Partition Rebuild Start': BOX00001:BOX00001-1:0") },
                { QStringLiteral(
                      "Rebuild Failed: Disk plugged in on BOX00001 drive BOX00001-1 slot 1"),
                    QStringLiteral("Drive Has Error on BOX00001 drive BOX00001-1 slot 1"),
                    QStringLiteral("Partition Rebuild Start on BOX00001 drive BOX00001-1 slot 1") },
                { QStringLiteral(
                    "PartitionStatusChange BOX00001 1 BOX00001-1 rebuilding busted") } },
            CHIP_IN_PLACE_COPY },
        // The drive's runs, then its member's, before the copy onto the spare.
        AlertOrderCase { "DestinationPulled", OxCommand::REBUILD_IF_NEEDED, true,
            { Sim("fail-member 1 --after-read") }, Sim("pull 1"),
            { { CALLED, INFO, Sent("Drive Unplugged': BOX00001:1"),
                  Launched("ReplaceDrive BOX00001 1   "), Executed("ReplaceDrive BOX00001 1"),
                  PARTITIONS_CALLED, PARTITION_INFO,
                  Sent("Rebuild Failed: Disk plugged out': BOX00001:1:0"),
                  Launched("PartitionStatusChange BOX00001 1  rebuilding busted"),
                  Executed("PartitionStatusChange BOX00001 1  rebuilding busted"), COPY_ONTO_SPARE,
                  Sent("Partition Rebuild Start': BOX00001:BOX00001-2:0") },
                { QStringLiteral("Drive Unplugged on BOX00001 drive BOX00001-1 slot 1"),
                    QStringLiteral(
                        "Rebuild Failed: Disk plugged out on BOX00001 drive BOX00001-1 slot 1"),
                    QStringLiteral("Partition Rebuild Start on BOX00001 drive BOX00001-2 slot 2") },
                { QStringLiteral("ReplaceDrive BOX00001 1"),
                    QStringLiteral("PartitionStatusChange BOX00001 1 rebuilding busted") } },
            CHIP_SPARE_COPY }),
    [](const ::testing::TestParamInfo<AlertOrderCase> &info) { return info.param.name; });

} // namespace
