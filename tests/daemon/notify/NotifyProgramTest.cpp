// The notification program: its command line filled from the drive or
// partition, started directly (no shell) with an argument list and standard
// input from the null device, and only when named by an absolute path.

#include "MonitorTestSupport.h"

#include "NotifyCommandLine.h"
#include "OxMonitor.h"
#include "OxNotifyPolicyCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxSystem.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

// Writes its arguments, one a line, and where its standard input comes from
// into args.txt beside itself.
const char SCRIPT[] = "#!/bin/sh\n"
                      "out=\"$(dirname \"$0\")/args.txt\"\n"
                      "printf '%s\\n' \"$@\" > \"$out.tmp\"\n"
                      "readlink /proc/self/fd/0 >> \"$out.tmp\"\n"
                      "mv \"$out.tmp\" \"$out\"\n";

// Writes the script into the fixture's temporary folder, executable by its owner, before each
// test. The script reports its arguments in args.txt.
class NotifyProgramTest : public MonitorFixture
{
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        // Stops here if the base fixture failed, since its folder and daemon may not be there.
        if (HasFatalFailure())
            return;
        strScript = tempDir.filePath(QStringLiteral("notify.sh"));
        QFile script(strScript);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(SCRIPT);
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The script writes args.txt beside itself.
        strArgs = tempDir.filePath(QStringLiteral("args.txt"));
    }

    // The lines the program wrote; empty when it did not run in time.
    QStringList WaitForArguments()
    {
        // Polls until the file appears or WAIT_MS runs out. The script writes a .tmp file and
        // renames it, so a file that exists is already complete.
        QDeadlineTimer deadline(WAIT_MS);
        while (!QFileInfo::exists(strArgs) && !deadline.hasExpired())
            QThread::msleep(10);
        QFile file(strArgs);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // Drops the empty string left after the final newline.
        lines.removeAll(QString());
        // Removed so that a later wait cannot read this run's file.
        file.remove();
        return lines;
    }

    // Comparing words ignores spacing, so a model "Big Disk" shows up as two words.
    QStringList Filled(const QString &command) { return NotifyCommandLine::SplitWords(command); }

    QString strScript;
    QString strArgs;
};

// Capacity is shown in GB from the sector count: 100 * SECTORS_PER_GB gives "100", and 488397168
// sectors give "232.886". The unknown %foo and %ppid, which has no partition here, are dropped.
// %e%e is filled twice with no gap between.
TEST_F(NotifyProgramTest, DriveFieldsAreFilledAndUnknownOnesDropped)
{
    std::unique_ptr<OxSystem> pPrevious = Snapshot();
    std::unique_ptr<OxSystem> pLatest(pPrevious->Clone());
    OxPhysDrive *pOld = FindDrive(pPrevious.get(), "BOX00001", 1);
    pOld->SetCapacity(100 * SECTORS_PER_GB);
    OxPhysDrive *pNew = FindDrive(pLatest.get(), "BOX00001", 1);
    pNew->SetSerialNumber(QStringLiteral("NEWDRIVE"));
    pNew->SetModelName(QStringLiteral("Big Disk"));
    pNew->SetCapacity(488397168);

    QString command = QStringLiteral(
        "/opt/notify %e %bsn %slot %odm %odsn %odc %cdm %cdsn %cdc %foo %ppid %e%e");
    Monitor()->BuildReplaceDriveCommand(command, pOld, pNew);
    // Called after the build, so it drops only the codes the build left unfilled.
    Monitor()->RemoveUnusedParameters(command);
    EXPECT_EQ(Filled(command),
        QStringList({ "/opt/notify", "ReplaceDrive", "BOX00001", "1", "Test", "Model", "BOX00001-1",
            "BOX00001-1", "100", "Big", "Disk", "NEWDRIVE", "232.886",
            "ReplaceDriveReplaceDrive" }));
}

// Status 2 reads "busted" and the snapshot's own status "normal". %odsn has no value in a
// partition command and is dropped.
TEST_F(NotifyProgramTest, PartitionFieldsCarryPositionStartSizeAndBothStates)
{
    std::unique_ptr<OxSystem> pPrevious = Snapshot();
    std::unique_ptr<OxSystem> pLatest(pPrevious->Clone());
    OxPhysPartition *pOld = FindPartition(pPrevious.get(), "BOX00001", 1);
    pOld->SetStatus(2);
    OxPhysPartition *pNew = FindPartition(pLatest.get(), "BOX00001", 1);

    QString command
        = QStringLiteral("/opt/notify %e %bsn %slot %cdsn %cdc %ppid %ppsa %ppc %opps %cpps %odsn");
    Monitor()->BuildPartitionStatusChangeCommand(command, pOld, pNew);
    Monitor()->RemoveUnusedParameters(command);
    EXPECT_EQ(Filled(command),
        QStringList({ "/opt/notify", "PartitionStatusChange", "BOX00001", "1", "BOX00001-1", "4",
            "0", "0", "4", "busted", "normal" }));

    // The command holds only %cpps, so nothing is left to remove. Status 1 reads "rebuilding".
    pNew->SetStatus(1);
    command = QStringLiteral("/opt/notify %cpps");
    Monitor()->BuildPartitionStatusChangeCommand(command, pOld, pNew);
    EXPECT_EQ(command, QStringLiteral("/opt/notify rebuilding"));
}

// Each shell token reaches the script as one argument, and nothing is run by a shell, so no
// "pwned" file appears in the temporary folder or the current one. The last line, /dev/null, is
// where the script found its standard input.
TEST_F(NotifyProgramTest, StartedWithoutAShellAndWithNullInput)
{
    // Shell syntax reaches the program as plain words.
    const QString command = strScript + QStringLiteral(" ReplaceDrive $(touch pwned) ; `id` >x");
    ASSERT_TRUE(Monitor()->LaunchNotificationProgram(command));
    EXPECT_EQ(WaitForArguments(),
        QStringList({ "ReplaceDrive", "$(touch", "pwned)", ";", "`id`", ">x", "/dev/null" }));
    EXPECT_FALSE(QFileInfo::exists(tempDir.filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_EQ(TakeMessages(),
        QStringList { QStringLiteral("Successfully launched notification program \"") + command
            + QLatin1Char('"') });
}

TEST_F(NotifyProgramTest, OnlyAnAbsolutePathIsStarted)
{
    // With the current folder set to the script's folder, the relative names would find notify.sh
    // if they were resolved. They are refused anyway, as are a missing absolute path and a blank
    // command, each with one failure message.
    ASSERT_TRUE(QDir::setCurrent(tempDir.path()));
    for (const QString &command : { QStringLiteral("notify.sh a b"), QStringLiteral("./notify.sh"),
             QStringLiteral("/no/such/program a"), QStringLiteral("   ") }) {
        SCOPED_TRACE(command.toStdString());
        EXPECT_FALSE(Monitor()->LaunchNotificationProgram(command));
        EXPECT_EQ(TakeMessages(),
            QStringList { QStringLiteral("Failed to launch notification program \"") + command
                + QLatin1Char('"') });
    }
    EXPECT_FALSE(QFileInfo::exists(strArgs));
}

// With no program set, a comparison logs nothing about one.
TEST_F(NotifyProgramTest, AComparisonRunsTheStoredProgramAndLogsIt)
{
    std::unique_ptr<OxSystem> pPrevious = Snapshot();
    std::unique_ptr<OxSystem> pLatest(pPrevious->Clone());
    OxPhysDrive *pDrive = FindDrive(pLatest.get(), "BOX00001", 1);
    pDrive->SetPluggedIn(false);
    pDrive->SetReadyForAction(false);

    // No program: nothing is started or logged about one.
    Monitor()->CompareSnapshots(pPrevious.get(), pLatest.get());
    EXPECT_TRUE(TakeMessages().filter(QStringLiteral("notification program")).isEmpty());

    pTheDaemon->SetNotifyProgram(strScript + QStringLiteral(" %e %bsn %slot %cdm %ppid"));
    // A fresh clone carries the same unplugged drive into the second comparison.
    pLatest.reset(pPrevious->Clone());
    pDrive = FindDrive(pLatest.get(), "BOX00001", 1);
    pDrive->SetPluggedIn(false);
    pDrive->SetReadyForAction(false);
    Monitor()->CompareSnapshots(pPrevious.get(), pLatest.get());
    EXPECT_EQ(WaitForArguments(),
        QStringList(
            { "ReplaceDrive", "BOX00001", "1", "Test", "Model", "BOX00001-1", "/dev/null" }));
    // The trailing space is where the dropped %ppid stood. The logged line ends with a newline.
    const QString filled
        = strScript + QStringLiteral(" ReplaceDrive BOX00001 1 Test Model BOX00001-1 ");
    EXPECT_TRUE(
        TakeMessages().contains(QStringLiteral("Successfully executed notification program: \"")
            + filled + QLatin1Char('\n')));
}

// Relative names get result 4 and the fixed message. An absolute path, or an empty program, is
// stored with result 0.
TEST_F(NotifyProgramTest, StoringAProgramWithoutAnAbsolutePathIsRefused)
{
    ASSERT_TRUE(Authenticate(client));
    struct Row
    {
        QString program;
        unsigned uiResult;
    } rows[] = {
        { QStringLiteral("notify.exe %e %bsn"), 4 },
        { QStringLiteral("../bin/notify"), 4 },
        { strScript + QStringLiteral(" %e %bsn"), 0 },
        { QString(), 0 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.program.toStdString());
        // Reset before each row, so a refusal can be seen to leave the earlier value in place.
        pTheDaemon->SetNotifyProgram(QStringLiteral("/usr/bin/before"));
        OxNotifyPolicyCmd store;
        store.SetInstall(true);
        store.SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE);
        store.SetNotificationProgram(row.program);
        auto pReply = client.ExchangeAs<OxCommand>(&store);
        ASSERT_NE(pReply, nullptr);
        EXPECT_EQ(pReply->GetResult(), row.uiResult);
        if (row.uiResult == 0) {
            EXPECT_EQ(pTheDaemon->GetNotifyProgram(), row.program);
        } else {
            EXPECT_EQ(pReply->GetExecInfo(),
                QStringLiteral("The notification program must be named by its absolute path "
                               "(for example /usr/local/bin/notify)."));
            // Nothing of the request is stored.
            EXPECT_EQ(pTheDaemon->GetNotifyProgram(), QStringLiteral("/usr/bin/before"));
            // The refused request asked for REBUILD_IMMEDIATE, and the policy is not changed.
            EXPECT_EQ(pTheDaemon->GetRebuildPolicy(), int(OxCommand::REBUILD_IF_NEEDED));
        }
        // Puts the policy back so that the next row's check starts from REBUILD_IF_NEEDED.
        pTheDaemon->SetRebuildPolicy(OxCommand::REBUILD_IF_NEEDED);
    }
}

} // namespace
